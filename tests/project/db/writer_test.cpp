/*
 * Checks the rows that QorPrDbWriter leaves in a project database, on a SQLite file and on a
 * PostgreSQL server. A test fills a QorEcDatabase model, passes it through the fixture's Write(),
 * which makes a writer for that one call and keeps its texts, and reads the tables back through
 * ProjectDb as rows of text. MiniDrawingRows() gives the expected rows of the small drawing, and
 * the sample model serves as other or older content that must be kept or replaced. Groups() lists
 * the tables in the order of writing, which the tests of interrupted writes need to tell finished
 * tables from untouched ones. The two back ends differ after an error: the file keeps the rows
 * written before the failing statement, the server keeps nothing of that write.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <climits>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libs/fenwold/ut_file.h"
#include "libs/gravmere/command.h"
#include "libs/ostlin/reader.h"
#include "platform/sql/connection.h"
#include "platform/sql/pg_connection.h"
#include "platform/win/strings.h"
#include "project/db/db_writer.h"
#include "tests/libs/ostlin/support/drawing_writer.h"
#include "tests/libs/ostlin/support/sample_model.h"
#include "tests/project/db/support/mini_drawing.h"
#include "tests/project/db/support/project_db.h"
#include "tests/platform/sql/support/pg_cluster.h"

namespace {

using project_db_test::MiniDrawingRows;
using project_db_test::ProjectDb;
using Tables = std::map<std::string, std::vector<std::string>>;

// A row without the named columns.
std::string without(const std::string& row, const std::set<std::string>& columns) {
    return project_db_test::WithoutColumns(row, columns);
}

// The value of a column in a row ("" when the column is NULL).
std::string valueOf(const std::string& row, const std::string& column) {
    // The name is searched with the bar before it, so that a column whose name ends in the wanted
    // one is not taken for it. In "BLOCK=HW0X|CATEGORY=C" the search for CATEGORY finds the bar at
    // 10, the name starts at 11 and the value "C" at 11 + 9 = 20.
    const std::string key = column + "=";
    size_t at = row.rfind("|" + key) != std::string::npos ? row.rfind("|" + key) + 1 : 0;
    // The first column has no bar before it, so a failed search falls back to position 0; this
    // comparison then tells a first column that matches from a column that is not in the row.
    if (row.compare(at, key.size(), key) != 0) return {};
    // The value ends at the next bar or at the end of the row, so a value that itself holds a bar
    // would come back cut short.
    size_t end = row.find('|', at);
    return row.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
}

// [FILETIME] without the columns that depend on the file and its path.
Tables comparable(Tables rows) {
    // Indexing the map adds an empty [FILETIME] entry where there is none. A result of
    // comparable() therefore equals a plain map only if that map has the key too.
    for (auto& row : rows["FILETIME"]) row = without(row, {"STAMP", "DWGNAME"});
    return rows;
}

using project_db_test::Backend;

// A writer on a project database of one back end.
class WriterBase : public ::testing::Test {
protected:
    // The database is made here but checked in SetUp(): a fatal assertion needs a function
    // returning void, and one that fails in SetUp() keeps the test body from running.
    explicit WriterBase(Backend backend) : db_(backend) {}
    void SetUp() override { ASSERT_TRUE(db_.ok()) << win::ToUtf8(db_.error()); }

    // Writes the model as drawing `dwgIx` at path_.
    bool Write(QorEcDatabase& model, int dwgIx = 1, bool combinedTags = false) {
        // The writer lives for this call only, so its texts are copied to the fixture before it
        // goes. They are copied after a success as well, which lets a test check that the error
        // text is empty and read what was skipped.
        QorPrDbWriter writer(combinedTags, db_.connection(), &model, path_, dwgIx);
        const bool ok = writer.Write();
        error_ = writer.GetErrorText();
        skipped_ = writer.GetSkippedText();
        return ok;
    }

    // From/to is switched on because the expected rows of the mini drawing include [COMPLINK],
    // [WDATA] and [WIREFRM2], which the writer leaves alone while it is off.
    static void Mini(QorEcDatabase& model) {
        model.setFromTo(true);
        project_db_test::FillMiniDrawing(model);
    }
    static void Sample(QorEcDatabase& model, int copies) {
        model.setFromTo(true);
        ostlin_test::FillSampleModel(model, copies);
        project_db_test::UseColumnNamesInLevels(model);
    }

    // Must stay declared before path_, whose initializer asks db_ for its folder; members are
    // initialized in the order of their declaration.
    ProjectDb db_;
    // The apostrophes and the space are there on purpose: a path pasted unescaped into a quoted
    // SQL text would break the statement. No file exists at this path until a test writes one.
    const std::wstring path_ = db_.folder().Win(L"O'Neil's plan.dwg");
    std::wstring error_;
    std::wstring skipped_;
};

// The cases that hold on a SQLite file and on a database server alike.
class WriterTest : public WriterBase, public ::testing::WithParamInterface<Backend> {
protected:
    // GetParam() can be used this early because GoogleTest sets the parameter before it constructs
    // the fixture.
    WriterTest() : WriterBase(GetParam()) {}
};
// The last argument names each instance after its back end, so a test is listed as
// Backends/WriterTest.SignalTypesByCode/Sqlite and not under a bare index.
INSTANTIATE_TEST_SUITE_P(Backends, WriterTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& info) { return project_db_test::BackendName(info.param); });

// A file's own: statements failing inside the write, and the process dying during it.
class FileWriterTest : public WriterBase {
protected:
    FileWriterTest() : WriterBase(Backend::kSqlite) {}
};

// A server's own: the whole write rolled back, the session lost, several writers.
class ServerWriterTest : public WriterBase {
protected:
    ServerWriterTest() : WriterBase(Backend::kPostgres) {}
};

// Writes the mini drawing into an empty database and compares every drawing table at once. The two
// columns that comparable() takes out are then checked singly, as they depend on the path and the
// file.
TEST_P(WriterTest, EveryTableHoldsTheRowsOfTheModel) {
    QorEcDatabase model;
    Mini(model);
    ASSERT_TRUE(Write(model)) << win::ToUtf8(error_);
    EXPECT_EQ(error_, L"");
    const Tables rows = db_.AllRows(1);
    EXPECT_EQ(comparable(rows), MiniDrawingRows());
    // The drawing file does not exist: [STAMP] is NULL, which is no failure.
    EXPECT_EQ(valueOf(rows.at("FILETIME")[0], "STAMP"), "");
    EXPECT_EQ(valueOf(rows.at("FILETIME")[0], "DWGNAME"),
              win::ToUtf8(QorUtFile::WinToLisp(path_, true)));
    EXPECT_EQ(db_.Integrity(), "ok");
}

// Takes the long way round: the model is turned into the bytes of a drawing, read back by
// QorDbReader into a second model, and that one is written. [BLOCK_NAME] and [BLOCK_ATTR] are
// checked apart, since reading a real drawing gives more inserts than the hand-filled model has.
TEST_P(WriterTest, ADrawingFromTheFixtureWriterGivesItsRows) {
    QorEcDatabase original;
    Mini(original);
    db_.folder().Write("O'Neil's plan.dwg", ostlin_test::WriteDrawing(original));

    QorDbReader reader;
    ASSERT_TRUE(reader.open(path_)) << win::ToUtf8(reader.errorText());
    QorEcDatabase model;
    // The flag belongs to the model and not to the drawing file, so the model that the reader
    // fills needs it set again; the expected rows include the from/to tables.
    model.setFromTo(true);
    QorZykEvent abort;
    ASSERT_TRUE(reader.extract(model, abort)) << win::ToUtf8(reader.errorText());
    // Stops the test here if reading back lost something, so that a difference in the rows further
    // down can be put down to the writer.
    ASSERT_EQ(ostlin_test::DumpModel(model, false), ostlin_test::DumpModel(original, false));

    ASSERT_TRUE(Write(model)) << win::ToUtf8(error_);
    Tables rows = comparable(db_.AllRows(1));
    Tables expected = MiniDrawingRows();
    // Every insert of the drawing is a block insert: the devices and blocks too.
    std::set<std::string> handles;
    for (const std::string& row : rows["BLOCK_NAME"]) handles.insert(valueOf(row, "HDL"));
    const auto& want = project_db_test::MiniDrawingInsertHandles();
    EXPECT_EQ(handles, std::set<std::string>(want.begin(), want.end()));
    // The set above swallows duplicates; comparing the number of rows as well shows a handle that
    // was written twice.
    EXPECT_EQ(rows["BLOCK_NAME"].size(), want.size());
    // Only the attributes of the insert with handle 3D are collected, because those are the ones
    // the mini drawing's expected rows describe. Handles are stored with "h=" in front.
    std::vector<std::string> arrow;
    for (const std::string& row : rows["BLOCK_ATTR"]) {
        if (valueOf(row, "HDL") == "h=3D") arrow.push_back(row);
    }
    EXPECT_EQ(arrow, expected["BLOCK_ATTR"]);
    // Both tables are taken out of both maps, so that all the others can be compared in one step,
    // including that no unexpected table has rows.
    for (const char* table : {"BLOCK_NAME", "BLOCK_ATTR"}) {
        rows.erase(table);
        expected.erase(table);
    }
    EXPECT_EQ(rows, expected);

    // [STAMP]: the file's last-write time as local time.
    struct stat info {};
    // The expected stamp is worked out from the file itself, in whole seconds and in the time zone
    // of the process, so the test does not depend on where or when it runs.
    ASSERT_EQ(stat(db_.folder().Linux("O'Neil's plan.dwg").c_str(), &info), 0);
    std::tm local{};
    ASSERT_NE(localtime_r(&info.st_mtim.tv_sec, &local), nullptr);
    char stamp[32];
    // strftime gives 0 when the text does not fit. A stamp such as 20240101.101010 takes 15
    // characters and the final zero, well within the 32.
    ASSERT_GT(strftime(stamp, sizeof stamp, "%Y%m%d.%H%M%S", &local), 0u);
    EXPECT_EQ(db_.Query("SELECT [STAMP] FROM [FILETIME] WHERE [DWGIX] = 1"), stamp);
}

// Writes two drawings, marks the first one's [FILETIME] row by hand, and writes the first again
// with less content. Rows that are gone from the model must go from the tables, while the second
// drawing and the hand-set mark must stay.
TEST_P(WriterTest, ARewriteReplacesOnlyThatDrawingsRows) {
    QorEcDatabase first, other;
    Mini(first);
    Sample(other, 2);
    ASSERT_TRUE(Write(first, 1)) << win::ToUtf8(error_);
    ASSERT_TRUE(Write(other, 2)) << win::ToUtf8(error_);
    // Set past the writer, by a statement of the test's own: a rewrite that deleted and inserted
    // the [FILETIME] row would lose the value, one that updates it keeps it.
    ASSERT_EQ(db_.Exec("UPDATE [FILETIME] SET [WSTAMP] = '20240101.101010' WHERE [DWGIX] = 1"), "");
    const Tables otherRows = db_.AllRows(2);
    // AllRows() leaves out tables without rows, so this makes sure that the later comparison of
    // drawing 2 covers many tables and does not pass on a nearly empty map.
    ASSERT_GT(otherRows.size(), 25u);

    // The drawing loses its second component (and its signal) and is written again.
    QorEcDatabase changed;
    Mini(changed);
    changed.records(kEcComponents).pop_back();
    changed.records(kEcSignals).clear();
    ASSERT_TRUE(Write(changed, 1)) << win::ToUtf8(error_);

    Tables expected = MiniDrawingRows();
    expected["COMP"].pop_back();
    // The entry is erased and not just emptied, because AllRows() does not list a table in which
    // the drawing has no rows.
    expected.erase("SIG");
    expected["FILETIME"][0] += "|WSTAMP=20240101.101010";  // [FILETIME] is updated, not replaced
    EXPECT_EQ(comparable(db_.AllRows(1)), expected);
    EXPECT_EQ(db_.AllRows(2), otherRows);
    EXPECT_EQ(db_.Query("SELECT count(*) FROM [FILETIME] WHERE [DWGIX] = 1"), "1");
    EXPECT_EQ(db_.Query("SELECT [WSTAMP] FROM [FILETIME] WHERE [DWGIX] = 1"), "20240101.101010");
    EXPECT_EQ(db_.Query("SELECT [WSTAMP] FROM [FILETIME] WHERE [DWGIX] = 2"), "NULL");
}

// Three writes of the same drawing: the mini drawing, an empty model with from/to off, and the
// same empty model with it on. The second clears everything but the three from/to tables, the
// third clears those as well, and the [FILETIME] row outlives both.
TEST_P(WriterTest, WithoutFromToTheFromToTablesKeepTheirRows) {
    QorEcDatabase model;
    Mini(model);
    ASSERT_TRUE(Write(model)) << win::ToUtf8(error_);

    QorEcDatabase empty;  // from/to off, no content
    ASSERT_TRUE(Write(empty)) << win::ToUtf8(error_);
    const Tables rows = db_.AllRows(1);
    const Tables& mini = MiniDrawingRows();
    Tables expected;
    for (const char* table : {"COMPLINK", "WDATA", "WIREFRM2"}) expected[table] = mini.at(table);
    // With no handle in the title block only the "h=" prefix is stored, so an emptied drawing
    // still has this one column that is not NULL.
    expected["FILETIME"] = {"XQ_M_HDL=h="};
    EXPECT_EQ(comparable(rows), expected);

    empty.setFromTo(true);
    ASSERT_TRUE(Write(empty)) << win::ToUtf8(error_);
    EXPECT_EQ(comparable(db_.AllRows(1)), (Tables{{"FILETIME", {"XQ_M_HDL=h="}}}));
}

TEST_P(WriterTest, CategoriesFollowTheBlockName) {
    struct Comp {
        const wchar_t* block;
        const wchar_t* category;
        const char* expected;  // BLOCK and CATEGORY
    };
    // An empty `expected` means that both columns are NULL. A category given by the model wins
    // over the one derived from the name, as hw01 with MOT shows; C0X, W0 and the empty name get
    // none.
    const Comp comps[] = {
        {L"hw0x", L"", "BLOCK=HW0X|CATEGORY=C"},
        {L"PLCIO_A", L"", "BLOCK=PLCIO_A|CATEGORY=P"},
        {L"C0X", L"", "BLOCK=C0X"},
        {L"xcn1", L"", "BLOCK=XCN1|CATEGORY=J"},
        {L"AC01", L"", "BLOCK=AC01|CATEGORY=J"},
        {L"hw01", L"MOT", "BLOCK=HW01|CATEGORY=MOT"},
        {L"W0", L"", "BLOCK=W0"},
        {L"", L"", ""},
    };
    struct Panel {
        int kind;
        const wchar_t* block;
        const char* expected;
    };
    // Panels do not follow the components' table in full: kind 1 gives N here, and a name may
    // begin in lower case and still get its category, as pw0 gives C.
    const Panel panels[] = {
        {1, L"xyz", "BLOCK=XYZ|CATEGORY=N"}, {0, L"pw0", "BLOCK=PW0|CATEGORY=C"},
        {0, L"AC0", "BLOCK=AC0|CATEGORY=J"}, {0, L"acn1", "BLOCK=ACN1|CATEGORY=J"},
        {0, L"PLCIO", "BLOCK=PLCIO"},
    };
    struct PanelTerminal {
        const wchar_t* category;
        unsigned char termFlag;
        const char* expected;
    };
    // A given category stands as it is; an empty one becomes T only if the terminal flag is set,
    // and otherwise stays NULL.
    const PanelTerminal terminals[] = {{L"X", 1, "CATEGORY=X"}, {L"", 1, "CATEGORY=T"}, {L"", 0, ""}};
    QorEcDatabase model;
    for (const Comp& c : comps) {
        auto r = std::make_unique<QorEcComponent>();
        r->block = c.block;
        r->category = c.category;
        model.addRecord(std::move(r));
    }
    for (const Panel& p : panels) {
        auto r = std::make_unique<QorEcPanel>();
        r->kindValue = p.kind;
        r->block = p.block;
        model.addRecord(std::move(r));
    }
    for (const PanelTerminal& t : terminals) {
        auto r = std::make_unique<QorEcPanelTerminal>();
        r->category = t.category;
        r->termFlag = t.termFlag;
        model.addRecord(std::move(r));
    }
    ASSERT_TRUE(Write(model)) << win::ToUtf8(error_);
    // Reduces a row to the two columns in question, in a fixed order and without those that are
    // NULL, so the result can be compared with `expected` as one string.
    auto pick = [](const std::string& row) {
        std::string out;
        for (const char* column : {"BLOCK", "CATEGORY"}) {
            std::string v = valueOf(row, column);
            if (!v.empty()) out += (out.empty() ? "" : "|") + std::string(column) + "=" + v;
        }
        return out;
    };
    auto compRows = db_.Rows("COMP", 1);
    // A fatal check, because the loop uses the row's index to look up its case. It also shows that
    // the component without a block name still gets a row of its own.
    ASSERT_EQ(compRows.size(), std::size(comps));
    for (size_t i = 0; i < compRows.size(); ++i)
        EXPECT_EQ(pick(compRows[i]), comps[i].expected) << i;
    auto panelRows = db_.Rows("PNLCOMP", 1);
    ASSERT_EQ(panelRows.size(), std::size(panels));
    for (size_t i = 0; i < panelRows.size(); ++i)
        EXPECT_EQ(pick(panelRows[i]), panels[i].expected) << i;
    auto terminalRows = db_.Rows("PNLTERM", 1);
    ASSERT_EQ(terminalRows.size(), std::size(terminals));
    for (size_t i = 0; i < terminalRows.size(); ++i)
        EXPECT_EQ(pick(terminalRows[i]), terminals[i].expected) << i;
    // The writer upper-cases the block names in the model itself.
    EXPECT_EQ(dynamic_cast<QorEcComponent&>(*model.records(kEcComponents)[0]).block, L"HW0X");
}

TEST_P(WriterTest, SignalTypesByCode) {
    QorEcDatabase model;
    // Runs one code past each end of the known ones: 1 to 4 give S, D, A and B, while 0 and 5
    // leave [TYP] NULL and still write the row.
    for (int code = 0; code <= 5; ++code) {
        auto r = std::make_unique<QorEcSig>();
        r->typeCode = code;
        r->hdl = std::to_wstring(code + 1);
        model.addRecord(std::move(r));
    }
    ASSERT_TRUE(Write(model)) << win::ToUtf8(error_);
    std::vector<std::string> types;
    for (const auto& row : db_.Rows("SIG", 1)) types.push_back(valueOf(row, "TYP"));
    EXPECT_EQ(types, (std::vector<std::string>{"", "S", "D", "A", "B", ""}));
}

// One terminal gives 1 main row, 99 level rows and 3 jumper rows, 103 in all, in that order.
// [PAR1_CHLD2] tells them apart: 0 for the main row, 401 to 499 for the levels, 501 and up for the
// jumpers.
TEST_P(WriterTest, TerminalLevelsStopAt99AndJumpersAreNumbered) {
    QorEcDatabase model;
    auto t = std::make_unique<QorEcTerminal>();
    t->hdl = L"A";
    t->tag = L"-X1";
    t->mfg = L"MAIN";
    t->term = L"1";
    t->xqtype = L"T";
    // 21 levels more than are stored. Level 99 gets 400 + 99 = 499, so the limit keeps the level
    // numbers below those of the jumpers; level 100 would already be 500.
    for (int level = 1; level <= 120; ++level)
        t->levels.push_back({{L"ITEM", std::to_wstring(level)}});
    for (const wchar_t* id : {L"J1", L"J2", L"J3"}) {
        QorEcJumper jumper;
        jumper.id = id;
        t->jumpers.push_back(jumper);
    }
    model.addRecord(std::move(t));
    ASSERT_TRUE(Write(model)) << win::ToUtf8(error_);

    const auto rows = db_.Rows("TERMS", 1);
    ASSERT_EQ(rows.size(), 1u + 99u + 3u);
    EXPECT_EQ(rows[0], "TAGSTRIP=-X1|TERM=1|MFG=MAIN|HDL=h=A|PAR1_CHLD2=0|TERMFLAG=0|XQTYPE=T");
    for (int level = 1; level <= 99; ++level) {
        // A level row starts from nothing: the main row's MFG and TERM are not in it.
        EXPECT_EQ(rows[size_t(level)], "TAGSTRIP=-X1|HDL=h=A|PAR1_CHLD2=" + std::to_string(400 + level) +
                                           "|ITEM=" + std::to_string(level) + "|XQTYPE=T");
    }
    // Jumper rows follow the last level row, so J1 is row 100 with number 501. Unlike a level row
    // they repeat the terminal's TERM, but not its MFG.
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(rows[size_t(100 + j)],
                  "TAGSTRIP=-X1|TERM=1|HDL=h=A|PAR1_CHLD2=" + std::to_string(501 + j) +
                      "|XQTYPE=T|JUMPER_ID=J" + std::to_string(j + 1));
    }
}

// Column names that a drawing gives (terminal levels) must be columns of the table; nothing
// the drawing says can reach the statement's text. A value under another name is left out,
// named in the skipped text, and the rest of the drawing is written.
TEST_P(WriterTest, LevelValuesUnderNamesThatAreNoColumnAreLeftOutAndNamed) {
    // Adds a column that the datastore did not make, so that the case of COLOR_CODE passes only if
    // the writer goes by the columns the table really has.
    ASSERT_EQ(db_.Exec("ALTER TABLE [PNLTERM] ADD COLUMN [COLOR_CODE] TEXT(255)"), "");
    struct Case {
        const wchar_t* name;
        const char* stored;  // the level row's value column when it is a column, else null
    };
    // Case does not matter for a level's name, so mfg lands in MFG. DWGIX is a column of the table
    // and is refused all the same: a level must not set the number of the drawing its row belongs
    // to.
    const Case cases[] = {
        {L"mfg", "MFG=v'1"}, {L"COLOR_CODE", "COLOR_CODE=v'1"},
        {L"NOPE", nullptr},  {L"MFG], [CAT", nullptr},
        {L"DWGIX", nullptr}, {L"MFG) VALUES ('x'); DROP TABLE [SIG]; --", nullptr},
        {L"", nullptr},
    };
    // Taken once before the cases and compared after each of them, so a name that had worked as
    // SQL and changed the table would show.
    const std::string columnsBefore = db_.ColumnList("PNLTERM");
    ASSERT_NE(columnsBefore.find("COLOR_CODE"), std::string::npos) << columnsBefore;
    for (const Case& c : cases) {
        SCOPED_TRACE(win::ToUtf8(c.name));
        QorEcDatabase model;
        auto t = std::make_unique<QorEcPanelTerminal>();
        t->hdl = L"B";
        // Two levels name the same column: it is named once.
        t->levels = {{{c.name, L"v'1"}, {L"ITEM", L"7"}}, {{c.name, L"v'2"}}};
        model.addRecord(std::move(t));
        auto s = std::make_unique<QorEcSig>();  // [SIG] is written before [PNLTERM]
        s->hdl = L"C";
        model.addRecord(std::move(s));
        auto pin = std::make_unique<QorEcCompPin>();  // [COMPPINS] comes after [PNLTERM]
        pin->hdl = L"D";
        model.addRecord(std::move(pin));
        // Must succeed for the refused names too: a value left out is no failure of the write.
        // Each case writes drawing 1 again and so replaces the rows of the case before.
        ASSERT_TRUE(Write(model)) << win::ToUtf8(error_);
        const auto rows = db_.Rows("PNLTERM", 1);
        ASSERT_EQ(rows.size(), 3u);  // the main row and both level rows
        EXPECT_NE(rows[1].find("ITEM=7"), std::string::npos) << rows[1];
        EXPECT_EQ(db_.Rows("SIG", 1).size(), 1u);
        EXPECT_EQ(db_.Rows("COMPPINS", 1).size(), 1u);
        if (c.stored != nullptr) {
            EXPECT_NE(rows[1].find(c.stored), std::string::npos) << rows[1];
            EXPECT_EQ(skipped_, L"");
        } else {
            // Looks for the start of the value and not for the name: the second level's v'2 must
            // not have ended up in some other column either. The level row itself is still
            // written.
            EXPECT_EQ(rows[2].find("v'"), std::string::npos) << rows[2];
            const std::wstring named = L"[" + std::wstring(c.name) + L"]";
            const size_t at = skipped_.find(named);
            EXPECT_NE(at, std::wstring::npos) << win::ToUtf8(skipped_);
            // Searching again just past the first hit shows that the name occurs once, although
            // two levels use it. Had the first search failed, `at + 1` would wrap to 0 and the
            // whole text be searched again, which does no harm.
            EXPECT_EQ(skipped_.find(named, at + 1), std::wstring::npos) << win::ToUtf8(skipped_);
            EXPECT_NE(skipped_.find(L"[PNLTERM]"), std::wstring::npos) << win::ToUtf8(skipped_);
        }
        EXPECT_EQ(db_.ColumnList("PNLTERM"), columnsBefore);
        // ColumnList() gives an empty text for a table that does not exist, so this fails if the
        // name with DROP TABLE in it had been run.
        EXPECT_NE(db_.ColumnList("SIG"), "");
    }
}

// A pin with neither wire number nor XPIN is left out if a wired pin with the same handle and
// terminal code is in the model, whether that one comes before or after it. Of the six pins, two
// are dropped.
TEST_P(WriterTest, PinsThatDuplicateAWiredPinAreLeftOut) {
    struct Pin {
        const wchar_t* hdl;
        const wchar_t* termcode;
        const wchar_t* wireno;
        const wchar_t* xpin;
        const wchar_t* term;
    };
    // TERM serves as a label here: it is stored unchanged, so the rows read back say by themselves
    // which pins were kept and why.
    const Pin pins[] = {
        {L"A0", L"1", L"", L"", L"dropped: wired pin follows"},
        {L"A0", L"1", L"12", L"", L"wired"},
        {L"a0", L"1", L"", L"", L"dropped: handle without regard to case"},
        {L"A0", L"1 ", L"", L"", L"kept: terminal code compared exactly"},
        {L"A0", L"1", L"", L"X", L"kept: has XPIN"},
        {L"B0", L"1", L"", L"", L"kept: other handle"},
    };
    QorEcDatabase model;
    for (const Pin& p : pins) {
        auto r = std::make_unique<QorEcCompPin>();
        r->hdl = p.hdl;
        r->termcode = p.termcode;
        r->wireno = p.wireno;
        r->xpin = p.xpin;
        r->term = p.term;
        model.addRecord(std::move(r));
    }
    ASSERT_TRUE(Write(model)) << win::ToUtf8(error_);
    std::vector<std::string> terms;
    for (const auto& row : db_.Rows("COMPPINS", 1)) terms.push_back(valueOf(row, "TERM"));
    EXPECT_EQ(terms, (std::vector<std::string>{"wired", "kept: terminal code compared exactly",
                                               "kept: has XPIN", "kept: other handle"}));
}

// [REFEND] is the reference of the last rung, that is, the first one counted on by rungs - 1. The
// second half checks how texts that are too long for their columns are cut.
TEST_P(WriterTest, LaddersAndTitleBlockLimits) {
    struct Ladder {
        const wchar_t* first;
        int rungs;
        const char* last;
    };
    // W9a with 2 rungs shows the number inside the text counted on to W10a, 009 keeps its width
    // and gives 010, and A with 3 rungs goes by letters to C. Without a first reference there is
    // no last one, whatever the number of rungs.
    const Ladder ladders[] = {{L"100", 1, "100"},
                              {L"W9a", 2, "W10a"},
                              {L"009", 2, "010"},
                              {L"A", 3, "C"},
                              {L"", 5, ""}};
    QorEcDatabase model;
    for (const Ladder& l : ladders) {
        auto r = std::make_unique<QorEcLadder>();
        r->refBeg = l.first;
        r->rungs = l.rungs;
        model.addRecord(std::move(r));
    }
    QorEcMblk& title = model.getMBlk();  // no handle
    title.sheet = L"123456789012345";
    // The last character takes two UTF-16 units, so the text has 39 + 2 = 41. The stored value is
    // the 39 letters alone: the cut drops the character whole and leaves no half of a pair.
    title.sheetDwgName = std::wstring(39, L'n') + L"\U0001F600";  // 41 UTF-16 units
    // The percent signs must come through as they are, so the value may not be used as a format
    // string on its way to the table.
    title.altXrefFormat = L"%P-%N";
    model.getPnlBlk().x = std::wstring(20, L'9');
    ASSERT_TRUE(Write(model)) << win::ToUtf8(error_);

    std::vector<std::string> last;
    for (const auto& row : db_.Rows("LADDERS", 1)) last.push_back(valueOf(row, "REFEND"));
    EXPECT_EQ(last, (std::vector<std::string>{"100", "W10a", "010", "C", ""}));
    const std::string fileTime = db_.Rows("FILETIME", 1).at(0);
    EXPECT_EQ(valueOf(fileTime, "SH"), "123456789012");
    EXPECT_EQ(valueOf(fileTime, "SHDWGNAM"), std::string(39, 'n'));
    EXPECT_EQ(valueOf(fileTime, "ALTXREFFMT"), "%P-%N");
    EXPECT_EQ(valueOf(fileTime, "PNL_X"), std::string(18, '9'));
    EXPECT_EQ(valueOf(fileTime, "XQ_M_HDL"), "h=");
}

// The drawing's installation is A1 and its location L1. With combined tags on, a part of a tag
// that equals them is dropped: =A1+L1-K1 becomes K1, and =A3+L1-KX becomes =A3-KX. The three
// blocks write the same content with a handle table, with the parser alone, and with combined tags
// off; each write replaces the rows of the one before.
TEST_P(WriterTest, CombinedTagsUseTheHandleTableOrTheParser) {
    auto fill = [](QorEcDatabase& m, bool withInsert) {
        m.getMBlk().iecInstallation = L"A1";
        m.getMBlk().iecLocation = L"L1";
        auto c1 = std::make_unique<QorEcComponent>();
        c1->hdl = L"20";
        c1->tag = L"=A1+L1-K1";
        m.addRecord(std::move(c1));
        auto c2 = std::make_unique<QorEcComponent>();  // same handle: the first tag stays
        c2->hdl = L"20";
        c2->tag = L"=A2-K9";
        m.addRecord(std::move(c2));
        auto c3 = std::make_unique<QorEcComponent>();  // own tag: not in the handle table
        c3->hdl = L"23";
        c3->tag = L"=A1-K2";
        c3->ownTag = true;
        m.addRecord(std::move(c3));
        // Handle 20 is in the handle table and handle 23 is not, so each list has one record that
        // takes the component's tag and one whose own tag goes through the parser.
        for (const wchar_t* hdl : {L"20", L"23"}) {
            auto pin = std::make_unique<QorEcCompPin>();
            pin->hdl = hdl;
            pin->tag = L"=A3+L1-KX";
            pin->wireno = L"1";
            m.addRecord(std::move(pin));
            auto list = std::make_unique<QorEcPin>();
            list->hdl = hdl;
            list->tag = L"-KY";
            m.addRecord(std::move(list));
        }
        auto conduit = std::make_unique<QorEcConduit>();
        conduit->hdl = L"20";
        conduit->tag = L"=A1-KZ";
        m.addRecord(std::move(conduit));
        auto t = std::make_unique<QorEcTerminal>();  // its own installation differs
        // The terminal is measured against its own installation A2 and not the drawing's A1, so
        // =A1 stays in the tag while the location L1 is dropped: =A1-X1.
        t->hdl = L"30";
        t->tag = L"=A1+L1-X1";
        t->inst = L"A2";
        m.addRecord(std::move(t));
        // The handle table is used only for a model that has inserts, so this one record decides
        // between the first two blocks.
        if (withInsert) {
            auto in = std::make_unique<QorEcInsert>();
            in->hdl = L"20";
            m.addRecord(std::move(in));
        }
    };
    auto tags = [&](const char* table, const char* column) {
        std::vector<std::string> out;
        for (const auto& row : db_.Rows(table, 1)) out.push_back(valueOf(row, column));
        return out;
    };
    using V = std::vector<std::string>;
    {
        SCOPED_TRACE("with inserts: a handle table");
        QorEcDatabase model;
        fill(model, true);
        ASSERT_TRUE(Write(model, 1, true)) << win::ToUtf8(error_);
        EXPECT_EQ(tags("COMP", "TAGNAME"), (V{"K1", "=A2-K9", "=A1-K2"}));
        // The pin at handle 20 says =A3+L1-KX but gets K1, the tag of the first component with
        // that handle. The second component's =A2-K9 does not replace it in the table, though its
        // own row in [COMP] keeps it.
        EXPECT_EQ(tags("COMPPINS", "TAGNAME"), (V{"K1", "=A3-KX"}));
        EXPECT_EQ(tags("PINLIST", "TAGNAME"), (V{"K1", "KY"}));
        EXPECT_EQ(tags("CONDUIT", "TAGNAME"), (V{"K1"}));
        EXPECT_EQ(tags("TERMS", "TAGSTRIP"), (V{"=A1-X1"}));
    }
    {
        SCOPED_TRACE("without inserts: the parser alone");
        QorEcDatabase model;
        fill(model, false);
        ASSERT_TRUE(Write(model, 1, true)) << win::ToUtf8(error_);
        EXPECT_EQ(tags("COMP", "TAGNAME"), (V{"K1", "=A2-K9", "=A1-K2"}));
        EXPECT_EQ(tags("COMPPINS", "TAGNAME"), (V{"=A3-KX", "=A3-KX"}));
        EXPECT_EQ(tags("PINLIST", "TAGNAME"), (V{"KY", "KY"}));
        EXPECT_EQ(tags("CONDUIT", "TAGNAME"), (V{"KZ"}));
    }
    {
        SCOPED_TRACE("combined tags off: tags as they stand");
        QorEcDatabase model;
        fill(model, true);
        ASSERT_TRUE(Write(model, 1, false)) << win::ToUtf8(error_);
        EXPECT_EQ(tags("COMP", "TAGNAME"), (V{"=A1+L1-K1", "=A2-K9", "=A1-K2"}));
        EXPECT_EQ(tags("COMPPINS", "TAGNAME"), (V{"=A3+L1-KX", "=A3+L1-KX"}));
    }
}

// A model whose iterator for one list kind is missing, or whose insert count is absurd.
class OddModel : public QorEcDatabase {
public:
    int missingKind = 0;
    // A negative value leaves the count to the base class; 0 or more is given out in its place.
    long inserts = -1;
    QorEcTypeIterator* newTypeIterator(int kind) override {
        return kind == missingKind ? nullptr : QorEcDatabase::newTypeIterator(kind);
    }
    long getInsertCount() const override {
        return inserts >= 0 ? inserts : QorEcDatabase::getInsertCount();
    }
};

// Goes through failures in which no SQL statement was refused, so Write() gives false and the
// error text stays empty. The first three end before anything is changed, which the comparison
// with `before` shows.
TEST_P(WriterTest, FailuresWithoutARow) {
    QorEcDatabase mini;
    Mini(mini);
    ASSERT_TRUE(Write(mini)) << win::ToUtf8(error_);
    const Tables before = db_.AllRows(1);
    {
        QorPrDbWriter writer(false, nullptr, &mini, path_, 1);
        EXPECT_FALSE(writer.Write());
        EXPECT_EQ(writer.GetErrorText(), L"");
    }
    {
        QorPrDbWriter writer(false, db_.connection(), nullptr, path_, 1);
        EXPECT_FALSE(writer.Write());
        EXPECT_EQ(writer.GetErrorText(), L"");
    }
    {
        SCOPED_TRACE("no memory for the handle table");
        OddModel odd;
        // The insert count sets the size of the handle table, so this asks for more memory than
        // can be had. Combined tags must be on in the next line, or no table would be asked for.
        odd.inserts = LONG_MAX;
        QorPrDbWriter writer(true, db_.connection(), &odd, path_, 1);
        EXPECT_FALSE(writer.Write());
        EXPECT_EQ(writer.GetErrorText(), L"");
    }
    EXPECT_EQ(db_.AllRows(1), before);

    {
        SCOPED_TRACE("a record the iterator refuses");
        QorEcDatabase model;
        Mini(model);
        // A null record in the middle of the list: the signals before it are written, and the one
        // with handle 99 added after it must not show up in the table.
        model.records(kEcSignals).push_back(nullptr);
        auto sig = std::make_unique<QorEcSig>();
        sig->hdl = L"99";
        model.addRecord(std::move(sig));
        EXPECT_FALSE(Write(model));
        EXPECT_EQ(error_, L"");
        EXPECT_EQ(db_.Rows("SIG", 1), MiniDrawingRows().at("SIG"));  // rows before the refusal
        EXPECT_EQ(db_.Rows("COMP", 1), before.at("COMP"));           // later tables untouched
    }
    {
        SCOPED_TRACE("a missing iterator: no rows, and the write goes on");
        OddModel odd;
        Mini(odd);
        odd.missingKind = kEcLadders;
        EXPECT_TRUE(Write(odd)) << win::ToUtf8(error_);
        Tables expected = MiniDrawingRows();
        // The ladders of the earlier write are gone too: the old rows are deleted although there
        // is no iterator to give new ones.
        expected.erase("LADDERS");
        EXPECT_EQ(comparable(db_.AllRows(1)), expected);
    }
    {
        // Has to be the last block, since it closes the fixture's own connection and nothing opens
        // it again.
        SCOPED_TRACE("the connection is closed");
        QorOleDbConnection* connection = db_.connection();
        connection->Close();
        QorPrDbWriter writer(false, connection, &mini, path_, 1);
        EXPECT_FALSE(writer.Write());
        EXPECT_EQ(writer.GetErrorText(), L"");
    }
}

// The groups of tables in the order of writing (a table and the rows it writes with it).
struct Part {
    // A table may stand in two groups; `where` then tells which of its rows belong to this one.
    // The rows of [ZRLCOMP] are split this way by [ISCMP], 0 for those written with the wire
    // numbers and 1 for those written with the components.
    const char* table;
    const char* where;
};
// The position in this list matters: tests use it as an index, with [FILETIME] at 0 and [COMP] at
// 5, and take groups with a higher index as written later. A change in the writer's order has to
// be made here as well.
const std::vector<std::vector<Part>>& Groups() {
    static const std::vector<std::vector<Part>> kGroups = {
        {{"FILETIME", ""}},
        {{"LADDERS", ""}},
        {{"WNUM", ""}, {"ZRLCOMP", "[ISCMP] = 0"}},
        {{"TERMS", ""}},
        {{"SIG", ""}},
        {{"COMP", ""}, {"ZRLCOMP", "[ISCMP] = 1"}},
        {{"PNLCOMP", ""}},
        {{"PNLTERM", ""}},
        {{"COMPPINS", ""}},
        {{"PINLIST", ""}},
        {{"POSLIST", ""}},
        {{"CONDUIT", ""}},
        {{"USER", ""}},
        {{"PNLXQLEV", ""}},
        {{"TABREPORT", ""}},
        {{"PLCIO", ""}},
        {{"CIRCBLDR", ""}},
        {{"COMPLINK", ""}},
        {{"WDATA", ""}},
        {{"WIREFRM2", ""}},
        {{"BLOCK_NAME", ""}, {"BLOCK_ATTR", ""}},
        {{"XQ_M", ""}},
        {{"WIRE_ERR", ""}},
        {{"WIRETYPE", ""}, {"WIRETYPE_USR", ""}},
        {{"ZRLDEF", ""}, {"ZRLDEFPROP", ""}},
        {{"WIRESEG", ""}, {"WIRENET", ""}},
    };
    return kGroups;
}

// Gives one entry for each group, an empty one if it has no rows, so that the indexes stay those
// of Groups(). The table name before each row keeps the rows of two tables in one group apart.
std::vector<std::vector<std::string>> groupRows(const ProjectDb& db, int dwgIx) {
    std::vector<std::vector<std::string>> out;
    for (const auto& group : Groups()) {
        std::vector<std::string> rows;
        for (const Part& part : group) {
            for (auto& row : db.Rows(part.table, dwgIx, part.where))
                rows.push_back(std::string(part.table) + ":" + row);
        }
        out.push_back(rows);
    }
    return out;
}

// The first refused row of [COMP]: the tables before it hold the new rows, [COMP] the rows
// inserted before the refusal, the later tables their old rows.
TEST_F(FileWriterTest, ARefusedRowLeavesTheTablesBeforeItWritten) {
    QorEcDatabase old;
    Sample(old, 1);
    ASSERT_TRUE(Write(old)) << win::ToUtf8(error_);
    const auto oldRows = groupRows(db_, 1);
    // Made after the old rows were written, so it meets only the next write. RAISE(ABORT) undoes
    // the refused insert alone and leaves the transaction open, so the rows inserted before it can
    // still be committed.
    ASSERT_EQ(db_.Exec("CREATE TRIGGER [refuse] BEFORE INSERT ON [COMP] WHEN NEW.[TAGNAME] = "
                       "'-K2' BEGIN SELECT RAISE(ABORT, 'component refused'); END"),
              "");
    QorEcDatabase model;
    Mini(model);
    EXPECT_FALSE(Write(model));
    EXPECT_NE(error_.find(L"component refused"), std::wstring::npos) << win::ToUtf8(error_);

    const auto rows = groupRows(db_, 1);
    const Tables& mini = MiniDrawingRows();
    auto newRows = [&](std::vector<Part> parts) {
        std::vector<std::string> out;
        for (const Part& p : parts) {
            for (const auto& row : mini.at(p.table)) {
                // Picks the rows of the group's half of [ZRLCOMP]: the last character of `where`
                // is the wanted digit, so "[ISCMP] = 1" keeps the rows that begin with "ISCMP=1",
                // which is 7 characters long.
                if (std::string(p.table) == "ZRLCOMP" &&
                    row.compare(0, 7, "ISCMP=" + std::string(1, std::string(p.where).back())) != 0) {
                    continue;
                }
                out.push_back(std::string(p.table) + ":" + row);
            }
        }
        return out;
    };
    // Starts at 1 because the [FILETIME] row holds the drawing's path, which the fixed expected
    // rows cannot match without comparable(). Groups 1 to 4 come before [COMP].
    for (size_t g = 1; g < 5; ++g) EXPECT_EQ(rows[g], newRows(Groups()[g])) << g;
    // [COMP]: the first component and its 3D rows, then the refused one.
    EXPECT_EQ(rows[5], (std::vector<std::string>{"COMP:" + mini.at("COMP")[0],
                                                 "ZRLCOMP:" + mini.at("ZRLCOMP")[1],
                                                 "ZRLCOMP:" + mini.at("ZRLCOMP")[2],
                                                 "ZRLCOMP:" + mini.at("ZRLCOMP")[3]}));
    for (size_t g = 6; g < Groups().size(); ++g) EXPECT_EQ(rows[g], oldRows[g]) << g;
    EXPECT_EQ(db_.Integrity(), "ok");
}

// The caller's last statement of a drawing runs inside the write's transaction and is
// committed with the rows; after a refused row it does not run.
TEST_F(FileWriterTest, TheStatementBeforeTheCommitSharesTheWrite) {
    ASSERT_EQ(db_.Exec("CREATE TABLE [MARKS] ([N] INTEGER)"), "");
    QorOleDbConnection* connection = db_.connection();
    int calls = 0;
    bool inTransaction = false;
    // Runs on the writer's own connection, so its insert falls into whatever transaction is open
    // there. It stores the number of the call, which lets the table show which calls were
    // committed.
    auto mark = [&] {
        ++calls;
        connection->WithEngine([&](sql::Connection& e) {
            inTransaction = e.InTransaction();
            return true;
        });
        QorOleDbCommand insert;
        insert.SetConnection(connection);
        insert.SetCommandText(L"INSERT INTO [MARKS] ([N]) VALUES (" + std::to_wstring(calls) + L")");
        EXPECT_EQ(insert.Execute(), kStatusOk) << win::ToUtf8(insert.GetErrorInfo(true));
    };
    QorEcDatabase mini;
    Mini(mini);
    {
        QorPrDbWriter writer(false, connection, &mini, path_, 1);
        ASSERT_TRUE(writer.Write(mark)) << win::ToUtf8(writer.GetErrorText());
    }
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(inTransaction);
    EXPECT_EQ(db_.Query("SELECT group_concat([N]) FROM [MARKS]"), "1");
    EXPECT_EQ(comparable(db_.AllRows(1)), MiniDrawingRows());
    connection->WithEngine([](sql::Connection& e) {
        EXPECT_FALSE(e.InTransaction());  // committed
        return true;
    });

    // Refuses every component, so the second write fails before it reaches its end. The callback
    // must then not run: `calls` stays 1 and [MARKS] keeps its single row.
    ASSERT_EQ(db_.Exec("CREATE TRIGGER [refuse] BEFORE INSERT ON [COMP] BEGIN "
                       "SELECT RAISE(ABORT, 'component refused'); END"),
              "");
    {
        QorPrDbWriter writer(false, connection, &mini, path_, 1);
        EXPECT_FALSE(writer.Write(mark));
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(db_.Query("SELECT group_concat([N]) FROM [MARKS]"), "1");
}

// Fails the Nth statement that changes rows (the Nth DELETE or INSERT prepared on the
// connection), or ends the process there.
struct Fault {
    // Statements are counted from 1, so a value of 0 is never reached and the struct merely
    // counts.
    int failAt = 0;  // 0: never
    int count = 0;
    bool die = false;
};

// SQLite calls this while it compiles a statement, before any row is touched. Only the actions for
// INSERT and DELETE are counted, so an UPDATE passes without moving the count.
int authorize(void* data, int action, const char*, const char*, const char*, const char*) {
    auto* fault = static_cast<Fault*>(data);
    if (action != SQLITE_INSERT && action != SQLITE_DELETE) return SQLITE_OK;
    if (++fault->count != fault->failAt) return SQLITE_OK;
    // _exit runs no destructors and no exit handlers, so the connection gets no chance to roll
    // back or close the file in an orderly way. The code 3 lets the parent tell this end from
    // others.
    if (fault->die) _exit(3);
    // Makes the compilation of the statement fail with an authorization error, which the writer
    // sees as a failed statement.
    return SQLITE_DENY;
}

// SQLite keeps the bare pointer to the fault, so the fault must live until this is called again
// with null, which removes the callback.
void setFault(QorOleDbConnection* connection, Fault* fault) {
    connection->WithEngine([&](sql::Connection& e) {
        sqlite3_set_authorizer(e.handle(), fault ? &authorize : nullptr, fault);
        return true;
    });
}

// For N = 1, 2, ...: the write of a drawing over its old rows fails at statement N. The file
// stays sound, the other drawing keeps its rows, the tables before the failure hold the new
// rows and those after it the old ones; the next write repairs the drawing.
TEST_F(FileWriterTest, FaultLoopLeavesTheDatabaseConsistent) {
    QorEcDatabase old, other, model;
    Sample(old, 1);
    Sample(other, 2);
    Mini(model);
    ASSERT_TRUE(Write(old, 1)) << win::ToUtf8(error_);
    ASSERT_TRUE(Write(other, 2)) << win::ToUtf8(error_);
    const auto oldRows = groupRows(db_, 1);
    const Tables otherRows = db_.AllRows(2);
    ASSERT_TRUE(Write(model, 1)) << win::ToUtf8(error_);
    const auto newRows = groupRows(db_, 1);

    int statements = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("statement " + std::to_string(n));
        // Puts the old rows back before each round, so that every failure starts from the same
        // state.
        ASSERT_TRUE(Write(old, 1)) << win::ToUtf8(error_);
        Fault fault{n};
        setFault(db_.connection(), &fault);
        const bool ok = Write(model, 1);
        // Taken off before anything is checked, so that the repairing write below is not counted
        // or refused, and before `fault` goes out of scope.
        setFault(db_.connection(), nullptr);
        // The loop has no upper limit of its own: it ends with the first N beyond the last
        // statement, when the write goes through and the count has stayed below N.
        if (ok) {
            statements = fault.count;
            EXPECT_LT(fault.count, n);
            break;
        }
        EXPECT_NE(error_, L"");
        ASSERT_EQ(db_.Integrity(), "ok");
        EXPECT_EQ(db_.AllRows(2), otherRows);
        const auto rows = groupRows(db_, 1);
        // Finds the first group that does not hold its new rows in full. That group may be in any
        // state between old and new and is not compared; the groups after it must be untouched.
        size_t g = 0;
        while (g < rows.size() && rows[g] == newRows[g]) ++g;
        ASSERT_LT(g, rows.size()) << "a failed write changed nothing but the new rows";
        for (size_t later = g + 1; later < rows.size(); ++later)
            EXPECT_EQ(rows[later], oldRows[later]) << "group " << later;
        // The next write mends the drawing.
        ASSERT_TRUE(Write(model, 1)) << win::ToUtf8(error_);
        EXPECT_EQ(groupRows(db_, 1), newRows);
    }
    // Guards the loop itself: if the callback stopped being called, the first round would succeed
    // and the test would otherwise pass without having tried a single failure.
    EXPECT_GT(statements, 60);
}

// A process that ends in the middle of a write (the server killed) leaves the database as it
// was before the write: the next connection rolls the unfinished write back.
TEST_F(FileWriterTest, AProcessDyingDuringTheWriteLeavesTheOldRows) {
    // In this style the child is forked and goes on from this very point, with the database and
    // models as they are, while the "threadsafe" style would start the test program anew.
    testing::FLAGS_gtest_death_test_style = "fast";
    QorEcDatabase old, model;
    Sample(old, 1);
    Mini(model);
    ASSERT_TRUE(Write(old, 1)) << win::ToUtf8(error_);
    const Tables oldRows = db_.AllRows(1);
    // With failAt left at 0 this write only counts its statements, to give the loop below its
    // middle and last positions. The old rows are then written back.
    Fault count;
    setFault(db_.connection(), &count);
    ASSERT_TRUE(Write(model, 1));
    setFault(db_.connection(), nullptr);
    ASSERT_TRUE(Write(old, 1));

    for (int n : {1, count.count / 2, count.count}) {
        SCOPED_TRACE("dies at statement " + std::to_string(n));
        auto dieDuringWrite = [&] {
            Fault fault{n, 0, true};
            setFault(db_.connection(), &fault);
            Write(model, 1);
            // Reached only if the write ended without dying; its code differs from the expected 3,
            // so the test fails in that case.
            _exit(0);
        };
        EXPECT_EXIT(dieDuringWrite(), testing::ExitedWithCode(3), "");
        EXPECT_EQ(db_.Integrity(), "ok");
        // Holds even for the last statement, since the commit comes after it. This is unlike a
        // refused statement, after which the writer commits the rows it already has.
        EXPECT_EQ(db_.AllRows(1), oldRows);
        ASSERT_TRUE(Write(model, 1)) << win::ToUtf8(error_);
        EXPECT_EQ(comparable(db_.AllRows(1)), MiniDrawingRows());
        ASSERT_TRUE(Write(old, 1)) << win::ToUtf8(error_);
    }
}

// On a server a statement that fails takes the drawing's whole write with it: every table
// keeps the drawing's old rows, and the next write gives the new ones.
TEST_F(ServerWriterTest, ARefusedRowLeavesEveryTableAsItWas) {
    struct Case {
        const char* name;
        const char* action;  // what the trigger does at the refused component
        bool sessionLost;
    };
    const Case cases[] = {
        {"refused", "RAISE EXCEPTION 'component refused'", false},
        {"session ended", "PERFORM pg_terminate_backend(pg_backend_pid())", true},
    };
    qortest::PgCluster* cluster = qortest::SharedCluster();
    ASSERT_NE(cluster, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QorEcDatabase old, model;
        Sample(old, 1);
        Mini(model);
        ASSERT_TRUE(Write(old)) << win::ToUtf8(error_);
        const Tables oldRows = db_.AllRows(1);
        std::string error;
        ASSERT_TRUE(cluster->Exec(db_.ServerDatabase(),
                                  std::string("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ "
                                              "BEGIN IF NEW.tagname = '-K2' THEN ") +
                                      c.action +
                                      "; END IF; RETURN NEW; END $$; "
                                      "CREATE TRIGGER refuse BEFORE INSERT ON comp FOR EACH ROW "
                                      "EXECUTE FUNCTION refuse();",
                                  &error))
            << error;
        EXPECT_FALSE(Write(model));
        EXPECT_NE(error_, L"");
        // A session that is cut off brings no message of the trigger, so for that case only the
        // presence of an error text is checked.
        if (!c.sessionLost) {
            EXPECT_NE(error_.find(L"component refused"), std::wstring::npos) << win::ToUtf8(error_);
        }
        EXPECT_EQ(db_.AllRows(1), oldRows);
        EXPECT_EQ(db_.Integrity(), "ok");
        // CASCADE drops the trigger along with the function it depends on. Without this the write
        // below would be refused again, and the next case could not create a function of the same
        // name.
        ASSERT_TRUE(cluster->Exec(db_.ServerDatabase(), "DROP FUNCTION refuse() CASCADE", &error))
            << error;
        // The same connection (after a lost session, connected again by itself) writes the drawing.
        ASSERT_TRUE(Write(model)) << win::ToUtf8(error_);
        EXPECT_EQ(comparable(db_.AllRows(1)), MiniDrawingRows());
    }
}

// On a server the rows are sent in batches without waiting for each one's answer. A drawing of
// many batches holds the rows a SQLite file gets; a row refused in the middle of a later batch
// leaves the drawing's earlier rows in every table, and the error names the refusal.
TEST_F(ServerWriterTest, ALargeDrawingGoesThroughBatchesWholeOrNotAtAll) {
    qortest::PgCluster* cluster = qortest::SharedCluster();
    ASSERT_NE(cluster, nullptr);
    QorEcDatabase large, other;
    Sample(large, 300);
    Sample(other, 301);
    // A second database, a file, gets the same drawing and serves as the reference for the rows
    // that went through the batches.
    ProjectDb file(Backend::kSqlite);
    ASSERT_TRUE(file.ok()) << win::ToUtf8(file.error());
    {
        QorPrDbWriter writer(false, file.connection(), &large, path_, 1);
        ASSERT_TRUE(writer.Write()) << win::ToUtf8(writer.GetErrorText());
    }
    ASSERT_TRUE(Write(large)) << win::ToUtf8(error_);
    const Tables rows = db_.AllRows(1);
    const size_t batch = sql::PgConnection::kQueueBatch;
    std::string largest;  // the table of the most rows
    for (const auto& [table, tableRows] : rows) {
        if (largest.empty() || tableRows.size() > rows.at(largest).size()) largest = table;
    }
    // Makes sure that the refused insert, number 2 * batch + 10, really occurs and has both full
    // batches before it and further rows after it. With a batch of 100 it would be insert 210 of a
    // table with more than 300 rows.
    ASSERT_GT(rows.at(largest).size(), 3 * batch) << largest;
    EXPECT_EQ(comparable(rows), comparable(file.AllRows(1)));

    std::string error;
    // The sequence counts the inserts into the largest table, as the trigger has no other memory
    // from row to row. The grant is needed because the trigger's function runs with the rights of
    // the role that inserts, which need not be the role that made the sequence.
    ASSERT_TRUE(cluster->Exec(db_.ServerDatabase(),
                              "CREATE SEQUENCE attrs; GRANT USAGE ON SEQUENCE attrs TO PUBLIC; "
                              "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ "
                              "BEGIN IF nextval('attrs') = " +
                                  std::to_string(2 * batch + 10) +
                                  " THEN RAISE EXCEPTION 'attribute refused'; END IF; "
                                  "RETURN NEW; END $$; "
                                  "CREATE TRIGGER refuse BEFORE INSERT ON " +
                                  largest + " FOR EACH ROW EXECUTE FUNCTION refuse();",
                              &error))
        << error;
    EXPECT_FALSE(Write(other));
    EXPECT_NE(error_.find(L"attribute refused"), std::wstring::npos) << win::ToUtf8(error_);
    // The same rows; their order is not compared, as a rolled-back delete marks the rows it
    // touched with its own command number, which the read-back orders by.
    auto sorted = [](Tables t) {
        for (auto& [table, tableRows] : t) std::sort(tableRows.begin(), tableRows.end());
        return t;
    };
    EXPECT_EQ(sorted(db_.AllRows(1)), sorted(rows));
    EXPECT_EQ(db_.Integrity(), "ok");
    ASSERT_TRUE(cluster->Exec(db_.ServerDatabase(), "DROP FUNCTION refuse() CASCADE", &error)) << error;
    ASSERT_TRUE(Write(other)) << win::ToUtf8(error_);
    // The other model has one copy more, so its rows must differ from the old ones; equal rows
    // would mean that the last write had not taken effect.
    EXPECT_NE(db_.AllRows(1), rows);
}

// The database server restarted between two writes (killed, recovering from its log): what
// was committed is there, the next write fails on the lost session, and the one after it
// connects again and writes.
TEST_F(ServerWriterTest, AServerRestartLosesNothingCommitted) {
    qortest::PgCluster* cluster = qortest::SharedCluster();
    ASSERT_NE(cluster, nullptr);
    QorEcDatabase old, model;
    Sample(old, 1);
    Mini(model);
    ASSERT_TRUE(Write(old, 1)) << win::ToUtf8(error_);
    ASSERT_TRUE(Write(model, 2)) << win::ToUtf8(error_);
    const Tables oldRows = db_.AllRows(1);
    std::string error;
    ASSERT_TRUE(cluster->Stop(true, &error)) << error;
    // These two checks are not fatal, so that a failure here still goes on to the restart: the
    // cluster is shared, and leaving the test now would leave it stopped for others.
    EXPECT_FALSE(Write(model, 1));
    EXPECT_NE(error_, L"");
    ASSERT_TRUE(cluster->Restart(&error)) << error;
    EXPECT_EQ(db_.AllRows(1), oldRows);
    EXPECT_EQ(comparable(db_.AllRows(2)), MiniDrawingRows());
    ASSERT_TRUE(Write(model, 1)) << win::ToUtf8(error_);
    EXPECT_EQ(comparable(db_.AllRows(1)), MiniDrawingRows());
    EXPECT_EQ(db_.Integrity(), "ok");
}

// Two writers (two workstations' servers) write one drawing at the same moment, for drawings
// that have no rows yet (nothing for the second writer's deletes to wait on): the rows are
// always those of one whole write, never a mix of both.
TEST_F(ServerWriterTest, TwoWritersOfOneDrawingNeverInterleave) {
    QorEcDatabase a, b;
    Sample(a, 2);
    Mini(b);
    ASSERT_TRUE(Write(a)) << win::ToUtf8(error_);
    // The rows of one whole write of each model, made one after the other as references. Rows()
    // leaves out [DWGIX], so they can be compared with those of drawings under other numbers.
    const Tables rowsA = comparable(db_.AllRows(1));
    ASSERT_TRUE(Write(b)) << win::ToUtf8(error_);
    const Tables rowsB = comparable(db_.AllRows(1));
    // If the two were equal, a mix of both writes could not be told from a whole one.
    ASSERT_NE(rowsA, rowsB);
    // Each thread gets a connection of its own, so the two writes are separate sessions to the
    // server. Both are given back at the end, after the threads have been joined.
    QorOleDbConnection* first = db_.datastore().CloneConnection();
    QorOleDbConnection* second = db_.datastore().CloneConnection();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    constexpr int kRounds = 8;
    std::atomic<int> failures{0};
    std::barrier start(2);
    auto writeMany = [&](QorOleDbConnection* connection, bool sample) {
        for (int round = 0; round < kRounds; ++round) {
            QorEcDatabase model;
            if (sample) {
                Sample(model, 2);
            } else {
                Mini(model);
            }
            // Drawings 100 to 107, a new one in each round, so that neither writer finds rows
            // there. Model and writer are ready before the barrier, which leaves only the writes
            // themselves to run side by side.
            QorPrDbWriter writer(false, connection, &model, path_, 100 + round);
            start.arrive_and_wait();
            // A failure is counted and the loop goes on: a thread that left early would keep the
            // other waiting at the barrier for good.
            if (!writer.Write()) ++failures;
        }
    };
    std::thread one(writeMany, first, true), two(writeMany, second, false);
    one.join();
    two.join();
    EXPECT_EQ(failures.load(), 0);
    for (int round = 0; round < kRounds; ++round) {
        const Tables rows = comparable(db_.AllRows(100 + round));
        EXPECT_TRUE(rows == rowsA || rows == rowsB)
            << "round " << round << ": the rows of two writes were mixed";
    }
    db_.datastore().ReleaseConnection(first);
    db_.datastore().ReleaseConnection(second);
    EXPECT_EQ(db_.Integrity(), "ok");
}

}  // namespace
