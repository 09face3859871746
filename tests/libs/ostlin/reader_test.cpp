#include <gtest/gtest.h>

#include <cwchar>
#include <random>
#include <string>

#include "libs/ostlin/internal/drawing_parser.h"
#include "libs/ostlin/internal/model_builder.h"
#include "libs/ostlin/reader.h"
#include "platform/win/kernel.h"
#include "tests/libs/ostlin/support/drawing_writer.h"
#include "tests/libs/ostlin/support/dxf_text.h"
#include "tests/libs/ostlin/support/sample_model.h"

namespace {

using ostlin_test::DxfText;

struct Extraction {
    bool opened = false;
    bool ok = false;
    std::wstring error;
};

Extraction Extract(const std::string& text, QorEcDatabase& model) {
    Extraction r;
    QorDbReader reader;
    if (!reader.openBuffer(text, L"T.DWG")) {
        r.error = reader.errorText();
        return r;
    }
    r.opened = true;
    QorZykEvent abort;
    r.ok = reader.extract(model, abort);
    r.error = reader.errorText();
    return r;
}

template <class T>
T* Record(QorEcDatabase& m, int kind, size_t i = 0) {
    auto& list = m.records(kind);
    return i < list.size() ? dynamic_cast<T*>(list[i].get()) : nullptr;
}

// A drawing written by hand, group by group, read value by value.
TEST(Reader, ReadsAHandWrittenDrawing) {
    DxfText d;
    d.Section("HEADER").G(9, "$ACADVER").G(1, "AC1032").G(9, "$HANDSEED").G(5, "FFFF").EndSection();
    d.WireLayers({{"wires_red", "10"}});
    d.Section("ENTITIES");
    d.Insert("0000001a", "hcr1", true)
        .Qor({{1000, "comp"},    {1000, "PAR1_CHLD2"},
              {1071, "-70000"},  {1000, "owntag"},
              {1070, "1"},       {1000, "UNKNOWN_ITEM"},
              {1000, "ignored"}, {1002, "{"},
              {1000, "PIN"},     {1000, "TERM"},
              {1000, "A1"},      {1000, "XTERM"},
              {1000, "x1term"},  {1002, "}"},
              {1002, "{"},       {1000, "PIN"},
              {1000, "TERM"},    {1000, "A2"},
              {1000, "XTERM"},   {1000, "NO_SUCH_ATTRIBUTE"},
              {1002, "}"}})
        .Attrib("1B", "tagname", "  K'1 [a]  ")
        .Attrib("1C", "TAGNAME", "second")
        .Attrib("1D", "X1TERM", "", 2.5, -4)
        .Attrib("1E", "PINLIST", "A1,A2")
        .EndInsert();
    d.Insert("20", "TITLE", true).Qor({{1000, "MBLK"}}).Attrib("21", "SH", "3").EndInsert();
    d.Insert("22", "TITLE", true).Qor({{1000, "MBLK"}}).Attrib("23", "SH", "9").EndInsert();
    d.G(0, "INSERT").G(5, "24").G(67, "1").G(2, "PAPER").G(10, "0").G(20, "0");  // paper space
    d.Line("30", "WIRES_RED", 0, 0, 5, 0);  // a wire by its layer
    d.Line("31", "0", 0, 9, 5, 9);          // no wire
    d.EndSection().Eof();

    QorEcDatabase m;
    Extraction r = Extract(d.str(), m);
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);

    auto* c = Record<QorEcComponent>(m, kEcComponents);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->hdl, L"1A");  // upper case, no leading zeros
    EXPECT_EQ(c->block, L"hcr1");
    EXPECT_EQ(c->tag, L"  K'1 [a]  ");  // the first attribute of a tag, as it stands
    EXPECT_EQ(c->par1Chld2, -70000);
    EXPECT_TRUE(c->ownTag);
    ASSERT_EQ(m.records(kEcCompPins).size(), 2u);
    auto* p1 = Record<QorEcCompPin>(m, kEcCompPins, 0);
    EXPECT_EQ(p1->hdl, L"1A");
    EXPECT_EQ(p1->tag, c->tag);
    EXPECT_TRUE(p1->ownTag);
    EXPECT_EQ(p1->xtermHdl, L"1D");
    EXPECT_DOUBLE_EQ(p1->xtermX, 2.5);
    EXPECT_DOUBLE_EQ(p1->xtermY, -4);
    auto* p2 = Record<QorEcCompPin>(m, kEcCompPins, 1);
    EXPECT_EQ(p2->term, L"A2");
    EXPECT_EQ(p2->xtermHdl, L"");  // a connection point the insert does not have
    auto* pl = Record<QorEcPin>(m, kEcPinLists);
    ASSERT_NE(pl, nullptr);
    EXPECT_EQ(pl->pinlist, L"A1,A2");
    EXPECT_EQ(pl->hdl, L"1A");

    EXPECT_EQ(m.getMBlk().hdl, L"20");  // the first title block counts
    EXPECT_EQ(m.getMBlk().sheet, L"3");
    ASSERT_EQ(m.getMBlk().attributes.size(), 1u);
    EXPECT_EQ(m.getMBlk().attributes[0], (QorEcAttribute{L"SH", L"3", L"21"}));

    // Model-space inserts only; each with all its attributes.
    ASSERT_EQ(m.getInsertCount(), 3);
    auto* ins = Record<QorEcInsert>(m, kEcBlockInserts, 0);
    ASSERT_EQ(ins->attributes.size(), 4u);
    EXPECT_EQ(ins->attributes[1], (QorEcAttribute{L"TAGNAME", L"second", L"1C"}));

    ASSERT_EQ(m.getWireTypes().size(), 1u);
    EXPECT_EQ(m.getWireTypes()[0]->getText(0), L"wires_red");
    EXPECT_EQ(m.getWireTypes()[0]->hdl, L"10");
    ASSERT_EQ(m.getWireNets().size(), 1u);
    ASSERT_EQ(m.getWireNets()[0]->segments.size(), 1u);
    EXPECT_EQ(m.getWireNets()[0]->segments[0]->layName, L"WIRES_RED");
    EXPECT_EQ(m.getUnconnectedWires().size(), 2u);  // both ends open
}

// Connection points are found by tag in inserts with few and with very many attributes.
TEST(Reader, FindsConnectionPointsAmongManyAttributes) {
    for (int count : {3, 500}) {
        SCOPED_TRACE(count);
        std::vector<std::pair<int, std::string>> xdata = {{1001, "QOR_EC"}, {1000, "COMP"}};
        for (int i : {count - 1, 1}) {
            xdata.insert(xdata.end(), {{1002, "{"},
                                       {1000, "PIN"},
                                       {1000, "XTERM"},
                                       {1000, "X" + std::to_string(i) + "TERM"},
                                       {1002, "}"}});
        }
        DxfText d;
        d.Section("ENTITIES").Insert("A", "B", true).Gs(xdata);
        for (int i = 0; i < count; ++i) {
            char handle[16];
            snprintf(handle, sizeof handle, "%X", 0x100 + i);
            d.Attrib(handle, "x" + std::to_string(i) + "term", "", i, -i);
        }
        d.Attrib("F", "x1TERM", "");  // a second attribute of a tag does not count
        d.EndInsert().EndSection().Eof();
        QorEcDatabase m;
        Extraction r = Extract(d.str(), m);
        ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
        ASSERT_EQ(m.records(kEcCompPins).size(), 2u);
        auto* last = Record<QorEcCompPin>(m, kEcCompPins, 0);
        wchar_t expected[16];
        swprintf(expected, 16, L"%X", 0x100 + count - 1);
        EXPECT_EQ(last->xtermHdl, expected);
        EXPECT_DOUBLE_EQ(last->xtermY, -(count - 1));
        EXPECT_EQ(Record<QorEcCompPin>(m, kEcCompPins, 1)->xtermHdl, L"101");
    }
}

// Texts keep apostrophes, brackets, blanks and control-like sequences; non-ASCII text is
// decoded by the drawing's version.
TEST(Reader, DecodesTextsFaithfully) {
    struct Case {
        const char* version;  // "" for no header
        std::string bytes;
        std::wstring expected;
    };
    const Case cases[] = {
        {"AC1027", "O'Brien's [motor] ^J %%c", L"O'Brien's [motor] ^J %%c"},
        {"AC1027", "caf\xC3\xA9 \xE2\x82\xAC", L"caf\u00e9 \u20ac"},
        {"AC1027", "bad \xFF byte", L"bad \uFFFD byte"},
        {"AC1015", "caf\xE9 \x80", L"caf\u00e9 \u20ac"},
        {"AC1009", "\\U+0416 and \\u+00e9", L"\u0416 and \u00e9"},
        // No version right after an older drawing: UTF-8 (nothing of the last drawing stays).
        {"", "\xC3\xA4", L"\u00e4"},
        {"AC1027", "\\U+00 short, \\U+12G4 no, \\X+0041", L"\\U+00 short, \\U+12G4 no, \\X+0041"},
        {"AC1027", "\\U+D800 half", L"\uFFFD half"},
        {"AC1027", std::string("nul\0inside", 10), std::wstring(L"nul\0inside", 10)},
        // Escapes and NUL before and after the first byte that is no ASCII.
        {"AC1027", "\\U+0041 \xC3\xA4 \\U+0042", L"A \u00e4 B"},
        {"AC1015", std::string("\xE9\0\x81 \\U+0041", 11), std::wstring(L"\u00e9\0\uFFFD A", 5)},
        {"AC1027", std::string("\xC3\xA4\0x", 4), std::wstring(L"\u00e4\0x", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << testing::PrintToString(c.bytes));
        DxfText d;
        if (*c.version) d.Section("HEADER").G(9, "$ACADVER").G(1, c.version).EndSection();
        d.Section("ENTITIES").Insert("A", "B", true).Attrib("B", "T", c.bytes).EndInsert();
        d.EndSection().Eof();
        QorEcDatabase m;
        Extraction r = Extract(d.str(), m);
        ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
        auto* ins = Record<QorEcInsert>(m, kEcBlockInserts);
        ASSERT_NE(ins, nullptr);
        ASSERT_EQ(ins->attributes.size(), 1u);
        EXPECT_EQ(ins->attributes[0].value, c.expected);
    }
}

// Values of every length up to past two machine words are read whole, with either line end
// and with or without one after the last line; a value of blanks is kept, and the value line
// of an attribute that ends the text is read to its end.
TEST(Reader, ReadsValueLinesOfEveryLength) {
    for (const bool crlf : {false, true}) {
        for (const bool finalEnd : {false, true}) {
            SCOPED_TRACE(testing::Message() << "crlf " << crlf << ", final line end " << finalEnd);
            DxfText d;
            d.Section("ENTITIES").Insert("A", "B", true);
            std::vector<std::string> values;
            for (size_t n = 0; n <= 40; ++n) {
                std::string v;
                for (size_t k = 0; k < n; ++k)
                    v += static_cast<char>(k % 3 == 2 ? ' ' : 'a' + static_cast<char>(k % 26));
                values.push_back(v);
                d.Attrib(std::to_string(100 + n), "T" + std::to_string(n), v);
            }
            d.EndInsert().EndSection().Eof();
            std::string text = d.str();
            if (!finalEnd) text.pop_back();
            if (crlf) {
                std::string converted;
                for (char c : text)
                    converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
                text = converted;
            }
            QorEcDatabase m;
            Extraction r = Extract(text, m);
            ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
            auto* ins = Record<QorEcInsert>(m, kEcBlockInserts);
            ASSERT_NE(ins, nullptr);
            ASSERT_EQ(ins->attributes.size(), values.size());
            for (size_t n = 0; n < values.size(); ++n) {
                EXPECT_EQ(ins->attributes[n].value, std::wstring(values[n].begin(), values[n].end()))
                    << "length " << n;
                EXPECT_EQ(ins->attributes[n].hdl, std::to_wstring(100 + n));
            }
        }
    }
}

// Structure that is accepted although it is unusual.
TEST(Reader, AcceptsUnusualButSoundStructure) {
    const std::string cases[] = {
        // Nothing but EOF; blanks around codes; comments; CRLF; a byte-order mark.
        "0\nEOF\n",
        "  0  \r\nEOF\r\n",
        "999\ncomment\n0\nSECTION\n2\nENTITIES\n999\nx\n0\nENDSEC\n0\nEOF",
        "\xEF\xBB\xBF"
        "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n",
        // Unknown sections, objects and kinds; groups after EOF.
        "0\nSECTION\n2\nTHUMBNAILIMAGE\n90\n3\n310\nABCDEF\n0\nENDSEC\n0\nEOF\ngarbage",
        "0\nSECTION\n2\nENTITIES\n0\nCIRCLE\n5\n1\n1001\nQOR_EC\n1000\nNO_SUCH_KIND\n0\nENDSEC\n"
        "0\nEOF\n",
        // A POLYLINE with vertices, an INSERT with 66 = 1 and no attributes.
        "0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n5\n1\n0\nVERTEX\n5\n2\n0\nSEQEND\n5\n3\n"
        "0\nINSERT\n66\n1\n2\nB\n0\nSEQEND\n0\nENDSEC\n0\nEOF\n",
        // Other applications' extended data, and a handle of 16 digits.
        "0\nSECTION\n2\nENTITIES\n0\nLINE\n5\nFFFFFFFFFFFFFFFF\n1001\nOTHER\n1000\nx\n1070\n"
        "zz\n0\nENDSEC\n0\nEOF\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        QorEcDatabase m;
        Extraction r = Extract(text, m);
        EXPECT_TRUE(r.ok) << testing::PrintToString(r.error);
    }
}

struct BadCase {
    const char* name;
    std::string text;
    const wchar_t* error;  // part of the expected error text
};

std::string Entities(const std::string& body) {
    return "0\nSECTION\n2\nENTITIES\n" + body + "0\nENDSEC\n0\nEOF\n";
}

std::string Component(const std::string& xdata) {
    return Entities("0\nINSERT\n5\n1A\n2\nB\n1001\nQOR_EC\n1000\nCOMP\n" + xdata);
}

// Bad input is refused cleanly with a reason, the model is left empty, nothing crashes.
TEST(Reader, RefusesBadInputWithAReason) {
    std::string deep;
    for (int i = 0; i < 17; ++i) deep += "1002\n{\n1000\nATTS\n";
    for (int i = 0; i < 17; ++i) deep += "1002\n}\n";
    std::string full = Entities(
        "0\nINSERT\n5\n1A\n66\n1\n2\nB\n0\nATTRIB\n5\n1B\n1\nvalue\n"
        "2\nTAG\n0\nSEQEND\n");
    const BadCase cases[] = {
        {"empty", "", L"empty"},
        {"binary DXF", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22), L"binary DXF"},
        {"binary drawing", std::string("AC1027\0\0\x12\x34", 10), L"binary drawing"},
        {"text", "hello world\n", L"'hello world' is not a group code"},
        {"code out of range", Entities("5000\nx\n"), L"group code 5000 is out of range"},
        {"negative code", Entities("0\nLINE\n-3\nx\n"), L"group code -3 is out of range"},
        {"code not a number", Entities("0\nLINE\n1x\nx\n"), L"'1x' is not a group code"},
        {"no EOF", "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n", L"truncated"},
        {"code without value", "0\nSECTION\n2\nENTITIES\n0\nLINE\n8", L"truncated"},
        {"cut in an entity", full.substr(0, full.find("ATTRIB") + 12), L"truncated"},
        {"cut in attributes", full.substr(0, full.find("SEQEND") - 2), L"truncated"},
        {"section not closed", "0\nSECTION\n2\nENTITIES\n0\nEOF\n", L"not closed by ENDSEC"},
        {"stray group", "5\n1\n0\nEOF\n", L"expected SECTION or EOF"},
        {"handle twice", Entities("0\nLINE\n5\n1F\n0\nCIRCLE\n5\n01f\n"),
         L"handle 1F was already given at line"},
        {"handle twice across sections",
         "0\nSECTION\n2\nTABLES\n0\nLAYER\n5\n7\n0\nENDSEC\n" + Entities("0\nLINE\n5\n7\n"),
         L"handle 7 was already given"},
        {"handle not hex", Entities("0\nLINE\n5\n1G\n"), L"'1G' is not a handle"},
        {"handle zero", Entities("0\nLINE\n5\n0\n"), L"'0' is not a handle"},
        {"handle too long", Entities("0\nLINE\n5\n10000000000000000\n"), L"is not a handle"},
        {"attrib alone", Entities("0\nATTRIB\n2\nT\n"), L"ATTRIB outside an INSERT"},
        {"attribs not closed", Entities("0\nINSERT\n66\n1\n0\nATTRIB\n0\nLINE\n"),
         L"not closed by SEQEND"},
        {"attribs open at end", Entities("0\nINSERT\n66\n1\n0\nATTRIB\n"), L"SEQEND"},
        {"seqend alone", Entities("0\nSEQEND\n"), L"SEQEND without"},
        {"vertex alone", Entities("0\nVERTEX\n"), L"VERTEX outside"},
        {"coordinate", Entities("0\nLINE\n10\n1.0x\n"), L"'1.0x' is not a number"},
        {"coordinate nan", Entities("0\nLINE\n10\nnan\n"), L"'nan' is not a number"},
        {"coordinate inf", Entities("0\nLINE\n21\n-inf\n"), L"'-inf' is not a number"},
        {"coordinate huge", Entities("0\nLINE\n10\n1e999\n"), L"is not a number"},
        {"flag", Entities("0\nINSERT\n66\nyes\n"), L"'yes' is not an integer"},
        {"xdata without app", Entities("0\nLINE\n1000\nx\n"), L"without application name"},
        {"group after xdata", Entities("0\nLINE\n1001\nOTHER\n8\n0\n"), L"after extended data"},
        {"QOR_EC twice", Entities("0\nLINE\n1001\nQOR_EC\n1000\nWIRE\n1001\nqor_ec\n"), L"given twice"},
        {"kind not a name", Entities("0\nLINE\n1001\nQOR_EC\n1070\n1\n"), L"must begin with a kind"},
        {"brace not closed", Component("1002\n{\n1000\nATTS\n1000\na\n1000\nb\n"),
         L"'{' not closed by '}'"},
        {"brace alone", Component("1002\n}\n"), L"'}' without '{'"},
        {"brace other", Component("1002\n[\n"), L"must be '{' or '}'"},
        {"group without name", Component("1002\n{\n1070\n1\n1002\n}\n"), L"without a group name"},
        {"too deep", Component(deep), L"nested too deep"},
        {"name without value", Component("1000\nFLAGS\n"), L"'FLAGS' has no value"},
        {"value is a brace", Component("1000\nFLAGS\n1002\n{\n1000\nX\n1002\n}\n"),
         L"'FLAGS' has no value"},
        {"item not a name", Component("1070\n5\n"), L"expected a name (group 1000)"},
        {"int item", Component("1000\nPAR1_CHLD2\n1000\nabc\n"), L"PAR1_CHLD2: 'abc' is not an integer"},
        {"int item overflow", Component("1000\nFLAGS\n1071\n99999999999\n"), L"is not an integer"},
        {"handle item", Component("1000\nNODHDL\n1005\nxyz\n"), L"NODHDL: 'xyz' is not a handle"},
        {"panel terminal flag",
         Entities("0\nINSERT\n2\nB\n1001\nQOR_EC\n1000\nPNLTERM\n1000\nTERMFLAG\n1070\n256\n"),
         L"TERMFLAG: must be 0 to 255"},
        {"wire type user",
         "0\nSECTION\n2\nTABLES\n0\nLAYER\n2\nW\n1001\nQOR_EC\n1000\nWIRETYPE\n"
         "1002\n{\n1000\nUSER\n1000\nVALUE\n1000\nx\n1002\n}\n0\nENDSEC\n0\nEOF\n",
         L"USER without NUMBER"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        QorEcDatabase m;
        m.getLinks().push_back(std::make_unique<QorEcLink>());  // must be gone afterwards
        Extraction r = Extract(c.text, m);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.error), std::wstring::npos) << testing::PrintToString(r.error);
        if (r.error.find(L"binary") == std::wstring::npos && !c.text.empty()) {
            EXPECT_EQ(r.error.find(L"'T.DWG': "), 0u) << "the error names the drawing";
        }
        if (r.opened) {
            EXPECT_TRUE(m.getLinks().empty()) << "a failed extraction leaves the model empty";
        }
        EXPECT_EQ(m.getInsertCount(), 0);
    }
}

// Random bytes and every prefix of a sound drawing end with a clean answer.
TEST(Reader, GarbageAndEveryCutEndCleanly) {
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        std::string bytes(rng() % 400, '\0');
        for (char& b : bytes) b = static_cast<char>(rng());
        if (i % 2) bytes = "0\nSECTION\n2\nENTITIES\n" + bytes;
        QorEcDatabase m;
        Extraction r = Extract(bytes, m);
        EXPECT_TRUE(r.ok || !r.error.empty());
    }
    QorEcDatabase sample;
    sample.setFromTo(true);
    ostlin_test::FillSampleModel(sample, 1);
    std::string drawing = ostlin_test::WriteDrawing(sample);
    size_t eof = drawing.rfind("EOF");
    for (size_t cut = 0; cut < eof; cut += 37) {
        QorEcDatabase m;
        m.setFromTo(true);
        Extraction r = Extract(drawing.substr(0, cut), m);
        EXPECT_FALSE(r.ok) << "cut at " << cut;
        EXPECT_FALSE(r.error.empty());
    }
}

struct Event {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Event() { CloseHandle(h); }
};

// The abort set stops an extraction: checked before it starts and polled while it runs.
TEST(Reader, StopsWhenAHandleOfTheAbortSetIsSignalled) {
    QorEcDatabase sample;
    ostlin_test::FillSampleModel(sample, 80);
    std::string drawing = ostlin_test::WriteDrawing(sample);

    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "stop event" : "cancel event");
        Event stop, cancel;
        QorZykEvent abort;
        ASSERT_TRUE(abort.add(stop.h));
        ASSERT_TRUE(abort.add(cancel.h));
        QorDbReader reader;
        ASSERT_TRUE(reader.openBuffer(drawing, L"T.DWG"));
        QorEcDatabase m;
        ASSERT_TRUE(reader.extract(m, abort));
        EXPECT_GT(m.getInsertCount(), 0);
        SetEvent(which == 0 ? stop.h : cancel.h);
        EXPECT_FALSE(reader.extract(m, abort));
        EXPECT_EQ(reader.errorText(), L"the extraction was cancelled");
        EXPECT_EQ(m.getInsertCount(), 0);
    }

    // While it runs: both passes poll the set between objects.
    Event stop;
    QorZykEvent abort;
    ASSERT_TRUE(abort.add(stop.h));
    SetEvent(stop.h);
    ostlin::detail::RawDrawing raw;
    std::string error;
    bool cancelled = false;
    EXPECT_FALSE(ostlin::detail::ParseDrawing(drawing, &abort, raw, error, cancelled));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(error, "the extraction was cancelled");

    ostlin::detail::RawDrawing parsed;
    ASSERT_TRUE(ostlin::detail::ParseDrawing(drawing, nullptr, parsed, error, cancelled));
    QorEcDatabase m;
    EXPECT_FALSE(ostlin::detail::BuildModel(parsed, m, &abort, error, cancelled));
    EXPECT_TRUE(cancelled);
}

TEST(ZykEvent, KeepsItsOwnHandlesAndRefusesBadOnes) {
    QorZykEvent set;
    EXPECT_FALSE(set.isSignalled());  // empty
    EXPECT_FALSE(set.add(nullptr));
    EXPECT_FALSE(set.add(INVALID_HANDLE_VALUE));
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(set.add(e));
    SetEvent(e);
    CloseHandle(e);  // the set still watches the event
    EXPECT_TRUE(set.isSignalled());
    EXPECT_FALSE(set.add(e));  // closed

    QorZykEvent full;
    HANDLE f = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (DWORD i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) ASSERT_TRUE(full.add(f));
    EXPECT_FALSE(full.add(f));
    EXPECT_FALSE(full.isSignalled());
    CloseHandle(f);
}

TEST(Reader, ExtractWithoutAnOpenDrawingFails) {
    QorDbReader reader;
    QorEcDatabase m;
    QorZykEvent abort;
    EXPECT_FALSE(reader.extract(m, abort));
    EXPECT_EQ(reader.errorText(), L"no drawing is open");
    EXPECT_EQ(reader.db, nullptr);
}

}  // namespace
