// Projects with real processes: torvane-sim hosts activate harbinex20, add projects, open their
// databases and add drawings; the test changes, removes and restores drawing files on disk and
// reads the project database and the hosts' logs (the events they received).
//
// Times: the server's clock runs at QOR_TIME_SCALE (virtual milliseconds per real one). The
// checks compare the order of happenings with the server's timers from one side only (a timer
// never fires early), so a slow machine makes a test wait longer, not fail.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/fenwold/ut_crc.h"
#include "libs/gravmere/command.h"
#include "libs/gravmere/connection.h"
#include "libs/ostlin/model.h"
#include "platform/win/crt.h"
#include "platform/win/strings.h"
#include "tests/e2e/host_driver.h"
#include "tests/libs/ostlin/support/drawing_writer.h"
#include "tests/libs/ostlin/support/sample_model.h"
#include "tests/project/db/support/project_db.h"

namespace {

using e2etest::Eventually;
using e2etest::Host;
using e2etest::ReadFile;

void SleepReal(double ms) {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000)));
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Valid drawings of distinct bytes: an empty model written in other forms.
std::string DrawingVariant(int n) {
    QorEcDatabase model;
    ostlin_test::WriterOptions options;
    options.crlf = (n & 1) != 0;
    options.version = (n & 2) != 0 ? "AC1015" : "AC1027";
    options.header = (n & 4) == 0;
    return ostlin_test::WriteDrawing(model, options);
}

// A drawing with `copies` copies of the sample content (components, terminals, wires).
std::string SampleDrawing(int copies) {
    QorEcDatabase model;
    ostlin_test::FillSampleModel(model, copies);
    project_db_test::UseColumnNamesInLevels(model);
    return ostlin_test::WriteDrawing(model);
}

// Runs a program by path and arguments (no shell); its exit code, or -1.
int RunProgram(const std::vector<std::string>& args) {
    return e2etest::RunProgram(args[0], std::vector<std::string>(args.begin() + 1, args.end())).exitCode;
}

// The log lines of Error events with `code`.
std::vector<std::string> ErrorEvents(const std::string& log, int code) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    const std::string mark = ", " + std::to_string(code) + ", ";
    for (std::string line; std::getline(in, line);)
        if (line.rfind("EVENT Error(", 0) == 0 && line.find(mark) != std::string::npos)
            lines.push_back(line);
    return lines;
}

class Projects : public e2etest::HostSystem {
protected:
    void SetUp() override {
        HostSystem::SetUp();
        std::filesystem::create_directories(logs.Linux("plant"));
    }
    // Registers harbinex20 in the test's registry; the hosts' environment runs the server's
    // clock at `scale`.
    void Prepare(double scale) {
        this->scale = scale;
        HostSystem::Prepare(scale);
    }
    // The real milliseconds that `serverMs` of the server's clock take.
    double Real(double serverMs) const { return serverMs / scale; }
    // Moments of a test's steps, and the longest time (in the server's milliseconds) that
    // `laps` steps after one another took.
    class Stopwatch {
    public:
        explicit Stopwatch(double scale) : scale_(scale) { Mark(); }
        void Mark() { marks_.push_back(std::chrono::steady_clock::now()); }
        double Longest(size_t laps) const {
            double longest = 0;
            for (size_t i = 0; i + laps < marks_.size(); ++i)
                longest = std::max(
                    longest,
                    std::chrono::duration<double, std::milli>(marks_[i + laps] - marks_[i]).count());
            return longest * scale_;
        }

    private:
        const double scale_;
        std::vector<std::chrono::steady_clock::time_point> marks_;
    };

    std::string Mdb(const std::string& name) { return win::ToUtf8(logs.Win(win::FromUtf8(name))); }
    std::string Drawing(const std::string& name) {
        return win::ToUtf8(logs.Win(L"plant\\" + win::FromUtf8(name)));
    }
    // The same path in the "/" form of LISP strings: the drawing's Linux path.
    std::string LispDrawing(const std::string& name) {
        std::string path = Drawing(name);
        for (char& c : path)
            if (c == '\\') c = '/';
        return path;
    }
    // A quoted word of a control command.
    static std::string Q(const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '\\' || c == '"') out += '\\';
            out += c;
        }
        return out + "\"";
    }
    // Files of the test's folder, by a name with "/".
    void WriteFile(const std::string& name, const std::string& bytes) { logs.Write(name, bytes); }
    void RemoveFile(const std::string& name) {
        std::error_code ec;
        std::filesystem::remove(logs.Linux(name), ec);
        ASSERT_FALSE(ec);
    }

    // A value of the project database, read on a connection of the test's own.
    std::string Query(const std::string& mdb, const std::string& sql) {
        std::unique_ptr<QorOleDbConnection> c(QorOleDbConnectionCache::GetCacheManager()->Connect(
            L"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + win::FromUtf8(mdb), false));
        if (!c || !c->IsConnected()) return "<no database>";
        QorOleDbCommand command;
        command.SetConnection(c.get());
        command.SetCommandText(win::FromUtf8(sql));
        std::string value = "<no row>";
        if (command.Execute() == kStatusOk && command.FetchNext() == kStatusOk)
            value = win::ToUtf8(command.FieldAsString(1));
        command.Close();
        c->Close();
        return value;
    }
    // Waits until every drawing of the project is up to date and none is queued: the pass
    // that stored a drawing's checksum has ended, so a change made next goes through the
    // folder notifications and their delays.
    void WaitUpToDate(Host& h, const std::string& project, int drawings) {
        const std::string want = "OK <empty> " + std::to_string(drawings) + " " +
                                 std::to_string(drawings);
        std::string answer;
        ASSERT_TRUE(Eventually([&] {
            return (answer = h.Call("IsProjectDbIdle $pid \"" + project + "\" $out $out")) == want;
        })) << answer;
    }
    std::string StoredCrc(const std::string& mdb, int dwgIx) {
        return Query(mdb,
                     "SELECT [DWGCRC] FROM [PDS_DRAWINGS] WHERE [DWGIX] = " + std::to_string(dwgIx));
    }
    static std::string Crc(const std::string& bytes) {
        return std::to_string(QorUtCrc::Update(0, bytes.data(), bytes.size()));
    }

    double scale = 1.0;
};

const std::string kProvider = "Microsoft.ACE.OLEDB.12.0";

TEST_F(Projects, TwoHostsShareAProjectAndItsDatabaseAndASecondProjectGets125) {
    Prepare(1.0);
    Host& a = Connect();
    Host& b = Connect();
    std::string mdb = Mdb("plant1.mdb");
    ASSERT_EQ(a.Call("AddProject $pid \"Plant1\" true false"), "OK <empty>");
    ASSERT_EQ(b.Call("AddProject $pid \"PLANT1\" true false"), "OK <empty>");
    ASSERT_EQ(a.Call("OpenProjectDb $pid \"Plant1\" " + Q(kProvider) + " " + Q(mdb) + " \"\""),
              "OK <empty>");
    ASSERT_EQ(b.Call("OpenProjectDb $pid \"plant1\" " + Q(kProvider) + " " + Q(mdb) + " \"\""),
              "OK <empty>");
    EXPECT_EQ(b.Call("GetProjectDb \"Plant1\" false"), "OK \"" + mdb + "\"");

    ASSERT_EQ(b.Call("AddProject $pid \"Other\" true false"), "OK <empty>");
    EXPECT_EQ(b.Call("OpenProjectDb $pid \"Other\" " + Q(kProvider) + " " + Q(mdb) + " \"\"")
                  .rfind("ERROR ", 0),
              0u);
    // Every host hears of it, with the client that asked and the file in Linux form.
    std::string event = "EVENT Error(" + b.Id() + ", 125, \"Plant1' '(" + logs.Linux("plant1.mdb") +
                        ")\")";
    EXPECT_TRUE(a.LogHas(event)) << a.Log();
    EXPECT_TRUE(b.LogHas(event));
}

TEST_F(Projects, DrawingsAddedByLispPathAreRegisteredByTheirUpperCasedWindowsPath) {
    Prepare(1.0);
    Host& a = Connect();
    std::string mdb = Mdb("p.mdb");
    WriteFile("plant/a.dwg", DrawingVariant(0));
    ASSERT_EQ(a.Call("AddProject $pid \"P\" true false"), "OK <empty>");
    ASSERT_EQ(a.Call("OpenProjectDb $pid \"P\" " + Q(kProvider) + " " + Q(mdb) + " \"\""),
              "OK <empty>");
    ASSERT_EQ(a.Call("AddProjectFile $pid \"P\" " + Q(LispDrawing("a.dwg")) + " 7 true"), "OK <empty>");
    std::string key = win::ToUtf8(win::ToUpper(win::FromUtf8(Drawing("a.dwg"))));
    EXPECT_TRUE(Eventually([&] {
        return Query(mdb, "SELECT [DWGPATH] FROM [PDS_DRAWINGS] WHERE [DWGIX] = 7") == key;
    })) << Query(mdb, "SELECT [DWGPATH] FROM [PDS_DRAWINGS] WHERE [DWGIX] = 7");
    // A rename of a name the project does not hold names it (134): its folder as on disk, the
    // name, which is no file, as the key spells it.
    EXPECT_EQ(a.Call("RenameStarted $pid \"P\" " + Q(LispDrawing("zz.dwg")) + " 9").rfind("ERROR ", 0),
              0u);
    std::string unknown = logs.Linux("plant/ZZ.DWG");
    EXPECT_TRUE(a.LogHas(", 134, \"" + unknown + "\")"));
}

TEST_F(Projects, ThreeChangesWithin150MsAreTakenOnce200MsAfterTheLast) {
    Prepare(0.05);  // 200 ms of the server's clock take 4 s
    Host& a = Connect();
    std::string mdb = Mdb("p.mdb");
    std::string first = DrawingVariant(0);
    WriteFile("plant/a.dwg", first);
    ASSERT_EQ(a.Call("AddProject $pid \"P\" true false"), "OK <empty>");
    ASSERT_EQ(a.Call("OpenProjectDb $pid \"P\" " + Q(kProvider) + " " + Q(mdb) + " \"\""),
              "OK <empty>");
    ASSERT_EQ(a.Call("AddProjectFile $pid \"P\" " + Q(LispDrawing("a.dwg")) + " 1 true"), "OK <empty>");
    ASSERT_TRUE(Eventually([&] { return StoredCrc(mdb, 1) == Crc(first); })) << StoredCrc(mdb, 1);
    WaitUpToDate(a, "P", 1);

    // Three changes 60 ms apart (server time), then 100 ms more: nothing is taken yet. A round
    // in which this thread stalled for the quiet time between two steps proves nothing (the
    // server may rightly have taken a change): it is done again with other contents.
    std::string before = first, last;
    bool checked = false;
    for (int round = 0; round < 2 && !checked; ++round) {
        SCOPED_TRACE(round);
        Stopwatch steps(scale);
        WriteFile("plant/a.dwg", DrawingVariant(1 + 3 * round));
        SleepReal(Real(60));
        steps.Mark();
        WriteFile("plant/a.dwg", DrawingVariant(2 + 3 * round));
        SleepReal(Real(60));
        steps.Mark();
        last = DrawingVariant(3 + 3 * round);
        WriteFile("plant/a.dwg", last);
        SleepReal(Real(100));
        const std::string stored = StoredCrc(mdb, 1);
        steps.Mark();
        // A change is seen between the marks around its write: no two that follow each other,
        // nor the last and the read, can be further apart than two laps.
        if (steps.Longest(2) < 200) {
            EXPECT_EQ(stored, Crc(before));
            checked = true;
        }
        // After the quiet time the drawing is checked once and its last content written.
        EXPECT_TRUE(Eventually([&] { return StoredCrc(mdb, 1) == Crc(last); })) << StoredCrc(mdb, 1);
        WaitUpToDate(a, "P", 1);
        before = last;
    }
    EXPECT_TRUE(checked) << "every round stalled past the quiet time";
}

TEST_F(Projects, ARemovedDrawingIsProbedAfter1024MsAndStaysWhenItCameBack) {
    Prepare(0.5);  // 1024 ms of the server's clock take about 2 s
    Host& a = Connect();
    std::string mdb = Mdb("p.mdb");
    std::string content = DrawingVariant(0);
    WriteFile("plant/a.dwg", content);
    ASSERT_EQ(a.Call("AddProject $pid \"P\" true false"), "OK <empty>");
    ASSERT_EQ(a.Call("OpenProjectDb $pid \"P\" " + Q(kProvider) + " " + Q(mdb) + " \"\""),
              "OK <empty>");
    ASSERT_EQ(a.Call("AddProjectFile $pid \"P\" " + Q(LispDrawing("a.dwg")) + " 1 true"), "OK <empty>");
    ASSERT_TRUE(Eventually([&] { return StoredCrc(mdb, 1) == Crc(content); }));
    WaitUpToDate(a, "P", 1);

    // Deleted and written anew within 400 ms: the probe finds it again. A round in which this
    // thread stalled until the probe proves nothing: once the drawing is back, it is done again.
    bool checked = false;
    for (int round = 0; round < 2 && !checked; ++round) {
        SCOPED_TRACE(round);
        Stopwatch gone(scale);
        RemoveFile("plant/a.dwg");
        SleepReal(Real(400));
        WriteFile("plant/a.dwg", content);
        gone.Mark();
        SleepReal(Real(3000));
        if (gone.Longest(1) < 1024) {
            EXPECT_EQ(StoredCrc(mdb, 1), Crc(content));  // still registered
            checked = true;
        } else {
            ASSERT_TRUE(Eventually([&] { return StoredCrc(mdb, 1) == Crc(content); }));
            WaitUpToDate(a, "P", 1);
        }
    }
    EXPECT_TRUE(checked) << "every round stalled past the probe";
    EXPECT_EQ(a.Log().find(", 132, "), std::string::npos);
}

TEST_F(Projects, ADrawingThatStaysMissingIsReportedOnceAfterThreeLooksOfTheRecycleBin) {
    Prepare(5.0);  // the bin's 5000 ms looks come every second
    Host& a = Connect();
    std::string mdb = Mdb("p.mdb");
    std::string content = DrawingVariant(0);
    WriteFile("plant/a.dwg", content);
    ASSERT_EQ(a.Call("AddProject $pid \"P\" true false"), "OK <empty>");
    ASSERT_EQ(a.Call("OpenProjectDb $pid \"P\" " + Q(kProvider) + " " + Q(mdb) + " \"\""),
              "OK <empty>");
    ASSERT_EQ(a.Call("AddProjectFile $pid \"P\" " + Q(LispDrawing("a.dwg")) + " 1 true"), "OK <empty>");
    ASSERT_TRUE(Eventually([&] { return StoredCrc(mdb, 1) == Crc(content); }));
    WaitUpToDate(a, "P", 1);

    auto removed = std::chrono::steady_clock::now();
    RemoveFile("plant/a.dwg");
    // Its folder as on disk; the file is gone, so its name is spelt as the key.
    std::string report = ", 132, \"" + logs.Linux("plant/A.DWG") + "\")";
    ASSERT_TRUE(a.LogHas(report));
    double serverMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - removed).count() *
        scale;
    EXPECT_GE(serverMs, 1024 + 10000);         // the probe, then looks at once, +5000, +10000
    EXPECT_EQ(StoredCrc(mdb, 1), "<no row>");  // its rows went with it
    SleepReal(Real(15000));                    // three more looks
    EXPECT_EQ(Count(a.Log(), report), 1u);
}

TEST_F(Projects, TheLastHostLeavingClosesTheProjectAndReleasesItsDatabase) {
    Prepare(1.0);
    Host& a = Connect();
    Host& b = Connect();
    std::string mdb = Mdb("plant1.mdb");
    ASSERT_EQ(a.Call("AddProject $pid \"Plant1\" true false"), "OK <empty>");
    ASSERT_EQ(b.Call("AddProject $pid \"Plant1\" true false"), "OK <empty>");
    ASSERT_EQ(a.Call("OpenProjectDb $pid \"Plant1\" " + Q(kProvider) + " " + Q(mdb) + " \"\""),
              "OK <empty>");
    ASSERT_EQ(a.Call("AddProject $pid \"Plant1\" false false"), "OK <empty>");
    ASSERT_EQ(b.Call("AddProject $pid \"Plant1\" false false"), "OK <empty>");
    // Closed through the server window's callback: the name and the database are free.
    EXPECT_EQ(b.Call("GetProjectDb \"Plant1\" false").rfind("ERROR ", 0), 0u);
    ASSERT_EQ(a.Call("AddProject $pid \"Next\" true false"), "OK <empty>");
    EXPECT_EQ(a.Call("OpenProjectDb $pid \"Next\" " + Q(kProvider) + " " + Q(mdb) + " \"\""),
              "OK <empty>");
    EXPECT_EQ(a.Log().find(", 125, "), std::string::npos);
}

TEST_F(Projects, AProjectWhoseHostWasKilledClosesAfterTheSweep) {
    Prepare(100.0);  // the 10000 ms sweep comes every 100 ms
    Host& a = Connect();
    Host& b = Connect();
    std::string mdb = Mdb("q.mdb");
    ASSERT_EQ(b.Call("AddProject $pid \"Q\" true false"), "OK <empty>");
    ASSERT_EQ(b.Call("OpenProjectDb $pid \"Q\" " + Q(kProvider) + " " + Q(mdb) + " \"\""),
              "OK <empty>");
    b.Kill();
    // Once the sweep dropped B, Q is closed: another project takes its database.
    ASSERT_EQ(a.Call("AddProject $pid \"R\" true false"), "OK <empty>");
    EXPECT_TRUE(Eventually([&] {
        return a.Call("OpenProjectDb $pid \"R\" " + Q(kProvider) + " " + Q(mdb) + " \"\"") ==
               "OK <empty>";
    }));
    EXPECT_EQ(a.Call("GetProjectDb \"Q\" false").rfind("ERROR ", 0), 0u);
}

// The main workflow: the host keeps the drawing it edits open (with write access) and saves it
// in place. The drawing is synced on every save, keeps its rows and its registration all the
// while, and counts with the others.
TEST_F(Projects, ADrawingTheHostHoldsOpenIsSyncedOnEverySaveAndNeverLosesItsRows) {
    Prepare(1.0);
    Host& a = Connect();
    const std::string mdb = Mdb("p.mdb");
    WriteFile("plant/a.dwg", SampleDrawing(1));
    WriteFile("plant/b.dwg", SampleDrawing(2));
    ASSERT_EQ(a.Command("open " + Q(LispDrawing("a.dwg"))).rfind("OK", 0), 0u);  // held from now on
    ASSERT_EQ(a.Call("AddProject $pid \"P\" true false"), "OK <empty>");
    ASSERT_EQ(a.Call("OpenProjectDb $pid \"P\" " + Q(kProvider) + " " + Q(mdb) + " \"\""),
              "OK <empty>");
    ASSERT_EQ(a.Call("AddProjectFile $pid \"P\" " + Q(Drawing("a.dwg")) + " 1 true"), "OK <empty>");
    ASSERT_EQ(a.Call("AddProjectFile $pid \"P\" " + Q(Drawing("b.dwg")) + " 2 true"), "OK <empty>");
    WaitUpToDate(a, "P", 2);
    const int components = std::stoi(Query(mdb, "SELECT count(*) FROM [COMP] WHERE [DWGIX] = 1"));
    ASSERT_GT(components, 0);
    EXPECT_EQ(Query(mdb, "SELECT count(*) FROM [COMP] WHERE [DWGIX] = 2"),
              std::to_string(2 * components));

    for (int copies : {3, 2}) {
        SCOPED_TRACE(copies);
        WriteFile("plant/a.dwg", SampleDrawing(copies));  // saved in place while held
        bool lost = false;
        EXPECT_TRUE(Eventually([&] {
            lost = lost ||
                   Query(mdb, "SELECT count(*) FROM [PDS_DRAWINGS] WHERE [DWGIX] = 1") != "1" ||
                   Query(mdb, "SELECT count(*) FROM [COMP] WHERE [DWGIX] = 1") == "0";
            return Query(mdb, "SELECT count(*) FROM [COMP] WHERE [DWGIX] = 1") ==
                   std::to_string(copies * components);
        }));
        EXPECT_FALSE(lost);
        WaitUpToDate(a, "P", 2);
    }
    // The host saves the drawing itself (its bytes again, a new time stamp: [STAMP] counts
    // seconds, so the save comes in a later second than the last write).
    const std::string stamp = Query(mdb, "SELECT [STAMP] FROM [FILETIME] WHERE [DWGIX] = 1");
    struct stat written {};
    ASSERT_EQ(stat(logs.Linux("plant/a.dwg").c_str(), &written), 0);
    ASSERT_TRUE(Eventually([&] { return time(nullptr) > written.st_mtime; }));
    ASSERT_EQ(a.Command("command " + Q(LispDrawing("a.dwg")) + " _.QSAVE").rfind("OK", 0), 0u);
    ASSERT_TRUE(a.LogHas("SAVE \"" + logs.Linux("plant/a.dwg") + "\"\n")) << a.Log();
    EXPECT_TRUE(Eventually(
        [&] { return Query(mdb, "SELECT [STAMP] FROM [FILETIME] WHERE [DWGIX] = 1") != stamp; }));
    WaitUpToDate(a, "P", 2);
    EXPECT_EQ(Query(mdb, "SELECT count(*) FROM [COMP] WHERE [DWGIX] = 1"),
              std::to_string(2 * components));
    ASSERT_EQ(a.Command("close " + Q(LispDrawing("a.dwg"))).rfind("OK", 0), 0u);
    WaitUpToDate(a, "P", 2);
    EXPECT_EQ(Query(mdb, "SELECT count(*) FROM [COMP] WHERE [DWGIX] = 1"),
              std::to_string(2 * components));
    for (int code : {128, 130, 131, 132})
        EXPECT_TRUE(ErrorEvents(a.Log(), code).empty()) << code << a.Log();
}

// A drawing the reader refuses is told to the clients with its name and the reader's text; it
// stays registered, never counts as up to date, and is synced once the file is fixed.
TEST_F(Projects, ARefusedDrawingIsReportedStaysKnownAndIsSyncedWhenFixed) {
    Prepare(1.0);
    Host& a = Connect();
    Host& b = Connect();
    const std::string mdb = Mdb("p.mdb");
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Malformed extended data: a group that is opened and never closed.
    std::string unbalanced = SampleDrawing(1);
    const size_t close = unbalanced.find("1002\n}\n");
    ASSERT_NE(close, std::string::npos);
    unbalanced.erase(close, 7);
    // Two objects with one handle.
    std::string duplicate = SampleDrawing(1);
    const size_t first = duplicate.find("\n  5\n"), second = duplicate.find("\n  5\n", first + 1);
    ASSERT_NE(second, std::string::npos);
    const std::string handle = duplicate.substr(first + 5, duplicate.find('\n', first + 5) - first - 5);
    duplicate.replace(second + 5, duplicate.find('\n', second + 5) - second - 5, handle);
    const Case cases[] = {
        {"binary.dwg", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22) + "rest"},
        {"broken [ec] data.dwg", unbalanced},
        {"it's twice.dwg", duplicate},
    };
    ASSERT_EQ(a.Call("AddProject $pid \"P\" true false"), "OK <empty>");
    ASSERT_EQ(b.Call("AddProject $pid \"P\" true false"), "OK <empty>");
    ASSERT_EQ(a.Call("OpenProjectDb $pid \"P\" " + Q(kProvider) + " " + Q(mdb) + " \"\""),
              "OK <empty>");
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(std::string("plant/") + c.name, c.bytes);
        ASSERT_EQ(a.Call("AddProjectFile $pid \"P\" " + Q(Drawing(c.name)) + " " +
                         std::to_string(id) + " true"),
                  "OK <empty>");
        // Named as the file stands on disk.
        const std::string shown = logs.Linux(std::string("plant/") + c.name);
        std::string seen;
        ASSERT_TRUE(Eventually([&] {
            for (const std::string& line : ErrorEvents(b.Log(), 131))
                if (line.find("\\n'" + shown + "'\\n") != std::string::npos) seen = line;
            return !seen.empty();
        })) << b.Log();
        // The reader's text follows the name; the host shows what the code means.
        EXPECT_GT(seen.size(), seen.find("'" + shown + "'") + shown.size() + 6) << seen;
        EXPECT_NE(seen.find("; the drawing was refused (the reader's or the project's reason follows its name)"),
                  std::string::npos)
            << seen;
        EXPECT_EQ(Query(mdb,
                        "SELECT count(*) FROM [PDS_DRAWINGS] WHERE [DWGIX] = " + std::to_string(id)),
                  "1");
        ++id;
    }
    const std::string notIdle = "OK <empty> 3 0";
    EXPECT_EQ(a.Call("IsProjectDbIdle $pid \"P\" $out $out"), notIdle);
    SleepReal(3000);  // well past the retries of a failing drawing
    EXPECT_EQ(a.Call("IsProjectDbIdle $pid \"P\" $out $out"), notIdle);
    EXPECT_EQ(Query(mdb, "SELECT count(*) FROM [PDS_DRAWINGS]"), "3");

    // Fixed files are synced.
    int copies = 1;
    for (const Case& c : cases) WriteFile(std::string("plant/") + c.name, SampleDrawing(copies++));
    WaitUpToDate(a, "P", 3);
    const int one = std::stoi(Query(mdb, "SELECT count(*) FROM [COMP] WHERE [DWGIX] = 1"));
    EXPECT_GT(one, 0);
    for (int i = 2; i <= 3; ++i)
        EXPECT_EQ(Query(mdb, "SELECT count(*) FROM [COMP] WHERE [DWGIX] = " + std::to_string(i)),
                  std::to_string(i * one));
}

// A terminal level whose name is no column of the table (a drawing written by ezdxf): the
// drawing is written without that value and the clients are told once, with the reason.
TEST_F(Projects, ALevelNameThatIsNoColumnIsLeftOutAndReportedOnce) {
    if (RunProgram({"/usr/bin/python3", "-c", "import ezdxf"}) != 0)
        GTEST_SKIP() << "python3-ezdxf is not installed";
    Prepare(1.0);
    Host& a = Connect();
    const std::string mdb = Mdb("p.mdb");
    ASSERT_EQ(RunProgram({"/usr/bin/python3", std::string(QOR_E2E_SOURCE_DIR) + "/ezdxf/terminal_levels.py",
                          logs.Linux("plant/strip x1.dwg"), "COLOR_CODE"}),
              0);
    ASSERT_EQ(a.Call("AddProject $pid \"P\" true false"), "OK <empty>");
    ASSERT_EQ(a.Call("OpenProjectDb $pid \"P\" " + Q(kProvider) + " " + Q(mdb) + " \"\""),
              "OK <empty>");
    ASSERT_EQ(a.Call("AddProjectFile $pid \"P\" " + Q(Drawing("strip x1.dwg")) + " 4 true"),
              "OK <empty>");
    WaitUpToDate(a, "P", 1);
    EXPECT_EQ(Query(mdb, "SELECT count(*) FROM [COMP] WHERE [DWGIX] = 4"), "1");
    // The terminal's row and both level rows; the second level keeps its known value.
    EXPECT_EQ(Query(mdb, "SELECT count(*) FROM [TERMS] WHERE [DWGIX] = 4"), "3");
    EXPECT_EQ(Query(mdb, "SELECT [CAT] FROM [TERMS] WHERE [DWGIX] = 4 AND [PAR1_CHLD2] = 402"),
              "UT 2,5");
    EXPECT_EQ(Query(mdb, "SELECT [MFG] FROM [TERMS] WHERE [DWGIX] = 4 AND [PAR1_CHLD2] = 401"), "PHX");
    SleepReal(2000);  // no second report follows
    const std::vector<std::string> reports = ErrorEvents(a.Log(), 128);
    ASSERT_EQ(reports.size(), 1u) << a.Log();
    EXPECT_NE(reports[0].find("[COLOR_CODE]"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("[TERMS]"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("\\n'" + logs.Linux("plant/strip x1.dwg") + "'\\n"), std::string::npos)
        << reports[0];
    EXPECT_NE(reports[0].find("(the drawing is written)"), std::string::npos) << reports[0];
    EXPECT_EQ(a.Call("IsProjectDbIdle $pid \"P\" $out $out"), "OK <empty> 1 1");
}

// Two projects with their own databases run side by side on one server, with the provider
// text the documentation uses; only a project that names a database already held gets 125.
TEST_F(Projects, TwoProjectsWithTheirOwnDatabasesRunSideBySide) {
    Prepare(1.0);
    Host& a = Connect();
    Host& b = Connect();
    const std::string alpha = Mdb("alpha.mdb"), beta = Mdb("beta's db.mdb");
    WriteFile("plant/a.dwg", SampleDrawing(1));
    WriteFile("plant/b.dwg", SampleDrawing(2));
    ASSERT_EQ(a.Call("AddProject $pid \"ALPHA\" true false"), "OK <empty>");
    ASSERT_EQ(b.Call("AddProject $pid \"Beta\" true false"), "OK <empty>");
    ASSERT_EQ(a.Call("OpenProjectDb $pid \"ALPHA\" " + Q(kProvider) + " " + Q(alpha) + " \"\""),
              "OK <empty>");
    ASSERT_EQ(b.Call("OpenProjectDb $pid \"Beta\" " + Q(kProvider) + " " + Q(beta) + " \"\""),
              "OK <empty>");
    ASSERT_EQ(a.Call("AddProjectFile $pid \"ALPHA\" " + Q(Drawing("a.dwg")) + " 1 true"), "OK <empty>");
    ASSERT_EQ(b.Call("AddProjectFile $pid \"Beta\" " + Q(Drawing("b.dwg")) + " 1 true"), "OK <empty>");
    WaitUpToDate(a, "ALPHA", 1);
    WaitUpToDate(b, "Beta", 1);
    const std::string key = [&](const char* n) {
        return win::ToUtf8(win::ToUpper(win::FromUtf8(Drawing(n))));
    }("a.dwg");
    EXPECT_EQ(Query(alpha, "SELECT [DWGPATH] FROM [PDS_DRAWINGS]"), key);
    EXPECT_EQ(Query(beta, "SELECT [DWGPATH] FROM [PDS_DRAWINGS]"),
              win::ToUtf8(win::ToUpper(win::FromUtf8(Drawing("b.dwg")))));
    const int one = std::stoi(Query(alpha, "SELECT count(*) FROM [COMP]"));
    EXPECT_GT(one, 0);
    EXPECT_EQ(Query(beta, "SELECT count(*) FROM [COMP]"), std::to_string(2 * one));
    EXPECT_EQ(b.Call("GetProjectDb \"Beta\" false"), "OK \"" + beta + "\"");

    // A third project naming alpha's file (in another spelling) is refused, and told who holds it.
    ASSERT_EQ(b.Call("AddProject $pid \"Gamma\" true false"), "OK <empty>");
    const std::string upper = win::ToUtf8(win::ToUpper(win::FromUtf8(alpha)));
    EXPECT_EQ(b.Call("OpenProjectDb $pid \"Gamma\" " + Q(kProvider) + " " + Q(upper) + " \"\"")
                  .rfind("ERROR ", 0),
              0u);
    const std::string event = "EVENT Error(" + b.Id() + ", 125, \"ALPHA' '(" +
                              logs.Linux("alpha.mdb") + ")\")";
    EXPECT_TRUE(b.LogHas(event)) << b.Log();
    EXPECT_EQ(ErrorEvents(a.Log(), 125).size(), 1u);  // that one only
}

// Check requests hammered at a drawing on the sped-up clock: each may come between the step
// that starts the extraction and the drawing's entry into the extraction queue. None costs
// the drawing a pass; it keeps its rows.
TEST_F(Projects, CheckRequestsInTheMiddleOfAnExtractionCostNoPass) {
    Prepare(20.0);  // the retries' 1 to 16 s pass in well under a second
    Host& a = Connect();
    const std::string mdb = Mdb("p.mdb");
    WriteFile("plant/a.dwg", SampleDrawing(20));
    ASSERT_EQ(a.Call("AddProject $pid \"P\" true false"), "OK <empty>");
    ASSERT_EQ(a.Call("SetActiveProject $pid \"P\""), "OK <empty>");
    ASSERT_EQ(a.Call("OpenProjectDb $pid \"P\" " + Q(kProvider) + " " + Q(mdb) + " \"\""),
              "OK <empty>");
    ASSERT_EQ(a.Call("AddProjectFile $pid \"P\" " + Q(Drawing("a.dwg")) + " 1 true"), "OK <empty>");
    WaitUpToDate(a, "P", 1);
    const std::string components = Query(mdb, "SELECT count(*) FROM [COMP] WHERE [DWGIX] = 1");
    ASSERT_NE(components, "0");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int calls = 0;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(a.Call("CheckFile $pid " + Q(Drawing("a.dwg")) + " false"), "OK <empty>");
        ++calls;
    }
    EXPECT_GT(calls, 20);
    WaitUpToDate(a, "P", 1);
    EXPECT_EQ(Query(mdb, "SELECT count(*) FROM [PDS_DRAWINGS] WHERE [DWGIX] = 1"), "1");
    EXPECT_EQ(Query(mdb, "SELECT count(*) FROM [COMP] WHERE [DWGIX] = 1"), components);
    EXPECT_TRUE(ErrorEvents(a.Log(), 128).empty()) << a.Log();
}

// A working copy a client names is deleted after its write only when it is no drawing of a
// project and lies in the temporary folder: naming another drawing of the project keeps it.
TEST_F(Projects, AWorkingCopyThatIsAnotherDrawingOfTheProjectIsKept) {
    Prepare(1.0);
    Host& a = Connect();
    const std::string mdb = Mdb("p.mdb");
    WriteFile("plant/b.dwg", SampleDrawing(1));
    WriteFile("plant/c.dwg", SampleDrawing(2));
    ASSERT_EQ(a.Call("AddProject $pid \"P\" true false"), "OK <empty>");
    ASSERT_EQ(a.Call("SetActiveProject $pid \"P\""), "OK <empty>");
    ASSERT_EQ(a.Call("OpenProjectDb $pid \"P\" " + Q(kProvider) + " " + Q(mdb) + " \"\""),
              "OK <empty>");
    ASSERT_EQ(a.Call("AddProjectFile $pid \"P\" " + Q(Drawing("b.dwg")) + " 1 true"), "OK <empty>");
    ASSERT_EQ(a.Call("AddProjectFile $pid \"P\" " + Q(Drawing("c.dwg")) + " 2 true"), "OK <empty>");
    WaitUpToDate(a, "P", 2);
    const std::string cRows = Query(mdb, "SELECT count(*) FROM [COMP] WHERE [DWGIX] = 2");
    ASSERT_EQ(a.Call("SetWorkingFile $pid " + Q(Drawing("b.dwg")) + " " + Q(Drawing("c.dwg")) + " true"),
              "OK <empty>");
    ASSERT_TRUE(Eventually(
        [&] { return Query(mdb, "SELECT count(*) FROM [COMP] WHERE [DWGIX] = 1") == cRows; }));
    WaitUpToDate(a, "P", 2);
    EXPECT_TRUE(std::filesystem::exists(logs.Linux("plant/c.dwg")));
    EXPECT_EQ(ReadFile(logs.Linux("plant/c.dwg")), SampleDrawing(2));
}

}  // namespace
