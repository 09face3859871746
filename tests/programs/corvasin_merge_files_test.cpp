// corvasin-merge run as a process on databases written by python3's sqlite3 module, as users'
// databases come: where its reports go, what it refuses before it changes anything, its bulk
// mode, and the exit status and messages scripts read. Each case checks the destination's
// rows, the files around it and the exit status afterwards.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The component columns up to TEXTVALUE; RECNUM follows.
const std::string kComponent =
    "CATALOG TEXT(60), MANUFACTURER TEXT(24), DESCRIPTION TEXT(150), QUERY1 TEXT(100), QUERY2 TEXT(100), "
    "MISCELLANEOUS1 TEXT(100), MISCELLANEOUS2 TEXT(100), ASSEMBLYCODE TEXT(60), ASSEMBLYLIST TEXT(60), "
    "ASSEMBLYQUANTITY TEXT(8), USER1 TEXT(100), USER2 TEXT(100), USER3 TEXT(100), TEXTVALUE TEXT(255)";

// Brackets around the name let it hold a space or a comma, as in KR Relays or X, COMP. With the
// default recnum the column is SQLite's rowid alias and numbers itself; passing plain INTEGER
// makes an ordinary column that stays NULL until a script sets it.
std::string ComponentTable(const std::string& name,
                           const std::string& recnum = "INTEGER PRIMARY KEY AUTOINCREMENT") {
    return "CREATE TABLE [" + name + "] (" + kComponent + ", RECNUM " + recnum + ");";
}

// The PLC manufacturer and alias tables, and a footprint table of a manufacturer O'Brien.
const std::string kPlcTables =
    "CREATE TABLE PLC_Manufacturer (MANUFACTURER TEXT(50), SERIES TEXT(50), TYPE TEXT(50), TABLE_NAME TEXT(50));"
    "CREATE TABLE MFG_Alias (MANUFACTURER TEXT(50), Alias TEXT(50));";
// Inside brackets the apostrophe of O'Brien is written once; in a quoted SQL value the cases
// double it.
const std::string kFootprintTable =
    "CREATE TABLE [O'Brien] (MANUFACTURER TEXT(24), CATALOG TEXT(60), BLOCK TEXT(255), SCALE TEXT(10), "
    "RECNUM INTEGER PRIMARY KEY AUTOINCREMENT);";

// Each entry of rows is the raw text of a VALUES list: three SQL literals in the order catalog,
// manufacturer, description, with their own quotes. That is why a row can carry NULL, and why an
// apostrophe in a value must already be doubled. The columns not listed stay NULL, except a
// self-numbering RECNUM.
std::string Parts(const std::string& table, const std::vector<std::string>& rows) {
    std::string sql;
    for (const std::string& values : rows) {
        sql += "INSERT INTO [" + table + "] (CATALOG, MANUFACTURER, DESCRIPTION) VALUES (" +
               values + ");";
    }
    return sql;
}

// A status of -1 means there is no exit status to read: the fork failed or the child was ended by
// a signal. No case expects it, so a crash cannot pass for a refusal.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Gives each case a private folder under /tmp and runs each program as a child process there.
// Databases are made and queried through python3, so the checks on rows do not depend on the
// program under test.
class CliFilesTest : public ::testing::Test {
protected:
    // Also called by hand from a case that wants a new folder for each of its rows; dir_ then
    // changes, so a path built earlier with P() points into the old folder.
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/qor_cli_files_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // Folders a case made read-only are opened again so that they can go.
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            // Deleting an entry needs write permission on the folder that holds it, not on the
            // file. The add option leaves the other permission bits as they are.
            if (e.is_directory())
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        }
        fs::remove_all(dir_);
    }
    std::string P(const std::string& name) const { return dir_ + "/" + name; }

    // Reads bytes unchanged, so two results can be compared to prove that a database file was not
    // touched. A file that cannot be opened reads as empty text, so a missing report fails the
    // searches for its text instead of stopping the case.
    static std::string Text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Creates the file or replaces its whole content. The temporary stream is closed at the end of
    // the statement, so the text is on disk before a following command reads it.
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    // Runs a program with its arguments; its output goes to files read back after it ended.
    Result Exec(const std::vector<std::string>& argv) {
        // Both files lie in the case's folder but are removed again before Exec returns, so folder
        // listings taken between runs do not contain them.
        const std::string out = P(".out");
        const std::string err = P(".err");
        // Three outcomes follow: 0 is the child, a positive value is the parent with a child to
        // wait for, and -1 skips both branches and leaves the status at -1.
        const pid_t child = fork();
        if (child == 0) {
            // Only the child's streams are redirected; the test's own output is unaffected. Files,
            // unlike pipes, cannot fill up and block a child that writes much before the parent
            // reads. _exit skips the exit handlers and buffered output the child inherited from
            // the test process.
            if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
                _exit(126);
            // execvp wants a null-terminated array of non-const pointers. They point into argv,
            // which stays alive until the new program replaces the process. No shell is involved,
            // so spaces and apostrophes in arguments need no quoting.
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // Reached only when execvp could not start the program; 127 then appears as its exit
            // status, and 126 above means that the output files could not be opened.
            _exit(127);
        }
        Result r;
        int status = 0;
        // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
        if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
            r.status = WEXITSTATUS(status);
        r.out = Text(out);
        r.err = Text(err);
        fs::remove(out);
        fs::remove(err);
        return r;
    }
    // Takes the arguments by value because the program's path, from the QOR_CORVASIN_MERGE macro,
    // is put in front of them as argv[0].
    Result Cli(std::vector<std::string> args) {
        args.insert(args.begin(), QOR_CORVASIN_MERGE);
        return Exec(args);
    }
    // A database written by python3's sqlite3 module.
    void Sql(const std::string& name, const std::string& script) {
        // executescript accepts several statements in one string, which lets the cases join the
        // text of ComponentTable and Parts. The script travels as an argument, so its quotes reach
        // SQLite unchanged.
        const Result r = Exec(
            {"python3", "-c",
             "import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\nc.executescript(sys.argv[2])\n"
             "c.commit()\nc.close()",
             P(name), script});
        // A fatal assertion leaves only this helper: the failure is recorded, with python's
        // message, and the calling case goes on.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The rows of a query, one line each, values joined by "|" (NULL as "NULL").
    std::string Rows(const std::string& name, const std::string& query) {
        // print ends each row with a line feed, so a single count is compared as "2\n" and a query
        // without rows gives empty text.
        const Result r = Exec({"python3", "-c",
                               "import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\n"
                               "for row in c.execute(sys.argv[2]):\n"
                               "    print('|'.join('NULL' if v is None else str(v) for v in row))",
                               P(name), query});
        // A fatal assertion is allowed only in functions returning void, so this helper uses the
        // non-fatal form and returns what was printed.
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // Absolute path without a trailing slash; P() adds the slash.
    std::string dir_;
};

// --- Where reports go -------------------------------------------------------------------

struct PlaceCase {
    const char* what;
    // The name serves twice, as file name and as the catalog value of the single row, so no two
    // sources hold the same part.
    std::vector<std::string> sources;       // component databases with one row each
    std::vector<std::string> foreignFiles;  // files of other programs, with a text
    std::vector<std::string> command;       // {"@x"} stands for P("x")
    // Given relative to the case's folder, like the other names.
    std::string report;                     // where the report must be
};

// The usual report name swaps the extension: x1.db gives x1.log. If that name belongs to a file
// which is not the database's own report, .log is appended to the full name instead: with a
// database cat.log present, cat.mdb reports to cat.mdb.log, and d2.log reports to d2.log.log.
TEST_F(CliFilesTest, AReportNeverReplacesAFileThatIsNotItsOwnReport) {
    const std::vector<PlaceCase> cases = {
        {"a source named like the report",
         {"cat.log", "cat.mdb"},
         {},
         {"merge", "@cat.log", "--catalog", "@cat.mdb"},
         "cat.mdb.log"},
        {"a destination named .log",
         {"src.mdb", "d2.log"},
         {},
         {"merge", "@src.mdb", "--catalog", "@d2.log"},
         "d2.log.log"},
        {"a validated database named .log", {"v.log"}, {}, {"validate", "-C", "@v.log"}, "v.log.log"},
        {"another program's file of that name",
         {"src.mdb", "dst.mdb"},
         {"dst.log"},
         {"merge", "@src.mdb", "--catalog", "@dst.mdb"},
         "dst.mdb.log"},
        {"x1.db keeps its own report",
         {"src.mdb", "x1.db"},
         {},
         {"merge", "@src.mdb", "--catalog", "@x1.db"},
         "x1.log"},
    };
    // The folder is emptied for each row, since a report or database left by the row before could
    // occupy a name and change the choice under test.
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        for (const std::string& db : c.sources) {
            Sql(db,
                ComponentTable("PARTS") + Parts("PARTS", {"'" + db + "', 'AB', 'from " + db + "'"}));
        }
        std::vector<std::pair<std::string, std::string>> before;
        for (const std::string& name : c.foreignFiles) Write(P(name), "notes of another program\n");
        // Taken after the databases and the foreign files are written and before the program runs,
        // so it covers them all and no report.
        for (const auto& e : fs::directory_iterator(dir_))
            before.push_back({e.path().string(), Text(e.path())});
        std::vector<std::string> args;
        for (const std::string& a : c.command) args.push_back(a[0] == '@' ? P(a.substr(1)) : a);
        const Result r = Cli(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("report: " + P(c.report) + "\n"), std::string::npos) << r.out;
        // rfind with position 0 can match only at the start, so this tests that the file begins
        // with the report heading.
        EXPECT_EQ(Text(P(c.report)).rfind("Corvasin report for ", 0), 0u);
        // Every file that was there is still a file of its own; the sources are as they were.
        for (const auto& [path, text] : before) {
            // For a merge the last argument must be the destination, the one file that may change.
            // A validate command gets no such exception: its database has to stay the same byte
            // for byte.
            if (path == P(c.command.back().substr(1)) && c.command[0] == "merge")
                continue;  // the destination
            EXPECT_EQ(Text(path), text) << path;
        }
        if (c.command[0] == "merge") {
            // One row of its own plus one from the source; the catalog values differ, so neither
            // replaces the other.
            EXPECT_EQ(Rows(c.command.back().substr(1), "SELECT count(*) FROM PARTS"), "2\n")
                << "the destination merged";
        }
        if (c.report != fs::path(c.report).stem().string() + ".log" || c.foreignFiles.size() > 0) {
            EXPECT_NE(r.err.find("the report is " + P(c.report)), std::string::npos)
                << "it says where: " << r.err;
        }
    }
}

// x.db and x.mdb would both report to x.log. The one merged first takes it and the second moves to
// x.mdb.log, so the order of the names in the loop decides the expected files.
TEST_F(CliFilesTest, TwoDatabasesThatOnceSharedAReportEachGetTheirOwn) {
    Sql("src.mdb", ComponentTable("PARTS") + Parts("PARTS", {"'KR-100', 'AB', 'relay'"}));
    for (const char* db : {"x.db", "x.mdb", "x1.db"}) Sql(db, ComponentTable("PARTS"));
    for (const char* db : {"x.db", "x.mdb", "x1.db"}) {
        ASSERT_EQ(Cli({"merge", P("src.mdb"), "--catalog", P(db)}).status, 0) << db;
    }
    // The heading names the full database path, and the line feed in the expected text ensures
    // that the whole path was compared.
    EXPECT_EQ(Text(P("x.log")).rfind("Corvasin report for " + P("x.db") + "\n", 0), 0u);
    EXPECT_EQ(Text(P("x.mdb.log")).rfind("Corvasin report for " + P("x.mdb") + "\n", 0), 0u);
    EXPECT_EQ(Text(P("x1.log")).rfind("Corvasin report for " + P("x1.db") + "\n", 0), 0u);
    // A run again replaces only its own report.
    ASSERT_EQ(Cli({"merge", P("src.mdb"), "--catalog", P("x.mdb")}).status, 0);
    EXPECT_EQ(Text(P("x.log")).rfind("Corvasin report for " + P("x.db") + "\n", 0), 0u);
    // x.mdb finds x.mdb.log from its first run and writes there again; it does not go on to a
    // further name.
    EXPECT_FALSE(fs::exists(P("x.mdb-2.log")));
}

// A run with failures still writes its report to dst.log, but first the report of the last good
// run is kept as dst.last-good.log.
TEST_F(CliFilesTest, AFailedRunKeepsTheLastGoodReport) {
    // PARTS merges and the table named X, COMP does not, which gives exit status 3 and one failed
    // table, not a refusal of the whole run.
    Sql("src.mdb", ComponentTable("PARTS") + Parts("PARTS", {"'1492-J4.5', 'AB', 'terminal'"}) +
                       "CREATE TABLE [X, COMP] (A TEXT(10), B TEXT(10));");
    Sql("good.mdb", ComponentTable("PARTS") + Parts("PARTS", {"'KR-100', 'AB', 'relay'"}));
    Sql("dst.mdb", ComponentTable("PARTS"));
    ASSERT_EQ(Cli({"merge", P("good.mdb"), "--catalog", P("dst.mdb")}).status, 0);
    const std::string good = Text(P("dst.log"));
    ASSERT_NE(good.find("\nResult: merged\n"), std::string::npos);
    // The second pass is the important one: by then dst.log holds a failed report, and copying
    // that aside as well would lose the good one.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const Result r = Cli({"merge", P("src.mdb"), "--catalog", P("dst.mdb")});
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(Text(P("dst.log")).find("\nResult: merged with failures: 1 tables\n"),
                  std::string::npos);
        EXPECT_EQ(Text(P("dst.last-good.log")), good)
            << "kept, and not replaced by the second failed run";
    }
    // A good run again takes the place; the kept one stays until a later failure.
    ASSERT_EQ(Cli({"merge", P("good.mdb"), "--catalog", P("dst.mdb")}).status, 0);
    EXPECT_NE(Text(P("dst.log")).find("\nResult: merged\n"), std::string::npos);
}

// --- Refused before anything changes ----------------------------------------------------

TEST_F(CliFilesTest, DatabasesThatCannotBeMergedAreRefusedBeforeAnythingChanges) {
    const std::string sql = ComponentTable("PARTS") +
                            Parts("PARTS", {"'6ES7 214-1AG40', 'SIE', 'CPU'"});
    struct Case {
        const char* what;
        // Called after the databases exist. The lambdas capture by reference and call P() only
        // when run, so they work in the folder that is current then; for the same reason the other
        // members hold names and not paths.
        std::function<void()> prepare;
        std::string source, destination;
        std::string says;  // on standard error or in the report; "@x" stands for P("x")
    };
    const std::vector<Case> cases = {
        {"a read-only destination file", [&] { fs::permissions(P("dst.mdb"), fs::perms(0444)); },
         "src.mdb", "dst.mdb", "cannot be written"},
        {"a destination in a read-only folder",
         [&] {
             // The move comes before the permission change, since a file cannot be moved into a
             // folder without write permission. The database file itself stays writable, so only
             // its folder can cause the refusal.
             fs::create_directory(P("ro"));
             fs::rename(P("dst.mdb"), P("ro/dst.mdb"));
             fs::permissions(P("ro"), fs::perms(0555));
         },
         "src.mdb", "ro/dst.mdb", "cannot be written"},
        {"a source of 0 bytes", [&] { Write(P("empty.mdb"), ""); }, "empty.mdb", "dst.mdb",
         "empty file, not a database"},
        {"a damaged source",
         [&] {
             std::string bytes = Text(P("src.mdb"));
             // The first 100 bytes are SQLite's file header and are left intact, so the file still
             // starts like a database and the damage shows only when its pages are read. The
             // filler keeps the low byte: i = 100 gives 700, stored as 188. The size does not
             // change.
             for (size_t i = 100; i < bytes.size(); ++i) bytes[i] = char(i * 7);
             Write(P("bad.mdb"), bytes);
         },
         "bad.mdb", "dst.mdb", "not a readable database; nothing was merged: @bad.mdb"},
        {"a text file as the destination", [&] { Write(P("notes.mdb"), std::string(4096, 'n')); },
         "src.mdb", "notes.mdb", "not a readable database; nothing was merged: @notes.mdb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a new folder, because prepare may lock, move or add files. The test
        // framework's own SetUp and TearDown calls still pair with the first and last of these.
        TearDown();
        SetUp();
        Sql("src.mdb", sql);
        Sql("dst.mdb", ComponentTable("PARTS") + Parts("PARTS", {"'KR-100', 'O''Brien', 'old'"}));
        c.prepare();
        // Read after prepare, which may have moved or written these very files.
        const std::string destBefore = Text(P(c.destination));
        const std::string sourceBefore = Text(P(c.source));
        const Result r = Cli({"merge", P(c.source), "--catalog", P(c.destination)});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.substr(0, 7), "failed\n");
        std::string report;
        // The message may be on standard error or in a report, and the report's place is not fixed
        // here, so the .log files at every depth are joined and searched together with standard
        // error.
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            if (e.path().extension() == ".log") report += Text(e.path());
        }
        const size_t at = c.says.find('@');
        // All text after the @ is taken as the file name, so the name must end the message.
        const std::string says =
            at == std::string::npos ? c.says : c.says.substr(0, at) + P(c.says.substr(at + 1));
        EXPECT_NE((r.err + report).find(says), std::string::npos) << r.err << report;
        EXPECT_EQ(Text(P(c.destination)), destBefore) << "the destination is untouched";
        EXPECT_EQ(Text(P(c.source)), sourceBefore);
        // Cuts the four characters of .mdb, so src.mdb is checked as src.bak: a refused run must
        // not leave a working copy behind.
        EXPECT_FALSE(fs::exists(P(c.source.substr(0, c.source.size() - 4) + ".bak")));
    }
}

// --- Bulk mode, invalid tables, record numbers, panel copies -----------------------------

TEST_F(CliFilesTest, ABulkMergeOfThreeTablesWritesTheirRows) {
    // Covers a table that the destination already has and two that the merge has to create, one
    // with a space in its name and one with wire columns instead of the component columns.
    Sql("src.mdb",
        ComponentTable("PARTS") + Parts("PARTS", {"'KR-100', 'AB', 'new'", "'1492-J4.5', 'AB', NULL"}) +
            ComponentTable("KR Relays") + Parts("KR Relays", {"'6ES7 214-1AG40', 'SIE', 'CPU 1214C'"}) +
            "CREATE TABLE _W0_CBLWIRES (CATALOG TEXT(60), MANUFACTURER TEXT(24), WIRENO TEXT(24), "
            "COLOR TEXT(24), RECNUM INTEGER PRIMARY KEY AUTOINCREMENT);"
            "INSERT INTO _W0_CBLWIRES (CATALOG, MANUFACTURER, WIRENO, COLOR) VALUES ('PART#7', 'O''Brien', '1', 'BK');");
    Sql("dst.mdb", ComponentTable("PARTS") +
                       Parts("PARTS", {"'KR-100', 'AB', 'old'", "'KR-200', 'AB', 'kept'"}));
    const std::string source = Text(P("src.mdb"));
    const Result r = Cli({"merge", P("src.mdb"), "--catalog", P("dst.mdb"), "--bulk"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, 7), "merged\n");
    // KR-100 of AB is in both databases and takes the source's description, KR-200 is only in the
    // destination and stays, and 1492-J4.5 is added with its NULL kept as NULL.
    EXPECT_EQ(Rows("dst.mdb", "SELECT CATALOG, DESCRIPTION FROM PARTS ORDER BY CATALOG"),
              "1492-J4.5|NULL\nKR-100|new\nKR-200|kept\n");
    EXPECT_EQ(Rows("dst.mdb", "SELECT CATALOG, MANUFACTURER FROM [KR Relays]"), "6ES7 214-1AG40|SIE\n");
    EXPECT_EQ(Rows("dst.mdb", "SELECT CATALOG, MANUFACTURER, WIRENO FROM _W0_CBLWIRES"),
              "PART#7|O'Brien|1\n");
    EXPECT_EQ(Text(P("src.mdb")), source) << "a bulk run only reads its source";
}

// Text columns as other tools declare them: each source merges its rows into a destination
// made with the engine's own declarations, in both directions.
TEST_F(CliFilesTest, TextColumnsDeclaredAsOtherToolsDoMerge) {
    // Replaces the four letters TEXT only where a parenthesis follows, so the column name
    // TEXTVALUE survives and the length is kept: TEXT(60) becomes VARCHAR(60). The search goes on
    // behind the inserted word.
    auto declared = [](const std::string& style) {
        std::string columns = kComponent;
        for (size_t at = columns.find("TEXT("); at != std::string::npos;
             at = columns.find("TEXT(", at + style.size()))
            columns.replace(at, 4, style);
        return columns;
    };
    for (const std::string style : {"VARCHAR", "NVARCHAR", "CHARACTER VARYING"}) {
        SCOPED_TRACE(style);
        const std::string table = "CREATE TABLE PARTS (" + declared(style) +
                                  ", RECNUM INTEGER PRIMARY KEY AUTOINCREMENT);";
        // CREATE TABLE PARTS would fail in a file left from the previous style. On the first pass
        // there is nothing to remove, and fs::remove does not treat that as an error.
        fs::remove(P("src.mdb"));
        fs::remove(P("dst.mdb"));
        Sql("src.mdb", table + Parts("PARTS", {"'1492-J4.5', 'AB', 'Terminal'",
                                               "'6ES7 214-1AG40', 'SIE', NULL"}));
        Sql("dst.mdb", ComponentTable("PARTS") + Parts("PARTS", {"'KR-100', 'XY', 'Relay'"}));
        Result r = Cli({"merge", P("src.mdb"), "--catalog", P("dst.mdb")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(Rows("dst.mdb", "SELECT CATALOG, MANUFACTURER FROM PARTS ORDER BY CATALOG"),
                  "1492-J4.5|AB\n6ES7 214-1AG40|SIE\nKR-100|XY\n");
        // And back: the engine's rows into the other tool's table.
        r = Cli({"merge", P("dst.mdb"), "--catalog", P("src.mdb")});
        // The destination now holds three parts, two of which came from here, so the result is
        // three rows and not five: known parts are matched, not added again.
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(Rows("src.mdb", "SELECT CATALOG FROM PARTS ORDER BY CATALOG"),
                  "1492-J4.5\n6ES7 214-1AG40\nKR-100\n");
    }
}

// The third table's name reads like the other two joined by a comma. Each name has to be handled
// as one whole, so X and COMP merge and just the third, which has none of the component columns,
// counts as failed.
TEST_F(CliFilesTest, ATableNamedLikeAListOfTablesHidesNoOther) {
    Sql("src.mdb", ComponentTable("X") + Parts("X", {"'KR-100', 'AB', 'x'"}) +
                       ComponentTable("COMP") + Parts("COMP", {"'PART#7', 'AB', 'comp'"}) +
                       "CREATE TABLE [X, COMP] (A TEXT(10), B TEXT(10));");
    Sql("dst.mdb", "");
    const Result r = Cli({"merge", P("src.mdb"), "--catalog", P("dst.mdb")});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("merged with failures: 1 tables"), std::string::npos) << r.err;
    EXPECT_EQ(Rows("dst.mdb", "SELECT CATALOG FROM X"), "KR-100\n");
    EXPECT_EQ(Rows("dst.mdb", "SELECT CATALOG FROM COMP"), "PART#7\n");
    EXPECT_EQ(Rows("dst.mdb", "SELECT count(*) FROM sqlite_master WHERE name = 'X, COMP'"), "0\n");
    EXPECT_NE(Text(P("dst.log")).find("Processing X, COMP - Fail"), std::string::npos);
}

TEST_F(CliFilesTest, AComponentTableWithAPlainLongRecordNumber) {
    // A plain INTEGER column does not number itself, so RECNUM is NULL after the inserts. The
    // update gives the rows 10 and 20, numbers that differ from their rowids.
    const std::string rows =
        Parts("PARTS", {"'KR-100', 'AB', 'relay'", "'1492-J4.5', 'AB', 'terminal'"}) +
        "UPDATE PARTS SET RECNUM = rowid * 10;";
    // In the source it is repaired in the working copy (the source itself stays as it was).
    Sql("src.mdb", ComponentTable("PARTS", "INTEGER") + rows);
    Sql("dst.mdb", "");
    const std::string source = Text(P("src.mdb"));
    Result r = Cli({"merge", P("src.mdb"), "--catalog", P("dst.mdb")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The filter on RECNUM shows that the rows arrived with record numbers, not only with catalog
    // values.
    EXPECT_EQ(Rows("dst.mdb", "SELECT CATALOG FROM PARTS WHERE RECNUM IS NOT NULL ORDER BY CATALOG"),
              "1492-J4.5\nKR-100\n");
    EXPECT_EQ(Text(P("src.mdb")), source);
    // A second merge into the table it made changes nothing.
    r = Cli({"merge", P("src.mdb"), "--catalog", P("dst.mdb")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Two and not four: the second run matched the rows that the first had written.
    EXPECT_EQ(Rows("dst.mdb", "SELECT count(*) FROM PARTS"), "2\n");
    // A bulk run reads the repaired working copy too; the source is not repaired in place.
    Sql("bulk.mdb", "");
    r = Cli({"merge", P("src.mdb"), "--catalog", P("bulk.mdb"), "--bulk"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Rows("bulk.mdb", "SELECT CATALOG FROM PARTS WHERE RECNUM IS NOT NULL ORDER BY CATALOG"),
              "1492-J4.5\nKR-100\n");
    EXPECT_EQ(Text(P("src.mdb")), source) << "a bulk run only reads its source";
    EXPECT_FALSE(std::filesystem::exists(P("src.bak"))) << "the working copy is deleted";
    // In a destination it is refused, with the reason.
    Sql("plain.mdb", ComponentTable("PARTS", "INTEGER") + Parts("PARTS", {"'KR-300', 'AB', 'mine'"}));
    const std::string plain = Text(P("plain.mdb"));
    r = Cli({"merge", P("src.mdb"), "--catalog", P("plain.mdb")});
    // Status 1 with identical bytes means refused as a whole, unlike status 3, where other tables
    // have been merged.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(Text(P("plain.log")).find("Field [RECNUM] should be of Type Long Integer [Auto Number]"),
              std::string::npos);
    EXPECT_EQ(Text(P("plain.mdb")), plain);
}

TEST_F(CliFilesTest, APanelOnlyRunCopiesAndSaysMerged) {
    fs::create_directories(P("panels/Line 1"));
    fs::create_directory(P("copy"));
    Write(P("panels/a.dwg"), "A");
    Write(P("panels/Line 1/O'Brien [2].dwg"), "B");
    const Result r = Cli({"merge", P("panels"), "--panel", P("copy")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "merged\nreport: " + P("copy.log") + "\n");
    EXPECT_EQ(Text(P("copy/a.dwg")), "A");
    EXPECT_EQ(Text(P("copy/Line 1/O'Brien [2].dwg")), "B");
}

// --- The command line as scripts use it -------------------------------------------------

TEST_F(CliFilesTest, RemovingAManufacturerThatIsNotThereSaysSo) {
    Sql("cat.mdb", ComponentTable("PARTS") +
                       Parts("PARTS", {"'KR-100', 'O''Brien', 'relay'", "'PART#7', 'AB', NULL"}));
    Sql("plc.mdb", kPlcTables + "INSERT INTO MFG_Alias VALUES ('SIE', 'Siemens AG');");
    Sql("fp.mdb", kFootprintTable);
    // The rows share three databases and change them, so order matters. Siemens AG is found
    // although it stands only in the Alias column, and the O'Brien footprint table counts as
    // present although it has no rows.
    struct Case {
        const char* kind;
        const char* db;
        const char* manufacturer;
        int status;
    } cases[] = {
        {"-C", "cat.mdb", "ZZ", 1},     {"-P", "plc.mdb", "ZZ", 1},
        {"-F", "fp.mdb", "ZZ", 1},      {"-P", "plc.mdb", "Siemens AG", 0},
        {"-F", "fp.mdb", "O'Brien", 0}, {"-C", "cat.mdb", "O'Brien", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.db) + " " + c.manufacturer);
        const std::string before = Text(P(c.db));
        const Result r = Cli({"remove", c.kind, P(c.db), c.manufacturer});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status == 1) {
            EXPECT_EQ(r.out, "not removed\n");
            EXPECT_NE(r.err.find(std::string("not in this database; nothing was removed: ") +
                                 c.manufacturer),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(Text(P(c.db)), before);
        } else {
            EXPECT_EQ(r.out, "removed\n");
        }
    }
    // What a removal takes differs by kind: in the catalog the manufacturer's rows go and the
    // others stay, in the PLC database the alias row goes, and in the footprint database the
    // manufacturer's table itself is gone.
    EXPECT_EQ(Rows("cat.mdb", "SELECT CATALOG FROM PARTS"), "PART#7\n");
    EXPECT_EQ(Rows("plc.mdb", "SELECT count(*) FROM MFG_Alias"), "0\n");
    EXPECT_EQ(Rows("fp.mdb", "SELECT count(*) FROM sqlite_master WHERE name = 'O''Brien'"), "0\n");
}

// The smallest database of each kind as docs/corvasin-merge.md gives them, and a table that
// lacks fields: its report names them.
TEST_F(CliFilesTest, DatabasesMadeAsTheSchemaSectionSaysAreValid) {
    Sql("parts.mdb", ComponentTable("PARTS"));
    Sql("plc.mdb",
        kPlcTables + "CREATE TABLE S7_Data (CODE TEXT(20), NUM SHORT, ADDR TEXT(20), DATA LONGTEXT);");
    Sql("fp.mdb", kFootprintTable);
    // Ten columns, five of them under names that differ from kComponent's. The expected report
    // names only what follows the tenth, USER1 to RECNUM, and does not list those five as lacking.
    Sql("short.mdb",
        "CREATE TABLE PARTS (CATALOG TEXT(60), MANUFACTURER TEXT(24), DESCRIPTION TEXT(150), QUERY1 TEXT, "
        "QUERY2 TEXT, M1 TEXT, M2 TEXT, AC TEXT, AL TEXT, AQ TEXT);");
    struct Case {
        const char* kind;
        const char* db;
        int status;
        std::string report;
    } cases[] = {
        {"-C", "parts.mdb", 0, "Validation on all tables succeeded."},
        {"-P", "plc.mdb", 0, "Validation on all tables succeeded."},
        {"-F", "fp.mdb", 0, "Validation on all tables succeeded."},
        {"-C", "short.mdb", 1,
         "\tThe fields it lacks: USER1 (Text), USER2 (Text), USER3 (Text), TEXTVALUE (Text), RECNUM (AutoNumber).\n"},
        {"-F", "parts.mdb", 1, "Processing PARTS - Fail"},
    };
    // parts.mdb is validated twice, as a catalog and as a footprint database, and the second
    // report replaces the first in parts.log. Each log must therefore be read within its own pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        const Result r = Cli({"validate", c.kind, P(c.db)});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const std::string log = P(std::string(c.db).substr(0, std::string(c.db).size() - 4) + ".log");
        EXPECT_NE(r.out.find("report: " + log), std::string::npos) << r.out;
        EXPECT_NE(Text(log).find(c.report), std::string::npos) << Text(log);
    }
}

// Pins the numbers scripts rely on: 0 for success, 1 when the run is refused or the database is
// not valid, 3 when a merge ran but some table failed.
TEST_F(CliFilesTest, ExitStatusesAndMessagesScriptsRead) {
    Sql("src.mdb", ComponentTable("PARTS") + Parts("PARTS", {"'KR-100', 'AB', 'relay'"}));
    Sql("dst.mdb", ComponentTable("PARTS"));
    Sql("other.mdb", "CREATE TABLE NOTES (TXT TEXT(10)); INSERT INTO NOTES VALUES ('x');");
    Sql("family.mdb",
        "CREATE TABLE _FAMILY_DESCRIPTION (RECNUM INTEGER PRIMARY KEY AUTOINCREMENT, FAMILY TEXT(60), "
        "DESCRIPTION TEXT(255));");
    Write(P("none.mdb"), "");  // what sqlite3 leaves for a database without tables
    // out is compared with the start of standard output, where the verdict comes first; err may
    // stand anywhere in standard error.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // A database without tables is valid only with --destination. That row must stay before the
    // one without the option: both report on none.mdb, and none.log is read after the loop.
    const std::vector<Case> cases = {
        {"a missing map file",
         {"merge", P("src.mdb"), "--catalog", P("dst.mdb"), "--map", P("none.map")},
         1,
         "",
         "the map file " + P("none.map") + " does not exist"},
        {"a bare map-file name found nowhere",
         {"merge", P("src.mdb"), "--catalog", P("dst.mdb"), "--map", "x.map"},
         1,
         "",
         "does not exist"},
        {"validate, no catalog table", {"validate", "-C", P("other.mdb")}, 1, "not valid\n", ""},
        {"validate, a destination without tables",
         {"validate", "-C", P("none.mdb"), "--destination"},
         0,
         "valid\n",
         ""},
        {"validate, a database without tables", {"validate", "-C", P("none.mdb")}, 1, "not valid\n", ""},
        {"validate, a catalog", {"validate", "-C", P("family.mdb")}, 0, "valid\n", ""},
        {"a table of another kind in the destination",
         {"merge", P("src.mdb"), "--catalog", P("family.mdb"), "--map", P("family.map")},
         3,
         "merged with failures\n",
         "merged with failures: 1 tables"},
        {"everything merged", {"merge", P("src.mdb"), "--catalog", P("dst.mdb")}, 0, "merged\n", ""},
    };
    // Sends the source's PARTS rows to a table of another kind, which causes the single failed
    // table. The rows above hold only the path, so writing the file just before the loop is early
    // enough.
    Write(P("family.map"), "[Table Map]\nPARTS=_FAMILY_DESCRIPTION\n[]\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string destination = Text(P("dst.mdb"));
        const Result r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Both merges that end with status 1 name dst.mdb as destination, so comparing this one
        // file is enough to show that a bad map file stops the run before it writes.
        if (c.status == 1 && c.args[0] == "merge") {
            EXPECT_EQ(Text(P("dst.mdb")), destination) << "nothing ran";
        }
    }
    // The row comes from the last case alone; the merge through the map went to family.mdb.
    EXPECT_EQ(Rows("dst.mdb", "SELECT CATALOG FROM PARTS"), "KR-100\n");
    EXPECT_NE(Text(P("other.log")).find("Processing NOTES - Fail"), std::string::npos);
    EXPECT_NE(Text(P("none.log")).find("The database holds no catalog table"), std::string::npos);
}

}  // namespace
