/*
 * Runs a private PostgreSQL server for the tests in a temporary folder, reached only through a
 * Unix socket there. Start creates the data folder, writes the settings, launches the server and
 * adds the login roles; if a step fails, the destructor cleans up what exists. A positive pid_
 * means that there is a server process to stop, and stopping sets it to -1 while the data stays,
 * so a restart finds the same databases. The admin calls each open a session of their own, so they
 * hold nothing across a stop. SharedCluster keeps one instance for the whole test program.
 */
#include "tests/platform/sql/support/pg_cluster.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace qortest {
namespace {

constexpr uid_t kNobody = 65534;  // the unprivileged user the server runs as under root

// The folder of initdb and postgres: QOR_PG_BINDIR, else the newest of Debian's
// /usr/lib/postgresql/<version>/bin.
std::string findBinaries() {
    // The variable is taken as it is, without a look into the folder; a wrong path shows up later
    // as a failed initdb. An empty value counts as not set.
    if (const char* dir = std::getenv("QOR_PG_BINDIR"); dir && *dir) return dir;
    std::string best;
    int bestVersion = -1;
    std::error_code ec;
    // With the error code a missing folder does not throw: the loop has no entries and the result
    // stays empty, which Start reports.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::string version = entry.path().filename().string();
        // Versions are compared as numbers, since as text "9" would come after "16". A name that
        // does not start with a digit counts as 0.
        const int v = std::atoi(version.c_str());
        if (v > bestVersion && std::filesystem::exists(entry.path() / "bin" / "postgres")) {
            bestVersion = v;
            best = (entry.path() / "bin").string();
        }
    }
    return best;
}

// Starts `argv` as a child, unprivileged when we are root, with its output appended to
// `log`; with `tied` the child gets SIGQUIT when this program ends.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log, bool tied) {
    // The descriptor itself closes at exec; the copies that dup2 makes as 1 and 2 do not inherit
    // that flag and stay open for the program's output.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return -1;
    // Taken before the fork, so the child can tell if its parent ended before the death signal was
    // set. In that case the signal would never come and the server would be left running.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(out, 2);
        // PostgreSQL's programs refuse to run as root. The groups go first and the user last,
        // because after setuid the process no longer has the right to change its groups.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            _exit(126);
        }
        // After the change of user, which would clear it.
        if (tied && (prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != parent)) _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // Returns only on failure. _exit then ends the child without running the exit handlers and
        // buffered output it copied from the test program.
        execv(args[0], args.data());
        _exit(127);
    }
    close(out);
    return pid;
}

// True only for a normal exit with code 0; an end by a signal counts as failure. A wait
// interrupted by a signal is repeated.
bool waitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Keeps the last 2000 bytes, where the cause of a failure usually stands. A file that cannot be
// read gives an empty string.
std::string tail(const std::string& path) {
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// Closes the connection on every path. libpq hands out an object for a failed connection too, and
// that has to be finished as well.
struct Session {
    PGconn* conn = nullptr;
    ~Session() {
        if (conn) PQfinish(conn);
    }
};

// libpq takes a host that starts with a slash as the folder of the Unix socket, so the cluster's
// folder serves as the address.
bool connectAdmin(const std::string& dir, const std::string& database, Session* s, std::string* error) {
    const char* keys[] = {"host", "dbname", "user", nullptr};
    const char* values[] = {dir.c_str(), database.c_str(), "qor_admin", nullptr};
    s->conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(s->conn) != CONNECTION_OK) {
        *error = PQerrorMessage(s->conn);
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<PgCluster> PgCluster::Start(std::string* error) {
    std::unique_ptr<PgCluster> c(new PgCluster());
    c->bin_ = findBinaries();
    if (c->bin_.empty()) {
        *error =
            "PostgreSQL's server programs are not installed (no /usr/lib/postgresql/*/bin/postgres; "
            "scripts/install-deps installs them).";
        return nullptr;
    }
    char tmpl[] = "/tmp/qor_pg_XXXXXX";
    if (!mkdtemp(tmpl)) {
        *error = "no temporary folder";
        return nullptr;
    }
    c->dir_ = tmpl;
    // mkdtemp opens the folder to its owner alone, so without the change of owner the unprivileged
    // server could not enter it.
    if (geteuid() == 0 && chown(tmpl, kNobody, kNobody) != 0) {
        *error = "cannot give the temporary folder to the unprivileged user";
        return nullptr;
    }
    const std::string log = c->dir_ + "/log";
    const std::string data = c->dir_ + "/data";
    const pid_t init = spawn({c->bin_ + "/initdb", "-D", data, "-U", "qor_admin", "-A", "trust",
                              "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"},
                             log, false);
    if (init < 0 || !waitExit(init)) {
        *error = "initdb failed: " + tail(log);
        return nullptr;
    }
    {
        // Appended because the last setting of a name wins in this file. The empty
        // listen_addresses turns TCP off, so parallel runs cannot fight over a port. The block
        // closes both files before the server reads them.
        std::ofstream conf(data + "/postgresql.conf", std::ios::app);
        conf << "listen_addresses = ''\n"
             << "unix_socket_directories = '" << c->dir_
             << "'\n"
             // fsync off: a crash of the server (not of the machine) still keeps every commit.
             << "fsync = off\nfull_page_writes = off\n"
             << "max_connections = 60\nshared_buffers = 16MB\n";
        // Replaces the rules that initdb wrote. The first matching line decides, so the line for
        // secured must stand above the general one, which would let that role in without a
        // password.
        std::ofstream hba(data + "/pg_hba.conf", std::ios::trunc);
        hba << "local all secured scram-sha-256\n"
            << "local all all trust\n";
    }
    if (!c->Launch(error)) return nullptr;
    Session s;
    if (!connectAdmin(c->dir_, "postgres", &s, error)) return nullptr;
    // The result already includes its quotes and belongs to libpq, so it is released with
    // PQfreemem once it has been copied into the statement.
    char* password = PQescapeLiteral(s.conn, kSecuredPassword, std::strlen(kSecuredPassword));
    const std::string roles =
        std::string("CREATE ROLE engineer LOGIN; CREATE ROLE secured LOGIN PASSWORD ") + password + ";";
    PQfreemem(password);
    PGresult* r = PQexec(s.conn, roles.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) *error = PQresultErrorMessage(r);
    PQclear(r);
    if (!ok) return nullptr;
    return c;
}

bool PgCluster::Launch(std::string* error) {
    const std::string log = dir_ + "/log";
    pid_ = spawn({bin_ + "/postgres", "-D", dir_ + "/data"}, log, true);
    if (pid_ < 0) {
        *error = "cannot start postgres";
        return false;
    }
    const char* keys[] = {"host", "dbname", "user", nullptr};
    const char* values[] = {dir_.c_str(), "postgres", "qor_admin", nullptr};
    // The server needs a moment before it accepts sessions, so it is asked every 20 ms until it
    // answers or 60 seconds have passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (PQpingParams(keys, values, 0) == PQPING_OK) return true;
        int status = 0;
        // Notices a server that ended early instead of waiting out the minute. The process has
        // been collected by then, so pid_ is cleared; its number may soon belong to another
        // process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *error = "postgres ended at its start: " + tail(log);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = "postgres did not accept sessions within 60 s: " + tail(log);
    // pid_ stays set after a time-out, so Stop or the destructor can still end the process.
    return false;
}

// The server is stopped first, as it still writes into the folder that is removed next.
PgCluster::~PgCluster() {
    std::string ignored;
    if (pid_ > 0) Stop(false, &ignored);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool PgCluster::Stop(bool crash, std::string* error) {
    if (pid_ <= 0) return true;
    // SIGQUIT makes the server quit at once without a clean shutdown, so the next start has to
    // recover from its log. SIGINT closes the sessions and shuts down in order.
    kill(pid_, crash ? SIGQUIT : SIGINT);
    int status = 0;
    // Waits for the real end, since a new server cannot use the data folder while the old one
    // holds it.
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            *error = "the server could not be waited for";
            return false;
        }
    }
    pid_ = -1;
    return true;
}

bool PgCluster::Restart(std::string* error) {
    if (pid_ > 0) return true;
    return Launch(error);
}

std::string PgCluster::CreateDatabase(const std::string& owner, std::string* error) {
    // The number goes up even if the statement fails, so one cluster does not try a name twice.
    const std::string name = "project_" + std::to_string(++serial_);
    if (!Exec("postgres", "CREATE DATABASE " + name + " OWNER " + owner, error)) return {};
    return name;
}

std::wstring PgCluster::ConnectString(const std::string& database, const std::string& role) const {
    std::string s = "Provider=PostgreSQL;Data Source=" + dir_ + ";Initial Catalog=" + database +
                    ";User ID=" + role;
    return std::wstring(s.begin(), s.end());
}

sql::PgOptions PgCluster::Options(const std::string& database, const std::string& role) const {
    sql::PgOptions o;
    o.host = dir_;
    o.database = database;
    o.user = role;
    return o;
}

bool PgCluster::Exec(const std::string& database, const std::string& statement, std::string* error) {
    Session s;
    if (!connectAdmin(dir_, database, &s, error)) return false;
    PGresult* r = PQexec(s.conn, statement.c_str());
    const ExecStatusType status = PQresultStatus(r);
    // Both results count as success, so a statement that returns rows may be run here too; the
    // rows are dropped.
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) *error = PQresultErrorMessage(r);
    PQclear(r);
    return ok;
}

// Gives the first column of the first row. No rows, a null and an error all give an empty string;
// only an error also sets *error.
std::string PgCluster::QueryValue(const std::string& database, const std::string& query,
                                  std::string* error) {
    Session s;
    if (!connectAdmin(dir_, database, &s, error)) return {};
    PGresult* r = PQexec(s.conn, query.c_str());
    std::string value;
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        *error = PQresultErrorMessage(r);
    } else if (PQntuples(r) > 0 && PQnfields(r) > 0 && !PQgetisnull(r, 0, 0)) {
        value = PQgetvalue(r, 0, 0);
    }
    PQclear(r);
    return value;
}

PgCluster* SharedCluster() {
    static std::string startError;
    // Started at the first call and stopped when the program ends. A failed start is not tried
    // again, but each caller gets its own test failure and a null pointer, which it has to check.
    static std::unique_ptr<PgCluster> cluster = PgCluster::Start(&startError);
    if (!cluster)
        ADD_FAILURE() << "The test cluster of PostgreSQL cannot be started: " << startError;
    return cluster.get();
}

}  // namespace qortest
