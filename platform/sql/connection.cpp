/*
 * Opens a SQLite file, runs Access statements on it after translation and SQLite text as it
 * stands, and hands out prepared statements. Execute and Prepare go through Translate, then meet
 * the plain SQLite path in PrepareTranslated, which attaches the other files a statement names and
 * checks that the text is a single statement. Statements, transactions and kept statements point
 * back to their Connection, which records SQLite's errors for them in error_, so they have to be
 * destroyed before it. A file attached for a statement is detached once the statement is gone and
 * no transaction is open.
 */
#include "platform/sql/connection.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/sql/lexer.h"
#include "platform/sql/like.h"
#include "platform/win/clock.h"

namespace sql {
namespace {

// "file:" URI for a path, so that "?" and "#" in a file name stay part of the name.
std::string fileUri(const std::string& path, const char* query) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    // The bytes are taken as unsigned, so those of UTF-8 characters lie above 0x7F and are escaped
    // too. The name "a b#1.db" becomes "file:a%20b%231.db".
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c <= 0x20 || c >= 0x7F) {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        } else {
            uri += char(c);
        }
    }
    // The query is added unescaped, so that its "?" starts the URI's parameters.
    if (query) uri += query;
    return uri;
}

// SQLite calls this for "x LIKE p" as like(p, x), so argv[0] is the pattern and argv[1] the text.
// The form with three arguments, LIKE with ESCAPE, is registered as well and ends in the error
// below.
void accessLike(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 2) {
        sqlite3_result_error(ctx, "LIKE with ESCAPE is not supported.", -1);
        return;
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // sqlite3_value_text comes before sqlite3_value_bytes because it may convert the value, a
    // number for instance, and the byte count has to be that of the converted text.
    auto text = [](sqlite3_value* v) {
        const unsigned char* p = sqlite3_value_text(v);
        return std::string_view(reinterpret_cast<const char*>(
                                    p ? p : reinterpret_cast<const unsigned char*>("")),
                                size_t(sqlite3_value_bytes(v)));
    };
    // A pattern that stays the same from row to row is read once: SQLite keeps it with the
    // statement while the argument does not change.
    auto* compiled = static_cast<LikePattern*>(sqlite3_get_auxdata(ctx, 0));
    if (compiled == nullptr) {
        auto made = std::make_unique<LikePattern>();
        if (!made->Compile(text(argv[0]))) {
            sqlite3_result_error(ctx, "Invalid pattern string.", -1);
            return;
        }
        compiled = made.release();
        // From here on SQLite owns the pattern and deletes it through this function.
        sqlite3_set_auxdata(ctx, 0, compiled, [](void* p) { delete static_cast<LikePattern*>(p); });
        // SQLite may have freed it at once (an argument that is not constant).
        compiled = static_cast<LikePattern*>(sqlite3_get_auxdata(ctx, 0));
        if (compiled == nullptr) {
            // The pattern is compiled again for this row alone. The same text has just compiled
            // above, so the result is not looked at.
            LikePattern once;
            once.Compile(text(argv[0]));
            sqlite3_result_int(ctx, once.Matches(text(argv[1])) ? 1 : 0);
            return;
        }
    }
    sqlite3_result_int(ctx, compiled->Matches(text(argv[1])) ? 1 : 0);
}

// Tells whether the text after the first statement holds nothing but blanks, comments and
// semicolons. Text the lexer refuses counts as content, so the caller turns the statement down.
bool onlySpaceAfter(const char* tail) {
    if (!tail || !*tail) return true;
    std::vector<detail::Token> tokens;
    if (!detail::Tokenize(tail, detail::Dialect::kSqlite, &tokens, nullptr)) return false;
    for (const auto& t : tokens) {
        if (t.kind == detail::Tok::kSpace || t.kind == detail::Tok::kComment) continue;
        if (t.kind == detail::Tok::kPunct && t.text == ";") continue;
        return false;
    }
    return true;
}

}  // namespace

// The low byte of a SQLite code is its primary code: 2067, a violated unique constraint, is 8 *
// 256 + 19 and so falls under SQLITE_CONSTRAINT. Codes without a case of their own, such as the
// general SQLITE_ERROR, are told apart by the wording of the message; a wording not listed here
// ends as kOther.
ErrorKind KindOf(int code, std::string_view message) {
    auto has = [&](std::string_view s) { return message.find(s) != std::string_view::npos; };
    switch (code & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return ErrorKind::kNone;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ErrorKind::kBusy;
        case SQLITE_READONLY:
            return ErrorKind::kReadOnly;
        case SQLITE_CANTOPEN:
            return ErrorKind::kCantOpen;
        case SQLITE_NOTADB:
            return ErrorKind::kNotADatabase;
        case SQLITE_CONSTRAINT:
            return ErrorKind::kConstraint;
        case SQLITE_MISUSE:
            return ErrorKind::kMisuse;
        case SQLITE_INTERRUPT:
            return ErrorKind::kInterrupted;
        default:
            break;
    }
    if (has("no such table")) return ErrorKind::kNoSuchTable;
    if (has("no such column") || has("has no column named")) return ErrorKind::kNoSuchColumn;
    if (has("no such index")) return ErrorKind::kNoSuchIndex;
    if (has("already exists")) return ErrorKind::kTableExists;
    if (has("syntax error") || has("Syntax error") || has("incomplete input")) {
        return ErrorKind::kSyntax;
    }
    return ErrorKind::kOther;
}

// ---------------------------------------------------------------------------------------
// Statement

Statement::Statement(Connection* connection, sqlite3_stmt* stmt, std::vector<std::string> aliases)
    : connection_(connection), stmt_(stmt), aliases_(std::move(aliases)) {}

// The statement is finalized first, because SQLite refuses to detach a file that a live statement
// still reads.
Statement::~Statement() {
    sqlite3_finalize(stmt_);
    connection_->ReleaseAliases(aliases_);
}

int Statement::ParameterCount() const { return sqlite3_bind_parameter_count(stmt_); }

// index counts from 1. With copy false SQLite keeps just a pointer to the bytes of a text or blob,
// so the value must stay alive and unchanged until the binding is replaced or cleared.
bool Statement::BindOne(int index, const Value& value, bool copy) {
    int rc = SQLITE_OK;
    const auto keep = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
    if (std::holds_alternative<std::monostate>(value)) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (auto* i = std::get_if<int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (auto* d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(stmt_, index, *d);
    } else if (auto* s = std::get_if<std::string>(&value)) {
        rc = sqlite3_bind_text64(stmt_, index, s->data(), s->size(), keep, SQLITE_UTF8);
    } else if (auto* b = std::get_if<Blob>(&value)) {
        // An empty vector may have a null data pointer, which SQLite would bind as NULL. A
        // non-null pointer with length 0 keeps it an empty blob.
        rc = sqlite3_bind_blob64(stmt_, index, b->empty() ? "" : static_cast<const void*>(b->data()),
                                 b->size(), keep);
    }
    if (rc != SQLITE_OK) return connection_->FailFromSqlite(rc);
    return true;
}

bool Statement::Bind(int index, const Value& value) { return BindOne(index, value, true); }

bool Statement::BindValues(const std::vector<Value>& values, bool copy) {
    // The count has to match exactly, since SQLite reads a parameter left unbound as NULL without
    // reporting an error.
    if (int(values.size()) != ParameterCount()) {
        return connection_->Fail(ErrorKind::kMisuse,
                                 "Too few or too many parameters: expected " +
                                     std::to_string(ParameterCount()) + ", got " +
                                     std::to_string(values.size()) + ".",
                                 SQLITE_RANGE);
    }
    for (size_t i = 0; i < values.size(); ++i) {
        if (!BindOne(int(i + 1), values[i], copy)) return false;
    }
    return true;
}

bool Statement::BindAll(const std::vector<Value>& values) { return BindValues(values, true); }

Statement::StepResult Statement::Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return StepResult::kRow;
    if (rc == SQLITE_DONE) return StepResult::kDone;
    // The error is recorded first; the reset then makes the statement ready for another run.
    connection_->FailFromSqlite(rc);
    sqlite3_reset(stmt_);
    return StepResult::kError;
}

// Rows on the way are dropped, so this suits statements run for their effect. False means that a
// step failed and error_ says why.
bool Statement::StepToEnd() {
    for (;;) {
        const StepResult r = Step();
        if (r != StepResult::kRow) return r == StepResult::kDone;
    }
}

bool Statement::Reset() {
    int rc = sqlite3_reset(stmt_);
    return rc == SQLITE_OK || connection_->FailFromSqlite(rc);
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

std::string Statement::ColumnName(int column) const {
    const char* n = sqlite3_column_name(stmt_, column);
    return n ? n : "";
}

std::string Statement::DeclaredType(int column) const {
    const char* n = sqlite3_column_decltype(stmt_, column);
    return n ? n : "";
}

int Statement::ColumnType(int column) const { return sqlite3_column_type(stmt_, column); }
bool Statement::IsNull(int column) const { return ColumnType(column) == SQLITE_NULL; }
int64_t Statement::Int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::Double(int column) const { return sqlite3_column_double(stmt_, column); }

// A NULL column gives an empty string, just as an empty text does; IsNull tells the two apart. The
// length is asked for after the conversion to text, and a NUL inside the text is kept.
std::string Statement::Text(int column) const {
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p), size_t(sqlite3_column_bytes(stmt_, column)));
}

Blob Statement::BlobValue(int column) const {
    const void* p = sqlite3_column_blob(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    if (!p || n <= 0) return {};
    const auto* b = static_cast<const uint8_t*>(p);
    return Blob(b, b + n);
}

// Gives the value in the type SQLite holds for this row, whatever the column was declared as. NULL
// becomes monostate, while a blob of length zero, for which SQLite returns a null pointer, stays
// an empty Blob.
Value Statement::Get(int column) const {
    // As the readers above read it, through the column's value (one call to SQLite for it).
    sqlite3_value* v = sqlite3_column_value(stmt_, column);
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER:
            return sqlite3_value_int64(v);
        case SQLITE_FLOAT:
            return sqlite3_value_double(v);
        case SQLITE_TEXT: {
            const unsigned char* p = sqlite3_value_text(v);
            if (!p) return std::string();
            return std::string(reinterpret_cast<const char*>(p), size_t(sqlite3_value_bytes(v)));
        }
        case SQLITE_BLOB: {
            const void* p = sqlite3_value_blob(v);
            const int n = sqlite3_value_bytes(v);
            if (!p || n <= 0) return Blob();
            const auto* b = static_cast<const uint8_t*>(p);
            return Blob(b, b + n);
        }
        default:
            return std::monostate{};
    }
}

// Same result as Get, but written into a value the caller can use again from row to row: a string
// or Blob already in it is assigned to and can reuse its memory. Numbers and NULL go through Get
// and replace what was held.
void Statement::GetInto(int column, Value& value) const {
    sqlite3_value* v = sqlite3_column_value(stmt_, column);
    switch (sqlite3_value_type(v)) {
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
            const size_t n = p ? size_t(sqlite3_value_bytes(v)) : 0;
            if (auto* s = std::get_if<std::string>(&value)) {
                s->assign(p ? p : "", n);
            } else {
                value.emplace<std::string>(p ? p : "", n);
            }
            return;
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(v));
            const int n = sqlite3_value_bytes(v);
            if (!p || n <= 0) {
                value.emplace<Blob>();
            } else if (auto* b = std::get_if<Blob>(&value)) {
                b->assign(p, p + n);
            } else {
                value.emplace<Blob>(p, p + n);
            }
            return;
        }
        default:
            value = Get(column);
            return;
    }
}

// Both tests are needed: INSERT with RETURNING has columns but writes, and COMMIT counts as
// read-only in SQLite but has no columns.
bool Statement::IsQuery() const { return sqlite3_stmt_readonly(stmt_) && ColumnCount() > 0; }

// Reads on from where the statement stands, without a reset first. An error halfway leaves rows
// empty, not partly filled.
bool Statement::ReadAll(std::vector<Row>* rows) {
    rows->clear();
    const int n = ColumnCount();
    for (;;) {
        StepResult r = Step();
        if (r == StepResult::kError) {
            rows->clear();
            return false;
        }
        if (r == StepResult::kDone) break;
        Row row;
        row.reserve(size_t(n));
        for (int c = 0; c < n; ++c) row.push_back(Get(c));
        rows->push_back(std::move(row));
    }
    return Reset();
}

// ---------------------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Connection& connection)
    : connection_(connection), active_(connection.BeginImmediate()) {}

// active_ is false when BEGIN failed, for example because the caller already had a transaction
// open. That outer transaction is then left alone.
Transaction::~Transaction() {
    if (active_) connection_.Rollback();
}

bool Transaction::Commit() {
    if (!active_) return false;
    if (!connection_.Commit()) return false;  // still active: the destructor rolls back
    active_ = false;
    return true;
}

bool Transaction::Rollback() {
    if (!active_) return false;
    // Cleared before the call, so that the destructor does not try a second time when the rollback
    // fails.
    active_ = false;
    return connection_.Rollback();
}

// ---------------------------------------------------------------------------------------
// Connection

std::unique_ptr<Connection> Connection::Open(const std::string& path, const OpenOptions& options,
                                             Error* error) {
    auto fail = [&](ErrorKind kind, int code, std::string message) {
        if (error) *error = Error{kind, code, std::move(message)};
        return nullptr;
    };
    // A NUL inside the name would cut it short in c_str(), and a file other than the one asked for
    // would be opened.
    if (path.empty() || path.find('\0') != std::string::npos) {
        return fail(ErrorKind::kCantOpen, SQLITE_CANTOPEN, "The database file name is empty.");
    }
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        return fail(ErrorKind::kCantOpen, SQLITE_CANTOPEN,
                    "'" + path + "' is a folder, not a database file.");
    }
    // A missing file is created only when create is set and readOnly is not; with both set it
    // counts as not found.
    if (!exists && (!options.create || options.readOnly)) {
        return fail(ErrorKind::kCantOpen, SQLITE_CANTOPEN, "Could not find file '" + path + "'.");
    }
    // SQLITE_OPEN_URI makes SQLite read names as URIs, here and in ATTACH, whose "?mode=ro"
    // depends on it. SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking, so two threads must not
    // use a connection or its statements at the same time.
    int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    flags |= options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (options.create && !options.readOnly) flags |= SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(fileUri(path, nullptr).c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand out a handle even when opening fails. Its message has to be read before
        // the handle is closed.
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        return fail(KindOf(rc, message), rc, "Cannot open database '" + path + "': " + message);
    }
    sqlite3_extended_result_codes(db, 1);
    // Access text never holds identifiers in double quotes: the translation turns "text"
    // into 'text'. Refuse SQLite's fallback from an unknown "name" to a string.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // Defensive mode keeps SQL text from writing to the schema table directly.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // The Connection owns db from here on, so each early return below closes it through the
    // destructor.
    std::unique_ptr<Connection> c(new Connection(db, path, options));
    const int fnFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    rc = sqlite3_create_function(db, "like", 2, fnFlags, nullptr, accessLike, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_create_function(db, "like", 3, fnFlags, nullptr, accessLike, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        return fail(KindOf(rc, ""), rc, "Cannot prepare the database connection.");
    }
    // Reading the schema also tells whether this is a database at all.
    if (!c->ExecuteSqlite("SELECT count(*) FROM sqlite_master")) {
        Error e = c->LastError();
        // An error with no kind of its own at this first read is taken as a sign of a foreign file
        // format. Others, such as a file locked by another process, keep their kind and message.
        if (e.kind == ErrorKind::kNotADatabase || e.kind == ErrorKind::kOther) {
            e.kind = ErrorKind::kNotADatabase;
            e.message = "Unrecognized database format '" + path + "'.";
        }
        if (error) *error = e;
        return nullptr;
    }
    // Changing the journal mode may write to the file, so a read-only connection leaves both
    // settings as they are.
    if (!options.readOnly) {
        // One file, no WAL: back to a rollback journal when another tool switched it. A commit
        // ends with the journal's removal, which lasts through a power loss only once the
        // folder is synced: EXTRA syncs it, so a transaction that returned stays committed.
        for (const char* pragma : {"PRAGMA journal_mode=DELETE", "PRAGMA synchronous=EXTRA"}) {
            auto st2 = c->PrepareSqlite(pragma);
            if (!st2 || st2->Step() == Statement::StepResult::kError) {
                if (error) *error = c->LastError();
                return nullptr;
            }
        }
    }
    return c;
}

// The busy handler is set before the first statement runs, so that Open's reading of the schema
// already waits for locks. Device and inode are noted here for StillSameFile to compare with
// later.
Connection::Connection(sqlite3* db, std::string path, const OpenOptions& options)
    : db_(db),
      path_(std::move(path)),
      readOnly_(options.readOnly),
      busyTimeoutMs_(options.busyTimeoutMs),
      mapPath_(options.mapPath) {
    sqlite3_busy_handler(db_, &Connection::BusyHandler, this);
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0) {
        device_ = uint64_t(st.st_dev);
        inode_ = uint64_t(st.st_ino);
    }
}

// False when the path is gone or names a different file, as after a new file was renamed over it.
// The open connection would still be working on the old one.
bool Connection::StillSameFile() const {
    struct stat st;
    return ::stat(path_.c_str(), &st) == 0 && uint64_t(st.st_dev) == device_ &&
           uint64_t(st.st_ino) == inode_;
}

Connection::~Connection() {
    // The order matters. Kept statements go first, because their destructors use this object and a
    // live statement can block a DETACH; the rollback comes next, because DetachPending does
    // nothing inside a transaction. Statements held by callers must be gone by now.
    kept_.clear();
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    DetachPending();
    sqlite3_close_v2(db_);
}

// SQLite calls the check in the middle of a running statement or of a wait for a lock, so it
// should be quick and must not use this connection. An empty function takes the progress handler
// out again.
void Connection::SetInterruptCheck(std::function<bool()> check) {
    interruptCheck_ = std::move(check);
    // The engine asks every 1000 of its steps: a long statement stops within microseconds.
    if (interruptCheck_) {
        sqlite3_progress_handler(db_, 1000, &Connection::ProgressHandler, this);
    } else {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    }
}

// A non-zero answer stops the running statement with SQLITE_INTERRUPT, which KindOf turns into
// kInterrupted.
int Connection::ProgressHandler(void* self) {
    auto* c = static_cast<Connection*>(self);
    return c->interruptCheck_ && c->interruptCheck_() ? 1 : 0;
}

// SQLite calls this while another connection holds the lock it needs: 1 means try again, 0 means
// give up with SQLITE_BUSY. count is 0 on the first call of a wait, which starts the clock.
int Connection::BusyHandler(void* self, int count) {
    auto* c = static_cast<Connection*>(self);
    if (c->interruptCheck_ && c->interruptCheck_()) {
        return 0;  // FailFromSqlite reports it as interrupted
    }
    const uint64_t now = win::clock::NowMs();
    if (count == 0) c->waitStartMs_ = now;
    const uint64_t waited = now - c->waitStartMs_;
    if (waited >= c->busyTimeoutMs_) return 0;
    // Short sleeps first, then at most 50 ms, never beyond the time-out.
    static const DWORD kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50};
    DWORD step = count < int(std::size(kSteps)) ? kSteps[count] : 50;
    // waited is below the time-out here, so the subtraction cannot wrap. With a time-out of 100 ms
    // and exact sleeps, the steps 1, 2, 5, 10, 15, 20 and 25 add up to 78 ms, and the next step of
    // 25 is cut to the 22 that are left.
    step = DWORD(std::min<uint64_t>(step, c->busyTimeoutMs_ - waited));
    ::Sleep(step);
    return 1;
}

// Reads the message of the latest SQLite call, so it has to come before any other call on db_ that
// could replace it. It always returns false, so that callers can return its result directly.
bool Connection::FailFromSqlite(int code) {
    std::string message = sqlite3_errmsg(db_);
    error_.kind = KindOf(code, message);
    error_.code = code;
    // Giving up for the check and running out of time both arrive here as SQLITE_BUSY. The check
    // is asked once more to tell them apart, so it has to go on answering true until the failed
    // call has returned.
    if (error_.kind == ErrorKind::kBusy && interruptCheck_ && interruptCheck_()) {
        error_.kind = ErrorKind::kInterrupted;  // the busy wait was given up for the check
    }
    if (error_.kind == ErrorKind::kBusy) {
        message = "The database '" + path_ + "' is locked by another user or process (" + message + ").";
    }
    error_.message = std::move(message);
    return false;
}

bool Connection::Fail(ErrorKind kind, const std::string& message, int code) {
    error_ = Error{kind, code, message};
    return false;
}

// Attaches all the files or none: after a failure those already attached are released and the list
// is emptied. aliases names only files whose ATTACH succeeded, so no other alias is queued for a
// DETACH.
bool Connection::Attach(const std::vector<Attachment>& attachments, std::vector<std::string>* aliases) {
    for (const auto& a : attachments) {
        // Without a mapPath_ the name is used as the statement wrote it. An empty answer from it
        // counts as a file not found, and the messages show the name from the statement, not the
        // mapped one.
        std::string file = mapPath_ ? mapPath_(a.path) : a.path;
        struct stat st;
        if (file.empty() || file.find('\0') != std::string::npos ||
            ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            ReleaseAliases(*aliases);
            aliases->clear();
            return Fail(ErrorKind::kCantOpen, "Could not find file '" + a.path + "'.", SQLITE_CANTOPEN);
        }
        sqlite3_stmt* stmt = nullptr;
        // The file name is bound as a parameter and needs no quoting. Only the alias, which the
        // translation makes up, goes into the text.
        std::string sqlText = "ATTACH DATABASE ? AS \"" + a.alias + "\"";
        int rc = sqlite3_prepare_v2(db_, sqlText.c_str(), -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            // mode=ro opens the other file for reading only, so a statement that tries to write to
            // its tables fails.
            std::string uri = fileUri(file, "?mode=ro");
            sqlite3_bind_text(stmt, 1, uri.c_str(), int(uri.size()), SQLITE_TRANSIENT);
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_OK) {
            // This has to come before ReleaseAliases, whose DETACH statements would replace
            // SQLite's message.
            FailFromSqlite(rc);
            ReleaseAliases(*aliases);
            aliases->clear();
            error_.message = "Cannot open the database '" + a.path + "': " + error_.message;
            return false;
        }
        aliases->push_back(a.alias);
    }
    return true;
}

// The whole queue is tried, older entries included. A statement without attached files therefore
// also gives waiting ones another chance when it is destroyed.
void Connection::ReleaseAliases(const std::vector<std::string>& aliases) {
    pendingDetach_.insert(pendingDetach_.end(), aliases.begin(), aliases.end());
    DetachPending();
}

// A DETACH that fails leaves error_ untouched. Its alias stays queued until a later prepare, a
// released statement or the end of a transaction tries again.
void Connection::DetachPending() {
    if (!sqlite3_get_autocommit(db_)) return;  // DETACH is refused inside a transaction
    for (auto it = pendingDetach_.begin(); it != pendingDetach_.end();) {
        std::string sqlText = "DETACH DATABASE \"" + *it + "\"";
        if (sqlite3_exec(db_, sqlText.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
            it = pendingDetach_.erase(it);
        } else {
            ++it;  // still read by a live statement; dropped later
        }
    }
}

// The aliases belong to this function until the Statement takes them over, so each failure after
// Attach has to release them.
std::unique_ptr<Statement> Connection::PrepareTranslated(const Translation& t) {
    std::vector<std::string> aliases;
    if (!Attach(t.attachments, &aliases)) return nullptr;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, t.sql.data(), int(t.sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
        FailFromSqlite(rc);
        ReleaseAliases(aliases);
        return nullptr;
    }
    // Tail must be empty or blank: exactly one statement.
    std::string rest = tail ? std::string(tail, size_t(t.sql.data() + t.sql.size() - tail)) : "";
    // SQLite reports success with a null stmt when the text holds only blanks or comments. For
    // "SELECT 1; SELECT 2" the rest is " SELECT 2", and the whole text is refused although its
    // first statement compiled.
    if (!stmt || !onlySpaceAfter(rest.c_str())) {
        sqlite3_finalize(stmt);
        ReleaseAliases(aliases);
        return stmt ? (Fail(ErrorKind::kSyntax, "Characters found after end of SQL statement."), nullptr)
                    : (Fail(ErrorKind::kSyntax, "Invalid SQL statement; the statement is empty."),
                       nullptr);
    }
    return std::unique_ptr<Statement>(new Statement(this, stmt, std::move(aliases)));
}

bool Connection::RunToEnd(Statement& st, const std::vector<Value>& params) {
    // The parameters are lent for this run only: no binding outlives it.
    struct ClearAfter {
        sqlite3_stmt* stmt;
        ~ClearAfter() { sqlite3_clear_bindings(stmt); }
    } clear{st.stmt_};
    // When binding fails no step is made, and clear still removes the values bound up to then.
    // This matters for a kept statement, which can outlive params by far.
    return st.BindValues(params, false) && st.StepToEnd();
}

namespace {

// Collects the first column of a query. Rows whose first column is not text are left out, and
// names stays empty after a failure.
bool readNames(Connection& c, std::string_view text, const std::vector<Value>& params,
               std::vector<std::string>* names) {
    names->clear();
    auto st = c.PrepareSqlite(text);
    std::vector<Statement::Row> rows;
    if (!st || !st->BindAll(params) || !st->ReadAll(&rows)) return false;
    for (const auto& row : rows) {
        if (const auto* s = std::get_if<std::string>(&row[0])) names->push_back(*s);
    }
    return true;
}

}  // namespace

// SQLite's own tables, such as sqlite_sequence, are in the list when the file has them.
bool Connection::TableNames(std::vector<std::string>* names) {
    return readNames(*this, "SELECT name FROM sqlite_master WHERE type = 'table'", {}, names);
}

bool Connection::ColumnNames(const std::string& table, std::vector<std::string>* names) {
    return readNames(*this, "SELECT name FROM pragma_table_info(?)", {table}, names);
}

bool Connection::Execute(std::string_view access, const std::vector<Value>& params) {
    ClearError();
    DetachPending();
    Translation t;
    std::string message;
    // Files of an earlier statement may still be attached, so each call uses aliases of its own:
    // with serial 7 they are qor_ext7_1, qor_ext7_2 and so on.
    const std::string prefix = "qor_ext" + std::to_string(++attachSerial_) + "_";
    if (!Translate(access, &t, &message, prefix)) return Fail(ErrorKind::kSyntax, message);
    // The other two kinds are carried out from the names in t, with no single statement that
    // parameters could be bound to.
    if (t.kind != Translation::Kind::kStatement && !params.empty()) {
        return Fail(ErrorKind::kMisuse, "This statement takes no parameters.", SQLITE_RANGE);
    }
    if (t.kind == Translation::Kind::kAlterColumn) {
        return AlterColumn(t.table, t.column, t.typeClause);
    }
    if (t.kind == Translation::Kind::kDropConstraint) return DropConstraint(t.table, t.column);
    auto st = PrepareTranslated(t);
    // st is destroyed on return, which finalizes the statement and releases the files attached for
    // it.
    return st && RunToEnd(*st, params);
}

std::unique_ptr<Statement> Connection::Prepare(std::string_view access) {
    ClearError();
    DetachPending();
    Translation t;
    std::string message;
    const std::string prefix = "qor_ext" + std::to_string(++attachSerial_) + "_";
    if (!Translate(access, &t, &message, prefix)) {
        Fail(ErrorKind::kSyntax, message);
        return nullptr;
    }
    if (t.kind != Translation::Kind::kStatement) {
        Fail(ErrorKind::kMisuse, "ALTER COLUMN and DROP CONSTRAINT run only through Execute.");
        return nullptr;
    }
    return PrepareTranslated(t);
}

// The text goes to SQLite untranslated, so the limits Translate sets on Access text do not apply;
// BEGIN, COMMIT and ROLLBACK come this way. After success the destructor of st puts the statement
// back for the next use.
bool Connection::ExecuteSqlite(std::string_view sqlite, const std::vector<Value>& params) {
    KeptStatement st = PrepareKept(sqlite);
    if (!st) return false;
    if (!RunToEnd(*st, params)) {
        st.Discard();  // a statement that failed is not kept
        return false;
    }
    return true;
}

// Texts are compared byte for byte, so other spacing means another statement. While a statement is
// lent its place stays in the list with a null pointer, and a second request for the same text
// gets a statement of its own instead of sharing one in use.
KeptStatement Connection::PrepareKept(std::string_view sqlite) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->statement && it->text == sqlite) {
            ClearError();
            DetachPending();
            return KeptStatement(this, it, std::move(it->statement));
        }
    }
    std::unique_ptr<Statement> st = PrepareSqlite(sqlite);
    if (!st) return {};
    return KeptStatement(this, std::string(sqlite), std::move(st));
}

// place is still valid although the statement was away: Keep and DropOldKept pass over entries
// without a statement.
void Connection::KeepAt(KeptStatement::Place place, std::unique_ptr<Statement> statement) {
    // Reset, so that it holds no lock; one attached to other files is not kept.
    if (sqlite3_reset(statement->stmt_) != SQLITE_OK || !statement->aliases_.empty()) {
        kept_.erase(place);
        return;
    }
    place->statement = std::move(statement);
    // splice moves the node itself, so places held by other KeptStatements stay valid. The front
    // of the list is the one used last.
    kept_.splice(kept_.begin(), kept_, place);
}

// Takes in a statement that has no place yet. A lent entry with the same text does not match in
// the loop, so two entries with one text can exist; PrepareKept takes the first whose statement is
// there.
void Connection::Keep(std::string text, std::unique_ptr<Statement> statement) {
    if (sqlite3_reset(statement->stmt_) != SQLITE_OK || !statement->aliases_.empty()) return;
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->statement && it->text == text) {  // kept meanwhile by another use of the text
            kept_.erase(it);
            break;
        }
    }
    kept_.push_front({std::move(text), std::move(statement)});
    DropOldKept();
}

// The list can stay longer than kKeptStatements while statements are lent. With a limit of 2 and
// the places A, B, C from newest to oldest, C being lent, C is passed over and B erased, which
// leaves A and C.
void Connection::DropOldKept() {
    // The oldest places whose statements are home go first; a lent one keeps its place.
    for (auto it = kept_.end(); kept_.size() > kKeptStatements && it != kept_.begin();) {
        --it;
        if (it->statement) it = kept_.erase(it);
    }
}

// ---------------------------------------------------------------------------------------
// KeptStatement

KeptStatement::~KeptStatement() { GiveBack(); }

KeptStatement::KeptStatement(KeptStatement&& other) noexcept
    : connection_(other.connection_),
      place_(other.place_),
      placed_(other.placed_),
      text_(std::move(other.text_)),
      statement_(std::move(other.statement_)) {
    // Otherwise a later Discard on other would erase a place that now belongs to this object.
    other.placed_ = false;
}

KeptStatement& KeptStatement::operator=(KeptStatement&& other) noexcept {
    if (this != &other) {
        // The statement held so far goes back first, while connection_, place_ and text_ still
        // describe it.
        GiveBack();
        connection_ = other.connection_;
        place_ = other.place_;
        placed_ = other.placed_;
        text_ = std::move(other.text_);
        statement_ = std::move(other.statement_);
        other.placed_ = false;
    }
    return *this;
}

void KeptStatement::Discard() {
    statement_.reset();
    // The empty place has to go too: DropOldKept passes over places without a statement, so it
    // would stay in the list for good.
    if (placed_) connection_->kept_.erase(place_);
    placed_ = false;
}

void KeptStatement::GiveBack() {
    // There is nothing to give back after a move, a Discard or a prepare that failed.
    if (!statement_) return;
    if (placed_) {
        connection_->KeepAt(place_, std::move(statement_));
    } else {
        // A newly prepared statement has no place, so its text goes along as the key for later
        // requests.
        connection_->Keep(std::move(text_), std::move(statement_));
    }
    placed_ = false;
}

// A Translation that holds only the text takes the same path as translated SQL, so the check for a
// single statement applies here as well.
std::unique_ptr<Statement> Connection::PrepareSqlite(std::string_view sqlite) {
    ClearError();
    DetachPending();
    Translation t;
    t.sql = std::string(sqlite);
    return PrepareTranslated(t);
}

int64_t Connection::Changes() const { return sqlite3_changes64(db_); }
int64_t Connection::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
// Asks SQLite instead of keeping a flag, since SQLite rolls a transaction back by itself after
// some errors.
bool Connection::InTransaction() const { return !sqlite3_get_autocommit(db_); }

// IMMEDIATE takes the write lock at once, so the wait for other writers happens here and not at
// the first write in the middle of the transaction. Transactions do not nest.
bool Connection::BeginImmediate() {
    if (InTransaction()) return Fail(ErrorKind::kMisuse, "A transaction is already open.");
    return ExecuteSqlite("BEGIN IMMEDIATE");
}

bool Connection::Commit() {
    if (!InTransaction()) return Fail(ErrorKind::kMisuse, "No transaction is open.");
    bool ok = ExecuteSqlite("COMMIT");
    // Files whose DETACH was put off during the transaction can go now. If COMMIT failed and left
    // the transaction open, this does nothing.
    DetachPending();
    return ok;
}

bool Connection::Rollback() {
    // This is also the answer when SQLite has already rolled back by itself: the result is false,
    // though nothing is left to undo.
    if (!InTransaction()) return Fail(ErrorKind::kMisuse, "No transaction is open.");
    bool ok = ExecuteSqlite("ROLLBACK");
    DetachPending();
    return ok;
}

}  // namespace sql
