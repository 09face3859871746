/*
 * Runs the numbered SQL templates of a project datastore on a SQLite file and on a PostgreSQL
 * database, and checks the rows that come back. A test starts from a newly attached datastore; run
 * fetches a template by number, fills its tokens through the parser and executes the text on the
 * datastore's connection, while scalar and count query the tables directly. Tokens keep one
 * meaning throughout: 0 path, 1 the path with forward slashes, 2 checksum, 3 DWGIX, 4 table name,
 * 5 quoted id list, 6 plain id list. TEST_P cases run once per backend; TEST_F cases cover
 * attaching, error texts and the file's schema, which differ between the two.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "libs/fenwold/db_datastore.h"
#include "libs/fenwold/db_parser.h"
#include "libs/fenwold/project_schema.h"
#include "libs/gravmere/command.h"
#include "platform/win/file.h"
#include "platform/win/strings.h"
#include "tests/platform/sql/support/pg_cluster.h"

namespace {

// The apostrophe would end a SQL string literal early, so a lookup by this path works only if the
// value is escaped on its way into the statement.
const std::wstring kPath = L"C:\\PLANT\\O'NEIL.DWG";
// The same drawing with forward slashes, the form that [FILETIME].[DWGNAME] holds and token 1
// carries.
const std::wstring kLisp = L"C:/PLANT/O'NEIL.DWG";
// The rename target adds brackets, which delimit identifiers in these statements and must stay
// plain text inside a literal.
const std::wstring kNewPath = L"C:\\PLANT\\D'ARCY [2].DWG";
const std::wstring kNewLisp = L"C:/PLANT/D'ARCY [2].DWG";

// The tables the project-database writer fills, by its own account.
const char* const kWriterTables[] = {"FILETIME",   "LADDERS",    "WNUM",         "ZRLCOMP",
                                     "TERMS",      "SIG",        "COMP",         "PNLCOMP",
                                     "PNLTERM",    "COMPPINS",   "PINLIST",      "POSLIST",
                                     "CONDUIT",    "USER",       "PNLXQLEV",     "TABREPORT",
                                     "PLCIO",      "CIRCBLDR",   "COMPLINK",     "WDATA",
                                     "WIREFRM2",   "BLOCK_NAME", "BLOCK_ATTR",   "XQ_M",
                                     "WIRE_ERR",   "WIRETYPE",   "WIRETYPE_USR", "ZRLDEF",
                                     "ZRLDEFPROP", "WIRESEG",    "WIRENET"};

using Cell = std::optional<std::wstring>;
// Outcome of one executed template. An empty Cell is a SQL NULL, which keeps it apart from an
// empty string.
struct Result {
    int status = 0;
    std::vector<std::vector<Cell>> rows;
};

enum class Backend { kSqlite, kPostgres };

// A datastore attached to a new project database: a SQLite file made by the attach, or a new
// database of the test cluster, attached by its connection string.
class DatastoreBase : public ::testing::Test {
protected:
    // Stores the choice only; the attach waits for SetUp, where a failed ASSERT can stop the test
    // before its body runs.
    explicit DatastoreBase(Backend backend) : backend_(backend) {}
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qor_ds_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        if (backend_ == Backend::kPostgres) {
            // The cluster is shared between tests, so each test gets its own database in it and
            // rows of one test cannot show up in another.
            cluster_ = qortest::SharedCluster();
            ASSERT_NE(cluster_, nullptr);
            std::string error;
            serverDb_ = cluster_->CreateDatabase("engineer", &error);
            ASSERT_FALSE(serverDb_.empty()) << error;
            provider_ = cluster_->ConnectString(serverDb_);
            // The database already exists here, so the attach gets an empty file name and create
            // off.
            ASSERT_TRUE(ds_.Attach(provider_, L"C:\\proj\\wd.ini", L"", false))
                << win::ToUtf8(ds_.GetLastErrorText());
            return;
        }
        // The blank and the apostrophe are deliberate: the file's name has to survive the
        // connection string as well as the file system.
        db_ = win::FromUtf8(dir_ + "/it's project.mdb");
        provider_ = L"Microsoft.Jet.OLEDB.4.0";
        // Create is on because the new directory holds no file yet; with create off a missing file
        // is an error.
        ASSERT_TRUE(ds_.Attach(provider_, L"C:\\proj\\wd.ini", db_, true))
            << win::ToUtf8(ds_.GetLastErrorText());
    }
    void TearDown() override {
        // The datastore is closed and the cache cleared before the directory goes, so the file is
        // not deleted under a connection in use. GoogleTest calls TearDown even after an ASSERT
        // failed in SetUp, so these calls must also cope with a datastore that was not attached.
        ds_.Close(true);
        QorOleDbConnectionCache::GetCacheManager()->ClearCache();
        std::filesystem::remove_all(dir_);
    }

    // Fills template `id` and runs it on the datastore's connection, as the drawing work does.
    Result run(int id, const std::function<void(QorPrDbParser&)>& tokens = nullptr) {
        std::wstring text;
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function that
        // returns void. A failure is recorded and the function goes on.
        EXPECT_TRUE(ds_.GetSQL(id, text)) << id;
        QorPrDbParser parser;
        parser.SetBuffer(text);
        // Templates 13 and 14 are run without a callback; their text is parsed with no tokens
        // added.
        if (tokens) tokens(parser);
        QorOleDbCommand cmd;
        cmd.SetConnection(ds_.GetConnection());
        cmd.SetCommandText(parser.Parse());
        Result r;
        r.status = cmd.Execute();
        EXPECT_EQ(r.status, kStatusOk)
            << "template " << id << ": " << win::ToUtf8(cmd.GetErrorInfo(true));
        while (cmd.FetchNext() == kStatusOk) {
            std::vector<Cell> row;
            // Columns count from 1. The null test comes before the read, so that a NULL becomes an
            // empty Cell and not some text.
            for (int c = 1; c <= cmd.GetColumnCount(); ++c) {
                row.push_back(cmd.IsNull(c) == 1 ? Cell() : Cell(cmd.FieldAsString(c)));
            }
            r.rows.push_back(row);
        }
        cmd.Close();
        return r;
    }
    std::wstring scalar(const std::wstring& query) {
        QorOleDbCommand cmd;
        cmd.SetConnection(ds_.GetConnection());
        cmd.SetCommandText(query);
        if (cmd.Execute() != kStatusOk || cmd.FetchNext() != kStatusOk) return L"<none>";
        return cmd.IsNull(1) == 1 ? L"<null>" : cmd.FieldAsString(1);
    }
    long count(const std::string& table, int dwgIx) {
        return std::stol(win::ToUtf8(scalar(L"SELECT COUNT(*) FROM [" + win::FromUtf8(table) +
                                            L"] WHERE [DWGIX] = " + std::to_wstring(dwgIx))));
    }
    // The datastore answers the names as one string separated by white space. Their order is kept,
    // and the comparison with the writer's list depends on it.
    std::vector<std::string> indexTables() {
        std::wstring list;
        EXPECT_TRUE(ds_.GetDwgIdxTables(list));
        std::vector<std::string> names;
        std::wistringstream in(list);
        std::wstring name;
        while (in >> name) names.push_back(win::ToUtf8(name));
        return names;
    }
    // One row of each drawing table for each DWGIX, written with the DDL command.
    void fillDrawings(std::initializer_list<int> ids) {
        for (const auto& table : indexTables()) {
            QorOleDbDDLCommand ddl;
            ddl.SetConnection(ds_.GetConnection());
            // The brackets are needed because the list holds names such as USER, which is a
            // reserved word in SQL.
            ddl.SetTable(L"[" + win::FromUtf8(table) + L"]");
            for (int id : ids) {
                // One command object serves all ids of a table. This relies on a finished write
                // leaving no columns behind: otherwise the second id would be added to the first.
                ddl.AddSearchCol(L"[DWGIX]", L"'%ld'", long(id));
                ASSERT_TRUE(table == "FILETIME" ? ddl.UpdateInsert() : ddl.Insert())
                    << table << ": " << win::ToUtf8(ddl.GetErrorInfo(true));
            }
        }
    }
    // Template 3 adds the drawing's row to [PDS_DRAWINGS]. A DWGIX that is already there is
    // refused, and run would report that as a failure, so an id is registered once per test.
    void registerDrawing(int id, const std::wstring& path, uint32_t crc) {
        run(3, [&](QorPrDbParser& p) {
            // The cast selects the signed number form of AddToken; the checksum stays uint32_t so
            // that values above 2147483647 are not written as negative numbers.
            p.AddToken(3, int32_t(id));
            p.AddToken(0, path);
            p.AddToken(2, crc);
        });
    }

    Backend backend_;
    // Stays null in SQLite runs, as serverDb_ stays empty; the fixture borrows the cluster and
    // does not delete it.
    qortest::PgCluster* cluster_ = nullptr;
    std::string serverDb_;
    // The provider argument of Attach: a bare provider name for a file, a whole connection string
    // for a server.
    std::wstring provider_;
    std::string dir_;
    // The file's Linux path as wide text; empty in PostgreSQL runs.
    std::wstring db_;
    QorPrDbDatastore ds_;
};

// The cases that hold on a file and on a server alike.
class DatastoreTest : public DatastoreBase, public ::testing::WithParamInterface<Backend> {
protected:
    // GetParam can be read this early because GoogleTest sets the parameter before it constructs
    // the fixture.
    DatastoreTest() : DatastoreBase(GetParam()) {}
};
// The name function replaces the default suffixes 0 and 1, so a test is called, for example,
// Backends/DatastoreTest.RemoveDrawingRowsTemplates/Postgres and a filter can select one backend.
INSTANTIATE_TEST_SUITE_P(Backends, DatastoreTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), [](const auto& info) {
                             return std::string(info.param == Backend::kPostgres ? "Postgres"
                                                                                 : "Sqlite");
                         });

// Cases that need a database file: its path, the create flag, or a tool that reads it from
// outside.
class FileDatastoreTest : public DatastoreBase {
protected:
    FileDatastoreTest() : DatastoreBase(Backend::kSqlite) {}
};

// Cases that need the cluster: its socket directory, its roles, or SQL sent past the datastore.
class ServerDatastoreTest : public DatastoreBase {
protected:
    ServerDatastoreTest() : DatastoreBase(Backend::kPostgres) {}
};

// The vectors are compared as a whole, so a table added to the datastore's list must also be added
// to kWriterTables, at the same position.
TEST_P(DatastoreTest, DrawingIndexListNamesEveryWriterTable) {
    std::vector<std::string> expected(std::begin(kWriterTables), std::end(kWriterTables));
    EXPECT_EQ(indexTables(), expected);
    for (const auto& t : expected) EXPECT_EQ(count(t, 1), 0) << t;  // exists, keyed by DWGIX
    std::wstring text;
    // Template numbers run from 0 to 16, so 17 and -1 are the nearest ones outside on either side.
    EXPECT_FALSE(ds_.GetSQL(17, text));
    EXPECT_FALSE(ds_.GetSQL(-1, text));
    EXPECT_NE(ds_.GetLastErrorText().find(L"template"), std::wstring::npos);
}

// Takes drawing 7 through its life: unknown, registered, marked as changed, written, renamed. The
// steps build on each other's rows, so their order matters.
TEST_P(DatastoreTest, LookupRegisterCompareAndWriteTemplates) {
    auto byPath = [&](const std::wstring& path) {
        // The path is captured by value because the returned callback outlives the reference
        // parameter of byPath.
        return [path](QorPrDbParser& p) {
            p.AddToken(0, path);
            p.AddToken(1, path == kPath ? kLisp : kNewLisp);
        };
    };
    auto byId = [](int id) { return [id](QorPrDbParser& p) { p.AddToken(3, int32_t(id)); }; };
    // Not registered: 1 and 2 give no row.
    EXPECT_TRUE(run(1, byPath(kPath)).rows.empty());
    EXPECT_TRUE(run(2, byId(7)).rows.empty());
    // This checksum is above the signed 32-bit maximum. Stored or read back as a signed number it
    // would come out as -559038737, and the comparisons below would fail.
    registerDrawing(7, kPath, 3735928559u);
    Result one = run(1, byPath(kPath));
    ASSERT_EQ(one.rows.size(), 1u);
    // Template 1 answers the DWGIX and then the checksum; template 0 answers the checksum alone.
    EXPECT_EQ(one.rows[0], (std::vector<Cell>{L"7", L"3735928559"}));
    EXPECT_EQ(run(0, byPath(kPath)).rows, (std::vector<std::vector<Cell>>{{L"3735928559"}}));
    EXPECT_EQ(run(2, byId(7)).rows.size(), 1u);
    // A second registration of the same DWGIX is refused (the caller then retries).
    std::wstring text;
    // The statement is put together by hand because run expects success, and here the failure is
    // the wanted result.
    ASSERT_TRUE(ds_.GetSQL(3, text));
    QorPrDbParser p;
    p.SetBuffer(text);
    p.AddToken(3, int32_t(7));
    p.AddToken(0, kNewPath);
    p.AddToken(2, uint32_t(1));
    QorOleDbCommand cmd;
    cmd.SetConnection(ds_.GetConnection());
    cmd.SetCommandText(p.Parse());
    EXPECT_NE(cmd.Execute(), kStatusOk);
    // Before the extraction the checksum reads 0 (changed) until the write stores the new one.
    run(15, byId(7));
    EXPECT_EQ(run(0, byPath(kPath)).rows[0][0], Cell(L"0"));
    // Template 4 stores the checksum after the write: template 0 answered 0 just before and must
    // now answer 12345.
    run(4, [&](QorPrDbParser& q) {
        q.AddToken(0, kPath);
        q.AddToken(3, int32_t(7));
        q.AddToken(2, uint32_t(12345));
    });
    EXPECT_EQ(run(0, byPath(kPath)).rows[0][0], Cell(L"12345"));
    // 16 answers the LISP name the writer stored in [FILETIME].
    EXPECT_TRUE(run(16, byId(7)).rows.empty());
    // Takes the writer's part. Until [FILETIME] has a row for drawing 7, template 16 has no name
    // to answer.
    QorOleDbDDLCommand ft;
    ft.SetConnection(ds_.GetConnection());
    ft.SetTable(L"[FILETIME]");
    ft.AddSearchCol(L"[DWGIX]", L"'%ld'", 7L);
    ft.EmptyAsNull(true);
    ft.AddColumn(L"[DWGNAME]", L"'%s'", kLisp.c_str());
    ft.AddColumn(L"[STAMP]", L"'%s'", L"20240131.120000");
    ASSERT_TRUE(ft.UpdateInsert()) << win::ToUtf8(ft.GetErrorInfo(true));
    EXPECT_EQ(run(16, byId(7)).rows[0][0], Cell(kLisp));
    EXPECT_EQ(run(2, byId(7)).rows.size(), 2u);  // registration and [FILETIME] row
    // Rename: 8 then 9 with the new path and its LISP form.
    auto rename = [&](QorPrDbParser& q) {
        // The same tokens serve both templates: together they must change the path in the
        // registration and the LISP name in [FILETIME].
        q.AddToken(3, int32_t(7));
        q.AddToken(0, kNewPath);
        q.AddToken(1, kNewLisp);
    };
    run(8, rename);
    run(9, rename);
    // The old path must stop matching and the new one must give the same DWGIX, which shows the
    // row was changed in place and not added a second time.
    EXPECT_TRUE(run(1, byPath(kPath)).rows.empty());
    EXPECT_EQ(run(1, byPath(kNewPath)).rows[0][0], Cell(L"7"));
    EXPECT_EQ(run(16, byId(7)).rows[0][0], Cell(kNewLisp));
    // Paths compare without regard to case, as Windows paths do.
    std::wstring lower = L"c:\\plant\\d'arcy [2].dwg";
    // Template 0 needs the path alone. This one differs from kNewPath just in its letter case and
    // must still find the row.
    EXPECT_EQ(run(0, [&](QorPrDbParser& q) { q.AddToken(0, lower); }).rows.size(), 1u);
}

// Drawing 8 is the control: it has the same rows as drawing 7, and deletes aimed at 7 must leave
// them all in place.
TEST_P(DatastoreTest, RemoveDrawingRowsTemplates) {
    fillDrawings({7, 8});
    registerDrawing(7, kPath, 1);
    registerDrawing(8, kNewPath, 2);
    for (const auto& table : indexTables()) {
        // The table name is itself a token of template 5, so the template runs once for each table
        // in the index list.
        run(5, [&](QorPrDbParser& p) {
            p.AddToken(3, int32_t(7));
            p.AddToken(4, win::FromUtf8(table));
        });
    }
    // The checks follow after templates 6, 14 and 7 have all run, so they judge the final state
    // and do not tell which of the three removed a given row.
    run(6, [](QorPrDbParser& p) { p.AddToken(3, int32_t(7)); });
    run(14);
    run(7, [](QorPrDbParser& p) { p.AddToken(3, int32_t(7)); });
    for (const auto& table : indexTables()) {
        EXPECT_EQ(count(table, 7), 0) << table;
        EXPECT_EQ(count(table, 8), 1) << table;
    }
    EXPECT_EQ(count("PDS_DRAWINGS", 7), 0);
    EXPECT_EQ(count("PDS_DRAWINGS", 8), 1);
}

// Id 7 lies between the two listed ids 5 and 9, so a purge that treated the list as a range would
// wrongly keep it.
TEST_P(DatastoreTest, PurgeTemplatesKeepOnlyListedDrawings) {
    fillDrawings({5, 7, 9});
    // The paths hold an apostrophe too, for example C:\D\7'.DWG.
    for (int id : {5, 7, 9}) registerDrawing(id, L"C:\\D\\" + std::to_wstring(id) + L"'.DWG", 1);
    // The ids are passed in both forms because the parser refuses bare ids in token 5 and quoted
    // ones in token 6. The two lists must name the same drawings.
    auto lists = [](const std::wstring& quoted, const std::wstring& plain) {
        // Copies both strings: the callback is used after the temporaries passed to lists may be
        // gone.
        return [=](QorPrDbParser& p) {
            p.AddToken(5, quoted);
            p.AddToken(6, plain);
        };
    };
    for (const auto& table : indexTables()) {
        run(10, [&](QorPrDbParser& p) {
            // Calls the callback that lists returns straight away, which adds tokens 5 and 6; the
            // table name follows as token 4.
            lists(L"'5','9'", L"5,9")(p);
            p.AddToken(4, win::FromUtf8(table));
        });
    }
    run(11, lists(L"'5','9'", L"5,9"));
    run(12, lists(L"'5','9'", L"5,9"));
    for (const auto& table : indexTables()) {
        EXPECT_EQ(count(table, 7), 0) << table;
        EXPECT_EQ(count(table, 5) + count(table, 9), 2) << table;
    }
    EXPECT_EQ(count("PDS_DRAWINGS", 7), 0);
    EXPECT_EQ(count("PDS_DRAWINGS", 9), 1);
    // A project without drawings: empty lists purge everything.
    for (const auto& table : indexTables()) {
        run(10, [&](QorPrDbParser& p) {
            lists(L"", L"")(p);
            p.AddToken(4, win::FromUtf8(table));
        });
    }
    run(11, lists(L"", L""));
    run(12, lists(L"", L""));
    // Counts without a DWGIX filter, so a leftover row of any drawing would show. [COMP] is the
    // sample for the drawing tables.
    EXPECT_EQ(scalar(L"SELECT COUNT(*) FROM [PDS_DRAWINGS]"), L"0");
    EXPECT_EQ(scalar(L"SELECT COUNT(*) FROM [COMP]"), L"0");
}

// Drawings 5 and 6 are registered while 7 has table rows but no registration. After templates 14
// and 13, the [FILETIME] row of 7 must be gone, that of 5 must remain, and the registered
// checksums must read 0.
TEST_P(DatastoreTest, ResetMakesEveryDrawingExtractAgain) {
    fillDrawings({5, 6, 7});
    registerDrawing(5, L"C:\\A.DWG", 111);
    registerDrawing(6, L"C:\\B.DWG", 222);  // 7 is not registered
    run(14);
    run(13);
    EXPECT_EQ(count("FILETIME", 7), 0);
    EXPECT_EQ(count("FILETIME", 5), 1);
    // Lookup reads a checksum that no file matches, and so does the comparison.
    struct Drawing {
        std::wstring path;
        uint32_t crc;
    };
    for (const Drawing& d : {Drawing{L"C:\\A.DWG", 111u}, Drawing{L"C:\\B.DWG", 222u}}) {
        const std::wstring& path = d.path;
        const uint32_t crc = d.crc;
        Result r = run(1, [&](QorPrDbParser& p) {
            p.AddToken(0, std::wstring(path));
            // Token 1 repeats the path as it is: the drawing was registered under that text, and
            // this is enough for the lookup to find it.
            p.AddToken(1, std::wstring(path));
        });
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0][1], Cell(L"0"));
        // A caller that compares the file's checksum, such as 111, with the stored 0 sees a
        // difference and extracts the drawing again.
        EXPECT_NE(std::to_wstring(crc), *r.rows[0][1]);
        EXPECT_EQ(run(0, [&](QorPrDbParser& p) { p.AddToken(0, std::wstring(path)); }).rows[0][0],
                  Cell(L"0"));
    }
}

// The paths hold what could break out of a literal: apostrophes, doubled ones, brackets, a
// semicolon. The last one holds {3} and {0}: if the parser looked for slots in text it had already
// inserted, the id and the path would end up inside the path itself.
TEST_P(DatastoreTest, ApostrophesAndBracketsInPathsThroughEveryTemplate) {
    // Every template with tokens that carry a path runs and finds the same drawing.
    const std::wstring paths[] = {L"C:\\O'NEIL\\O'NEIL.DWG", L"C:\\A ''B\\[X] ; DROP.DWG",
                                  L"C:\\{3}\\{0}.DWG"};
    // Each path works under its own DWGIX: 20, 21 and 22.
    int id = 20;
    for (const auto& path : paths) {
        std::wstring lisp = path;
        // Turns C:\{3}\{0}.DWG into C:/{3}/{0}.DWG.
        for (auto& c : lisp) c = c == L'\\' ? L'/' : c;
        // Offers tokens 0 to 6 to every template; a token that a template does not use must do no
        // harm. The id is captured by reference, so the callback has to be used before the
        // increment at the end of the loop.
        auto all = [&](QorPrDbParser& p) {
            p.AddToken(0, path);
            p.AddToken(1, lisp);
            p.AddToken(2, uint32_t(99));
            p.AddToken(3, int32_t(id));
            p.AddToken(4, L"FILETIME");
            p.AddToken(5, L"'" + std::to_wstring(id) + L"'");
            p.AddToken(6, std::to_wstring(id));
        };
        // No row exists for this id yet, so this pass shows just that the statements execute.
        // Template 3 is left for the next step, which needs the row it adds.
        for (int t = 0; t <= 16; ++t) {
            if (t == 3) continue;
            run(t, all);
        }
        run(3, all);
        // Template 15 sets the checksum to 0 and template 4 then stores 99, the value expected
        // from templates 1 and 0 below.
        run(15, all);
        run(4, all);
        QorOleDbDDLCommand ft;
        ft.SetConnection(ds_.GetConnection());
        ft.SetTable(L"[FILETIME]");
        ft.AddSearchCol(L"[DWGIX]", L"'%ld'", long(id));
        ASSERT_TRUE(ft.UpdateInsert());
        // The [FILETIME] row was made with a DWGIX and nothing else. Template 9 fills in its LISP
        // name, which template 16 must then read back.
        run(9, all);
        EXPECT_EQ(run(1, all).rows, (std::vector<std::vector<Cell>>{{std::to_wstring(id), L"99"}}));
        EXPECT_EQ(run(0, all).rows[0][0], Cell(L"99"));
        EXPECT_EQ(run(16, all).rows[0][0], Cell(lisp));
        run(8, all);
        // Both lists name this drawing, so the purges must keep it: template 2 still finds the
        // registration and the [FILETIME] row.
        run(10, all);
        run(11, all);
        run(12, all);
        EXPECT_EQ(run(2, all).rows.size(), 2u);
        // Templates 5, 6 and 7 then remove both rows, after which template 2 finds nothing.
        run(5, all);
        run(6, all);
        run(7, all);
        EXPECT_TRUE(run(2, all).rows.empty());
        ++id;
    }
}

TEST_F(FileDatastoreTest, AttachAgainCloneAndCheck) {
    EXPECT_EQ(ds_.GetInit(), L"Microsoft.Jet.OLEDB.4.0");  // the provider, as given
    std::wstring source, catalog;
    ASSERT_TRUE(ds_.GetDatasource(source));
    EXPECT_EQ(source, db_);
    ASSERT_TRUE(ds_.GetCurrentCatalog(catalog));
    // The data source is answered as it was given to Attach, while the catalog is the Windows form
    // of the same path.
    EXPECT_EQ(catalog, win::LinuxPathToWindows(win::ToUtf8(db_)));
    EXPECT_TRUE(ds_.CheckDb());
    ASSERT_TRUE(ds_.GetConnection());
    EXPECT_TRUE(ds_.GetConnection()->IsConnected());

    // A clone is a connection of its own, counted as outstanding until it is given back through
    // ReleaseConnection.
    QorOleDbConnection* clone = ds_.CloneConnection();
    ASSERT_TRUE(clone);
    EXPECT_NE(clone, ds_.GetConnection());
    EXPECT_EQ(ds_.OutstandingClones(), 1);
    ds_.ReleaseConnection(clone);
    EXPECT_EQ(ds_.OutstandingClones(), 0);

    // The project closes, and attaches again with the same arguments (no create now).
    ds_.Close(true);
    // After Close the getters answer null or false and do not repeat values of the earlier attach.
    EXPECT_FALSE(ds_.GetConnection());
    EXPECT_FALSE(ds_.CloneConnection());
    EXPECT_FALSE(ds_.GetDatasource(source));
    ASSERT_TRUE(ds_.Attach(L"Microsoft.Jet.OLEDB.4.0", L"", db_, false));
    EXPECT_EQ(ds_.GetInit(), L"Microsoft.Jet.OLEDB.4.0");

    // A whole connection string as provider; mdbfile empty: its Data Source is the file.
    ds_.Close(true);
    // FormatPair writes the Data Source because the file's name holds an apostrophe, which could
    // otherwise be read as a quote in the connection string.
    const std::wstring full = L"Provider=Microsoft.ACE.OLEDB.12.0;" +
                              QorOleDbHelper::FormatPair(L"Data Source", db_) +
                              L";Jet OLEDB:Engine Type=5;Jet OLEDB:Database Password=S3cr3t";
    ASSERT_TRUE(ds_.Attach(full, L"", L"", false)) << win::ToUtf8(ds_.GetLastErrorText());
    EXPECT_EQ(ds_.GetInit(), full);
    ASSERT_TRUE(ds_.GetDatasource(source));
    EXPECT_EQ(source, db_);
    clone = ds_.CloneConnection();
    ASSERT_TRUE(clone);
    ds_.ReleaseConnection(clone);

    // A table gone: CheckDb fails and says which; the next attach makes it again.
    {
        // The inner block destroys the command before the datastore is closed below.
        QorOleDbCommand cmd;
        cmd.SetConnection(ds_.GetConnection());
        cmd.SetCommandText(L"DROP TABLE [WIRENET]");
        ASSERT_EQ(cmd.Execute(), kStatusOk);
        // Two kinds of damage, a missing table and a missing column in a table that still exists,
        // so the repair has to look at columns as well as at table names.
        cmd.SetCommandText(L"ALTER TABLE [COMP] DROP COLUMN [COILPINS]");
        ASSERT_EQ(cmd.Execute(), kStatusOk);
    }
    EXPECT_FALSE(ds_.CheckDb());
    EXPECT_NE(ds_.GetLastErrorText().find(L"[COMP] has no column [COILPINS]"), std::wstring::npos);
    ds_.Close(true);
    ASSERT_TRUE(ds_.Attach(L"Microsoft.Jet.OLEDB.4.0", L"", db_, false));
    EXPECT_TRUE(ds_.CheckDb()) << win::ToUtf8(ds_.GetLastErrorText());
}

// A failed attach must name its cause, keep the password out of the text, and leave that text
// readable after Close(false).
TEST_F(FileDatastoreTest, FailedAttachesExplainThemselvesWithoutSecrets) {
    // SetUp has already attached the datastore, so it is closed before the failing attempts start.
    ds_.Close(true);
    struct Case {
        std::wstring provider, mdbfile;
        bool create;
        // A piece of the expected message, which is searched for anywhere in the error text.
        const wchar_t* expect;
    };
    const std::wstring missing = win::FromUtf8(dir_) + L"/missing.mdb";
    // Each case fails for one reason: a missing file with create off, unknown providers, no file
    // named at all, a missing folder, and a quote left open. The folder case has create on, which
    // shows that an attach makes the file but not the folders above it.
    const Case cases[] = {
        {L"Microsoft.Jet.OLEDB.4.0", missing, false, L"Could not find file"},
        {L"SQLOLEDB", db_, false, L"not registered"},
        {L"Provider=Nope;Password=S3cr3t", db_, true, L"not registered"},
        {L"Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=S3cr3t", L"", false,
         L"No project database file"},
        {L"Microsoft.Jet.OLEDB.4.0", win::FromUtf8(dir_) + L"/no/such/folder/p.mdb", true,
         L"Cannot make"},
        {L"Provider=Microsoft.Jet.OLEDB.4.0;Password='S3cr3t", db_, false, L"not closed"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ds_.Attach(c.provider, L"", c.mdbfile, c.create)) << win::ToUtf8(c.provider);
        std::wstring text = ds_.GetLastErrorText();
        EXPECT_NE(text.find(c.expect), std::wstring::npos) << win::ToUtf8(text);
        EXPECT_EQ(text.find(L"S3cr3t"), std::wstring::npos) << win::ToUtf8(text);
        ds_.Close(false);
        EXPECT_EQ(ds_.GetLastErrorText(), text);  // Close(false) keeps it for the caller
    }
    // SQLite would make an empty file if it were opened with its create flag, so this shows that
    // create off reaches that far.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing.mdb"));
}

// Two threads write the same tables through separate clones. A writer that finds the database
// locked must wait its turn and not report an error.
TEST_P(DatastoreTest, TwoConnectionsWritingAtOnceWaitForEachOther) {
    std::atomic<int> failures{0};
    auto writer = [&](int who) {
        // Each thread works on its own clone, so the two writers are two database connections and
        // not two users of one.
        QorOleDbConnection* c = ds_.CloneConnection();
        if (!c) {
            // The threads just count their failures; the main thread makes the assertions once
            // both have ended.
            ++failures;
            return;
        }
        for (int i = 0; i < 60; ++i) {
            QorOleDbDDLCommand ddl;
            ddl.SetConnection(c);
            ddl.SetTable(L"[PDS_SETTINGS]");
            // The index i % 5 gives S0 to S4, so both threads keep writing the same five keys and
            // collide on them.
            ddl.AddSearchCol(L"[SETTING]", L"'%s'", (L"S" + std::to_wstring(i % 5)).c_str());
            ddl.AddColumn(L"[VALUE]", L"'%d'", who);
            if (!ddl.UpdateInsert()) ++failures;
            QorOleDbDDLCommand row;
            row.SetConnection(c);
            row.SetTable(L"[COMP]");
            row.AddSearchCol(L"[DWGIX]", L"'%ld'", long(who));
            row.AddColumn(L"[TAGNAME]", L"'%s'", L"M'1");
            if (!row.Insert()) ++failures;
        }
        ds_.ReleaseConnection(c);
    };
    // The threads use local variables by reference, so both must be joined before the test
    // returns.
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // The 120 update-or-insert calls share five keys, so five rows remain. A sixth would mean that
    // both threads had inserted the same key.
    EXPECT_EQ(scalar(L"SELECT COUNT(*) FROM [PDS_SETTINGS]"), L"5");
    // The plain inserts add a row each time: 2 threads times 60 rounds.
    EXPECT_EQ(scalar(L"SELECT COUNT(*) FROM [COMP]"), L"120");
    EXPECT_EQ(ds_.OutstandingClones(), 0);
}

// Runs the sqlite3 command-line tool on the file; its standard output.
std::string sqliteTool(const std::string& file, const std::string& query) {
    int out[2];
    // An empty result stands for failure here and at the end, so a caller that expects output
    // needs no separate status.
    if (pipe(out) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        // The tool's standard output becomes the pipe. The two original descriptors are closed
        // afterwards, so that descriptor 1 is the write end left in the child.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // The arguments reach the tool without a shell, so the apostrophe in the file name and the
        // quotes in the query need no escaping.
        execlp("sqlite3", "sqlite3", "-readonly", "-separator", "|", file.c_str(), query.c_str(),
               static_cast<char*>(nullptr));
        // Reached only if execlp fails. _exit ends the child without running the exit handlers or
        // flushing the stream buffers it inherited from the test process.
        _exit(127);
    }
    // The parent must close its copy of the write end; while it stays open, read does not report
    // the end of the data and the loop below would hang.
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    // Waits after reading to the end: a tool that fills the pipe blocks until someone reads, so
    // waiting first could leave both processes stuck.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

TEST_F(FileDatastoreTest, SchemaInTheSqliteToolMatchesTheDocument) {
    const std::string file = dir_ + "/it's project.mdb";
    ds_.Close(true);  // the tool reads a closed file
    // Gives one line per column, as table|column|type, with tables in the order of their
    // sqlite_master rows and columns in table order. SQLite's own tables are filtered out. The
    // document has to list everything in that same order.
    std::string tool =
        sqliteTool(file,
                   "SELECT m.name, p.name, p.type FROM sqlite_master m, pragma_table_info(m.name) p "
                   "WHERE m.type='table' AND m.name NOT LIKE 'sqlite%' ORDER BY m.rowid, p.cid");
    ASSERT_FALSE(tool.empty()) << "sqlite3 failed";
    // The file must not be in WAL mode, which keeps recent changes in a second file beside the
    // database.
    EXPECT_EQ(sqliteTool(file, "PRAGMA journal_mode"), "delete\n");
    EXPECT_EQ(sqliteTool(file, "PRAGMA integrity_check"), "ok\n");
    // The document: "### [TABLE]" headings, then rows "| [COLUMN] | declared type | ... |".
    std::ifstream doc(std::string(QOR_SOURCE_DIR) + "/docs/project-database.md");
    ASSERT_TRUE(doc.good());
    std::string line, table, fromDoc;
    while (std::getline(doc, line)) {
        if (line.rfind("### [", 0) == 0) {
            // In "### [COMP]" the name starts at 5 and the closing bracket is at 9, so 4
            // characters are taken.
            table = line.substr(5, line.find(']') - 5);
        } else if (!table.empty() && line.rfind("| [", 0) == 0) {
            // For the row "| [TAG] | TEXT | x |" the bracket closes at 6, so the column is the 3
            // characters from 3. The next "| " is at 8, so the type starts at 10 and ends before
            // the " |" at 14, which gives TEXT.
            size_t nameEnd = line.find(']');
            std::string column = line.substr(3, nameEnd - 3);
            size_t typeStart = line.find("| ", nameEnd) + 2;
            std::string type = line.substr(typeStart, line.find(" |", typeStart) - typeStart);
            // Uses the same separator and line end as the tool's output, so the two texts can be
            // compared as they are and a difference in order counts too.
            fromDoc += table + "|" + column + "|" + type + "\n";
        }
    }
    EXPECT_EQ(tool, fromDoc);
    // Text columns compare without case in the tool too (the collation is in the file).
    EXPECT_NE(sqliteTool(file, "SELECT sql FROM sqlite_master WHERE name='COMP'").find("COLLATE NOCASE"),
              std::string::npos);
}

// The server's database as the client named it: the data source and the catalog answered,
// the connection string kept as given, clones, the check of the tables and their repair.
TEST_F(ServerDatastoreTest, AttachAgainCloneAndCheck) {
    EXPECT_EQ(ds_.GetInit(), provider_);
    std::wstring source, catalog;
    ASSERT_TRUE(ds_.GetDatasource(source));
    // For this cluster the data source is the directory of its socket, not a host name.
    EXPECT_EQ(source, win::FromUtf8(cluster_->SocketDir()));
    ASSERT_TRUE(ds_.GetCurrentCatalog(catalog));
    EXPECT_EQ(catalog, win::FromUtf8(serverDb_));
    EXPECT_TRUE(ds_.CheckDb()) << win::ToUtf8(ds_.GetLastErrorText());
    ASSERT_TRUE(ds_.GetConnection());
    EXPECT_TRUE(ds_.GetConnection()->IsServer());
    QorOleDbConnection* clone = ds_.CloneConnection();
    ASSERT_TRUE(clone);
    EXPECT_TRUE(clone->IsServer());
    ds_.ReleaseConnection(clone);
    EXPECT_EQ(ds_.OutstandingClones(), 0);

    // Text keys compare without case: [PDS_SETTINGS] keeps one row for 'Mode' and 'MODE'.
    QorOleDbDDLCommand ddl;
    ddl.SetConnection(ds_.GetConnection());
    ddl.SetTable(L"[PDS_SETTINGS]");
    ddl.AddSearchCol(L"[SETTING]", L"'%s'", L"Mode");
    ddl.AddColumn(L"[VALUE]", L"'%s'", L"1");
    ASSERT_TRUE(ddl.UpdateInsert()) << win::ToUtf8(ddl.GetErrorInfo(true));
    // MODE must find the row stored as Mode, so this write becomes an update: one row remains and
    // its value goes from 1 to 2.
    ddl.AddSearchCol(L"[SETTING]", L"'%s'", L"MODE");
    ddl.AddColumn(L"[VALUE]", L"'%s'", L"2");
    ASSERT_TRUE(ddl.UpdateInsert()) << win::ToUtf8(ddl.GetErrorInfo(true));
    EXPECT_EQ(scalar(L"SELECT COUNT(*) FROM [PDS_SETTINGS]"), L"1");
    EXPECT_EQ(scalar(L"SELECT [VALUE] FROM [PDS_SETTINGS] WHERE [SETTING] = 'mode'"), L"2");

    // A table and a column gone: CheckDb names them; the next attach makes them again.
    std::string error;
    // The damage is done through the cluster, past the datastore's own connection. The names are
    // in lower case because PostgreSQL folds unquoted names that way and the tables are stored so.
    ASSERT_TRUE(cluster_->Exec(serverDb_, "DROP TABLE wirenet; ALTER TABLE comp DROP COLUMN coilpins", &error))
        << error;
    EXPECT_FALSE(ds_.CheckDb());
    EXPECT_NE(ds_.GetLastErrorText().find(L"[COMP] has no column [COILPINS]"), std::wstring::npos)
        << win::ToUtf8(ds_.GetLastErrorText());
    ds_.Close(true);
    ASSERT_TRUE(ds_.Attach(provider_, L"", L"", false)) << win::ToUtf8(ds_.GetLastErrorText());
    EXPECT_TRUE(ds_.CheckDb()) << win::ToUtf8(ds_.GetLastErrorText());
    // Asks the server's catalog as well, so the repaired column is confirmed without relying on
    // CheckDb.
    EXPECT_EQ(cluster_->QueryValue(serverDb_,
                                   "SELECT count(*) FROM information_schema.columns WHERE "
                                   "table_name = 'comp' AND column_name = 'coilpins'",
                                   &error),
              "1");
}

TEST_F(ServerDatastoreTest, FailedAttachesExplainThemselvesWithoutSecrets) {
    ds_.Close(true);
    const std::wstring socket = win::FromUtf8(cluster_->SocketDir());
    const std::wstring db = win::FromUtf8(serverDb_);
    // Holds a semicolon and an apostrophe, which separate pairs and open quotes in a connection
    // string; a value cut at the semicolon would leak or change the password.
    const std::wstring secret = L"S3cr3t;'x";
    struct Case {
        std::wstring provider, mdbfile;
        const wchar_t* expect;
    };
    // The cases are an unknown database, a wrong password, no catalog, no data source, a file name
    // given for a server, and a directory without a server socket. In the second, FormatPair
    // quotes the secret under the key x, and substr(2) drops the leading "x=" so that the value
    // alone remains.
    const Case cases[] = {
        {L"Provider=PostgreSQL;Data Source=" + socket + L";Initial Catalog=no_such_db;User ID=engineer",
         L"", L"no_such_db"},
        {L"Provider=PostgreSQL;Data Source=" + socket + L";Initial Catalog=" + db +
             L";User ID=secured;Password=" + QorOleDbHelper::FormatPair(L"x", secret).substr(2),
         L"", L"authentication failed"},
        {L"Provider=PostgreSQL;Data Source=" + socket + L";User ID=engineer;Password=S3cr3t", L"",
         L"Initial Catalog"},
        {L"Provider=PostgreSQL;Initial Catalog=" + db + L";Password=S3cr3t", L"", L"data source"},
        {L"Provider=PostgreSQL;Data Source=" + socket + L";Initial Catalog=" + db, L"/tmp/p.mdb",
         L"no database file"},
        {L"Provider=PostgreSQL;Data Source=" + win::FromUtf8(dir_) + L";Initial Catalog=" + db +
             L";Password=S3cr3t",
         L"", L"Cannot open the database"},
    };
    for (const auto& c : cases) {
        // The trace is printed when a check fails, so it takes the masked connection string and
        // not the one with the password.
        SCOPED_TRACE(win::ToUtf8(QorOleDbHelper::MaskConnectString(c.provider)));
        EXPECT_FALSE(ds_.Attach(c.provider, L"", c.mdbfile, false));
        const std::wstring text = ds_.GetLastErrorText();
        EXPECT_NE(text.find(c.expect), std::wstring::npos) << win::ToUtf8(text);
        EXPECT_EQ(text.find(L"S3cr3t"), std::wstring::npos) << win::ToUtf8(text);
        ds_.Close(false);
    }
    // The role that needs its password attaches its own database with it.
    std::string error;
    const std::string own = cluster_->CreateDatabase("secured", &error);
    ASSERT_FALSE(own.empty()) << error;
    const std::wstring withPassword =
        L"Provider=PostgreSQL;Data Source=" + socket + L";Initial Catalog=" + win::FromUtf8(own) +
        L";User ID=secured;" +
        QorOleDbHelper::FormatPair(L"Password", win::FromUtf8(qortest::kSecuredPassword));
    // The loop's second case failed for this role with another password, so success here comes
    // from the right one.
    ASSERT_TRUE(ds_.Attach(withPassword, L"", L"", false)) << win::ToUtf8(ds_.GetLastErrorText());
    EXPECT_TRUE(ds_.CheckDb()) << win::ToUtf8(ds_.GetLastErrorText());
    EXPECT_EQ(QorOleDbHelper::MaskConnectString(withPassword).find(win::FromUtf8(qortest::kSecuredPassword)),
              std::wstring::npos);
}

}  // namespace
