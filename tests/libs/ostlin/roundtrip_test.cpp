/*
 * Writes a sample model out as a drawing, reads it back through QorDbReader and compares the two
 * models as text dumps, so that a value lost or changed on the way shows up as a differing line.
 * Extract is the way back that both tests share. The from/to setting of the receiving model has to
 * be set before extraction, because it decides whether wire data and links are read. Block inserts
 * get a check of their own, by handle.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "libs/ostlin/reader.h"
#include "tests/libs/ostlin/support/drawing_writer.h"
#include "tests/libs/ostlin/support/same_dump.h"
#include "tests/libs/ostlin/support/sample_model.h"

namespace {

using ostlin_test::DumpModel;
using ostlin_test::FillSampleModel;
using ostlin_test::WriteDrawing;
using ostlin_test::WriterOptions;

// Go by the return value, not by error: the reader's text is copied there after a successful
// extraction too. When the open fails, model has not been touched.
bool Extract(const std::string& drawing, QorEcDatabase& model, std::wstring* error = nullptr) {
    QorDbReader reader;
    if (!reader.openBuffer(drawing, L"sample.dwg")) {
        if (error) *error = reader.errorText();
        return false;
    }
    QorZykEvent abort;
    bool ok = reader.extract(model, abort);
    if (error) *error = reader.errorText();
    return ok;
}

struct Variant {
    const char* name;
    WriterOptions options;
};

// Every record type with every value survives model -> drawing -> model, in UTF-8 drawings
// and in older Windows-1252 ones, with either line end.
TEST(RoundTrip, EveryValueOfEveryRecordSurvives) {
    // Against the first row, the second changes the version and the middle flag, and the third
    // changes the last flag alone.
    const Variant variants[] = {
        {"AC1027", {"AC1027", false, true}},
        {"AC1015 crlf", {"AC1015", true, true}},
        {"no header", {"AC1027", false, false}},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        QorEcDatabase in;
        in.setFromTo(true);
        FillSampleModel(in, 2);
        std::string drawing = WriteDrawing(in, v.options);

        QorEcDatabase out;
        // A new model has from/to off, as the next test asserts. Left off here, out would lack the
        // wire data and links that in has.
        out.setFromTo(true);
        std::wstring error;
        ASSERT_TRUE(Extract(drawing, out, &error)) << testing::PrintToString(error);
        EXPECT_TRUE(ostlin_test::SameDump(ostlin_test::DumpModel(out, false),
                                          ostlin_test::DumpModel(in, false)));

        // Block inserts: every typed record, the title and panel blocks, and the plain insert
        // with its attributes as they stand.
        std::set<std::wstring> expected;
        for (int kind = kEcFirstListKind; kind <= kEcLastListKind; ++kind) {
            // Records of these two kinds are not expected back as block inserts.
            if (kind == kEcPinLists || kind == kEcCompPins) continue;
            for (auto& r : in.records(kind)) expected.insert(r->hdl);
        }
        expected.insert(in.getMBlk().hdl);
        expected.insert(in.getPnlBlk().hdl);
        std::set<std::wstring> got;
        for (auto& r : out.records(kEcBlockInserts)) got.insert(r->hdl);
        EXPECT_EQ(got, expected);
        // The set folds repeated handles into one, so the model's own count is compared as well.
        EXPECT_EQ(out.getInsertCount(), static_cast<long>(expected.size()));
        for (auto& r : in.records(kEcBlockInserts)) {
            auto* want = dynamic_cast<QorEcInsert*>(r.get());
            bool found = false;
            for (auto& o : out.records(kEcBlockInserts)) {
                auto* have = dynamic_cast<QorEcInsert*>(o.get());
                if (have->hdl != want->hdl) continue;
                // The comparisons below run only on a matching handle. Without this flag an insert
                // missing from out would pass unnoticed.
                found = true;
                EXPECT_EQ(have->blockName, want->blockName);
                EXPECT_EQ(have->attributes, want->attributes);
            }
            EXPECT_TRUE(found);
        }
    }
}

// Without from/to the reader leaves out wire data and links, and keeps everything else.
TEST(RoundTrip, FromToOffLeavesOutWireDataAndLinks) {
    QorEcDatabase in;
    FillSampleModel(in, 1);
    std::string drawing = WriteDrawing(in);
    QorEcDatabase out;
    ASSERT_FALSE(out.getFromTo());
    ASSERT_TRUE(Extract(drawing, out));
    EXPECT_TRUE(out.getWdata().empty());
    EXPECT_TRUE(out.getLinks().empty());
    // Cleared only after the drawing was written. Done earlier, there would be nothing for the
    // reader to leave out.
    in.getWdata().clear();
    in.getLinks().clear();
    EXPECT_TRUE(ostlin_test::SameDump(ostlin_test::DumpModel(out, false),
                                      ostlin_test::DumpModel(in, false)));
}

}  // namespace
