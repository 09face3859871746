/*
 * Drives the DAO classes over real database files and checks both the results and the DAO error
 * code of each refused call. ErrorOf runs a lambda and gives that code, and MakeParts builds the
 * table most tests start from. A table is defined in a fixed order: Create, then the fields, then
 * Append, which makes it; fields and indexes can also be added to a table that is already open.
 * Tests that check what was stored close the object and open it again, so the values are read back
 * and not remembered.
 */
#include <sqlite3.h>

#include <thread>

#include "platform/win/clock.h"
#include "platform/win/file.h"
#include "platform/win/strings.h"
#include "tests/platform/dao/dao_fixture.h"

namespace {

using daotest::DaoTest;
using daotest::ErrorOf;
using daotest::Field;
using daotest::Index;

// A table with one field of each kind the merge engine uses.
void MakeParts(CDaoDatabase& db, const wchar_t* name = L"Parts", LONG attributes = 0) {
    // Nothing is in the database until Append; the calls before it only build the definition. Some
    // values are left open on purpose: QTY has size 0 and NOTE has no attributes, and the tests
    // that read them back expect the filled-in values, 2 and dbVariableField.
    CDaoTableDef t(&db);
    t.Create(name, attributes);
    CDaoFieldInfo id = Field(L"RECNUM", dbLong, 4, dbAutoIncrField, 1);
    t.CreateField(id);
    CDaoFieldInfo cat = Field(L"CATALOG", dbText, 60, dbVariableField, 2, true, false);
    t.CreateField(cat);
    CDaoFieldInfo memo = Field(L"NOTE", dbMemo, 0, 0, 3, false, true);
    t.CreateField(memo);
    CDaoFieldInfo qty = Field(L"QTY", dbInteger, 0, 0, 4);
    t.CreateField(qty);
    t.Append();
}

// One CDaoDatabase goes through every state, so the order matters: the failed opens must leave it
// closed for the 3420 checks, and Make must leave it open for 3219, the refusal of a second Open.
// Create then meets the file Make left behind and answers 3204 instead of overwriting it.
TEST_F(DaoTest, OpenFailuresCarryDaoCodes) {
    CDaoDatabase db;
    EXPECT_EQ(ErrorOf([&] { db.Open(Path("missing.mdb").c_str()); }), 3024);
    {
        FILE* f = std::fopen((dir_ + "/junk.mdb").c_str(), "w");
        std::fputs("this is no database at all, just some text that is long enough", f);
        std::fclose(f);
    }
    EXPECT_EQ(ErrorOf([&] { db.Open(Path("junk.mdb").c_str()); }), 3343);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(ErrorOf([&] { db.GetTableDefCount(); }), 3420);
    EXPECT_EQ(ErrorOf([&] { db.Execute(L"DELETE FROM [T]"); }), 3420);
    Make(db);
    EXPECT_EQ(ErrorOf([&] { db.Open(Path("a.mdb").c_str()); }), 3219);
    EXPECT_EQ(db.GetName(), CString(Path("a.mdb")));
    db.Close();
    EXPECT_EQ(ErrorOf([&] { db.Create(Path("a.mdb").c_str()); }), 3204);
    db.Close();  // twice is fine
}

// Tables are made out of order and in mixed case so that the listing has to sort them. The index
// of GetTableDefInfo is a place in that sorted list, not the order of creation.
TEST_F(DaoTest, TablesAreListedByNameWithTheirAttributes) {
    CDaoDatabase db;
    Make(db);
    EXPECT_EQ(db.GetTableDefCount(), 0);
    // As upper-case letters "zeta" is ZETA, and Z (0x5A) is below the underscore (0x5F). Compared
    // as written, z (0x7A) would come after it and the last two entries would change places.
    MakeParts(db, L"zeta");
    MakeParts(db, L"Alpha", dbHiddenObject);
    MakeParts(db, L"_PINLIST");
    MakeParts(db, L"Own", dbSystemObject);
    std::vector<std::pair<std::wstring, LONG>> seen;
    for (short i = 0; i < db.GetTableDefCount(); ++i) {
        CDaoTableDefInfo info;
        db.GetTableDefInfo(i, info);
        seen.emplace_back(info.m_strName.str(), info.m_lAttributes);
    }
    // DAO's own table is a system table; sqlite_sequence (AutoNumber counters) too.
    // Names compare by their upper-case letters, so "_" comes after the letters.
    std::vector<std::pair<std::wstring, LONG>> expected = {{L"Alpha", dbHiddenObject},
                                                           {L"MSysDaoProperties", dbSystemObject},
                                                           {L"Own", dbSystemObject},
                                                           {L"sqlite_sequence", dbSystemObject},
                                                           {L"zeta", 0},
                                                           {L"_PINLIST", 0}};
    EXPECT_EQ(seen, expected);
    CDaoTableDefInfo info;
    EXPECT_EQ(ErrorOf([&] { db.GetTableDefInfo(99, info); }), 3265);
    EXPECT_EQ(ErrorOf([&] { db.GetTableDefInfo(L"nope", info); }), 3265);
    db.Execute(L"INSERT INTO [zeta] ([CATALOG]) VALUES ('a')");
    // The lookup ignores case, yet the name comes back in the spelling the table was created with.
    // The record count is asked for with AFX_DAO_ALL_INFO.
    db.GetTableDefInfo(L"ZETA", info, AFX_DAO_ALL_INFO);
    EXPECT_EQ(info.m_strName, L"zeta");
    EXPECT_EQ(info.m_lRecordCount, 1);
    db.DeleteTableDef(L"zeta");
    EXPECT_EQ(ErrorOf([&] { db.DeleteTableDef(L"zeta"); }), 3265);
    // The properties table exists but may not be deleted, so the code is 3251 and not the 3265 of
    // a name that is not there.
    EXPECT_EQ(ErrorOf([&] { db.DeleteTableDef(L"MSysDaoProperties"); }), 3251);
}

// The inner block ends the first database object, so everything checked below has passed through
// the file. The expected rows differ from what MakeParts gave where defaults were filled in:
// RECNUM and QTY gain dbFixedField, and QTY gets the 2 bytes of a dbInteger.
TEST_F(DaoTest, FieldsKeepTheirTypesAndPropertiesInTheFile) {
    {
        CDaoDatabase db;
        Make(db);
        MakeParts(db);
    }
    CDaoDatabase db;
    db.Open(Path("a.mdb").c_str());
    CDaoTableDef t(&db);
    t.Open(L"parts");
    EXPECT_EQ(t.GetName(), L"Parts");
    ASSERT_EQ(t.GetFieldCount(), 4);
    struct Expect {
        const wchar_t* name;
        short type;
        LONG size;
        LONG attributes;
        short ordinal;
        BOOL required;
        BOOL zeroLength;
    } expected[] = {
        {L"RECNUM", dbLong, 4, dbFixedField | dbAutoIncrField, 1, FALSE, FALSE},
        {L"CATALOG", dbText, 60, dbVariableField, 2, TRUE, FALSE},
        {L"NOTE", dbMemo, 0, dbVariableField, 3, FALSE, TRUE},
        {L"QTY", dbInteger, 2, dbFixedField, 4, FALSE, FALSE},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        CDaoFieldInfo f;
        t.GetFieldInfo(i, f, AFX_DAO_ALL_INFO);
        EXPECT_EQ(f.m_strName, expected[i].name);
        EXPECT_EQ(f.m_nType, expected[i].type);
        EXPECT_EQ(f.m_lSize, expected[i].size);
        EXPECT_EQ(f.m_lAttributes, expected[i].attributes);
        EXPECT_EQ(f.m_nOrdinalPosition, expected[i].ordinal);
        EXPECT_EQ(f.m_bRequired, expected[i].required);
        EXPECT_EQ(f.m_bAllowZeroLength, expected[i].zeroLength);
        EXPECT_EQ(f.m_strSourceTable, L"Parts");
        EXPECT_EQ(f.m_strSourceField, expected[i].name);
    }
    // Primary information leaves the higher levels alone.
    CDaoFieldInfo p;
    // A marker value: it survives only if a call without an info level does not write the source
    // table. Clearing the member instead of leaving it would fail the check below.
    p.m_strSourceTable = L"untouched";
    t.GetFieldInfo(L"catalog", p);
    EXPECT_EQ(p.m_lSize, 60);
    EXPECT_EQ(p.m_strSourceTable, L"untouched");
    // The fields are numbered 0 to 3, so 4 is the first index past the end. A bad index and an
    // unknown name give the same code.
    EXPECT_EQ(ErrorOf([&] { t.GetFieldInfo(4, p); }), 3265);
    EXPECT_EQ(ErrorOf([&] { t.GetFieldInfo(L"nope", p); }), 3265);
}

// The ordinals given are C=3, A=1, B2=2, B1=2. B2 and B1 tie and keep the order of their
// CreateField calls, so B2 comes first; a tie broken by name would put B1 first.
TEST_F(DaoTest, FieldsAreOrderedByOrdinalPositionWhenTheTableIsMade) {
    CDaoDatabase db;
    Make(db);
    CDaoTableDef t(&db);
    t.Create(L"T");
    for (auto [name, ordinal] : {std::pair{L"C", 3}, {L"A", 1}, {L"B2", 2}, {L"B1", 2}}) {
        CDaoFieldInfo f = Field(name, dbText, 10, 0, static_cast<short>(ordinal));
        t.CreateField(f);
    }
    // The count already includes fields that are waiting for Append.
    EXPECT_EQ(t.GetFieldCount(), 4);
    t.Append();
    std::wstring order;
    for (short i = 0; i < t.GetFieldCount(); ++i) {
        CDaoFieldInfo f;
        t.GetFieldInfo(i, f);
        order += f.m_strName.str() + L" ";
    }
    EXPECT_EQ(order, L"A B2 B1 C ");
}

// Checks at which call each mistake is reported. Bad names, types and sizes fail at once in Create
// or CreateField, while an empty definition, a table name already taken and a second AutoNumber
// field come to light only in Append.
TEST_F(DaoTest, DefinitionErrors) {
    CDaoDatabase db;
    Make(db);
    MakeParts(db);
    CDaoTableDef t(&db);
    EXPECT_EQ(ErrorOf([&] { t.GetFieldCount(); }), 3420);
    EXPECT_EQ(ErrorOf([&] { t.Open(L"missing"); }), 3265);
    // In turn: an empty name, a leading space, each of the characters [ ] . ! and the backquote,
    // and a name that is too long.
    for (const wchar_t* bad : {L"", L" lead", L"a[b", L"a]b", L"a.b", L"a!b", L"a`b",
                               L"0123456789012345678901234567890123456789012345678901234567890123X"}) {
        SCOPED_TRACE(std::wstring(bad));
        EXPECT_EQ(ErrorOf([&] { t.Create(bad); }), 3125);
    }
    t.Create(L"New");
    EXPECT_EQ(ErrorOf([&] { t.Append(); }), 3264);
    EXPECT_EQ(ErrorOf([&] { t.CreateField(L"x]", dbText, 10); }), 3125);
    EXPECT_EQ(ErrorOf([&] { t.CreateField(L"x", 99, 10); }), 3259);
    EXPECT_EQ(ErrorOf([&] { t.CreateField(L"x", dbText, 256); }), 3001);
    // Size 0 for a text field stands for the largest size, read back as 255 below, while 256 is
    // refused. This x is also the first field to be accepted, which is why it has index 0 and why
    // the X after it is a duplicate: field names compare without case.
    t.CreateField(L"x", dbText, 0);
    EXPECT_EQ(ErrorOf([&] { t.CreateField(L"X", dbLong, 0); }), 3191);
    CDaoFieldInfo f;
    t.GetFieldInfo(0, f);
    EXPECT_EQ(f.m_lSize, 255);
    t.Close();
    // Create accepts the name although Parts exists, and it is Append that compares it with the
    // tables there, again without case. The failed Append does not block the next Create on the
    // same object.
    t.Create(L"parts");
    t.CreateField(L"x", dbText, 10);
    EXPECT_EQ(ErrorOf([&] { t.Append(); }), 3010);
    t.Create(L"Two");
    t.CreateField(L"a", dbLong, 0, dbAutoIncrField);
    t.CreateField(L"b", dbLong, 0, dbAutoIncrField);
    EXPECT_EQ(ErrorOf([&] { t.Append(); }), 3001);
    CDaoTableDefInfo none;
    // The refused Append must leave no half-made table behind.
    EXPECT_EQ(ErrorOf([&] { db.GetTableDefInfo(L"Two", none); }), 3265);
}

// Adds fields to a table that already holds two rows, which must keep their values while columns
// are put in front of, between and behind the old ones.
TEST_F(DaoTest, FieldsAddedLaterKeepEveryRow) {
    CDaoDatabase db;
    Make(db);
    CDaoTableDef t(&db);
    t.Create(L"T");
    t.CreateField(L"A", dbText, 10);
    t.CreateField(L"B", dbText, 10);
    t.Append();
    db.Execute(L"INSERT INTO [T] ([A], [B]) VALUES ('a1', 'b1')");
    db.Execute(L"INSERT INTO [T] ([A], [B]) VALUES ('a2', 'b2')");
    // A and B have the positions 0 and 1: M with 0 goes behind A, E (no position) at the
    // end, an AutoNumber with -1 in front of all.
    CDaoFieldInfo mid = Field(L"M", dbMemo, 0, 0, 0, false, true);
    t.CreateField(mid);
    t.CreateField(L"E", dbLong, 0);
    CDaoFieldInfo id = Field(L"ID", dbLong, 4, dbAutoIncrField, -1);
    t.CreateField(id);
    std::wstring order;
    for (short i = 0; i < t.GetFieldCount(); ++i) {
        CDaoFieldInfo f;
        t.GetFieldInfo(i, f);
        order += f.m_strName.str() + L" ";
    }
    EXPECT_EQ(order, L"ID A M B E ");
    CDaoRecordset rs(&db);
    rs.Open(dbOpenSnapshot, L"SELECT * FROM [T] ORDER BY [ID]");
    // The AutoNumber field came after the rows, so the rows there were numbered 1 and 2 when it
    // was added. The other new fields hold Null in them, as M shows.
    EXPECT_EQ(rs.GetFieldValue(L"ID").lVal, 1);
    EXPECT_EQ(daotest::Text(rs.GetFieldValue(L"A")), L"a1");
    EXPECT_EQ(rs.GetFieldValue(L"M").vt, dao::VT_NULL);
    rs.MoveNext();
    EXPECT_EQ(rs.GetFieldValue(L"ID").lVal, 2);
    EXPECT_EQ(daotest::Text(rs.GetFieldValue(L"B")), L"b2");
    rs.Close();
    // A required field added to a table with rows is required for new rows only.
    CDaoFieldInfo req = Field(L"R", dbText, 5, 0, 99, true);
    t.CreateField(req);
    CDaoFieldInfo info;
    t.GetFieldInfo(L"R", info, AFX_DAO_SECONDARY_INFO);
    EXPECT_TRUE(info.m_bRequired);
    EXPECT_EQ(t.GetRecordCount(), 2);
}

// A field used by an index cannot be deleted. Deleting NOTE, which stands before QTY, must not
// shift the values of the row, so QTY is read again afterwards and must still be 7.
TEST_F(DaoTest, DeleteFieldRefusesIndexedFields) {
    CDaoDatabase db;
    Make(db);
    MakeParts(db);
    CDaoTableDef t(&db);
    t.Open(L"Parts");
    CDaoIndexInfo x = Index(L"ByCatalog", {L"CATALOG"});
    t.CreateIndex(x);
    EXPECT_EQ(ErrorOf([&] { t.DeleteField(L"CATALOG"); }), 3280);
    EXPECT_EQ(ErrorOf([&] { t.DeleteField(L"nope"); }), 3265);
    db.Execute(L"INSERT INTO [Parts] ([CATALOG], [QTY]) VALUES ('c', 7)");
    t.DeleteField(2);  // NOTE
    EXPECT_EQ(t.GetFieldCount(), 3);
    CDaoRecordset rs(&db);
    rs.Open(&t);
    EXPECT_EQ(rs.GetFieldValue(L"QTY").iVal, 7);
}

// SQLite keeps index names unique in the whole database, but DAO only within a table. Key is
// therefore created on both A and B, and each table must count, find and delete only its own.
TEST_F(DaoTest, IndexNamesArePerTable) {
    CDaoDatabase db;
    Make(db);
    MakeParts(db, L"A");
    MakeParts(db, L"B");
    CDaoTableDef a(&db);
    a.Open(L"A");
    CDaoTableDef b(&db);
    b.Open(L"B");
    CDaoIndexInfo x = Index(L"Key", {L"CATALOG", L"QTY"}, true);
    // Only the second field is descending, so the check below shows that the direction is kept for
    // each field and not for the index as a whole.
    x.m_fieldInfos[1].m_bDescending = TRUE;
    a.CreateIndex(x);
    b.CreateIndex(x);
    EXPECT_EQ(ErrorOf([&] { a.CreateIndex(x); }), 3284);
    CDaoIndexInfo p = Index(L"PrimaryKey", {L"RECNUM"}, true, true);
    a.CreateIndex(p);
    CDaoIndexInfo p2 = Index(L"Other", {L"QTY"}, true, true);
    EXPECT_EQ(ErrorOf([&] { a.CreateIndex(p2); }), 3283);
    CDaoIndexInfo none = Index(L"None", {});
    EXPECT_EQ(ErrorOf([&] { a.CreateIndex(none); }), 3264);
    CDaoIndexInfo unknown = Index(L"Unknown", {L"nope"});
    EXPECT_EQ(ErrorOf([&] { a.CreateIndex(unknown); }), 3265);
    // Key and PrimaryKey are the two; the four refused calls above added nothing.
    ASSERT_EQ(a.GetIndexCount(), 2);
    CDaoIndexInfo info;
    a.GetIndexInfo(0, info, AFX_DAO_SECONDARY_INFO);
    EXPECT_EQ(info.m_strName, L"Key");
    ASSERT_EQ(info.fieldCount(), 2);
    EXPECT_EQ(info.m_fieldInfos[0].m_strName, L"CATALOG");
    EXPECT_FALSE(info.m_fieldInfos[0].m_bDescending);
    EXPECT_TRUE(info.m_fieldInfos[1].m_bDescending);
    EXPECT_TRUE(info.m_bUnique);
    EXPECT_FALSE(info.m_bPrimary);
    a.GetIndexInfo(L"primarykey", info, AFX_DAO_SECONDARY_INFO);
    EXPECT_TRUE(info.m_bPrimary);
    // Index was told only unique and primary here; a primary key reads back as required as well.
    EXPECT_TRUE(info.m_bRequired);
    a.DeleteIndex(L"Key");
    EXPECT_EQ(a.GetIndexCount(), 1);
    EXPECT_EQ(b.GetIndexCount(), 1);
    EXPECT_EQ(ErrorOf([&] { a.DeleteIndex(L"Key"); }), 3265);
    // SQL sees the same per-table names.
    db.Execute(L"CREATE INDEX [Second] ON [B] ([QTY])");
    EXPECT_EQ(b.GetIndexCount(), 2);
    db.Execute(L"DROP INDEX [Second] ON [B]");
    EXPECT_EQ(b.GetIndexCount(), 1);
}

// The two rows break one rule each: both have the CATALOG 'a', and the second has no QTY. Creating
// the unique index fails with 3022 and the required one with 3058, and neither may remain in the
// table.
TEST_F(DaoTest, UniqueAndRequiredIndexesCheckTheRowsThereAre) {
    CDaoDatabase db;
    Make(db);
    MakeParts(db);
    db.Execute(L"INSERT INTO [Parts] ([CATALOG], [QTY]) VALUES ('a', 1)");
    db.Execute(L"INSERT INTO [Parts] ([CATALOG]) VALUES ('a')");
    CDaoTableDef t(&db);
    t.Open(L"Parts");
    CDaoIndexInfo u = Index(L"U", {L"CATALOG"}, true);
    EXPECT_EQ(ErrorOf([&] { t.CreateIndex(u); }), 3022);
    CDaoIndexInfo r = Index(L"R", {L"QTY"});
    r.m_bRequired = TRUE;
    EXPECT_EQ(ErrorOf([&] { t.CreateIndex(r); }), 3058);
    EXPECT_EQ(t.GetIndexCount(), 0);
}

TEST_F(DaoTest, AttributesAndOrdinalPositionsCanBeChanged) {
    CDaoDatabase db;
    Make(db);
    MakeParts(db);
    CDaoTableDef t(&db);
    t.Open(L"Parts");
    EXPECT_EQ(t.GetAttributes(), 0);
    t.SetAttributes(dbHiddenObject);
    // Only the reported position changes. After the reopening the field is still found at index 0,
    // now with the ordinal 7.
    t.SetFieldOrdinalPosition(0, 7);
    t.Close();
    t.Open(L"Parts");
    EXPECT_EQ(t.GetAttributes(), dbHiddenObject);
    CDaoFieldInfo f;
    t.GetFieldInfo(0, f, AFX_DAO_SECONDARY_INFO);
    EXPECT_EQ(f.m_nOrdinalPosition, 7);
    EXPECT_EQ(f.m_strName, L"RECNUM");  // the column stays where it is
}

// This table never goes through CreateField, so its types come from the SQL declaration: COUNTER
// gives a dbLong with dbAutoIncrField, TEXT(40) a dbText of size 40, SHORT a dbInteger and
// DATETIME a dbDate. NOT NULL reads back as required.
TEST_F(DaoTest, ATableMadeByPlainSqlIsReadFromItsDeclaredTypes) {
    CDaoDatabase db;
    Make(db);
    db.Execute(
        L"CREATE TABLE [Plain] ([ID] COUNTER, [Name] TEXT(40) NOT NULL, [N] SHORT, [D] DATETIME)");
    CDaoTableDef t(&db);
    t.Open(L"Plain");
    CDaoFieldInfo f;
    t.GetFieldInfo(0, f, AFX_DAO_SECONDARY_INFO);
    EXPECT_EQ(f.m_nType, dbLong);
    EXPECT_TRUE(f.m_lAttributes & dbAutoIncrField);
    t.GetFieldInfo(1, f, AFX_DAO_SECONDARY_INFO);
    EXPECT_EQ(f.m_nType, dbText);
    EXPECT_EQ(f.m_lSize, 40);
    EXPECT_TRUE(f.m_bRequired);
    EXPECT_TRUE(f.m_bAllowZeroLength);  // nothing said otherwise
    t.GetFieldInfo(2, f);
    EXPECT_EQ(f.m_nType, dbInteger);
    t.GetFieldInfo(3, f);
    EXPECT_EQ(f.m_nType, dbDate);
    // A table dropped by SQL takes its properties with it.
    MakeParts(db);
    db.Execute(L"DROP TABLE [Parts]");
    CDaoRecordset rs(&db);
    rs.Open(dbOpenSnapshot,
            L"SELECT count(*) AS N FROM [MSysDaoProperties] WHERE [TableName] = 'Parts'");
    EXPECT_EQ(rs.GetFieldValue(0).lVal, 0);
}

// The third argument of Open asks for read-only. Opening a table and a recordset still works; each
// change tried gives 3027, whether it comes through SQL, the database, the table definition or the
// recordset.
TEST_F(DaoTest, ReadOnlyDatabasesRefuseEveryChange) {
    {
        CDaoDatabase db;
        Make(db);
        MakeParts(db);
    }
    CDaoDatabase db;
    db.Open(Path("a.mdb").c_str(), FALSE, TRUE);
    EXPECT_FALSE(db.CanUpdate());
    EXPECT_EQ(ErrorOf([&] { db.Execute(L"DELETE FROM [Parts]"); }), 3027);
    EXPECT_EQ(ErrorOf([&] { db.DeleteTableDef(L"Parts"); }), 3027);
    CDaoTableDef t(&db);
    t.Open(L"Parts");
    EXPECT_EQ(ErrorOf([&] { t.CreateField(L"X", dbLong, 0); }), 3027);
    CDaoRecordset rs(&db);
    rs.Open(&t);
    EXPECT_FALSE(rs.CanUpdate());
    EXPECT_EQ(ErrorOf([&] { rs.AddNew(); }), 3027);
}

// While the owner has the file open exclusively, another Open fails with 3045. The same object
// must succeed once the owner has closed, so the failure may leave nothing behind in it.
TEST_F(DaoTest, AnExclusiveOpenLocksOthersOut) {
    win::clock::ScopedTimeScale fast(1000.0);
    {
        CDaoDatabase db;
        Make(db);
        MakeParts(db);
    }
    CDaoDatabase owner;
    owner.Open(Path("a.mdb").c_str(), TRUE, FALSE);
    dao::SetBusyTimeout(2000);
    CDaoDatabase other;
    EXPECT_EQ(ErrorOf([&] { other.Open(Path("a.mdb").c_str()); }), 3045);
    owner.Close();
    other.Open(Path("a.mdb").c_str());
    EXPECT_TRUE(other.IsOpen());
    // The timeout is set for the library and not for one database, so a short value left here
    // would reach later tests.
    dao::SetBusyTimeout(60000);
}

// Close on the database also closes the table definition and recordset opened on it. They stay
// valid objects that report themselves closed, and using one gives 3420 like any closed object.
TEST_F(DaoTest, ClosingTheDatabaseClosesWhatIsOpenOnIt) {
    CDaoDatabase db;
    Make(db);
    MakeParts(db);
    CDaoTableDef t(&db);
    t.Open(L"Parts");
    CDaoRecordset rs(&db);
    rs.Open(&t);
    db.Close();
    EXPECT_FALSE(t.IsOpen());
    EXPECT_FALSE(rs.IsOpen());
    EXPECT_EQ(ErrorOf([&] { rs.MoveFirst(); }), 3420);
}

TEST_F(DaoTest, ReportErrorShowsTheDescriptionWithTheLinuxPath) {
    // The engine's mapper; the file is named in the Windows form and shown as a shell finds it.
    dao::SetPathMapper([](const std::wstring& path) {
        // An empty string tells the caller that the path could not be mapped.
        std::string mapped;
        return win::MapPathToLinux(path, &mapped) == ERROR_SUCCESS ? mapped : std::string();
    });
    CDaoDatabase db;
    try {
        db.Open(win::LinuxPathToWindows(win::ToUtf8(Path("missing.mdb"))).c_str());
        FAIL() << "no exception";
    } catch (CDaoException& e) {
        EXPECT_EQ(e.GetErrorCount(), 1);
        // The DAO code sits in the low word of the HRESULT: 3024 is 0x0BD0, which gives
        // 0x800A0BD0.
        EXPECT_EQ(e.m_scode, static_cast<HRESULT>(0x800A0000u + 3024));
        EXPECT_EQ(e.m_pErrorInfo->m_strSource, L"DAO.Database");
        e.ReportError();
        CDaoException copy = e;
        EXPECT_EQ(copy.m_pErrorInfo->m_lErrorCode, 3024);
        // A copied exception has error info of its own with the same contents, so neither object
        // depends on the lifetime of the other.
        EXPECT_NE(copy.m_pErrorInfo, e.m_pErrorInfo);
    }
    // The mapper is global, so it is taken out before the checks; an ASSERT that fails returns
    // from the test at once and would otherwise leave it set.
    dao::SetPathMapper(nullptr);
    auto boxes = mfc::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Could not find file '" + Path("missing.mdb") + L"'.");
}

}  // namespace
