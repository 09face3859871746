// A session on one PostgreSQL database (libpq), with the behaviour the Access engine gives
// its callers where a database server can give it; the server-side counterpart of
// connection.h.
//
// What a session promises:
//  1. Execute() and Query() take Access SQL (access_sql.h), translated for PostgreSQL
//     (Target::kPostgres), exactly one statement; values are bound as parameters ($n), never
//     spliced. A text is sent untyped, so the server reads it as the type of the column it
//     meets (a citext compares without case, a number column reads the digits). The
//     translation and the server's prepared statement of each text are kept (up to
//     kPreparedStatements), so a text run again is neither translated nor parsed again.
//  2. Names fold to ASCII lower case, so [DWGIX], [dwgix] and DWGIX name one column; tables
//     made here have citext text columns (case-insensitive comparison, order and keys).
//  3. Transactions: BeginImmediate() begins one; a failed statement inside it makes the
//     server refuse the rest, and Commit() then rolls it back and fails, so a transaction is
//     kept whole or not at all. LockKey() takes a lock that the transaction's end releases.
//  4. A statement that waits for a lock another session holds waits up to the busy time-out
//     and then fails with ErrorKind::kBusy.
//  5. A lost session (the server stopped, restarted or the socket closed) fails with
//     ErrorKind::kConnectionLost; Reconnect() connects again with the same options. A
//     transaction the session was lost in stays open here (InTransaction) until Commit,
//     which fails, or Rollback ends it: a caller never takes a lost transaction for done.
//  6. Error texts are the server's or libpq's; none holds the password.
//  7. Queue() sends a statement inside a transaction without waiting for its result (libpq's
//     pipeline mode); the results are read every kQueueBatch statements and before any other
//     statement, Commit or Rollback. A queued statement that failed makes that next call fail
//     with its error (the server refuses the rest of the transaction, and Commit rolls it back
//     and fails with that error too), so a transaction is still kept whole or not at all.
//
// Threads: a session is used by one thread at a time (the caller serialises); different
// sessions may be used on different threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/sql/access_sql.h"
#include "platform/sql/connection.h"

struct pg_conn;
struct pg_result;

namespace sql {

struct PgOptions {
    std::string host;      // a host name or address, or a folder that holds the server's socket
    std::string port;      // empty: libpq's default
    std::string database;  // the database (catalog)
    std::string user;      // empty: libpq's default (PGUSER, a service file, the system user)
    std::string password;  // empty: libpq's password file (~/.pgpass, PGPASSFILE) or none
    bool readOnly = false;
    uint32_t busyTimeoutMs = 60000;
    uint32_t connectTimeoutS = 10;
};

class PgConnection {
public:
    // Connects. Null with `error` filled (kCantOpen; kConnectionLost when no server answers).
    static std::unique_ptr<PgConnection> Open(const PgOptions& options, Error* error);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    bool readOnly() const { return options_.readOnly; }
    const std::string& database() const { return options_.database; }

    // Access SQL, one statement; a query's rows are dropped.
    bool Execute(std::string_view access, const std::vector<Value>& params = {});
    // Access SQL, one statement, with its column names and every row.
    bool Query(std::string_view access, const std::vector<Value>& params,
               std::vector<std::string>* columns, std::vector<Statement::Row>* rows);
    // PostgreSQL text written by this system's own code (never from outside), one statement.
    bool ExecuteNative(const std::string& text, const std::vector<Value>& params = {});
    // Access SQL, one statement that answers no rows, sent without waiting for its result
    // (promise 7); `native` takes PostgreSQL text of this system's own instead. False at once
    // when the statement cannot be prepared or sent, or when a queued statement's failure was
    // read meanwhile. REQUIRES: InTransaction().
    bool Queue(std::string_view text, const std::vector<Value>& params, bool native = false);
    // Reads the results of the queued statements; false with the first failure's error.
    bool Flush();
    // Statements sent and not yet answered.
    size_t Queued() const { return queued_.size(); }
    static constexpr size_t kQueueBatch = 512;

    // Rows changed by the last INSERT, UPDATE or DELETE.
    int64_t Changes() const { return changes_; }
    bool InTransaction() const;
    bool BeginImmediate();
    bool Commit();
    bool Rollback();
    // A lock on (space, key) held until the transaction ends; waits while another session
    // holds it. REQUIRES: InTransaction().
    bool LockKey(int32_t space, int32_t key);

    // The user tables of the database (public schema) and the columns of one, in lower case.
    bool TableNames(std::vector<std::string>* names);
    bool ColumnNames(const std::string& table, std::vector<std::string>* names);

    // True when the session is lost; Reconnect() connects again (false while the server
    // does not answer).
    bool IsLost() const;
    bool Reconnect();

    const Error& LastError() const { return error_; }
    void ClearError() { error_ = Error{}; }
    uint32_t busyTimeoutMs() const { return options_.busyTimeoutMs; }
    void SetBusyTimeout(uint32_t ms);

private:
    struct Prepared {
        std::string name;  // the server's name of the statement
        Translation translation;
    };
    explicit PgConnection(const PgOptions& options) : options_(options) {}
    bool Connect(Error* error);
    bool Fail(ErrorKind kind, const std::string& message);
    bool FailFrom(const pg_result* result);
    // Runs a prepared text (translated from Access when `access`), filling the rows when asked.
    bool Run(std::string_view text, bool access, const std::vector<Value>& params,
             std::vector<std::string>* columns, std::vector<Statement::Row>* rows);
    const Prepared* PrepareText(std::string_view text, bool access);
    // PrepareText, failing (kMisuse) when the text takes another number of parameters.
    const Prepared* PrepareFor(std::string_view text, bool access, size_t params);
    bool Simple(const char* command);
    // The parameters as libpq takes them (texts, with LIKE patterns turned into regexes).
    struct Params {
        std::vector<std::string> storage;
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
    };
    bool BindParams(const Translation& t, const std::vector<Value>& params, Params* out);
    // Reads every queued result and leaves pipeline mode; false with the first failure.
    bool Drain();

    static constexpr size_t kPreparedStatements = 256;
    PgOptions options_;
    pg_conn* conn_ = nullptr;
    bool lost_ = false;  // a statement found the session broken
    bool open_ = false;  // BeginImmediate succeeded and no Commit or Rollback followed yet
    std::unordered_map<std::string, Prepared> prepared_;
    uint64_t preparedSerial_ = 0;
    int64_t changes_ = 0;
    Error error_;
    // Pipeline mode (Queue): the statements sent and not yet answered, in order, and the text
    // of the first that failed, kept until the transaction ends.
    bool pipelined_ = false;
    std::vector<const Prepared*> queued_;
    std::string queueFailure_;
};

}  // namespace sql
