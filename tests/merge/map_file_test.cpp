// Map files: the sections and their messages, the lookups, the listing, and bad input.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "merge/map_file.h"
#include "merge/merge_manager.h"
#include "merge/report_file.h"
#include "platform/win/file.h"
#include "platform/win/strings.h"
#include "tests/merge/fixture.h"

namespace {

// A report entry of the map-file parser, as the test resource module formats it.
std::wstring msg(unsigned id, const std::wstring& line) {
    // Each entry is wrapped twice: the outer text 5084 introduces it, and the inner id tells the
    // reason, with the line in brackets. A 5083 for "X" reads "T5084: T5083[X]" after a line
    // break.
    return L"\nT5084: T" + std::to_wstring(id) + L"[" + line + L"]";
}

using TableMap = std::map<std::wstring, std::wstring>;
using Items = std::map<std::wstring, std::vector<std::wstring>>;  // key -> key0..3, value0..2

// Copies into standard types, which compare directly with the expected tables and which the test
// library can print when they differ.
TableMap plain(const std::map<CString, CString>& map) {
    TableMap out;
    for (const auto& [k, v] : map) out[k.str()] = v.str();
    return out;
}

// Flattens the owned items into lists of their four key parts and three values. Taking the section
// by reference first creates its entry, so a section without items still appears in the result.
std::map<std::wstring, Items> catalog(const CDbMergeManager& m) {
    std::map<std::wstring, Items> out;
    for (const auto& [name, items] : m.catalogNumberMap) {
        Items& section = out[name.str()];
        for (const auto& [key, item] : items->items()) {
            section[key.str()] = {item->key0.str(),  item->key1.str(),   item->key2.str(),
                                  item->key3.str(),  item->value0.str(), item->value1.str(),
                                  item->value2.str()};
        }
    }
    return out;
}

// Each test writes its map and report files into one directory and hands the manager Windows paths
// to them. count_ numbers the files, so several parses in a test do not share one.
class MapFileTest : public merge_test::EngineTest {
protected:
    MapFileTest() {
        // The process id keeps test processes running at the same time apart.
        dir_ = testing::TempDir() + "map_file_" + std::to_string(::getpid()) + "/";
        ::mkdir(dir_.c_str(), 0755);
    }

    CString windowsPath(const std::string& name) {
        return win::LinuxPathToWindows(dir_ + name).c_str();
    }
    // Binary mode keeps carriage returns, NULs and a byte-order mark exactly as the test gives
    // them. The temporary stream is closed at the end of its statement, so the file is complete
    // when its path is returned.
    CString writeFile(const std::string& bytes) {
        std::string name = "file_" + std::to_string(++count_) + ".map";
        std::ofstream(dir_ + name, std::ios::binary) << bytes;
        return windowsPath(name);
    }
    std::string readFile(const std::string& name) {
        std::ifstream in(dir_ + name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // Parses the file holding `bytes` with a report open; answers what the parser reported.
    std::wstring parse(CDbMergeManager& m, const std::string& bytes, int* result = nullptr) {
        // Must come before the report name is built: writeFile raises count_, and the report then
        // takes the same number as its map file.
        m.options.mapFile = writeFile(bytes);
        std::string reportName = "report_" + std::to_string(count_) + ".log";
        m.report = std::make_unique<CDbMergeReportFile>();
        // Not an ASSERT, because a fatal check cannot return from a function that has a result.
        EXPECT_TRUE(m.report->open(windowsPath(reportName)));
        int r = m.parseMapFile();
        if (result != nullptr) *result = r;
        // Destroying the report closes its file, so the whole text can be read next. It also
        // leaves the manager without a report once parse() returns.
        m.report.reset();
        return win::FromUtf8(readFile(reportName));
    }

    std::string dir_;
    int count_ = 0;
};

TEST_F(MapFileTest, SectionsAndTheirMessages) {
    // The ids sort the complaints: 5083 for a line that gives no mapping, 5085 for a key already
    // present, 5086 for a line in the wrong place. A line is trimmed as a whole and then split at
    // its first '=', so "  A = B  " gives "A " and " B", and "X=Y=Z" gives "X" and "Y=Z". A header
    // without its closing bracket opens no section.
    struct Case {
        const char* name;
        std::string file;
        std::wstring messages;
        TableMap tables;
        TableMap vendors;
        bool mapInUse;
    } cases[] = {
        {"comments and empty lines only", "; comment\n\n   \n\t; another\n", L"", {}, {}, false},
        {"a vendor map alone leaves the map unused",
         "[Vendor Map]\nOLD=NEW\n[]\n",
         L"",
         {},
         {{L"OLD", L"NEW"}},
         false},
        {"headers compare without regard to case",
         "[table map]\nA=B\n[]\n[VENDOR MAP]\nV=W\n[]\n",
         L"",
         {{L"A", L"B"}},
         {{L"V", L"W"}},
         true},
        {"the first of two keys stays",
         "[Table Map]\nA=B\nA=D\n[]\n",
         msg(5085, L"A=D"),
         {{L"A", L"B"}},
         {},
         true},
        {"keys and values are not trimmed around '='",
         "[Table Map]\n  A = B  \n[]\n",
         L"",
         {{L"A ", L" B"}},
         {},
         true},
        {"an empty value is a mapping; '=' missing or first is not",
         "[Table Map]\nSKIP=\nNOEQUALS\n=B\nX=Y=Z\n[]\n",
         msg(5083, L"NOEQUALS") + msg(5083, L"=B"),
         {{L"SKIP", L""}, {L"X", L"Y=Z"}},
         {},
         true},
        {"a header inside a section",
         "[Table Map]\n[Other]\nA=B\n[]\n",
         msg(5086, L"[Other]"),
         {{L"A", L"B"}},
         {},
         true},
        {"lines and '[]' outside any section; other headers are ignored",
         "A=B\n[]\n[Unknown]\nC=D\n[Table Map]\nE=F\n[]\n",
         msg(5086, L"A=B") + msg(5086, L"[]") + msg(5086, L"C=D"),
         {{L"E", L"F"}},
         {},
         true},
        {"a section without its '[]' ends with the file", "[Vendor Map]\nA=B", L"", {}, {{L"A", L"B"}}, false},
        {"unbalanced brackets are plain lines",
         "[Table Map\n[Table Map]\n[A=B\nC=D]\n]\n[]\n",
         msg(5086, L"[Table Map") + msg(5083, L"]"),
         {{L"[A", L"B"}, {L"C", L"D]"}},
         {},
         true},
        {"carriage returns and a byte-order mark",
         "\xEF\xBB\xBF[Table Map]\r\nA=B\r\n[]\r\n",
         L"",
         {{L"A", L"B"}},
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // mapInUse starts as true here, so a false result shows that the parse itself turned it
        // off.
        CDbMergeManager m(false, false, false, false, true, CString(), false);
        int result = -1;
        EXPECT_EQ(parse(m, c.file, &result), c.messages);
        // Lines with complaints do not make the parse fail; it still answers 1.
        EXPECT_EQ(result, 1);
        EXPECT_EQ(plain(m.tableMap), c.tables);
        EXPECT_EQ(plain(m.vendorMap), c.vendors);
        EXPECT_EQ(m.mapInUse, c.mapInUse);
    }
}

TEST_F(MapFileTest, CatalogNumberLines) {
    // This manager starts with mapInUse false, so the check at the end shows the catalog-number
    // map turning it on.
    CDbMergeManager m(false, false, false, false, false, CString(), false);
    // The key side splits at its first three commas and the value side at its first two, with the
    // parts trimmed. So "A,B,C,D,E" ends in the part "D,E", and "a,,b,c" gives "a", nothing and
    // "b,c". The first data line is refused for filling both value1 and value2, so it does not
    // occupy its key and the next line can take it.
    std::wstring report = parse(m,
                                "[Catalog Number Map]\n"
                                "[COMP]\n"
                                "K0,K1,K2,K3=V0,V1,V2\n"  // value1 and value2 both: 5083
                                "K0,K1,K2,K3=V0,V1\n"
                                "K0,K1,K2,K4=V0,,V2\n"
                                "M, K, A, X = N0 , N1\n"
                                "M, K=N0\n"
                                "A,B,C,D,E=F,G\n"  // the last key part takes the rest
                                "Q=\n"             // no values
                                "R=,, ,\n"
                                "S=a,,b,c\n"  // value2 takes the rest
                                ",, ,=V0\n"   // nothing but commas on the key side: 5083
                                " =V0\n"
                                "K0,K1,K2,K3=OTHER\n"  // the key is there: 5085
                                "NOEQUALS\n"
                                "[Nested]\n"
                                "[]\n"
                                "[COMP]\n"  // the same subsection again adds to it
                                "T=U\n"
                                "[]\n"
                                "[]\n"
                                "[]\n");  // the section is closed already: 5086
    // Messages come in file order. The line " =V0" is reported as "=V0" because it was trimmed
    // first. Of the last three "[]", the first closes COMP, the second the section, and the third
    // has nothing left to close.
    EXPECT_EQ(report, msg(5083, L"K0,K1,K2,K3=V0,V1,V2") + msg(5083, L",, ,=V0") +
                          msg(5083, L"=V0") + msg(5085, L"K0,K1,K2,K3=OTHER") +
                          msg(5083, L"NOEQUALS") + msg(5086, L"[Nested]") + msg(5086, L"[]"));
    // An item's key is its four parts joined with "|", empty ones keeping their place: "M, K"
    // becomes "M|K||". The later OTHER line is missing because the first item of a key stays.
    std::map<std::wstring, Items> expected = {
        {L"COMP",
         {{L"K0|K1|K2|K3", {L"K0", L"K1", L"K2", L"K3", L"V0", L"V1", L""}},
          {L"K0|K1|K2|K4", {L"K0", L"K1", L"K2", L"K4", L"V0", L"", L"V2"}},
          {L"M|K|A|X", {L"M", L"K", L"A", L"X", L"N0", L"N1", L""}},
          {L"M|K||", {L"M", L"K", L"", L"", L"N0", L"", L""}},
          {L"A|B|C|D,E", {L"A", L"B", L"C", L"D,E", L"F", L"G", L""}},
          {L"Q|||", {L"Q", L"", L"", L"", L"", L"", L""}},
          {L"R|||", {L"R", L"", L"", L"", L"", L"", L""}},
          {L"S|||", {L"S", L"", L"", L"", L"a", L"", L"b,c"}},
          {L"T|||", {L"T", L"", L"", L"", L"U", L"", L""}}}},
    };
    EXPECT_EQ(catalog(m), expected);
    EXPECT_TRUE(m.mapInUse) << "the catalog-number map alone sets it";
}

TEST_F(MapFileTest, SectionsThatOpenInsideTheCatalogSection) {
    CDbMergeManager m(false, false, false, false, false, CString(), false);
    // The two headers behave differently inside the catalog section: "[Table Map]" fills the table
    // map and its "[]" leads back, while "[Field Map]" opens a subsection. The same header is the
    // real field map once the catalog section has been closed.
    EXPECT_EQ(parse(m,
                    "[Catalog Number Map]\n"
                    "[Table Map]\nA=B\n[]\n"  // recognised; the catalog section stays open
                    "[Field Map]\nK=V\n[]\n"  // a subsection named "Field Map"
                    "[]\n"
                    "[Field Map]\nT,1,2=2,1\n[]\n"),
              L"");
    EXPECT_EQ(plain(m.tableMap), (TableMap{{L"A", L"B"}}));
    std::map<std::wstring, Items> expected = {
        {L"Field Map", {{L"K|||", {L"K", L"", L"", L"", L"V", L"", L""}}}}};
    EXPECT_EQ(catalog(m), expected);
    // Each table has a map from the left column number to the right one at the same position:
    // "T,1,2=2,1" swaps columns 1 and 2.
    EXPECT_EQ(m.fieldMap, (std::map<CString, std::map<int, int>>{{L"T", {{1, 2}, {2, 1}}}}));
}

TEST_F(MapFileTest, FieldMapLines) {
    // Both sides must name the same columns. "T,1,2=3,1" is refused because 3 is missing on the
    // left and 2 on the right, and "T,1,2=2" because the counts differ. In "T,1,1=1" the repeated
    // 1 is reported and dropped, which leaves 1 to 1. "T,1,2,3=3,1,2" gives 1 to 3, 2 to 1 and 3
    // to 2.
    struct Case {
        const char* line;
        std::wstring messages;
        std::map<int, int> entry;  // of table "T"; none when empty and noEntry
        bool noEntry;
    } cases[] = {
        {"T,1,2=2,1", L"", {{1, 2}, {2, 1}}, false},
        {"T,1,2,3=3,1,2", L"", {{1, 3}, {2, 1}, {3, 2}}, false},
        {"T,1,2=3,1", msg(5086, L"T,1,2=3,1") + msg(5086, L"T,1,2=3,1"), {}, true},
        {"T,1,1=1", msg(5085, L"T,1,1=1"), {{1, 1}}, false},
        {"T,1,2=1,1", msg(5086, L"T,1,2=1,1") + msg(5086, L"T,1,2=1,1"), {}, true},
        {"T,0,-1,2,x=2", L"", {{2, 2}}, false},            // numbers of 0 or less are passed over
        {"T, 3abc ,4=4,3", L"", {{3, 4}, {4, 3}}, false},  // converted as _wtoi does
        {"T,1,2=2", msg(5086, L"T,1,2=2"), {}, true},
        {"T1=1", L"", {}, true},  // no comma: dropped without a message
        {",1=1", L"", {}, true},  // comma first: the same
        {"T,1,2", msg(5083, L"T,1,2"), {}, true},
        {"=1", msg(5083, L"=1"), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CDbMergeManager m(false, false, false, false, false, CString(), false);
        EXPECT_EQ(parse(m, std::string("[Field Map]\n") + c.line + "\n[]\n"), c.messages);
        auto it = m.fieldMap.find(L"T");
        if (c.noEntry) {
            EXPECT_TRUE(m.fieldMap.empty());
        } else {
            // Fatal, since the next line reads through the iterator.
            ASSERT_NE(it, m.fieldMap.end());
            EXPECT_EQ(it->second, c.entry);
        }
        // The manager was built with the flag off, and a parsed field map leaves it off.
        EXPECT_FALSE(m.mapInUse) << "the field map does not set it";
    }
    CDbMergeManager m(false, false, false, false, false, CString(), false);
    // The second line for T is refused as a whole and not joined to the first, so a table's
    // columns must stand on one line. "T ,3=3" is accepted as another table, "T " with a blank.
    EXPECT_EQ(parse(m, "[Field Map]\nT,1=1\nT,2=2\nT ,3=3\n[]\n"), msg(5085, L"T,2=2"));
    EXPECT_EQ(m.fieldMap.size(), 2u) << "the table name is not trimmed";
}

TEST_F(MapFileTest, EachParseStartsFromEmptyMapsAndAMissingFileGivesZero) {
    CDbMergeManager m(false, false, false, false, false, CString(), false);
    parse(m,
          "[Table Map]\nA=B\n[]\n[Vendor Map]\nV=W\n[]\n[Catalog Number Map]\n[C]\nK=V\n[]\n[]\n"
          "[Field Map]\nT,1=1\n[]\n");
    // Confirms that the first parse filled something, or the checks for emptiness below would mean
    // little.
    ASSERT_TRUE(m.mapInUse);
    parse(m, "[Table Map]\nX=Y\n[]\n");
    EXPECT_EQ(plain(m.tableMap), (TableMap{{L"X", L"Y"}}));
    // The second file has none of these sections, so what the first one left must have been
    // cleared.
    EXPECT_TRUE(m.vendorMap.empty() && m.catalogNumberMap.empty() && m.fieldMap.empty());

    m.options.mapFile = windowsPath("no_such.map");
    // The maps and the flag are cleared even though the file cannot be opened, so an old map never
    // stays in force after a failed parse.
    EXPECT_EQ(m.parseMapFile(), 0);
    EXPECT_TRUE(m.tableMap.empty() && m.vendorMap.empty() && m.catalogNumberMap.empty() &&
                m.fieldMap.empty());
    EXPECT_FALSE(m.mapInUse);
    m.options.mapFile.Empty();
    // An empty path gives the same answer as a missing file.
    EXPECT_EQ(m.parseMapFile(), 0);

    // Without a report the bad lines are dropped silently.
    m.options.mapFile = writeFile("[Table Map]\nBAD\nA=B\nA=C\n[]\n[]\n");
    // parse() has already released the report, so the pointer is null here. BAD, the second A and
    // the extra "[]" are passed over, and the result is still 1.
    EXPECT_EQ(m.parseMapFile(), 1);
    EXPECT_EQ(plain(m.tableMap), (TableMap{{L"A", L"B"}}));
}

TEST_F(MapFileTest, TableAndVendorLookups) {
    CDbMergeManager m(false, false, false, false, false, CString(), false);
    // Table keys are patterns: "*" stands for any run of characters, a leading "~" reverses the
    // match, a comma separates alternatives, and a backquote makes the comma after it an ordinary
    // character. So "P,Q" serves two tables, but "A`,B" the single name "A,B".
    parse(m,
          "[Table Map]\nCOMP*=C\n~SYS*=N\nSYSX=E\nCOMPA=X\nA`,B=AB\nP,Q=PQ\n[]\n"
          "[Vendor Map]\nV*=STAR\nACME=ACME2\n[]\n");
    // COMPONENT also satisfies "~SYS*", yet it gets C, from the pattern that sorts earlier. "comp"
    // fails "COMP*" because of its case and falls through to "~SYS*", which gives N.
    struct {
        const wchar_t* source;
        bool found;
        const wchar_t* destination;
    } tables[] = {
        {L"COMPONENT", true, L"C"}, {L"COMPA", true, L"X"},  // an exact key wins over the pattern before it
        {L"SYSX", true, L"E"},      {L"SYSY", false, L""},  // no key matches it
        {L"OTHER", true, L"N"},                             // every name not beginning with SYS
        {L"A,B", true, L"AB"},      {L"P", true, L"PQ"},    {L"Q", true, L"PQ"},
        {L"comp", true, L"N"},  // the patterns are case-sensitive
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.source);
        // Filled beforehand to show that a lookup without a match empties the destination and does
        // not leave the old text.
        CString destination = L"old";
        EXPECT_EQ(m.isTableInMap(t.source, destination), t.found);
        EXPECT_EQ(destination, t.destination);
    }
    CString vendor = L"old";
    EXPECT_TRUE(m.isVendorInMap(L"ACME", vendor));
    EXPECT_EQ(vendor, L"ACME2");
    // The key "V*" would fit VX if it were read as a pattern.
    EXPECT_FALSE(m.isVendorInMap(L"VX", vendor)) << "vendor keys are not patterns";
    EXPECT_EQ(vendor, L"");
    EXPECT_FALSE(m.isVendorInMap(L"acme", vendor));
}

TEST_F(MapFileTest, CatalogLookups) {
    CDbMergeManager m(false, false, false, false, false, CString(), false);
    // The items differ in one respect each, so the searches below can be told apart by key0 alone.
    // Without key0, T1 and T2 are equal in keys and values, T3 has another value, T6 another case,
    // and T7 a star in its catalog number.
    parse(m,
          "[Catalog Number Map]\n[COMP]\n"
          "T1,ACME,C100,A=N1,X\n"
          "T2,ACME,C100,A=N1,X\n"  // the same but for key0
          "T3,ACME,C100,A=N2\n"
          "T4,ACME,C200,A=N3\n"
          "T5|ACME|C100|A,ACME,C100,A=N4\n"  // "|ACME|C100|A" stands before the end too
          "T6,acme,C100,A=N5\n"
          "T7,ACME,C*,A=N6\n"
          "[]\n[]\n");
    // This lookup needs all four parts to be equal. The next two show that an empty part is no
    // wildcard and that an unknown section gives null.
    const CatItem* item = m.findCompCatalogItem(L"COMP", L"T3", L"ACME", L"C100", L"A");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->value0, L"N2");
    EXPECT_EQ(m.findCompCatalogItem(L"COMP", L"T3", L"ACME", L"C100", L""), nullptr);
    EXPECT_EQ(m.findCompCatalogItem(L"OTHER", L"T3", L"ACME", L"C100", L"A"), nullptr);

    auto key0s = [](const CArray<const CatItem*>& items) {
        std::vector<std::wstring> out;
        for (const CatItem* i : items) out.push_back(i->key0.str());
        return out;
    };
    // The array holds plain pointers to items the manager owns, so they are valid only while its
    // catalog map stays as it is.
    CArray<const CatItem*> items;
    items.Add(item);  // emptied first
    m.findCompCatalogItemIgnoreTabStr(L"COMP", L"ACME", L"C100", L"A", items, false);
    // key0 is ignored and the other three parts are compared as texts: T6 fails by its case, and
    // the star of T7 does not stand for C100. T5, whose key text contains the searched text twice,
    // is not in this result.
    EXPECT_EQ(key0s(items), (std::vector<std::wstring>{L"T1", L"T2", L"T3"}));
    m.findCompCatalogItemIgnoreTabStr(L"COMP", L"ACME", L"C100", L"A", items, true);
    // The last argument drops an item that repeats an earlier one in everything but key0. T2 goes
    // because of T1, while T3 stays for its value N2.
    EXPECT_EQ(key0s(items), (std::vector<std::wstring>{L"T1", L"T3"}));
    m.findCompCatalogItemIgnoreTabStr(L"OTHER", L"ACME", L"C100", L"A", items, false);
    // An unknown section also empties the array, so results of the previous call are not taken for
    // its own.
    EXPECT_TRUE(items.IsEmpty());

    // The item's parts are texts, the caller's values patterns.
    m.findCompCatalogItemOfPinList(L"COMP", L"ACME", L"C*", L"*", items, false);
    // T7 is found because its text "C*" begins with C, and T6 is not, since case counts. T5 is
    // found here, where the parts are matched one by one.
    EXPECT_EQ(key0s(items),
              (std::vector<std::wstring>{L"T1", L"T2", L"T3", L"T4", L"T5|ACME|C100|A", L"T7"}));
    m.findCompCatalogItemOfPinList(L"COMP", L"ACME", L"C*", L"*", items, true);
    EXPECT_EQ(key0s(items), (std::vector<std::wstring>{L"T1", L"T3", L"T4", L"T5|ACME|C100|A", L"T7"}));
    // Each "#" stands for one digit, so "C1##" takes C100 but neither C200 nor the text "C*".
    m.findCompCatalogItemOfPinList(L"COMP", L"ACME", L"C1##", L"A", items, false);
    EXPECT_EQ(key0s(items), (std::vector<std::wstring>{L"T1", L"T2", L"T3", L"T5|ACME|C100|A"}));
    // The reversed pattern leaves the one manufacturer not written exactly ACME.
    m.findCompCatalogItemOfPinList(L"COMP", L"~ACME", L"*", L"*", items, false);
    EXPECT_EQ(key0s(items), (std::vector<std::wstring>{L"T6"}));
    m.findCompCatalogItemOfPinList(L"NONE", L"*", L"*", L"*", items, false);
    EXPECT_TRUE(items.IsEmpty());
}

TEST_F(MapFileTest, TheListingReadsAsAMapFileOfTheSameMaps) {
    CDbMergeManager m(false, false, false, false, false, CString(), false);
    // The input has what a listing could lose: blanks around '=', an empty value, a second '=', a
    // key part with a comma, an empty first part and a section without items.
    parse(m,
          "[Table Map]\nB=D\nA = B \nE=\nCOMP*=C=1\n[]\n"
          "[Vendor Map]\nOLD=NEW\n[]\n"
          "[Catalog Number Map]\n[ COMP ]\nK0 ,K1,K2,K3,K4=V0, V1\nQ=,,b,c\n,X=\n[]\n[EMPTY]\n[]\n[]\n"
          "[Field Map]\nT,1,2=2,1\n[]\n");
    CStringArray lines;
    // Must be gone afterwards, because the listing replaces what the array held.
    lines.Add(L"stale");
    m.getMapAsString(lines);
    std::vector<std::wstring> got;
    for (const CString& l : lines) got.push_back(l.str());
    // The table keys come out sorted, not in file order. An item is written with all its
    // separators, so "Q=,,b,c" becomes "Q,,,=,,b,c" and the empty parts can be read back into
    // their places.
    EXPECT_EQ(got, (std::vector<std::wstring>{L"[Table Map]",
                                              L"  A = B",
                                              L"  B=D",
                                              L"  COMP*=C=1",
                                              L"  E=",
                                              L"[]",
                                              L"",
                                              L"[Vendor Map]",
                                              L"  OLD=NEW",
                                              L"[]",
                                              L"",
                                              L"[Catalog Number Map]",
                                              L"  [ COMP ]",
                                              L"    K0,K1,K2,K3,K4=V0,V1,",
                                              L"    Q,,,=,,b,c",
                                              L"    ,X,,=,,",
                                              L"  []",
                                              L"  [EMPTY]",
                                              L"  []",
                                              L"[]"}));

    std::string listing;
    for (const CString& l : lines) {
        CString trimmed = l;
        // Removes the indentation of the listing. Blanks inside a line, as in "A = B", are part of
        // the key and value and stay.
        trimmed.Trim();
        listing += win::ToUtf8(trimmed.str()) + "\n";
    }
    CDbMergeManager again(false, false, false, false, false, CString(), false);
    // No message may come up: the listed "V0,V1," has an empty third value, so it does not count
    // as filling both value1 and value2.
    EXPECT_EQ(parse(again, listing), L"");
    EXPECT_EQ(plain(again.tableMap), plain(m.tableMap));
    EXPECT_EQ(plain(again.vendorMap), plain(m.vendorMap));
    // This comparison includes the empty section, because catalog() keeps sections without items.
    EXPECT_EQ(catalog(again), catalog(m));
    EXPECT_TRUE(again.fieldMap.empty()) << "the field map is not listed";
}

TEST_F(MapFileTest, BadInputIsParsedOrRefusedWithMessages) {
    // Binary bytes, NULs and bytes that are no UTF-8.
    std::mt19937 random(7);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::string binary;
    for (int i = 0; i < 200000; ++i) binary += char(random() & 0xFF);
    CDbMergeManager m(false, false, false, false, false, CString(), false);
    int result = 0;
    std::wstring report = parse(m, "[Table Map]\n" + binary + "\n[]\n", &result);
    EXPECT_EQ(result, 1);
    // The searched text is the common beginning of the entries for 5083, 5085 and 5086, as it is
    // not fixed which of them the bytes cause.
    EXPECT_NE(report.find(L"T5084: T508"), std::wstring::npos) << "bad lines are reported";

    // A very long line, a long run of brackets, and a table key built to make a backtracking
    // matcher run for ever.
    std::string longKey(1 << 20, 'K');
    // Sixty times "*a" followed by "*b" needs a b at the end. Against 30000 times "a" there is
    // none, so a matcher that tried each way of dividing the text would not finish.
    std::string stars;
    for (int i = 0; i < 60; ++i) stars += "*a";
    std::string file = "[Table Map]\n" + longKey + "=LONG\n" + stars + "*b=NEVER\n" +
                       std::string(100000, '[') + "\n[]\n";
    report = parse(m, file, &result);
    EXPECT_EQ(result, 1);
    // Only the brackets are reported, as a plain line without '='. The key of 1048576 characters
    // is accepted and found again below in full length.
    EXPECT_EQ(report, msg(5083, std::wstring(100000, L'[')));
    CString destination;
    EXPECT_TRUE(m.isTableInMap(CString(longKey.c_str()), destination));
    EXPECT_EQ(destination, L"LONG");
    // The point is that this call returns at all; the answer is false because the text holds no b.
    EXPECT_FALSE(m.isTableInMap(CString(std::wstring(30000, L'a')), destination));
}

TEST(CDbMergeMapFileTest, OpensForReadingTextOnly) {
    // Equality, not a test of single bits, so an added write or create flag would fail here.
    EXPECT_EQ(CDbMergeMapFile::kOpenMode, QorStdioFile::kText | QorStdioFile::kRead);
    EXPECT_EQ(CDbMergeMapFile::kEncoding, QorStdioFile::kUtf8);
    CDbMergeMapFile file;
    // A path that cannot be opened is answered with false and not with an exception, which would
    // fail the test.
    EXPECT_FALSE(file.openMapFile(L"\\no\\such\\folder\\x.map"));
    // Deleting through the base pointer is defined only while the base destructor is virtual.
    QorStdioFile* base = new CDbMergeMapFile;
    delete base;  // the derived destructor runs through the base
}

}  // namespace
