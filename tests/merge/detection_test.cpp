// The kind detection and the schema checks and repairs, as a table of fixture databases.

#include <functional>

#include "tests/merge/merge_fixture.h"

namespace {

using fixtures::Table;
using mergetest::Lines;
using mergetest::Valid;
using mergetest::MergeTest;

// The table is taken by value, so a case can alter a fresh fixture within a single expression and
// no other case sees the change.
Table Changed(Table t, const std::function<void(Table&)>& change) {
    change(t);
    return t;
}

// This wording names the length and ends with a period. The expected lines are compared whole, so
// the small differences between these helpers matter.
std::wstring TextLine(const wchar_t* field, int length) {
    return L"\tField [" + std::wstring(field) +
           L"] should be at least of Type [Short Text]/[Text] length " + std::to_wstring(length) +
           L".\n";
}
// The same message without a length, as a pin list of 6 fields gets it.
std::wstring TextLine(const wchar_t* field) {
    return L"\tField [" + std::wstring(field) + L"] should be at least of Type [Short Text]/[Text].\n";
}
// Differs from the one above only by the missing period at the end. The terminal properties check
// uses this form, so the two must not be merged.
std::wstring TextOrMemoLine(const wchar_t* field) {
    return L"\tField [" + std::wstring(field) + L"] should be at least of Type [Short Text]/[Text]\n";
}
std::wstring IntegerLine(const wchar_t* field) {
    return L"\tField [" + std::wstring(field) + L"] should be of Type [Integer]\n";
}
std::wstring Fixed(const wchar_t* field) {
    return L"\t=== Autofix: Field [" + std::wstring(field) + L"] has been corrected ===\n";
}
std::wstring Minimum(const wchar_t* text, int n) {
    return L"\tUnknown Schema: " + std::wstring(text) + L" table has less than the minimum of " +
           std::to_wstring(n) + L" fields. This table will be ignored in the migration.\n";
}
// The field number counts from 1, unlike the column indexes elsewhere in these tests: a wrong
// column 0 is reported as "Field 1".
std::wstring Unknown(int field, const wchar_t* label) {
    return L"\tUnknown Schema: Field " + std::to_wstring(field) +
           L" should be RECNUM of Type [Auto Number] field size Long Integer for " + label +
           L" table. This table will be ignored in the migration\n";
}
const std::wstring kRecnumType = L"\tField [RECNUM] should be of Type Long Integer [Auto Number]\n";
const std::wstring kRecnumFixed = L"\t=== Autofix: Field [RECNUM] has been corrected ===\n";
// The fields are counted from 1, so 15, 16, 17 and 19 are the column indexes 14, 15, 16 and 18.
// This line is for a component table with no record number in any of those places; a column that
// is named RECNUM but has the wrong type gets kRecnumType instead.
const std::wstring kNoRecnum =
    L"\tUnknown Schema: no field 15, 16, 17 or 19 is RECNUM of Type [Auto Number] field size Long Integer "
    L"for COMPONENT table. This table will be ignored in the migration\n";
const std::wstring kRecnumFailed = L"\t=== Autofix: Fixing Field [RECNUM] has failed ===\n";

// One row of the test: a table to open, whether to repair it, and what must be found afterwards. A
// kind of 0 means that no kind was recognized. recnum is the index of the record-number column
// counted from 0, or -1 for none, which is also what the recognized PLC kinds give.
struct Case {
    const char* what;
    DbMerge::DatabaseClass cls;
    Table table;
    bool repair;
    int kind;
    int recnum;
    // Compared in full and in order. The field checks report by column position, and a correction
    // follows directly after the fault it mends.
    std::vector<std::wstring> lines;
    // Column types afterwards (repairs), and the number of DAO error boxes shown.
    std::vector<std::pair<const wchar_t*, short>> typesAfter = {};
    // Clean cases leave this at 0. The component tables of 14 fields show two boxes, and the
    // record-number repair that fails on duplicates shows one.
    size_t boxes = 0;
};

// A 14-column component table: the standard columns without RECNUM.
Table Component14() {
    // ComponentTable puts RECNUM after the given number of columns, so 14 makes 15 columns with
    // RECNUM at index 14. Dropping the last one leaves the text columns alone.
    return Changed(fixtures::ComponentTable(L"Parts", 14), [](Table& t) { t.columns.pop_back(); });
}

// A pin list whose record-number column is a plain Long holding the given numbers.
Table PinListNumbered(std::vector<LONG> numbers) {
    Table t = fixtures::PinListTable(L"_PINLIST", 8);
    t.columns[0] = fixtures::Long(L"RECNUM");
    for (LONG n : numbers) {
        // The catalog text repeats the number (5 goes with C5), so after a repair it shows whether
        // each number stayed with its own row.
        t.rows.push_back({COleVariant(n), COleVariant(L"M"), COleVariant(L"C" + std::to_wstring(n))});
    }
    return t;
}

// The rows are grouped as catalog rules, PLC rules, the footprint rule, the record-number check
// and repairs. Several tables appear twice, with repair off and on, so that the pair shows exactly
// what the repair adds. A new row needs at least the first seven values; typesAfter and boxes may
// be left out.
std::vector<Case> Cases() {
    using namespace fixtures;
    const auto C = DbMerge::kCatalogDatabase;
    const auto P = DbMerge::kPlcDatabase;
    const auto F = DbMerge::kFootprintDatabase;
    return {
        // Part of the catalog rules.
        {"pin list named after a manufacturer, any case", C, PinListTable(L"_pinList_NORD"), false, 2, 0, {}},
        {"terminal properties by their first ten characters",
         C,
         TermPropsTable(L"_TermPropsXYZ"),
         false,
         11,
         0,
         {}},
        {"pin list of 6 fields checks every column as text without lengths",
         C,
         Changed(PinListTable(L"_PINLIST", 6), [](Table& t) { t.columns[3] = Long(L"C3"); }),
         false,
         0,
         -1,
         {TextLine(L"C3")}},
        {"pin list of 8 fields: a memo and a short text pass",
         C,
         Changed(PinListTable(),
                 [](Table& t) {
                     // Neither change brings a line. A memo is accepted where text is wanted, and
                     // a text column of only 10 characters is accepted too, although the messages
                     // for other columns name a length.
                     t.columns[2] = Memo(L"CATALOG");
                     t.columns[3] = Text(L"ASSEMBLYCODE", 10);
                 }),
         false,
         2,
         0,
         {}},
        {"short list box: only columns 0 to 4 are looked at",
         C,
         Changed(ListBoxTable(17), [](Table& t) { t.columns[10] = Long(L"F10"); }),
         false,
         4,
         4,
         {}},
        {"long list box", C, ListBoxTable(18), false, 15, 17, {}},
        {"wire conductors", C, CableWireTable(), false, 3, 4, {}},
        {"cross-reference graphics", C, XrefGraphicsTable(), false, 13, 0, {}},
        {"family descriptions", C, FamilyDescTable(), false, 14, 0, {}},
        {"component table of 13 fields",
         C,
         PlainTable(L"Parts", 13),
         false,
         0,
         -1,
         {Minimum(L"COMPONENT", 16), L"\tThe fields it lacks: TEXTVALUE (Text), RECNUM (AutoNumber).\n"}},
        {"component table of 14 fields without RECNUM",
         C,
         Changed(Component14(), [](Table& t) { t.columns[3] = Long(L"QUERY1"); }),
         false,
         0,
         -1,
         {TextLine(L"QUERY1", 100), kNoRecnum},
         {},
         2},
        {"component table of 19 fields by types alone",
         C,
         Changed(ComponentTable(L"Parts", 18),
                 [](Table& t) {
                     // Columns 16 and 17 lose their standard names but keep their types. The table
                     // is still kind 1, with its record number at index 18, so these two names do
                     // not decide the kind.
                     t.columns[16].name = L"X16";
                     t.columns[17].name = L"X17";
                 }),
         false,
         1,
         18,
         {}},
        // Fault mended: a plain Long in the record-number place is no record number (a table
        // made from it would get none); it is refused with its reason, or repaired.
        {"a plain Long in the record-number place of a component table",
         C,
         Changed(ComponentTable(L"Parts", 18),
                 [](Table& t) {
                     t.columns[16].name = L"X16";
                     t.columns[17].name = L"X17";
                     // The column is neither named RECNUM nor an AutoNumber, so nothing marks it
                     // as the record number and the line says that none was found. In the next two
                     // cases the same type under the name RECNUM gets the type message, and only
                     // then is there something to repair.
                     t.columns[18] = Long(L"X18");
                 }),
         false,
         0,
         -1,
         {kNoRecnum}},
        {"a plain Long RECNUM of a component table, not repaired",
         C,
         Changed(ComponentTable(L"Parts", 14), [](Table& t) { t.columns[14] = Long(L"RECNUM"); }),
         false,
         0,
         -1,
         {kRecnumType}},
        {"a plain Long RECNUM of a component table, repaired",
         C,
         Changed(ComponentTable(L"Parts", 14), [](Table& t) { t.columns[14] = Long(L"RECNUM"); }),
         true,
         1,
         14,
         {kRecnumType, kRecnumFixed}},
        {"component layouts", C, ComponentTable(L"P15", 15), false, 1, 15, {}},
        {"component table whose RECNUM is named but of the wrong type",
         C,
         Changed(ComponentTable(L"Parts", 16),
                 [](Table& t) {
                     // The name is found at index 16 but the type is text, so the complaint is
                     // about the type and not about a missing column.
                     t.columns[16] = Text(L"RECNUM", 10);
                     // A second fault at index 2 shows the order of the lines: DESCRIPTION first,
                     // then the record number.
                     t.columns[2] = Long(L"DESCRIPTION");
                 }),
         false,
         0,
         -1,
         {TextLine(L"DESCRIPTION", 150), kRecnumType}},
        // The PLC rules.
        {"PLC styles of 14 fields",
         P,
         Changed(PlcStylesTable(), [](Table& t) { t.columns.push_back(Text(L"X")); }),
         false,
         0,
         -1,
         {Minimum(L"PLC_Styles", 13), L"\tIt has 14 fields; it needs exactly 13.\n"}},
        {"PLC messages of 4 fields",
         P,
         Changed(PlcMsgTable(), [](Table& t) { t.columns.push_back(Text(L"X")); }),
         false,
         0,
         -1,
         {Minimum(L"PLC_MSG", 3), L"\tIt has 4 fields; it needs exactly 3.\n"}},
        {"PLC messages", P, PlcMsgTable(), false, 10, -1, {}},
        {"PLC manufacturers", P, PlcManufacturerTable(), false, 6, -1, {}},
        {"manufacturer aliases", P, MfgAliasTable(), false, 12, -1, {}},
        {"any PLC table of 4 fields is PLC data", P, PlcDataTable(L"S7_DATA"), false, 7, -1, {}},
        {"a PLC table of 10 fields", P, PlainTable(L"Wide", 10), false, 0, -1, {Minimum(L"PLC", 21)}},
        {"a PLC table of 22 fields", P, PlcTable(L"S7", 22), false, 8, -1, {}},
        {"a long column fails the integer and the text check",
         P,
         Changed(PlcStylesTable(),
                 [](Table& t) {
                     // A Long is refused both where an Integer is needed (STYLE) and where text is
                     // needed (S1), each with its own message.
                     t.columns[0] = Long(L"STYLE");
                     t.columns[1] = Long(L"S1");
                 }),
         false,
         0,
         -1,
         {IntegerLine(L"STYLE"), TextLine(L"S1")}},
        // The footprint rule.
        {"footprint tables of any name", F, FootprintTable(L"whatever it is"), false, 9, 4, {}},
        {"footprint table of 4 fields",
         F,
         PlainTable(L"F4", 4),
         false,
         0,
         -1,
         {Minimum(L"FOOTPRINT", 5), L"\tThe fields it lacks: RECNUM (AutoNumber).\n"}},
        // The record-number check.
        {"a record-number column named id",
         C,
         Changed(PinListTable(), [](Table& t) { t.columns[0] = AutoNumber(L"id"); }),
         false,
         2,
         0,
         {}},
        {"a long record number without AutoNumber",
         C,
         Changed(PinListTable(), [](Table& t) { t.columns[0] = Long(L"RECNUM"); }),
         false,
         0,
         -1,
         {kRecnumType}},
        {"a record-number column of another name counts fields from 1",
         C,
         Changed(PinListTable(), [](Table& t) { t.columns[0] = AutoNumber(L"NUM"); }),
         false,
         0,
         -1,
         {Unknown(1, L"PINSLIST")}},
        // Repairs.
        {"repair off changes nothing",
         C,
         Changed(PinListTable(), [](Table& t) { t.columns[1] = Long(L"MANUFACTURER"); }),
         false,
         0,
         -1,
         {TextLine(L"MANUFACTURER", 24)},
         {{L"MANUFACTURER", dbLong}}},
        {"repair makes a number column text",
         C,
         Changed(PinListTable(), [](Table& t) { t.columns[1] = Long(L"MANUFACTURER"); }),
         true,
         2,
         0,
         {TextLine(L"MANUFACTURER", 24), Fixed(L"MANUFACTURER")},
         {{L"MANUFACTURER", dbText}}},
        {"repair of terminal properties to memo and to text",
         C,
         Changed(TermPropsTable(),
                 [](Table& t) {
                     // PROPERTIES is changed first, but CATALOG at index 2 is reported before it.
                     // The same message leads to different repairs: CATALOG becomes text and
                     // PROPERTIES becomes a memo.
                     t.columns[5] = Long(L"PROPERTIES");
                     t.columns[2] = Integer(L"CATALOG");
                 }),
         true,
         11,
         0,
         {TextOrMemoLine(L"CATALOG"), Fixed(L"CATALOG"), TextOrMemoLine(L"PROPERTIES"),
          Fixed(L"PROPERTIES")},
         {{L"CATALOG", dbText}, {L"PROPERTIES", dbMemo}}},
        {"repair of PLC columns to integer and memo",
         P,
         Changed(PlcDataTable(L"D"),
                 [](Table& t) {
                     t.columns[1] = Text(L"NUM");
                     // Plain text is not enough for DATA, which has to be a memo, so this column
                     // is converted although it already holds text.
                     t.columns[3] = Text(L"DATA");
                 }),
         true,
         7,
         -1,
         {IntegerLine(L"NUM"), Fixed(L"NUM"),
          L"\tField [DATA] should be of Type [Long Text]/[Memo]\n", Fixed(L"DATA")},
         {{L"NUM", dbInteger}, {L"DATA", dbMemo}}},
        // Faults mended: a table whose kind cannot be known is never repaired.
        {"no repair without a record-number column",
         C,
         Changed(Component14(), [](Table& t) { t.columns[3] = Long(L"QUERY1"); }),
         true,
         0,
         -1,
         {TextLine(L"QUERY1", 100), kNoRecnum},
         {{L"QUERY1", dbLong}},
         2},
        {"no repair when the record-number column has another name",
         C,
         Changed(PinListTable(),
                 [](Table& t) {
                     // An AutoNumber under another name leaves the kind unknown. The Long in
                     // MANUFACTURER, which repair mends in an earlier case, is therefore reported
                     // but left as it is.
                     t.columns[0] = AutoNumber(L"NUM");
                     t.columns[1] = Long(L"MANUFACTURER");
                 }),
         true,
         0,
         -1,
         {TextLine(L"MANUFACTURER", 24), Unknown(1, L"PINSLIST")},
         {{L"MANUFACTURER", dbLong}}},
        {"no repair of a PLC table with too few fields",
         P,
         Changed(PlainTable(L"Wide", 10), [](Table& t) { t.columns[0] = Long(L"C0"); }),
         true,
         0,
         -1,
         {Minimum(L"PLC", 21)},
         {{L"C0", dbLong}}},
        {"the record-number repair",
         C,
         PinListNumbered({5, 9, 2}),
         true,
         2,
         0,
         {kRecnumType, kRecnumFixed},
         {{L"RECNUM", dbLong}}},
        {"a failed record-number repair keeps the column",
         C,
         PinListNumbered({5, 5}),
         true,
         0,
         -1,
         {kRecnumType, kRecnumFailed},
         {{L"RECNUM", dbLong}},
         1},
    };
}

class DetectionTest : public MergeTest {};

// Each case goes through the same steps: write the table, open it with CDbMergeTable, then compare
// the kind, the record-number column, the report and the boxes. For cases with typesAfter the
// column types are also checked, in the database and in the open table.
TEST_F(DetectionTest, EdgeCasesOfTheRulesChecksAndRepairs) {
    int n = 0;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        // The recorded boxes outlast a case, so they are cleared before the file is made. A box
        // shown while making or opening the database would count against the case as well.
        mfc::ClearRecordedMessageBoxes();
        // Repairs change the file, so each case has one of its own.
        std::string file = "case" + std::to_string(n++) + ".mdb";
        fixtures::MakeDatabase(Path(file), {c.table});
        CDbMergeDatabase db(c.cls, nullptr, true);
        // A failed ASSERT leaves the whole test, not just this case, so the cases after it do not
        // run.
        ASSERT_EQ(db.open(Path(file).c_str(), false, false), 1);
        CDbMergeTable table(&db, true);
        CDbValidateReportData report;
        // The answer is 1 even for a table of no known kind. Failure to recognize it shows only in
        // the kind, the column index and the lines.
        ASSERT_EQ(table.open(c.table.name.c_str(), report, c.repair), 1);
        EXPECT_EQ(table.getTableType(), c.kind);
        EXPECT_EQ(table.autoNumColumn(), c.recnum);
        EXPECT_EQ(Lines(report, c.table.name.c_str()), c.lines);
        // This holds for tables of kind 0 too. Opening a table collects its lines without marking
        // it as failed; the verdict is seen in the database validations of database_test.cpp.
        EXPECT_TRUE(Valid(report, c.table.name.c_str()));
        // All lines of a table share one entry in messages, and a table without lines has no
        // entry.
        EXPECT_EQ(report.messages.size(), c.lines.empty() ? 0u : 1u);
        EXPECT_EQ(mfc::RecordedMessageBoxes().size(), c.boxes);
        for (const auto& [column, type] : c.typesAfter) {
            EXPECT_EQ(mergetest::TypeOf(db, c.table.name.c_str(), column), type)
                << win::ToUtf8(column);
            // The cached description follows the repair.
            CDaoFieldInfo info;
            // TypeOf asks the database; this loop asks the open table object. A repair that
            // changed the file but not the cached description would pass the first check and fail
            // here.
            short count = table.getFieldCount();
            for (short i = 0; i < count; ++i) {
                CString name;
                ASSERT_EQ(table.getFieldName(i, name), 1);
                if (name == column) {
                    ASSERT_EQ(table.getFieldInfo(i, info, AFX_DAO_PRIMARY_INFO), 1);
                    EXPECT_EQ(info.m_nType, type);
                }
            }
        }
    }
}

TEST_F(DetectionTest, HiddenAndSystemTablesOpenWithoutDetection) {
    Table hidden = fixtures::PlainTable(L"Hidden", 2);
    hidden.attributes = dbHiddenObject;
    Table system = fixtures::PlainTable(L"Own", 2);
    system.attributes = dbSystemObject;
    fixtures::MakeDatabase(Path("a.mdb"), {hidden, system});
    CDbMergeDatabase db(DbMerge::kCatalogDatabase, nullptr, true);
    ASSERT_EQ(db.open(Path("a.mdb").c_str(), false, false), 1);
    // Repair is switched on, yet nothing is reported or entered as valid, since tables of these
    // two sorts are opened without any check. MSysDaoProperties is not among the fixtures given
    // above; it comes with the file.
    for (const wchar_t* name : {L"Hidden", L"Own", L"MSysDaoProperties"}) {
        CDbMergeTable table(&db, true);
        CDbValidateReportData report;
        EXPECT_EQ(table.open(name, report, true), 1);
        EXPECT_EQ(table.getTableType(), 0);
        EXPECT_TRUE(report.messages.empty());
        EXPECT_TRUE(report.valid.empty());
        EXPECT_FALSE(table.isValidCatalogTable());
    }
}

// The numbers have gaps and are out of order, so numbering the rows anew as 1, 2, 3 would show at
// once.
TEST_F(DetectionTest, TheRecordNumberRepairKeepsEveryNumber) {
    fixtures::MakeDatabase(Path("a.mdb"), {PinListNumbered({5, 9, 2})});
    CDbMergeDatabase db(DbMerge::kCatalogDatabase, nullptr, true);
    ASSERT_EQ(db.open(Path("a.mdb").c_str(), false, false), 1);
    CDbMergeTable table(&db, true);
    CDbValidateReportData report;
    ASSERT_EQ(table.open(L"_PINLIST", report, true), 1);
    ASSERT_EQ(table.getTableType(), DbMerge::kPinList);
    CDaoFieldInfo info;
    ASSERT_EQ(table.getFieldInfo(0, info, AFX_DAO_PRIMARY_INFO), 1);
    // The type is dbLong before and after the repair, so only this attribute proves that the
    // column has become an AutoNumber.
    EXPECT_TRUE(info.m_lAttributes & dbAutoIncrField);
    CDbMergeRecordSet rs(&db, true);
    ASSERT_EQ(rs.open(dbOpenSnapshot,
                      L"SELECT [RECNUM], [CATALOG] FROM [_PINLIST] ORDER BY [RECNUM]", 0),
              1);
    std::wstring rows;
    // Builds one string of number=catalog pairs, so that a single comparison checks the numbers,
    // the rows they belong to and the row count.
    for (; !rs.IsEOF(); rs.moveNext()) {
        LONG n = 0;
        CString catalog;
        rs.getLongValue(0, n);
        rs.getStringValue(1, catalog);
        rows += std::to_wstring(n) + L"=" + catalog.str() + L" ";
    }
    EXPECT_EQ(rows, L"2=C2 5=C5 9=C9 ");
    // The same record set is opened again below as a destination, so the snapshot is closed first.
    rs.close();
    // The AutoNumber goes on from the largest number.
    ASSERT_EQ(rs.openAsDestination(table), 1);
    ASSERT_EQ(rs.addNew(), 1);
    // Only the manufacturer is set. RECNUM is left to the AutoNumber, which must give 9 + 1 = 10;
    // starting again from 1 would run into the existing numbers sooner or later.
    ASSERT_EQ(rs.setFieldValue(1, COleVariant(L"N")), 1);
    ASSERT_EQ(rs.update(), 1);
    ASSERT_EQ(rs.moveLast(), 1);
    LONG last = 0;
    EXPECT_EQ(rs.getLongValue(0, last), 1);
    EXPECT_EQ(last, 10);
}

}  // namespace
