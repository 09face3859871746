/*
 * Runs the DAO record sets against a real database file and checks the values, positions and error
 * numbers they give. RecordsetTest starts each test with a table Items of three rows,
 * EnforcementTest with a table E whose fields carry limits, and the tests on the plain fixture
 * build their own tables. Many tests change rows by one route, such as SQL, another record set or
 * a second connection to the same file, and read them by another. Expected failures go through
 * ErrorOf, which turns the exception into its number. Steps within a test depend on each other,
 * because each starts from the position and rows the one before left.
 */
#include <functional>
#include <thread>

#include "tests/platform/dao/dao_fixture.h"

namespace {

using daotest::DaoTest;
using daotest::ErrorOf;
using daotest::Field;
using daotest::Index;
using daotest::Text;

// The rows go in as pear, Apple, fig and so get the numbers 1, 2, 3, while by name they run Apple,
// fig, pear. A test can therefore tell from the names alone which order a set follows.
class RecordsetTest : public DaoTest {
protected:
    void SetUp() override {
        // The base SetUp must come first: it makes the folder in which Path, used by Make, places
        // the database file.
        DaoTest::SetUp();
        Make(db_);
        CDaoTableDef t(&db_);
        t.Create(L"Items");
        CDaoFieldInfo id = Field(L"RECNUM", dbLong, 4, dbAutoIncrField, 1);
        t.CreateField(id);
        CDaoFieldInfo name = Field(L"NAME", dbText, 20, 0, 2);
        t.CreateField(name);
        CDaoFieldInfo qty = Field(L"QTY", dbLong, 4, 0, 3);
        t.CreateField(qty);
        t.Append();
        // This index is made after the table was appended, so it goes onto a table that already
        // exists in the database.
        CDaoIndexInfo x = Index(L"ByName", {L"NAME"});
        t.CreateIndex(x);
        // RECNUM is left out of the INSERT so that the engine numbers the rows itself; the next
        // row added by a test is number 4.
        for (const wchar_t* row : {L"('pear', 3)", L"('Apple', 1)", L"('fig', 2)"}) {
            db_.Execute((std::wstring(L"INSERT INTO [Items] ([NAME], [QTY]) VALUES ") + row).c_str());
        }
    }
    // A table-type set on Items in the order of a new unique index over RECNUM.
    void OpenByNumber(CDaoTableDef& t, CDaoRecordset& rs) {
        t.Open(L"Items");
        CDaoIndexInfo x = Index(L"ByNumber", {L"RECNUM"}, true);
        t.CreateIndex(x);
        // The set has no order of its own until an index is made current, and the index must exist
        // by then, so it is created before the set opens.
        rs.Open(&t, dbOpenTable);
        rs.SetCurrentIndex(L"ByNumber");
    }
    // Reads the whole set from its first row, one name and a blank for each row. It moves the
    // caller's set and leaves it at EOF, so a test must position the set again before reading a
    // field.
    std::wstring Names(CDaoRecordset& rs) {
        std::wstring out;
        // MoveFirst on an empty set throws 3021, so a set that is at both ends gives an empty
        // string without a move.
        if (rs.IsBOF() && rs.IsEOF()) {
            return out;
        }
        for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) {
            out += Text(rs.GetFieldValue(L"NAME")) + L" ";
        }
        return out;
    }
    CDaoDatabase db_;
};

TEST_F(RecordsetTest, MovesAndTheirEnds) {
    CDaoRecordset rs(&db_);
    rs.Open(dbOpenDynaset, L"SELECT * FROM [Items] ORDER BY [RECNUM]");
    EXPECT_FALSE(rs.IsBOF());
    EXPECT_FALSE(rs.IsEOF());
    EXPECT_EQ(Text(rs.GetFieldValue(1)), L"pear");
    // Stepping back from the first row is allowed and lands on BOF. There is no current row there,
    // so a read and a further step back both give 3021.
    rs.MovePrev();
    EXPECT_TRUE(rs.IsBOF());
    EXPECT_EQ(ErrorOf([&] { rs.GetFieldValue(1); }), 3021);
    EXPECT_EQ(ErrorOf([&] { rs.MovePrev(); }), 3021);
    // From BOF one step forward reaches the first row, not the second.
    rs.MoveNext();
    EXPECT_EQ(Text(rs.GetFieldValue(1)), L"pear");
    rs.Move(2);
    EXPECT_EQ(Text(rs.GetFieldValue(1)), L"fig");
    // A move by zero stays on the same row and is no error.
    rs.Move(0);
    EXPECT_EQ(Text(rs.GetFieldValue(1)), L"fig");
    rs.Move(-1);
    EXPECT_EQ(Text(rs.GetFieldValue(1)), L"Apple");
    // Apple is the second of three rows, so five further on is past the end: the set stops at EOF
    // and does not throw. Only a move that starts at EOF fails, and that holds for Move(-1) too,
    // so MoveLast is the way back to a row here.
    rs.Move(5);
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_EQ(ErrorOf([&] { rs.MoveNext(); }), 3021);
    EXPECT_EQ(ErrorOf([&] { rs.Move(-1); }), 3021);
    rs.MoveLast();
    // The field is called NAME; looking it up by name ignores case.
    EXPECT_EQ(Text(rs.GetFieldValue(L"name")), L"fig");
    rs.MoveNext();
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_EQ(rs.GetRecordCount(), 3);

    db_.Execute(L"DELETE FROM [Items]");
    CDaoRecordset empty(&db_);
    empty.Open(dbOpenTable, L"Items");
    // An empty set is at BOF and EOF together, and each move tried on it gives 3021.
    EXPECT_TRUE(empty.IsBOF());
    EXPECT_TRUE(empty.IsEOF());
    EXPECT_EQ(ErrorOf([&] { empty.MoveFirst(); }), 3021);
    EXPECT_EQ(ErrorOf([&] { empty.MoveNext(); }), 3021);
    EXPECT_EQ(ErrorOf([&] { empty.MoveLast(); }), 3021);
}

TEST_F(RecordsetTest, TableTypeFollowsItsCurrentIndexAndSeeks) {
    CDaoTableDef t(&db_);
    t.Open(L"Items");
    CDaoRecordset rs(&db_);
    // Opening on a table definition without naming a type gives a table-type set.
    rs.Open(&t);
    EXPECT_EQ(rs.GetType(), dbOpenTable);
    EXPECT_EQ(rs.GetName(), L"Items");
    EXPECT_EQ(Names(rs), L"pear Apple fig ");  // row-id order without an index
    COleVariant key(L"FIG");
    // Seek compares against the current index, so without one it fails with 3019. An index name
    // the table does not have gives 3800.
    EXPECT_EQ(ErrorOf([&] { rs.Seek(L"=", &key); }), 3019);
    EXPECT_EQ(ErrorOf([&] { rs.SetCurrentIndex(L"nope"); }), 3800);
    rs.SetCurrentIndex(L"ByName");
    EXPECT_EQ(rs.GetCurrentIndex(), L"ByName");
    EXPECT_EQ(Names(rs), L"Apple fig pear ");  // text compares without regard to case
    // The key is FIG and the row holds fig: a seek follows the same caseless order as the index.
    EXPECT_TRUE(rs.Seek(L"=", &key));
    EXPECT_EQ(rs.GetFieldValue(L"QTY").lVal, 2);
    // A seek leaves the set inside the index order, so the row after fig is pear, as in the list
    // above.
    rs.MoveNext();
    EXPECT_EQ(Text(rs.GetFieldValue(L"NAME")), L"pear");
    // No row is called grape, which would sort between fig and pear. An exact seek fails and
    // leaves no current row, so the read gives 3021; ">=" takes the next row, pear, and "<" the
    // one before, fig.
    COleVariant missing(L"grape");
    EXPECT_FALSE(rs.Seek(L"=", &missing));
    EXPECT_EQ(ErrorOf([&] { rs.GetFieldValue(0); }), 3021);
    EXPECT_TRUE(rs.Seek(L">=", &missing));
    EXPECT_EQ(Text(rs.GetFieldValue(L"NAME")), L"pear");
    EXPECT_TRUE(rs.Seek(L"<", &missing));
    EXPECT_EQ(Text(rs.GetFieldValue(L"NAME")), L"fig");
    // NAME holds 20 characters, so this key cannot match a row. The seek answers false and raises
    // no error for the length.
    COleVariant tooLong(L"a name longer than twenty characters");
    EXPECT_FALSE(rs.Seek(L"=", &tooLong));
    // A comparison sign that Seek does not know gives 3001, while Requery and the Find methods do
    // not apply to a table-type set and give 3251.
    EXPECT_EQ(ErrorOf([&] { rs.Seek(L"~", &key); }), 3001);
    EXPECT_EQ(ErrorOf([&] { rs.Requery(); }), 3251);
    EXPECT_EQ(ErrorOf([&] { rs.FindFirst(L"[QTY] = 1"); }), 3251);

    // Rows written by SQL show up in the table-type set.
    db_.Execute(L"INSERT INTO [Items] ([NAME], [QTY]) VALUES ('banana', 9)");
    COleVariant banana(L"banana");
    EXPECT_TRUE(rs.Seek(L"=", &banana));
    EXPECT_EQ(Names(rs), L"Apple banana fig pear ");
}

// A seek is a move: the row found reads as the table held it then, with every change made
// through the same database since; another connection's change shows at the next seek.
TEST_F(RecordsetTest, ASeekReadsTheRowAsItWasAtTheSeek) {
    // Both cases make the same change to the row the set stands on; only the connection that makes
    // it differs, and with it the value read before the next seek.
    struct Case {
        const char* what;
        bool sameDatabase;
        LONG afterChange;  // QTY of "fig" read after the change, before the next seek
    } cases[] = {{"through the same database", true, 100}, {"by another connection", false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before left QTY at 100, so it is put back to 2; without this the second case
        // could not tell an old value from a new one.
        db_.Execute(L"UPDATE [Items] SET [QTY] = 2 WHERE [NAME] = 'fig'");
        CDaoDatabase other;
        other.Open(Path("a.mdb").c_str());
        CDaoRecordset rs(&db_);
        rs.Open(dbOpenTable, L"Items");
        rs.SetCurrentIndex(L"ByName");
        COleVariant fig(L"fig");
        ASSERT_TRUE(rs.Seek(L"=", &fig));
        (c.sameDatabase ? db_ : other).Execute(L"UPDATE [Items] SET [QTY] = 100 WHERE [NAME] = 'fig'");
        EXPECT_EQ(rs.GetFieldValue(L"QTY").lVal, c.afterChange);
        // Seeking the same key again counts as a move even though the position does not change, so
        // both cases now read 100.
        ASSERT_TRUE(rs.Seek(L"=", &fig));
        EXPECT_EQ(rs.GetFieldValue(L"QTY").lVal, 100);
        rs.Close();
        other.Close();
    }
}

TEST_F(RecordsetTest, AddNewKeepsTheCurrentRowAndTheNewRowComesLastInAutoNumberOrder) {
    CDaoTableDef t(&db_);
    CDaoRecordset rs(&db_);
    OpenByNumber(t, rs);
    rs.MoveFirst();
    rs.AddNew();
    EXPECT_EQ(rs.GetEditMode(), dbEditAdd);
    EXPECT_EQ(rs.GetFieldValue(L"RECNUM").lVal, 4);  // the number the row will get
    rs.SetFieldValue(L"NAME", COleVariant(L"kiwi"));
    EXPECT_EQ(Text(rs.GetFieldValue(L"NAME")), L"kiwi");  // the buffer reads back
    rs.Update();
    EXPECT_EQ(rs.GetEditMode(), dbEditNone);
    // Update stores the new row but leaves the set on the row that was current before AddNew. The
    // new row has to be reached by a move, here MoveLast, since number 4 is the highest in the
    // ByNumber order.
    EXPECT_EQ(Text(rs.GetFieldValue(L"NAME")), L"pear");
    rs.MoveLast();
    EXPECT_EQ(rs.GetFieldValue(L"RECNUM").lVal, 4);
    EXPECT_EQ(Text(rs.GetFieldValue(L"NAME")), L"kiwi");
    COleVariant two(static_cast<LONG>(2));
    ASSERT_TRUE(rs.Seek(L"=", &two));
    rs.Edit();
    rs.SetFieldValue(L"QTY", COleVariant(static_cast<LONG>(20)));
    rs.Update();
    // Unlike an append, an edit leaves the set on the row it changed, and the new value reads back
    // at once.
    EXPECT_EQ(rs.GetFieldValue(L"QTY").lVal, 20);
    EXPECT_EQ(Text(rs.GetFieldValue(L"NAME")), L"Apple");
    rs.Edit();
    rs.SetFieldValue(L"QTY", COleVariant(static_cast<LONG>(21)));
    // The value 21 lives only in the edit buffer. Moving away throws it away without an error, so
    // after coming back the row still reads 20.
    rs.MoveNext();  // a move drops the edit
    rs.MovePrev();
    EXPECT_EQ(rs.GetFieldValue(L"QTY").lVal, 20);
    rs.Edit();
    rs.SetFieldValue(L"QTY", COleVariant(static_cast<LONG>(22)));
    rs.CancelUpdate();
    EXPECT_EQ(rs.GetFieldValue(L"QTY").lVal, 20);
    // After CancelUpdate no edit is pending, and setting a field, updating and cancelling each
    // give 3020.
    EXPECT_EQ(ErrorOf([&] { rs.SetFieldValue(L"QTY", COleVariant(static_cast<LONG>(1))); }), 3020);
    EXPECT_EQ(ErrorOf([&] { rs.Update(); }), 3020);
    EXPECT_EQ(ErrorOf([&] { rs.CancelUpdate(); }), 3020);
    // The last change stored was the edit of Apple, not the earlier append of kiwi, so from the
    // first row this bookmark leads back to Apple.
    COleVariant mark = rs.GetLastModifiedBookmark();
    rs.MoveFirst();
    rs.SetBookmark(mark);
    EXPECT_EQ(Text(rs.GetFieldValue(L"NAME")), L"Apple");
}

// Rows appended one after another get the numbers AddNew gave, also when another connection
// added a row between two of them; the appended row reads as stored, and once deleted it is
// gone for every field.
TEST_F(RecordsetTest, AppendedRowsGetTheNumbersAddNewGave) {
    CDaoTableDef t(&db_);
    CDaoRecordset rs(&db_);
    OpenByNumber(t, rs);
    CDaoDatabase other;
    other.Open(Path("a.mdb").c_str());
    // Appends a row and returns the number AddNew showed for it. That number must be read before
    // Update, because afterwards the set is back on its old row; MoveLast then reaches the new row
    // so that the stored number can be compared.
    auto add = [&](const wchar_t* name) {
        rs.AddNew();
        const LONG given = rs.GetFieldValue(L"RECNUM").lVal;
        rs.SetFieldValue(L"NAME", COleVariant(name));
        rs.Update();
        rs.MoveLast();
        EXPECT_EQ(rs.GetFieldValue(L"RECNUM").lVal, given) << name;
        EXPECT_EQ(Text(rs.GetFieldValue(L"NAME")), name);
        return given;
    };
    EXPECT_EQ(add(L"a"), 4);
    EXPECT_EQ(add(L"b"), 5);
    db_.Execute(L"UPDATE [Items] SET [QTY] = 0 WHERE [RECNUM] = 1");  // keeps the appends
    // The row of the other connection takes number 6 between two appends of this set, so the next
    // one here has to get 7, not 6.
    other.Execute(L"INSERT INTO [Items] ([NAME]) VALUES ('theirs')");
    EXPECT_EQ(add(L"c"), 7);
    EXPECT_EQ(add(L"d"), 8);
    // The last add left the set on row 8, named d, so that is the row deleted. The set stays on
    // it, and a read gives 3167 instead of an old value.
    rs.Delete();
    EXPECT_EQ(ErrorOf([&] { rs.GetFieldValue(L"RECNUM"); }), 3167);
    // Number 8 is not given out again, though its row was the last one and is gone.
    EXPECT_EQ(add(L"e"), 9);
    rs.Close();
    // Reading through the other connection shows what reached the file and not just what the first
    // connection holds; d is missing and theirs stands in its numbered place.
    CDaoRecordset check(&other);
    check.Open(dbOpenSnapshot, L"SELECT * FROM [Items] ORDER BY [RECNUM]");
    EXPECT_EQ(Names(check), L"pear Apple fig a b theirs c e ");
}

TEST_F(RecordsetTest, DynasetsUpdateTheirTableAndFindRows) {
    CDaoRecordset rs(&db_);
    // With SQL text and no type named, the set becomes a dynaset. The condition keeps pear with 3
    // and fig with 2 and drops Apple with 1.
    rs.Open(AFX_DAO_USE_DEFAULT_TYPE, L"SELECT [NAME], [QTY] AS [Count] FROM [Items] WHERE [QTY] >= 2");
    EXPECT_EQ(rs.GetType(), dbOpenDynaset);
    EXPECT_TRUE(rs.CanUpdate());
    EXPECT_EQ(rs.GetFieldCount(), 2);
    CDaoFieldInfo info;
    // The field goes by its alias in the set, while the info still names the table and field
    // behind it, which is where an update has to go.
    rs.GetFieldInfo(1, info, AFX_DAO_SECONDARY_INFO);
    EXPECT_EQ(info.m_strName, L"Count");
    EXPECT_EQ(info.m_strSourceField, L"QTY");
    EXPECT_EQ(info.m_strSourceTable, L"Items");
    EXPECT_EQ(Names(rs), L"pear fig ");
    EXPECT_TRUE(rs.FindFirst(L"[NAME] = 'FIG'"));
    EXPECT_EQ(rs.GetFieldValue(L"Count").lVal, 2);
    // A find that fails leaves no current row, so the read after it gives 3021. FindLast does not
    // need one and brings the set back to a row.
    EXPECT_FALSE(rs.FindNext(L"[NAME] = 'FIG'"));
    EXPECT_EQ(ErrorOf([&] { rs.GetFieldValue(0); }), 3021);
    EXPECT_TRUE(rs.FindLast(L"[QTY] > 0"));
    EXPECT_EQ(Text(rs.GetFieldValue(0)), L"fig");
    EXPECT_TRUE(rs.FindPrev(L"[QTY] > 0"));
    EXPECT_EQ(Text(rs.GetFieldValue(0)), L"pear");
    EXPECT_TRUE(rs.FindFirst(L"[NAME] LIKE 'p*'"));
    // The broken condition is refused before the set moves: it still stands on pear, which the
    // edit below then renames.
    EXPECT_EQ(ErrorOf([&] { rs.FindFirst(L"[NAME] = = 1"); }), 3075);
    rs.Edit();
    rs.SetFieldValue(L"NAME", COleVariant(L"O'Pear"));
    rs.Update();
    // A row added through the dynaset comes at its end, even when its query would not pick it.
    rs.AddNew();
    rs.SetFieldValue(0, COleVariant(L"plum"));
    rs.SetFieldValue(1, COleVariant(static_cast<LONG>(0)));
    rs.Update();
    EXPECT_EQ(Names(rs), L"O'Pear fig plum ");
    // The quote inside the name is doubled, as in any SQL text.
    EXPECT_TRUE(rs.FindFirst(L"[NAME] = 'O''Pear'"));
    // A row deleted behind the set's back reads as deleted; Requery reads the query again.
    db_.Execute(L"DELETE FROM [Items] WHERE [NAME] = 'fig'");
    // The set keeps a place for fig although its row is gone, so stepping from the first to the
    // second position works and only the read fails.
    rs.MoveFirst();
    rs.MoveNext();
    EXPECT_EQ(ErrorOf([&] { rs.GetFieldValue(0); }), 3167);
    // Running the query again leaves out fig, which was deleted, and also plum, whose QTY of 0
    // does not meet the condition.
    rs.Requery();
    EXPECT_EQ(Names(rs), L"O'Pear ");
    rs.MoveFirst();
    rs.Delete();
    // Deleting does not move the set. The deleted row stays current until the next move, which
    // here goes to EOF since it was the only row.
    EXPECT_TRUE(rs.IsDeleted());
    EXPECT_EQ(ErrorOf([&] { rs.GetFieldValue(0); }), 3167);
    rs.MoveNext();
    EXPECT_TRUE(rs.IsEOF());
}

TEST_F(RecordsetTest, QueriesOverMoreThanOneTableRowAreReadOnly) {
    CDaoRecordset rs(&db_);
    rs.Open(dbOpenDynaset, L"SELECT DISTINCT [QTY] FROM [Items] ORDER BY [QTY]");
    // A DISTINCT row may stand for several table rows, so there is no single row to write to. Edit
    // and AddNew give 3027, and FindFirst gives 3251 even though it would only read.
    EXPECT_FALSE(rs.CanUpdate());
    EXPECT_EQ(rs.GetFieldValue(0).lVal, 1);
    EXPECT_EQ(ErrorOf([&] { rs.Edit(); }), 3027);
    EXPECT_EQ(ErrorOf([&] { rs.AddNew(); }), 3027);
    EXPECT_EQ(ErrorOf([&] { rs.FindFirst(L"[QTY] = 2"); }), 3251);
    CDaoRecordset count(&db_);
    // The options argument, not the type, asks for forward-only here. A count comes back as a
    // 32-bit integer variant.
    count.Open(AFX_DAO_USE_DEFAULT_TYPE, L"SELECT COUNT(0) AS TOTAL FROM [Items]", dbForwardOnly);
    EXPECT_FALSE(count.IsEOF());
    COleVariant total = count.GetFieldValue(L"TOTAL");
    EXPECT_EQ(total.vt, dao::VT_I4);
    EXPECT_EQ(total.lVal, 3);
    // A table-type set takes the name of a table, so a SELECT gives 3219. A missing table gives
    // 3078 whether it is named directly or inside a SELECT.
    EXPECT_EQ(ErrorOf([&] { rs.Open(dbOpenTable, L"SELECT * FROM [Items]"); }), 3219);
    EXPECT_EQ(ErrorOf([&] { rs.Open(dbOpenDynaset, L"NoSuchTable"); }), 3078);
    EXPECT_EQ(ErrorOf([&] { rs.Open(dbOpenDynaset, L"SELECT * FROM [Nope]"); }), 3078);
}

TEST_F(RecordsetTest, SnapshotsKeepTheRowsOfTheirOpening) {
    CDaoRecordset rs(&db_);
    rs.Open(dbOpenSnapshot, L"SELECT * FROM [Items] ORDER BY [NAME]");
    EXPECT_EQ(rs.GetType(), dbOpenSnapshot);
    EXPECT_FALSE(rs.CanUpdate());
    // Both changes go through the very database the set was opened on, and still neither the new
    // values nor the new row show before Requery.
    db_.Execute(L"UPDATE [Items] SET [QTY] = 100");
    db_.Execute(L"INSERT INTO [Items] ([NAME]) VALUES ('aaa')");
    EXPECT_EQ(Names(rs), L"Apple fig pear ");
    rs.MoveFirst();
    EXPECT_EQ(rs.GetFieldValue(L"QTY").lVal, 1);
    // A snapshot refuses edits with 3027 but, unlike the DISTINCT set, can be searched.
    EXPECT_EQ(ErrorOf([&] { rs.Edit(); }), 3027);
    EXPECT_TRUE(rs.FindFirst(L"[NAME] = 'pear'"));
    EXPECT_EQ(rs.GetFieldValue(L"QTY").lVal, 3);
    rs.Requery();
    EXPECT_EQ(Names(rs), L"aaa Apple fig pear ");
}

TEST_F(RecordsetTest, ForwardOnlySetsMoveOnlyForward) {
    CDaoRecordset rs(&db_);
    rs.Open(dbOpenForwardOnly, L"SELECT * FROM [Items] ORDER BY [RECNUM]");
    // MoveFirst is accepted while the set still stands on its first row; after one MoveNext the
    // same call gives 3251.
    rs.MoveFirst();  // nothing moved yet
    EXPECT_EQ(Text(rs.GetFieldValue(1)), L"pear");
    rs.MoveNext();
    EXPECT_EQ(ErrorOf([&] { rs.MovePrev(); }), 3251);
    EXPECT_EQ(ErrorOf([&] { rs.MoveFirst(); }), 3251);
    EXPECT_EQ(ErrorOf([&] { rs.MoveLast(); }), 3251);
    EXPECT_EQ(ErrorOf([&] { rs.Move(-1); }), 3251);
    EXPECT_EQ(ErrorOf([&] { rs.FindFirst(L"[QTY] = 1"); }), 3251);
    // The refused calls left the set on Apple, so two steps go over fig to EOF.
    rs.MoveNext();
    rs.MoveNext();
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_FALSE(rs.CanUpdate());
}

TEST_F(RecordsetTest, FieldValuesCarryTheVariantTypeOfTheirFieldType) {
    CDaoTableDef t(&db_);
    t.Create(L"Kinds");
    struct Kind {
        const wchar_t* name;
        short type;
        COleVariant in;
        dao::VARTYPE vt;
    };
    // Several inputs have another type than their field: a LONG for the Boolean, text for the
    // Long, a double for the Currency. Each field converts what it is given, so vt is the type
    // expected on reading, not that of the input.
    std::vector<Kind> kinds = {
        {L"B", dbBoolean, COleVariant(static_cast<LONG>(1)), dao::VT_BOOL},
        {L"Y", dbByte, COleVariant(static_cast<BYTE>(200)), dao::VT_UI1},
        {L"I", dbInteger, COleVariant(static_cast<short>(-5)), dao::VT_I2},
        {L"L", dbLong, COleVariant(L"123456"), dao::VT_I4},
        {L"C", dbCurrency, COleVariant(12.3456), dao::VT_CY},
        {L"S", dbSingle, COleVariant(1.5f), dao::VT_R4},
        {L"D", dbDouble, COleVariant(2.25), dao::VT_R8},
        {L"T", dbDate, COleVariant::Date(45000.5), dao::VT_DATE},
        {L"X", dbText, COleVariant(L"Stra\u00dfe"), dao::VT_BSTR},
        {L"M", dbMemo, COleVariant(std::wstring(1000, L'm')), dao::VT_BSTR},
        {L"G", dbLongBinary, COleVariant::Binary({1, 2, 0, 3}), dao::VT_ARRAY | dao::VT_UI1},
    };
    for (const auto& k : kinds) {
        t.CreateField(k.name, k.type, 0);
    }
    t.Append();
    CDaoRecordset rs(&db_);
    rs.Open(&t);
    rs.AddNew();
    for (const auto& k : kinds) {
        rs.SetFieldValue(k.name, k.in);
    }
    rs.Update();
    // An append with no field set is stored too, and each field of it reads as VT_NULL, the
    // Boolean included.
    rs.AddNew();
    rs.Update();  // a row of nulls
    rs.MoveFirst();
    for (size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(std::wstring(kinds[i].name));
        COleVariant v = rs.GetFieldValue(static_cast<int>(i));
        EXPECT_EQ(v.vt, kinds[i].vt);
    }
    EXPECT_EQ(rs.GetFieldValue(L"B").boolVal, dao::VARIANT_TRUE);
    EXPECT_EQ(rs.GetFieldValue(L"Y").bVal, 200);
    EXPECT_EQ(rs.GetFieldValue(L"I").iVal, -5);
    EXPECT_EQ(rs.GetFieldValue(L"L").lVal, 123456);
    // A currency variant holds a whole number of ten-thousandths, so 12.3456 is kept as 123456.
    EXPECT_EQ(rs.GetFieldValue(L"C").cyVal.int64, 123456);
    EXPECT_EQ(rs.GetFieldValue(L"S").fltVal, 1.5f);
    EXPECT_EQ(rs.GetFieldValue(L"D").dblVal, 2.25);
    EXPECT_EQ(rs.GetFieldValue(L"T").date, 45000.5);
    EXPECT_EQ(rs.GetFieldValue(L"X").bstrVal, L"Stra\u00dfe");
    EXPECT_EQ(rs.GetFieldValue(L"M").bstrVal.size(), 1000u);
    // The zero byte in the middle must survive, so the value has to carry its length and cannot
    // end at the first zero.
    EXPECT_EQ(rs.GetFieldValue(L"G").parray, (std::vector<BYTE>{1, 2, 0, 3}));
    rs.MoveNext();
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(rs.GetFieldValue(static_cast<int>(i)).vt, dao::VT_NULL);
    }
    // An unknown name and an index past the last field give the same error, 3265.
    EXPECT_EQ(ErrorOf([&] { rs.GetFieldValue(L"nope"); }), 3265);
    EXPECT_EQ(ErrorOf([&] { rs.GetFieldValue(99); }), 3265);
    // Dates are kept as text any SQLite tool can read.
    CDaoRecordset text(&db_);
    text.Open(dbOpenSnapshot, L"SELECT CAST([T] AS TEXT) AS TT FROM [Kinds] WHERE [T] IS NOT NULL");
    // Variant dates count days from 30 December 1899. Day 45000 is 15 March 2023, and the half day
    // is noon.
    EXPECT_EQ(Text(text.GetFieldValue(0)), L"2023-03-15 12:00:00");
}

TEST_F(RecordsetTest, AWorkerThreadMayUseTheDatabaseWhileItsOwnerWaits) {
    CDaoRecordset rs(&db_);
    rs.Open(dbOpenTable, L"Items");
    // Starts at a value ErrorOf would not give for success, so the 0 checked below shows that the
    // worker got through the statement. Reading it after join needs no lock.
    LONG error = -1;
    std::thread worker([&] {
        AfxDaoInit();
        error = ErrorOf([&] {
            db_.Execute(L"INSERT INTO [Items] ([NAME], [QTY]) SELECT [NAME], [QTY] FROM [Items]");
        });
    });
    worker.join();
    // The worker called AfxDaoInit for its own thread; the owner calls it again before it goes on
    // using the set opened earlier.
    AfxDaoInit();
    EXPECT_EQ(error, 0);
    // The INSERT copies the table into itself, turning 3 rows into 6, and the set opened
    // beforehand counts the new ones.
    EXPECT_EQ(rs.GetRecordCount(), 6);
}

// A table-type set read forward row by row shows each row as the table held it when the set
// moved to it: changes made before the move, here or by another connection, to rows the set
// may have read ahead are seen, and rows deleted meanwhile are passed over. A change through
// the same database after the move is seen too; one by another connection after the move
// waits for the next move.
TEST_F(RecordsetTest, ATableTypeSetReadForwardSeesChangesToTheRowsAhead) {
    struct Case {
        const char* what;
        std::function<void(CDaoDatabase& other)> change;
        const wchar_t* current;  // the row the set stands on during the change, as it reads
    };
    // Each case makes the same change by another route: 11 and 15 are raised by 1000 and 14 is
    // deleted. For the other connection the current row still reads 11, since the set moved to it
    // before the change.
    const Case cases[] = {
        {"another connection",
         [&](CDaoDatabase& other) {
             other.Execute(L"UPDATE [Items] SET [QTY] = 1000 + [QTY] WHERE [QTY] IN (11, 15)");
             other.Execute(L"DELETE FROM [Items] WHERE [QTY] = 14");
         },
         L"11"},
        {"SQL on the same database",
         [&](CDaoDatabase&) {
             db_.Execute(L"UPDATE [Items] SET [QTY] = 1000 + [QTY] WHERE [QTY] IN (11, 15)");
             db_.Execute(L"DELETE FROM [Items] WHERE [QTY] = 14");
         },
         L"1011"},
        {"another record set",
         [&](CDaoDatabase&) {
             CDaoRecordset writer(&db_);
             writer.Open(dbOpenDynaset,
                         L"SELECT * FROM [Items] WHERE [QTY] IN (11, 14, 15) ORDER BY [QTY]");
             // Ordered by QTY the writer meets 11, 14 and 15, so n == 1 is the row to delete. The
             // continue still runs the loop's MoveNext, which steps off the deleted row. Raising
             // 11 to 1011 takes it out of the query's condition but does not disturb the writer's
             // place.
             for (int n = 0; n < 3; ++n, writer.MoveNext()) {
                 if (n == 1) {
                     writer.Delete();
                     continue;
                 }
                 writer.Edit();
                 writer.SetFieldValue(L"QTY",
                                      COleVariant(LONG{1000} + writer.GetFieldValue(L"QTY").lVal));
                 writer.Update();
             }
             writer.Close();
         },
         L"1011"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an emptied table. RECNUM goes on counting over the cases, so rows
        // are told apart by QTY, which runs from 1 to 40 again.
        db_.Execute(L"DELETE FROM [Items]");
        CDaoRecordset fill(&db_);
        fill.Open(dbOpenTable, L"Items");
        for (LONG i = 1; i <= 40; ++i) {
            fill.AddNew();
            fill.SetFieldValue(L"QTY", COleVariant(i));
            fill.Update();
        }
        fill.Close();
        CDaoDatabase other;
        other.Open(Path("a.mdb").c_str());
        CDaoRecordset rs(&db_);
        rs.Open(dbOpenTable, L"Items");
        std::wstring seen;
        // Ten reads and ten moves leave the set standing on row 11, not yet read. The change
        // therefore hits the current row as well as rows 14 and 15, which lie ahead.
        for (int n = 0; n < 10; ++n, rs.MoveNext()) {
            seen += std::to_wstring(rs.GetFieldValue(L"QTY").lVal) + L" ";
        }
        c.change(other);
        for (; !rs.IsEOF(); rs.MoveNext()) {
            seen += std::to_wstring(rs.GetFieldValue(L"QTY").lVal) + L" ";
        }
        std::wstring expected;
        // Row 11 depends on the case, 14 is missing and 15 reads 1015; the other rows are
        // unchanged, so a row skipped or shown twice would be noticed.
        for (LONG i = 1; i <= 40; ++i) {
            expected += i == 11   ? std::wstring(c.current) + L" "
                        : i == 14 ? L""
                                  : (i == 15 ? L"1015" : std::to_wstring(i)) + L" ";
        }
        EXPECT_EQ(seen, expected);
        rs.Close();
        other.Close();
    }
}

// What the engine enforces, through a record set and through SQL.
class EnforcementTest : public DaoTest {
protected:
    void SetUp() override {
        DaoTest::SetUp();
        Make(db_);
        CDaoTableDef t(&db_);
        t.Create(L"E");
        // The fields pull in different directions: REQ must have a value and refuses empty text,
        // ZLS may be null and accepts empty text, SHORT takes five characters and NUM is a 16-bit
        // integer.
        CDaoFieldInfo fields[] = {
            Field(L"ID", dbLong, 4, dbAutoIncrField, 1),
            Field(L"SHORT", dbText, 5, 0, 2),
            Field(L"REQ", dbText, 10, 0, 3, true, false),
            Field(L"ZLS", dbText, 10, 0, 4, false, true),
            Field(L"NUM", dbInteger, 0, 0, 5),
            Field(L"U", dbText, 10, 0, 6),
        };
        for (auto& f : fields) {
            t.CreateField(f);
        }
        CDaoIndexInfo u = Index(L"UniqueU", {L"U"}, true);
        // Here the index joins the definition before Append, so table and index are made together.
        t.CreateIndex(u);
        t.Append();
        // This row takes ID 1 and occupies the value taken in the unique index, which later cases
        // run into.
        db_.Execute(L"INSERT INTO [E] ([REQ], [U]) VALUES ('r', 'taken')");
    }
    CDaoDatabase db_;
};

TEST_F(EnforcementTest, RecordSetsRefuseWhatTheFieldsForbid) {
    // A case fails at SetFieldValue, at Update or not at all. Length and type are checked when the
    // value is set; null, empty text and duplicates only when the row is stored. The limit of
    // SHORT counts UTF-16 units: 1234 and one emoji are five characters but six units, so they are
    // refused. TAKEN collides with taken, as the index ignores case.
    struct Case {
        const char* what;
        std::vector<std::pair<const wchar_t*, COleVariant>> values;
        LONG atSet;     // the error SetFieldValue gives (0: none)
        LONG atUpdate;  // the error Update gives (0: stored)
    } cases[] = {
        {"text that fits", {{L"SHORT", COleVariant(L"12345")}, {L"REQ", COleVariant(L"r")}}, 0, 0},
        {"text too long", {{L"SHORT", COleVariant(L"123456")}}, 3163, 0},
        {"text too long in UTF-16", {{L"SHORT", COleVariant(L"1234\U0001F600")}}, 3163, 0},
        {"required left null", {{L"SHORT", COleVariant(L"x")}}, 0, 3314},
        {"required set null", {{L"REQ", COleVariant::Null()}}, 0, 3314},
        {"zero length refused", {{L"REQ", COleVariant(L"")}}, 0, 3315},
        {"zero length allowed", {{L"REQ", COleVariant(L"r")}, {L"ZLS", COleVariant(L"")}}, 0, 0},
        {"AutoNumber read-only", {{L"ID", COleVariant(static_cast<LONG>(50))}}, 3164, 0},
        {"integer overflow", {{L"NUM", COleVariant(static_cast<LONG>(40000))}}, 3349, 0},
        {"not a number", {{L"NUM", COleVariant(L"abc")}}, 3421, 0},
        {"number from text", {{L"NUM", COleVariant(L" 42 ")}, {L"REQ", COleVariant(L"r")}}, 0, 0},
        {"duplicate in a unique index", {{L"REQ", COleVariant(L"r")}, {L"U", COleVariant(L"TAKEN")}}, 0, 3022},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDaoRecordset rs(&db_);
        rs.Open(dbOpenTable, L"E");
        // Rows stored by earlier cases stay in the table, so the count is compared with its value
        // at the start of the case.
        LONG before = rs.GetRecordCount();
        rs.AddNew();
        LONG setError = 0;
        for (const auto& [name, value] : c.values) {
            LONG e = ErrorOf([&] { rs.SetFieldValue(name, value); });
            // Keeps the first error and does not let a later success overwrite it.
            setError = setError ? setError : e;
        }
        EXPECT_EQ(setError, c.atSet);
        // A value refused at setting ends the case. Update is not called, so atUpdate stays 0 for
        // these cases, and the pending row goes with the set.
        if (c.atSet) {
            continue;
        }
        EXPECT_EQ(ErrorOf([&] { rs.Update(); }), c.atUpdate);
        EXPECT_EQ(rs.GetRecordCount(), before + (c.atUpdate ? 0 : 1));
    }
}

TEST_F(EnforcementTest, StatementsAreCheckedAndUndoneWhole) {
    // The cases cover the same field rules through SQL, then statements that Execute refuses: a
    // SELECT gives 3065, and a second statement after a semicolon gives 3075. For that last one
    // the unchanged row count shows that the DELETE in front of it did not run either.
    struct Case {
        const wchar_t* sql;
        LONG error;
    } cases[] = {
        {L"INSERT INTO [E] ([REQ], [SHORT]) VALUES ('a', '123456')", 3163},
        {L"INSERT INTO [E] ([REQ]) VALUES ('')", 3315},
        {L"INSERT INTO [E] ([SHORT]) VALUES ('a')", 3314},
        {L"INSERT INTO [E] ([REQ], [U]) VALUES ('a', 'Taken')", 3022},
        {L"UPDATE [E] SET [SHORT] = 'much too long'", 3163},
        {L"INSERT INTO [E] ([REQ], [ZLS]) VALUES ('a', '')", 0},
        {L"INSERT INTO [E] ([REQ]) SELECT [REQ] & 'x' FROM [E]", 3075},
        {L"SELECT * FROM [E]", 3065},
        {L"DELETE FROM [E]; DROP TABLE [E]", 3075},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::wstring(c.sql));
        CDaoTableDefInfo before;
        db_.GetTableDefInfo(L"E", before, AFX_DAO_ALL_INFO);
        EXPECT_EQ(ErrorOf([&] { db_.Execute(c.sql, dbFailOnError); }), c.error);
        CDaoTableDefInfo after;
        db_.GetTableDefInfo(L"E", after, AFX_DAO_ALL_INFO);
        // Of these statements only the insert with an empty ZLS succeeds, and it adds exactly one
        // row.
        EXPECT_EQ(after.m_lRecordCount, before.m_lRecordCount + (c.error ? 0 : 1));
    }
    // An INSERT of several rows where one is too long stores none of them.
    db_.Execute(L"INSERT INTO [E] ([REQ], [U]) VALUES ('b', 'otherval')");
    // The value otherval has eight characters and does not fit SHORT, while taken has five and
    // would. The whole statement still fails, also without dbFailOnError, and the table keeps its
    // three rows: r, a and b.
    EXPECT_EQ(ErrorOf([&] {
                  db_.Execute(L"INSERT INTO [E] ([REQ], [SHORT]) SELECT [REQ], [U] FROM [E]");
              }),
              3163);
    CDaoTableDefInfo info;
    db_.GetTableDefInfo(L"E", info, AFX_DAO_ALL_INFO);
    EXPECT_EQ(info.m_lRecordCount, 3);
    db_.Execute(L"UPDATE [E] SET [SHORT] = 'ok' WHERE [REQ] = 'b'");
    EXPECT_EQ(db_.GetRecordsAffected(), 1);
}

TEST_F(EnforcementTest, AutoNumbersNeverRepeat) {
    CDaoRecordset rs(&db_);
    rs.Open(dbOpenTable, L"E");
    // Appends a row with the one field that is required, moves to it and returns its number. The
    // set is left on the new row, which the Delete below relies on.
    auto add = [&] {
        rs.AddNew();
        rs.SetFieldValue(L"REQ", COleVariant(L"r"));
        rs.Update();
        rs.MoveLast();
        return rs.GetFieldValue(L"ID").lVal;
    };
    EXPECT_EQ(add(), 2);
    EXPECT_EQ(add(), 3);
    // Deletes number 3, the highest so far; the next row still gets 4.
    rs.Delete();
    EXPECT_EQ(add(), 4);
    // The table is now empty and the database is closed and opened again, yet numbering goes on
    // with 5. The counter must therefore be kept in the file and not worked out from the rows
    // present.
    db_.Execute(L"DELETE FROM [E]");
    rs.Close();
    db_.Close();
    db_.Open(Path("a.mdb").c_str());
    rs.Open(dbOpenTable, L"E");
    EXPECT_EQ(add(), 5);
}

TEST_F(EnforcementTest, AlterColumnAndDropConstraint) {
    db_.Execute(L"INSERT INTO [E] ([REQ], [NUM], [U]) VALUES ('x', 7, 'seven')");
    // The closing semicolon is accepted. The stored number 7 becomes the text 7, the field keeps
    // fifth place, and the properties of the other fields, such as ZLS taking empty text, are
    // kept.
    db_.Execute(L"ALTER TABLE [E] ALTER COLUMN [NUM] TEXT(20);");
    CDaoTableDef t(&db_);
    t.Open(L"E");
    CDaoFieldInfo f;
    t.GetFieldInfo(L"NUM", f, AFX_DAO_SECONDARY_INFO);
    EXPECT_EQ(f.m_nType, dbText);
    EXPECT_EQ(f.m_lSize, 20);
    EXPECT_EQ(f.m_nOrdinalPosition, 5);
    t.GetFieldInfo(L"ZLS", f, AFX_DAO_SECONDARY_INFO);
    EXPECT_TRUE(f.m_bAllowZeroLength);
    CDaoRecordset rs(&db_);
    rs.Open(dbOpenSnapshot, L"SELECT [NUM] FROM [E] WHERE [U] = 'seven'");
    EXPECT_EQ(Text(rs.GetFieldValue(0)), L"7");
    rs.Close();
    // An unknown column gives 3265, and turning REQ into an INTEGER is refused with 3000.
    EXPECT_EQ(ErrorOf([&] { db_.Execute(L"ALTER TABLE [E] ALTER COLUMN [nope] TEXT(20)"); }), 3265);
    EXPECT_EQ(ErrorOf([&] { db_.Execute(L"ALTER TABLE [E] ALTER COLUMN [REQ] INTEGER"); }), 3000);
    // The index has outlived the column change. The definition was opened before the constraint is
    // dropped and still reports the new count, and dropping it a second time gives 3371.
    EXPECT_EQ(t.GetIndexCount(), 1);
    db_.Execute(L"ALTER TABLE [E] DROP CONSTRAINT [UniqueU];");
    EXPECT_EQ(t.GetIndexCount(), 0);
    EXPECT_EQ(ErrorOf([&] { db_.Execute(L"ALTER TABLE [E] DROP CONSTRAINT [UniqueU]"); }), 3371);
}

TEST_F(DaoTest, AFieldBecomesTheAutoNumberKeepingEveryNumber) {
    CDaoDatabase db;
    Make(db);
    CDaoTableDef t(&db);
    t.Create(L"P");
    t.CreateField(L"RECNUM", dbText, 10);
    t.CreateField(L"NAME", dbText, 10);
    t.Append();
    // The numbers are texts, out of order and with one missing, so the test shows that existing
    // values are kept and not replaced by a fresh count from 1.
    db.Execute(L"INSERT INTO [P] VALUES ('7', 'seven')");
    db.Execute(L"INSERT INTO [P] VALUES ('3', 'three')");
    db.Execute(L"INSERT INTO [P] ([NAME]) VALUES ('none')");
    // SQL cannot make an AutoNumber of a field, as in Access; the table definition can.
    EXPECT_EQ(ErrorOf([&] { db.Execute(L"ALTER TABLE [P] ALTER COLUMN [RECNUM] COUNTER"); }), 3075);
    // The texts become Longs, and the row without a number gets one above the highest: 7 is the
    // largest, so it becomes 8. A row inserted later goes on with 9.
    t.MakeAutoNumberField(0);
    CDaoFieldInfo f;
    t.GetFieldInfo(0, f);
    EXPECT_EQ(f.m_nType, dbLong);
    EXPECT_TRUE(f.m_lAttributes & dbAutoIncrField);
    CDaoRecordset rs(&db);
    rs.Open(dbOpenSnapshot, L"SELECT [RECNUM], [NAME] FROM [P] ORDER BY [RECNUM]");
    std::wstring rows;
    // An opened set already stands on its first row, so the loop needs no MoveFirst.
    for (; !rs.IsEOF(); rs.MoveNext()) {
        rows += std::to_wstring(rs.GetFieldValue(0).lVal) + L"=" + Text(rs.GetFieldValue(1)) + L" ";
    }
    EXPECT_EQ(rows, L"3=three 7=seven 8=none ");
    rs.Close();
    db.Execute(L"INSERT INTO [P] ([NAME]) VALUES ('next')");
    rs.Open(dbOpenSnapshot, L"SELECT [RECNUM] FROM [P] WHERE [NAME] = 'next'");
    EXPECT_EQ(rs.GetFieldValue(0).lVal, 9);
    // Duplicates cannot become AutoNumbers: the column stays as it was.
    CDaoTableDef q(&db);
    q.Create(L"Q");
    q.CreateField(L"RECNUM", dbInteger, 0);
    q.Append();
    db.Execute(L"INSERT INTO [Q] VALUES (1)");
    db.Execute(L"INSERT INTO [Q] VALUES (1)");
    // Two rows hold the number 1, which an AutoNumber cannot allow. The call gives 3022, and both
    // the Integer type and the two rows are as before.
    EXPECT_EQ(ErrorOf([&] { q.MakeAutoNumberField(0); }), 3022);
    q.GetFieldInfo(0, f);
    EXPECT_EQ(f.m_nType, dbInteger);
    EXPECT_EQ(q.GetRecordCount(), 2);
}

}  // namespace

// A field copy stores what SetFieldValue(i, GetFieldValue(j)) stores, with the same errors,
// for every pair of a source field and a destination field: texts in and out of texts, a
// text longer than its new field, one that is longer in UTF-16 than in characters, numbers
// into texts and texts into numbers, a blob another tool left in a text column, nulls, and
// the AutoNumber of a row just appended.
TEST_F(DaoTest, AFieldCopyStoresWhatItsVariantWould) {
    CDaoDatabase db;
    Make(db);
    // Takes the fields by value because CreateField is given each one as a modifiable object.
    auto table = [&](const wchar_t* name, std::vector<CDaoFieldInfo> fields) {
        CDaoTableDef t(&db);
        t.Create(name);
        for (auto& f : fields) t.CreateField(f);
        t.Append();
    };
    table(L"Src",
          {Field(L"ID", dbLong, 4, dbAutoIncrField, 1), Field(L"T", dbText, 50, 0, 2, false, true),
           Field(L"M", dbMemo, 0, 0, 3, false, true), Field(L"N", dbLong, 4, 0, 4),
           Field(L"D", dbDate, 0, 0, 5)});
    // SHORT refuses longer texts, while T accepts empty text and M does not. Together with the
    // number, date and binary fields this brings out errors both at setting and at storing.
    table(L"Dst", {Field(L"ID", dbLong, 4, dbAutoIncrField, 1), Field(L"SHORT", dbText, 5, 0, 2),
                   Field(L"T", dbText, 50, 0, 3, false, true), Field(L"M", dbMemo, 0, 0, 4),
                   Field(L"N", dbLong, 4, 0, 5), Field(L"D", dbDate, 0, 0, 6),
                   Field(L"B", dbLongBinary, 0, 0, 7)});
    db.Execute(
        L"INSERT INTO [Src] ([T], [M], [N], [D]) VALUES ('abc', 'a longer memo text', 42, "
        L"#2023-03-15#)");
    db.Execute(L"INSERT INTO [Src] ([T], [M], [N]) VALUES ('', '12345678', -7)");
    // Both texts break the limit of SHORT: the first has six characters, the second five
    // characters but six UTF-16 units.
    db.Execute(L"INSERT INTO [Src] ([T], [M]) VALUES ('Stra\u00dfe', '1234\U0001F600')");
    db.Execute(L"INSERT INTO [Src] ([T], [M]) VALUES (' 17 ', '')");
    db.Execute(L"INSERT INTO [Src] ([T]) VALUES (NULL)");
    {
        // The raw connection goes around the DAO checks, which is how a blob gets into a text
        // column. The block closes it before the record sets open.
        sql::Error error;  // a blob in a text column, as another tool may leave one
        auto c = sql::Connection::Open(win::ToUtf8(Path("a.mdb")), {}, &error);
        ASSERT_TRUE(c) << error.message;
        ASSERT_TRUE(c->ExecuteSqlite("INSERT INTO Src (T, M) VALUES (x'41004243', x'')"));
    }
    CDaoRecordset source(&db);
    source.Open(dbOpenTable, L"Src");
    // Two sets append to the same table, one through variants and one through copies, so the
    // results can be compared row against row.
    CDaoRecordset viaVariant(&db);
    viaVariant.Open(dbOpenTable, L"Dst");
    CDaoRecordset viaCopy(&db);
    viaCopy.Open(dbOpenTable, L"Dst");
    CDaoFieldCopy copy;  // one for every value, as a copy loop keeps it
    int rows = 0;
    int stored = 0;
    // Copies one field of the current source row by both routes and demands the same error, or
    // none, at setting and at storing. Update runs for the variant first and for the copy second,
    // so each stored pair lies side by side in ID order.
    auto compare = [&](int from, int to) {
        SCOPED_TRACE("row " + std::to_string(rows) + ", field " + std::to_string(from) + " to " +
                     std::to_string(to));
        viaVariant.AddNew();
        viaCopy.AddNew();
        const LONG variantError =
            ErrorOf([&] { viaVariant.SetFieldValue(to, source.GetFieldValue(from)); });
        const LONG copyError = ErrorOf([&] {
            source.GetFieldCopy(from, copy);
            // What the copy tells of itself is what the variant shows.
            const COleVariant v = source.GetFieldValue(from);
            const bool text = v.vt == dao::VT_BSTR;
            EXPECT_EQ(copy.IsNull(), v.vt == dao::VT_NULL);
            EXPECT_EQ(copy.IsText(), text);
            EXPECT_EQ(copy.IsEmptyText(), text && v.bstrVal.empty());
            // The limits sit around real lengths: 5 is the size of SHORT, and 12345678 has exactly
            // 8 units, which must not count as longer than 8.
            for (size_t units : {0, 4, 5, 8}) {
                EXPECT_EQ(copy.IsTextLongerThan(units), text && win::Utf16Length(v.bstrVal) > units);
            }
            EXPECT_EQ(copy.ToVariant(), v);
            viaCopy.SetFieldCopy(to, copy);
        });
        EXPECT_EQ(copyError, variantError);
        // Both sets drop their pending rows, so a refused value leaves nothing in Dst and the
        // pairs stay aligned.
        if (variantError != 0) {
            viaVariant.CancelUpdate();
            viaCopy.CancelUpdate();
            return;
        }
        const LONG updateError = ErrorOf([&] { viaVariant.Update(); });
        EXPECT_EQ(ErrorOf([&] { viaCopy.Update(); }), updateError);
        if (updateError != 0) {  // the zero-length text a field refuses
            viaVariant.CancelUpdate();
            viaCopy.CancelUpdate();
            return;
        }
        // Counts pairs, not rows: each one stands for two rows in Dst.
        ++stored;
    };
    for (source.MoveFirst(); !source.IsEOF(); source.MoveNext(), ++rows) {
        // Starts at 1 on both sides because field 0 is the AutoNumber, which cannot be set in Dst;
        // copying from it is tried separately below.
        for (int from = 1; from < source.GetFieldCount(); ++from) {
            for (int to = 1; to < viaCopy.GetFieldCount(); ++to) compare(from, to);
        }
    }
    // The AutoNumber of the row a set appended, which it answers without reading the row.
    source.AddNew();
    source.SetFieldValue(L"T", L"new");
    source.Update();
    // Update does not move to the appended row, so MoveLast has to. Its number then goes into the
    // text field SHORT and the number field N.
    source.MoveLast();
    compare(0, 1);
    compare(0, 4);
    // A source in the middle of an edit gives its buffer.
    source.Edit();
    source.SetFieldValue(L"M", COleVariant(L"edited"));
    // The source row still holds its old memo; both routes must read edited from the pending
    // buffer. CancelUpdate then leaves Src as it was.
    compare(2, 3);
    source.CancelUpdate();
    // A copy made null stores a null.
    source.MoveFirst();
    viaCopy.AddNew();
    // The copy is filled with a real text first, so SetNull has something to clear.
    source.GetFieldCopy(1, copy);
    copy.SetNull();
    EXPECT_TRUE(copy.IsNull());
    viaCopy.SetFieldCopy(2, copy);
    EXPECT_EQ(viaCopy.GetFieldValue(2).vt, dao::VT_NULL);
    // The null was checked in the buffer only. Storing this row would add one without a partner
    // and break the pairs below.
    viaCopy.CancelUpdate();
    // Six source rows, four source fields and six destination fields make 144 tries, plus the
    // three single ones. If nearly all were refused, the pair check below would have little to
    // compare, so a minimum is required.
    EXPECT_GT(stored, 50);
    // Both ways stored the same rows, value for value and in the same storage class.
    CDaoRecordset check(&db);
    // Reading a field converts it to the field's type, which could hide that one route stored a
    // number and the other a text. The joined typeof values make that visible.
    check.Open(dbOpenSnapshot,
               L"SELECT typeof([SHORT]) || typeof([T]) || typeof([M]) || typeof([N]) || "
               L"typeof([D]) || typeof([B]) AS K, [SHORT], [T], [M], [N], [D], [B] FROM [Dst] "
               L"ORDER BY [ID]");
    std::vector<std::vector<COleVariant>> written;
    for (; !check.IsEOF(); check.MoveNext()) {
        std::vector<COleVariant>& row = written.emplace_back();
        for (int i = 0; i < check.GetFieldCount(); ++i) row.push_back(check.GetFieldValue(i));
    }
    // Has to stop the test on a mismatch: the loop reads element i + 1, which exists for each i
    // only if the number of rows is even.
    ASSERT_EQ(written.size(), 2u * static_cast<size_t>(stored));
    for (size_t i = 0; i < written.size(); i += 2) {
        EXPECT_EQ(written[i], written[i + 1]) << "stored pair " << i / 2;
    }
}
