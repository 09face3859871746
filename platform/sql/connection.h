// A connection to one SQLite database file, with the behaviour the Access engine gives its
// callers.
//
// What a connection promises:
//  1. The file keeps a rollback journal (journal_mode DELETE, never WAL), so a database is
//     one file that can be copied and backed up whole. Writable connections sync the folder
//     when a commit removes the journal (synchronous EXTRA): a transaction that returned
//     committed is still committed after a power loss.
//  2. When another connection (in this or another process) holds the file locked, a
//     statement waits up to the busy time-out and only then fails with ErrorKind::kBusy.
//     The waits are sleeps on win::clock, so a test time scale shortens them.
//     Transactions begin IMMEDIATE (the write lock is taken at Begin), so two writers wait
//     for each other instead of failing.
//  3. like() is replaced by Access LIKE (like.h), case-insensitive; text columns made here
//     compare with NOCASE (field_types.h).
//  4. Execute() and Prepare() take Access SQL (access_sql.h) and run exactly one statement;
//     text after the first statement is refused. ExecuteSqlite() and PrepareSqlite() take
//     SQLite SQL for layers that build their own statements (the DAO layer); they, too, run
//     one statement only.
//  5. Values are bound as parameters (?, ?NNN), never spliced: a Value is NULL, a 64-bit
//     integer, a double, UTF-8 text or a blob. ExecuteSqlite and PrepareKept keep the last
//     statements they ran prepared (reset, so they hold no lock) and run the same text again
//     without parsing it; a schema change since makes SQLite prepare it again. Execute and
//     ExecuteSqlite lend their parameters to the statement for the run only (no copy), and
//     clear its bindings when it ends.
//  6. A failure leaves a message and an ErrorKind; nothing throws.
//
// Threads: a Connection and its Statements are used by one thread at a time (the caller
// serialises); different connections may be used on different threads at once.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/sql/access_sql.h"

namespace sql {

// What kind of failure the last error was; the layers above map it to their own codes.
enum class ErrorKind {
    kNone,
    kSyntax,          // the statement could not be understood (Access or SQLite)
    kNoSuchTable,     // "no such table"
    kNoSuchColumn,    // "no such column"
    kNoSuchIndex,     // no such index or constraint
    kTableExists,     // a table or index of that name exists
    kConstraint,      // a unique, primary key or NOT NULL constraint refused the change
    kBusy,            // the file stayed locked for the whole busy time-out
    kReadOnly,        // the database or the file is read-only
    kCantOpen,        // the file cannot be opened or made
    kNotADatabase,    // the file is not a database
    kMisuse,          // the API was called out of order (no open connection, ...)
    kInterrupted,     // the interrupt check stopped the statement
    kConnectionLost,  // the session with a database server was lost (pg_connection.h)
    kOther,
};

using Blob = std::vector<uint8_t>;
using Value = std::variant<std::monostate, int64_t, double, std::string, Blob>;

struct Error {
    ErrorKind kind = ErrorKind::kNone;
    int code = SQLITE_OK;  // SQLite's extended result code, SQLITE_ERROR for our own refusals
    std::string message;
};

struct OpenOptions {
    bool readOnly = false;
    bool create = false;             // make the file when it does not exist
    uint32_t busyTimeoutMs = 60000;  // how long a statement waits for a locked file
    // Maps the file name of a [path].[table] reference to a file system path; returns empty
    // when the name cannot be mapped. Unset: the name is the path.
    std::function<std::string(const std::string&)> mapPath;
};

class Connection;
class KeptStatement;

// A prepared statement with its rows. Columns count from 0 here.
class Statement {
public:
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, as in SQLite. Binding after Step() needs Reset() first.
    int ParameterCount() const;
    bool Bind(int index, const Value& value);
    bool BindAll(const std::vector<Value>& values);  // 1..n in order; the count must match

    enum class StepResult { kRow, kDone, kError };
    StepResult Step();
    // Steps past every row until the statement is done; false (LastError set) at a failure.
    bool StepToEnd();
    bool Reset();  // back to before the first row; the bindings stay

    int ColumnCount() const;
    std::string ColumnName(int column) const;
    std::string DeclaredType(int column) const;  // empty for an expression
    int ColumnType(int column) const;            // SQLITE_INTEGER, _FLOAT, _TEXT, _BLOB, _NULL
    bool IsNull(int column) const;
    int64_t Int64(int column) const;
    double Double(int column) const;
    std::string Text(int column) const;  // a number comes as its text; NULL as ""
    Blob BlobValue(int column) const;
    Value Get(int column) const;
    // Get into `value`, writing a text or blob into the room `value` holds already.
    void GetInto(int column, Value& value) const;

    // Steps through every remaining row and keeps its values, then resets the statement, so
    // that no read lock stays on the file while the caller works through the rows (a writer
    // on another connection could not commit while this statement held its rows open).
    using Row = std::vector<Value>;
    bool ReadAll(std::vector<Row>* rows);

    bool IsQuery() const;  // the statement returns rows (SELECT)
    sqlite3_stmt* handle() const { return stmt_; }

private:
    friend class Connection;
    friend class KeptStatement;
    Statement(Connection* connection, sqlite3_stmt* stmt, std::vector<std::string> aliases);
    // BindAll; without `copy` texts and blobs are lent, not copied, to the statement: `values`
    // must then stay as they are until the bindings are cleared or bound again.
    bool BindValues(const std::vector<Value>& values, bool copy);
    bool BindOne(int index, const Value& value, bool copy);

    Connection* connection_;
    sqlite3_stmt* stmt_;
    std::vector<std::string> aliases_;  // attached schemas to detach when finished
};

// One text a connection keeps prepared: its statement, or none while the statement is lent.
struct KeptEntry {
    std::string text;
    std::unique_ptr<Statement> statement;
};

// A statement lent from the connection's kept statements (Connection::PrepareKept): it is
// reset and kept again when the handle goes, so the next PrepareKept of the same text finds
// it prepared. Empty (false) when the statement could not be prepared.
// REQUIRES: the handle goes before its connection.
class KeptStatement {
public:
    KeptStatement() = default;
    ~KeptStatement();
    KeptStatement(KeptStatement&& other) noexcept;
    KeptStatement& operator=(KeptStatement&& other) noexcept;
    KeptStatement(const KeptStatement&) = delete;
    KeptStatement& operator=(const KeptStatement&) = delete;

    explicit operator bool() const { return statement_ != nullptr; }
    Statement* operator->() const { return statement_.get(); }
    Statement& operator*() const { return *statement_; }

private:
    friend class Connection;
    using Place = std::list<KeptEntry>::iterator;
    // A statement lent from its place in the kept list, or (no place) one made for the text.
    KeptStatement(Connection* connection, Place place, std::unique_ptr<Statement> statement)
        : connection_(connection), place_(place), placed_(true), statement_(std::move(statement)) {}
    KeptStatement(Connection* connection, std::string text, std::unique_ptr<Statement> statement)
        : connection_(connection), text_(std::move(text)), statement_(std::move(statement)) {}
    void GiveBack();
    // Drops the statement (one that failed is not kept) and its place.
    void Discard();

    Connection* connection_ = nullptr;
    Place place_{};
    bool placed_ = false;
    std::string text_;  // without a place
    std::unique_ptr<Statement> statement_;
};


// RAII transaction: Begin takes the write lock at once (BEGIN IMMEDIATE). Destroying an
// uncommitted transaction rolls it back.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool ok() const { return active_; }  // false when Begin failed
    bool Commit();
    bool Rollback();

private:
    Connection& connection_;
    bool active_;
};

class Connection {
public:
    // Opens `path` (a file system path in UTF-8). Null with `error` filled on failure.
    static std::unique_ptr<Connection> Open(const std::string& path, const OpenOptions& options,
                                            Error* error);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& path() const { return path_; }
    bool readOnly() const { return readOnly_; }
    // True while the path still names the file that was opened (not deleted or replaced).
    bool StillSameFile() const;

    // Access SQL, one statement, with parameters bound in order. A query's rows are read and
    // dropped. False with LastError() filled.
    bool Execute(std::string_view access, const std::vector<Value>& params = {});
    // A prepared Access statement; null with LastError() filled. ALTER COLUMN and DROP
    // CONSTRAINT cannot be prepared; Execute() runs them.
    std::unique_ptr<Statement> Prepare(std::string_view access);

    // SQLite SQL, one statement.
    bool ExecuteSqlite(std::string_view sqlite, const std::vector<Value>& params = {});
    std::unique_ptr<Statement> PrepareSqlite(std::string_view sqlite);
    // The same, lent from the kept statements: for a statement a caller runs again and again.
    // It comes reset, with the bindings of its last use through PrepareKept (none after an
    // ExecuteSqlite of the same text). Empty with LastError() filled.
    KeptStatement PrepareKept(std::string_view sqlite);

    // Rows changed by the last INSERT, UPDATE or DELETE, and the last inserted row id.
    int64_t Changes() const;
    int64_t LastInsertRowId() const;
    bool InTransaction() const;

    bool BeginImmediate();
    bool Commit();
    bool Rollback();

    // The schema changes of ALTER COLUMN and DROP CONSTRAINT (schema.cpp); public for the DAO
    // layer, which changes tables the same way.
    bool AlterColumn(const std::string& table, const std::string& column,
                     const std::string& typeClause);
    bool DropConstraint(const std::string& table, const std::string& name);
    // Column changes of the DAO layer, by the same rebuild and with the same guarantees (rows,
    // row ids, indexes, triggers and the AutoNumber counter kept; nothing changed after a
    // failure). InsertColumn adds `columnDef`, a whole SQLite column definition, as column
    // `position` (0-based; at the end when beyond the last column). DropColumn removes the
    // column; an index or trigger that names it makes the change fail.
    bool InsertColumn(const std::string& table, size_t position, const std::string& columnDef);
    bool DropColumn(const std::string& table, const std::string& column);

    // The tables of the main database (sqlite_ and other engine tables included) and the
    // columns of one, as the schema writes them.
    bool TableNames(std::vector<std::string>* names);
    bool ColumnNames(const std::string& table, std::vector<std::string>* names);

    const Error& LastError() const { return error_; }
    void ClearError() { error_ = Error{}; }

    // A check that a statement of this connection calls while it runs (every few thousand
    // steps of the engine and before each wait for a locked file): when it answers true the
    // statement stops and fails with ErrorKind::kInterrupted (a transaction it began is
    // rolled back). The check runs on the thread that runs the statement, so it may read only
    // what other threads change atomically. An empty check removes it.
    // REQUIRES: no statement of this connection is running.
    void SetInterruptCheck(std::function<bool()> check);

    uint32_t busyTimeoutMs() const { return busyTimeoutMs_; }
    void SetBusyTimeout(uint32_t ms) { busyTimeoutMs_ = ms; }

    sqlite3* handle() const { return db_; }

    // Sets LastError() from SQLite's state after a failed call (code is its result code).
    bool FailFromSqlite(int code);
    bool Fail(ErrorKind kind, const std::string& message, int code = SQLITE_ERROR);

private:
    friend class Statement;
    friend class KeptStatement;
    Connection(sqlite3* db, std::string path, const OpenOptions& options);
    static int BusyHandler(void* self, int count);
    static int ProgressHandler(void* self);

    // Attaches the files of a translation; fills `aliases` with the schema names used.
    bool Attach(const std::vector<Attachment>& attachments, std::vector<std::string>* aliases);
    void ReleaseAliases(const std::vector<std::string>& aliases);
    void DetachPending();
    std::unique_ptr<Statement> PrepareTranslated(const Translation& t);
    bool RunToEnd(Statement& statement, const std::vector<Value>& params);

    sqlite3* db_;
    std::string path_;
    bool readOnly_;
    uint32_t busyTimeoutMs_;
    std::function<std::string(const std::string&)> mapPath_;
    uint64_t device_ = 0, inode_ = 0;  // of the file at open
    uint64_t attachSerial_ = 0;
    // The statements ExecuteSqlite and PrepareKept ran last (most recent first), kept
    // prepared and reset so that a statement run again with other values is not parsed
    // again. A record set's row loop runs about a dozen texts per table (its reads, the
    // inserts and the updates of the fields it changed) on two or three tables at once.
    // A text stays in its place while its statement is lent, so that giving it back moves it
    // to the front without a search; a place is dropped only while its statement is home.
    static constexpr size_t kKeptStatements = 64;
    std::list<KeptEntry> kept_;
    void Keep(std::string text, std::unique_ptr<Statement> statement);
    void KeepAt(KeptStatement::Place place, std::unique_ptr<Statement> statement);
    void DropOldKept();
    std::vector<std::string> pendingDetach_;  // attached schemas to drop once out of a transaction
    Error error_;
    // Busy handler state of the statement now waiting.
    bool waiting_ = false;
    uint64_t waitStartMs_ = 0;
    std::function<bool()> interruptCheck_;
};

// Maps an SQLite result code and message to an ErrorKind.
ErrorKind KindOf(int code, std::string_view message);

}  // namespace sql
