// The report file, byte for byte, with the labels of the test resource module.
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <sstream>

#include "merge/report_file.h"
#include "platform/win/file.h"
#include "platform/win/format.h"
#include "tests/merge/fixture.h"

namespace {

using merge_test::T;

// A label of 50 characters or more comes back as it stands, since %-50s fills up but never cuts.
// The test also guards the subtraction: with 51 characters the unsigned 50 - 51 would wrap round
// to a huge count of blanks.
std::wstring pad(const std::wstring& label) {
    return label.size() >= 50 ? label : label + std::wstring(50 - label.size(), L' ');
}
// "\n%-50s: %s" and "\n\n%-50s: %s" with a test label.
std::wstring first(unsigned id, const std::wstring& value) {
    return L"\n\n" + pad(T(id)) + L": " + value;
}
// Continues a group that first() opened: one newline in place of two, so no blank line comes
// between the values.
std::wstring next(unsigned id, const std::wstring& value) {
    return L"\n" + pad(T(id)) + L": " + value;
}
std::wstring num(long long n) { return std::to_wstring(n); }
// Both rules carry their own leading newline, so L"\n" + kThick in an expected text means an empty
// line and then the rule.
const std::wstring kThick = L"\n" + std::wstring(80, L'=');
const std::wstring kThin = L"\n" + std::wstring(80, L'-');

class ReportFileTest : public merge_test::EngineTest {
protected:
    std::string linuxPath(const std::string& name) { return testing::TempDir() + name; }
    // The report is opened by its Windows path and the tests read the same file back by its Linux
    // path, so both must be made from the same name.
    CString path(const std::string& name) {
        return win::LinuxPathToWindows(linuxPath(name)).c_str();
    }

    // Writes through a fresh report and answers what the file holds.
    template <class Write>
    std::string report(Write write) {
        // Each call gets its own file, so a test that writes two reports compares each one alone.
        // The count restarts with every test's fixture object and names do recur between tests,
        // which works because open() replaces an old file.
        std::string name = "report_" + std::to_string(++count_) + ".log";
        {
            // The inner block destroys the report before the file is read, so the bytes are those
            // of a finished report.
            CDbMergeReportFile file;
            // An EXPECT, because ASSERT_TRUE returns without a value and cannot stand in a
            // function that answers a string.
            EXPECT_TRUE(file.open(path(name)));
            write(file);
        }
        std::ifstream in(linuxPath(name), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    static std::string utf8(const std::wstring& text) { return win::ToUtf8(text); }

    int count_ = 0;
};

// The expected text for a database with no failed table. It ends at the thick rule without a
// newline, because the section after it begins with its own.
std::wstring validationReport(const std::wstring& name, const std::wstring& path) {
    return L"\nValidating " + name + L" database\n\nDatabase file: " + path + kThin +
           L"\n\nValidation on all tables succeeded." + kThick;
}

// The engine keeps paths in the Windows form; the report shows them as a shell uses them.
TEST_F(ReportFileTest, ABlockWithValidDatabasesReadsAsTheRunWritesIt) {
    CDbMergeOptions options;
    options.plcSource = L"\\plc\\src.mdb";
    options.plcDestination = L"\\plc\\dst.mdb";
    options.plcMethod = 0;
    CDbValidateReportData source, destination;
    source.text = options.plcSource;
    source.setValid(L"PLC", true);
    // No table is recorded for the destination, yet it is expected to read as succeeded just like
    // the source with its one valid table: only a failed table changes the text.
    destination.text = options.plcDestination;
    TableStatistics table;
    // The report also prints a figure that is stored nowhere, the destination's records after the
    // merge: 10 there before + 2 added = 12, under label 5081. Updated and skipped rows do not
    // change it.
    table.sourceRecords = 4;
    table.destinationRecords = 10;
    table.updated = 1;
    table.added = 2;
    table.skipped = 1;
    table.updatedList.Add(L"row 3");
    // The block's totals follow the same sum for tables and for records: 3 destination tables + 1
    // created = 4 under label 5071, and 10 records + 2 added = 12 under 5078.
    BlockStatistics block;
    block.sourceTables = 2;
    block.destinationTables = 3;
    block.createdTables = 1;
    block.skippedTables = 1;
    block.sourceRecords = 4;
    block.destinationRecords = 10;
    block.updatedRecords = 1;
    block.addedRecords = 2;
    block.skippedRecords = 1;

    std::string bytes = report([&](CDbMergeReportFile& r) {
        r.writeValidationReport(source, 0);
        r.writeValidationReport(destination, 1);
        r.writeHeader(options, 1);
        r.writeTableHeader(L"PLC", L"PLC", DbMerge::kPlc);
        r.writeTableSummary(table);
        // 3725 seconds are 1 * 3600 + 2 * 60 + 5, printed as 01:02:05.
        r.writeSummary(block, 3725);
    });
    // Put together in the order of the calls above. The whole file is compared, so a blank line
    // gained or lost where two sections meet fails the test too.
    std::wstring expected =
        validationReport(L"Source", L"/plc/src.mdb") +
        validationReport(L"Destination", L"/plc/dst.mdb") +
        // header of kind 1
        L"\n" + kThick + L"\n" + T(5051) + kThick + first(5003, L"/plc/src.mdb") +
        first(5004, L"/plc/dst.mdb") + L"\n\n" + T(5034) +
        // table
        L"\n" + kThin + first(5018, L"PLC") + next(5032, T(5098)) + L"\n" + first(5079, L"4") +
        next(5080, L"10") + next(5081, L"12") + first(5075, L"1") + next(5076, L"2") +
        next(5074, L"1") + next(5077, L"0") + L"\n\n" + T(5075) + L"\n" + L"\nrow 3" +
        // summary
        L"\n" + kThick + first(5065, L"2") + next(5066, L"3") + next(5071, L"4") +
        first(5069, L"1") + next(5067, L"1") + next(5070, L"0") + first(5072, L"4") +
        next(5073, L"10") + next(5078, L"12") + first(5075, L"1") + next(5076, L"2") +
        next(5074, L"1") + next(5077, L"0") + L"\n\n" + T(5039) + L": 01:02:05\n";
    EXPECT_EQ(bytes, utf8(expected));
}

TEST_F(ReportFileTest, ElapsedTimeKeepsWholeHours) {
    // Hours have at least two digits and grow as needed: 400 * 3600 + 61 leaves 61 seconds over,
    // hence 400:01:01. A negative time is shown as zero.
    struct Case {
        long long seconds;
        const wchar_t* text;
    } cases[] = {
        {0, L"00:00:00"},
        {3725, L"01:02:05"},
        {86399, L"23:59:59"},
        {90000, L"25:00:00"},  // a day and an hour is not cut to 01:00:00
        {400 * 3600 + 61, L"400:01:01"},
        {-5, L"00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(CDbMergeReportFile::elapsedText(c.seconds), c.text);
    }
    BlockStatistics none;
    // Checks that the summary prints its time by the same rule. Only that line is searched for, as
    // the counts before it are compared in full in FolderSections.
    std::string bytes = report([&](CDbMergeReportFile& r) { r.writeFolderSummary(none, 90000); });
    EXPECT_NE(bytes.find(utf8(L"\n\n" + T(5039) + L": 25:00:00")), std::string::npos);
}

TEST_F(ReportFileTest, TableHeaderNamesAndKinds) {
    // Equal names are printed once, while differing ones go through text 5092, which the test
    // module shows with its arguments in brackets. A kind without a name still gets its label,
    // followed by an empty value.
    struct Case {
        const wchar_t* source;
        const wchar_t* destination;
        DbMerge::TableType kind;
        std::wstring table;
        std::wstring kindName;
    } cases[] = {
        {L"_PINLIST", L"_PINLIST", DbMerge::kPinList, L"_PINLIST", T(5029)},
        {L"_PINLIST", L"_PINLIST_NORD", DbMerge::kPinList, L"T5092[_PINLIST][_PINLIST_NORD]", T(5029)},
        {L"MSG", L"MSG", DbMerge::kPlcMessages, L"MSG", L""},  // kind 10 has no name
        {L"X", L"X", DbMerge::kNoType, L"X", L""},
        {L"LB", L"LB", DbMerge::kListBoxDefinitions2, L"LB", T(5031)},  // 15 is named as 4
        {L"T", L"T", DbMerge::kCrossReferenceGraphics, L"T", T(5131)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        std::string bytes = report(
            [&](CDbMergeReportFile& r) { r.writeTableHeader(c.source, c.destination, c.kind); });
        EXPECT_EQ(bytes, utf8(L"\n" + kThin + first(5018, c.table) + next(5032, c.kindName) + L"\n"));
    }
}

TEST_F(ReportFileTest, CatalogHeaderWithFileDetailsAndKeepFlags) {
    // 1536 bytes are exactly 1.5 times 1024, so the size text shows both the rounded figure, 1.5,
    // and the grouped byte count, 1 536.
    std::ofstream(linuxPath("catalog_src.mdb"), std::ios::binary) << std::string(1536, 'x');
    // 14 March 2023, 12:00 UTC.
    utimbuf times{1678795200, 1678795200};
    // The report prints the file's modification date, so it is fixed here. Noon UTC keeps the day
    // at 14 March in time zones up to 12 hours behind and less than 12 ahead.
    ASSERT_EQ(utime(linuxPath("catalog_src.mdb").c_str(), &times), 0);
    CDbMergeOptions options;
    options.catalogSource = path("catalog_src.mdb");
    // This file is never created: its size and date labels are expected with empty values, not
    // left out.
    options.catalogDestination = path("catalog_missing.mdb");
    options.maintainUserFields = true;
    options.maintainWebLink = true;

    // Everything up to the keep-flag line, shared by both expectations below so that they differ
    // in that line alone.
    std::wstring start = L"\n" + kThick + L"\n" + T(5027) + kThick +
                         first(5003, win::FromUtf8(linuxPath("catalog_src.mdb"))) +
                         next(5014, L"T5007[1.5][1 536]") + next(5015, L"Tuesday, March 14, 2023") +
                         first(5004, win::FromUtf8(linuxPath("catalog_missing.mdb"))) +
                         next(5014, L"") + next(5015, L"");
    EXPECT_EQ(report([&](CDbMergeReportFile& r) { r.writeHeader(options, 2); }),
              utf8(start + L"\n" + T(5036) + T(5038)));
    // With another method no keep-flag line, even with the flags set.
    options.catalogMethod = 0;
    EXPECT_EQ(report([&](CDbMergeReportFile& r) { r.writeHeader(options, 2); }), utf8(start));
}

TEST_F(ReportFileTest, OtherHeaderKinds) {
    CDbMergeOptions options;
    options.footprintSource = L"\\f\\s.mdb";
    options.footprintDestination = L"\\f\\d.mdb";
    options.panelSource = L"\\panels\\in";
    options.panelDestination = L"\\panels\\out";
    options.panelMethod = 0;
    EXPECT_EQ(report([&](CDbMergeReportFile& r) { r.writeHeader(options, 3); }),
              utf8(L"\n" + kThick + L"\n" + T(5100) + kThick + first(5003, L"/f/s.mdb") +
                   first(5004, L"/f/d.mdb") + L"\n\n" + T(5035)));
    // Kind 4 takes folders, and its paths stand under labels 5103 and 5104 where the database
    // kinds use 5003 and 5004.
    EXPECT_EQ(report([&](CDbMergeReportFile& r) { r.writeHeader(options, 4); }),
              utf8(L"\n" + kThick + L"\n" + T(5110) + kThick + first(5103, L"/panels/in") +
                   first(5104, L"/panels/out") + L"\n\n" + T(5111)));
    // A kind without a header of its own still writes the empty line and the thick rule, but no
    // title and no paths.
    EXPECT_EQ(report([&](CDbMergeReportFile& r) { r.writeHeader(options, 7); }), utf8(L"\n" + kThick));
}

TEST_F(ReportFileTest, TableSummaryPrintsOnlyTheUpdatedAndFailedLists) {
    // The added and skipped counts stay 0 although their lists hold a row, and 0 is what is
    // printed: the figures come from the counters, not from the list lengths. The empty updated
    // list gets no title either.
    TableStatistics s;
    s.failed = 2;
    s.failedList.Add(L"row 7: key exists");
    s.failedList.Add(L"row 9: too long");
    s.addedList.Add(L"not printed");
    s.skippedList.Add(L"not printed either");
    std::string bytes = report([&](CDbMergeReportFile& r) { r.writeTableSummary(s); });
    EXPECT_EQ(bytes, utf8(first(5079, L"0") + next(5080, L"0") + next(5081, L"0") +
                          first(5075, L"0") + next(5076, L"0") + next(5074, L"0") + next(5077, L"2") +
                          L"\n\n" + T(5077) + L"\n" + L"\nrow 7: key exists\nrow 9: too long"));
}

TEST_F(ReportFileTest, FolderSections) {
    TableStatistics folder;
    folder.sourceRecords = 5;
    folder.destinationRecords = 2;
    folder.updated = 1;
    folder.added = 3;
    folder.skipped = 0;
    folder.failed = 1;
    folder.updatedList.Add(L"A.dwg");
    folder.failedList.Add(L"B.dwg");
    // Tables after the merge are 1 + 2 created = 3 under label 5119, and records are 2 + 3 added =
    // 5 under 5120.
    BlockStatistics block;
    block.sourceTables = 3;
    block.destinationTables = 1;
    block.mergedTables = 1;
    block.createdTables = 2;
    block.sourceRecords = 5;
    block.destinationRecords = 2;
    block.updatedRecords = 1;
    block.addedRecords = 3;
    block.failedRecords = 1;
    std::string bytes = report([&](CDbMergeReportFile& r) {
        // The folder name is expected with its backslashes, unlike the paths in the block headers,
        // which are turned to slashes.
        r.writeFolderHeader(L"\\in\\sub");
        r.writeFolderTableSummary(folder);
        // The cancel line brings two newlines before and after it, so the summary that follows
        // starts after additional empty lines.
        r.writeCancelled();
        r.writeFolderSummary(block, 59);
    });
    std::wstring expected =
        L"\n" + kThin + first(5106, L"\\in\\sub") + first(5122, num(5)) + next(5121, num(2)) +
        next(5120, num(5)) + first(5123, num(1)) + next(5124, num(3)) + next(5125, num(0)) +
        next(5126, num(1)) + L"\n\n" + T(5123) + L"\n\nA.dwg" + L"\n\n" + T(5126) + L"\n\nB.dwg" +
        L"\n\n" + T(5021) + L"\n\n" + L"\n" + kThick + first(5117, num(3)) + next(5118, num(1)) +
        next(5119, num(3)) + first(5115, num(1)) + next(5116, num(2)) + first(5122, num(5)) +
        next(5121, num(2)) + next(5120, num(5)) + first(5123, num(1)) + next(5124, num(3)) +
        next(5125, num(0)) + next(5126, num(1)) + L"\n\n" + T(5039) + L": 00:00:59\n";
    EXPECT_EQ(bytes, utf8(expected));
}

TEST_F(ReportFileTest, EntryWriters) {
    // The prefix tells the sort of entry: 5082 for errors, 5084 for plain entries, 5090 for
    // warnings and 5091 for notes. writeRecordError takes the plain 5084 although it uses the same
    // text 5040 as writeErrorNumber, which fills only the first of its three arguments and leaves
    // the others empty.
    std::string bytes = report([](CDbMergeReportFile& r) {
        r.writeError(5043);
        r.writeErrorFormat(5059, L"DESC");
        r.writeEntryText(L"a message");
        r.writeEntry(5085, L"A=D");
        r.writeRecordError(3, 9, L"PINS");
        r.writeErrorText(L"given");
        r.writeErrorNumber(5040, 12);
        r.writeEntryId(5021);
        r.writeWarningText(L"careful");
        r.writeNoteText(L"noted");
        r.writeRecordMessage(7, 12, L"PINS", L"duplicate");
        r.writeLine(L"one");
        r.writeParagraph(L"two");
        // writeText adds no newline of its own, so its text follows "two" on the same line.
        r.writeText(L"as it stands\t");
    });
    EXPECT_EQ(bytes, utf8(L"\nT5082: T5043"
                          L"\nT5082: T5059[DESC]"
                          L"\nT5084: a message"
                          L"\nT5084: T5085[A=D]"
                          L"\nT5084: T5040[3][9][PINS]"
                          L"\nT5082: given"
                          L"\nT5082: T5040[12][][]"
                          L"\nT5084: T5021"
                          L"\nT5090: careful"
                          L"\nT5091: noted"
                          L"\nT5084: T5049[7][12][PINS][duplicate]"
                          L"\none"
                          L"\n\ntwo"
                          L"as it stands\t"));
}

TEST_F(ReportFileTest, MapListing) {
    CStringArray lines;
    lines.Add(L"[Table Map]");
    lines.Add(L"SRC=DST");
    std::string bytes =
        report([&](CDbMergeReportFile& r) { r.writeMapListing(L"\\m\\CorvasinUtil.map", lines); });
    // The path is turned to slashes, and each line of the map is indented by two blanks and ended
    // with a newline.
    EXPECT_EQ(bytes, utf8(L"\n" + next(5041, L"/m/CorvasinUtil.map") + L"\n" +
                          L"  [Table Map]\n  SRC=DST\n"));
}

TEST_F(ReportFileTest, ValidationReportListsOnlyFailedTablesInNameOrder) {
    CDbValidateReportData data;
    data.text = L"\\cat\\cat.mdb";
    // ZETA is recorded before ALPHA so that name order and insertion order differ.
    data.setValid(L"ZETA", false);
    data.setValid(L"ALPHA", false);
    data.setValid(L"GOOD", true);
    // Messages bring their own tabs and newlines and are printed unchanged, those of one table in
    // the order they were added. GOOD is valid, so its message is dropped.
    data.addMessage(L"ZETA", L"\tCannot open table\n\n");
    data.addMessage(L"ALPHA", L"\tField CATALOG: wrong type\n");
    data.addMessage(L"ALPHA", L"\tField DESC: missing\n");
    data.addMessage(L"GOOD", L"\tnot printed\n");
    // 7 is neither source (0) nor destination (1), so the name is empty and two blanks remain
    // before "database".
    std::string bytes = report([&](CDbMergeReportFile& r) { r.writeValidationReport(data, 7); });
    EXPECT_EQ(bytes, utf8(L"\nValidating  database\n\nDatabase file: /cat/cat.mdb" + kThin +
                          L"\nProcessing ALPHA - Fail\n\tField CATALOG: wrong type\n\tField DESC: missing\n"
                          L"\nProcessing ZETA - Fail\n\tCannot open table\n\n" +
                          kThick));
}

TEST_F(ReportFileTest, OpenReplacesAnOldReportAndFailsCleanly) {
    // The old text is the longer one, so a file overwritten without being cut would show its tail.
    // The temporary stream closes at the end of this statement, before the report opens the file.
    std::ofstream(linuxPath("old.log")) << "an old report, longer than the new one";
    {
        CDbMergeReportFile file;
        ASSERT_TRUE(file.open(path("old.log")));
        file.writeCancelled();
    }
    std::ifstream in(linuxPath("old.log"), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), utf8(L"\n\n" + T(5021) + L"\n\n"));
    CDbMergeReportFile missing;
    // open() does not create a missing folder, it answers false. A caller may go on writing to
    // such a report without asking isOpen() first.
    EXPECT_FALSE(missing.open(path("no_such_folder/x.log")));
    EXPECT_FALSE(missing.isOpen());
    missing.writeCancelled();  // nothing happens
}

}  // namespace
