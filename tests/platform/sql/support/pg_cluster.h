// A private PostgreSQL cluster for tests: initdb into a new temporary folder, the server
// listening on a Unix socket in that folder only (no TCP), run as an unprivileged user when
// the tests run as root (initdb and postgres refuse root). The server is the child of the
// test program and gets SIGQUIT when the program ends, however it ends.
//
// Roles: "qor_admin" (the superuser that made the cluster), "engineer" (a plain role with
// LOGIN, as a team's workstation would use; trusted over the socket) and "secured" (a plain
// role that needs its password, kSecuredPassword, by SCRAM).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/sql/pg_connection.h"

namespace qortest {

constexpr const char* kSecuredPassword = "pa;ss'wo\"rd";

class PgCluster {
public:
    // Starts a cluster. Null with `error` filled when it cannot.
    static std::unique_ptr<PgCluster> Start(std::string* error);
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // The folder of the server's socket: the Data Source of a connection string.
    const std::string& SocketDir() const { return dir_; }

    // A new, empty database owned by `owner`; its name, or empty with `error` filled.
    std::string CreateDatabase(const std::string& owner, std::string* error);
    // "Provider=PostgreSQL;Data Source=<socket folder>;Initial Catalog=<database>;User ID=<role>".
    std::wstring ConnectString(const std::string& database, const std::string& role = "engineer") const;

    // The options of a session of `role` on `database` over the cluster's socket.
    sql::PgOptions Options(const std::string& database, const std::string& role = "engineer") const;

    // Runs one statement as qor_admin on `database`. False with `error` filled.
    bool Exec(const std::string& database, const std::string& statement, std::string* error);
    // The first column of the first row of a query as text ("" for none or NULL).
    std::string QueryValue(const std::string& database, const std::string& query, std::string* error);

    // Stops the server: fast (sessions ended, a checkpoint) or as a crash (SIGQUIT: no
    // checkpoint, the next start recovers from the log).
    bool Stop(bool crash, std::string* error);
    // Starts the stopped server again and waits until it accepts sessions.
    bool Restart(std::string* error);
    bool Running() const { return pid_ > 0; }

private:
    PgCluster() = default;
    bool Launch(std::string* error);

    std::string bin_;  // the folder of initdb and postgres
    std::string dir_;  // the temporary folder: socket, data/, log
    pid_t pid_ = -1;   // the postmaster
    int serial_ = 0;   // databases made
};

// The cluster of this test program, started on first use and stopped at its end. Null with
// a test failure recorded (never a silent skip) when it cannot be started.
PgCluster* SharedCluster();

}  // namespace qortest
