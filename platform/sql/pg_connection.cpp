/*
 * Runs statements on a PostgreSQL session through libpq. A text is translated if it is Access SQL,
 * prepared on the server once and cached, then either executed at once by Run or sent ahead by
 * Queue in pipeline mode. Drain is the one place that reads queued results and leaves that mode,
 * and it has to run before libpq's synchronous calls, so Simple, Run and the preparing of a new
 * text all call it. A failure ends up in error_; one from a queued statement is also held in
 * queueFailure_ so that Commit can report it. Connect resets all state tied to the old session.
 */
#include "platform/sql/pg_connection.h"

#include <libpq-fe.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sql {
namespace {

// Type oids of the results this layer reads (the server's built-in types).
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kNumeric = 1700;

// Sorts the server's SQLSTATE into the error kinds callers act on. The rfind(..., 0) == 0 tests
// match a two-character class prefix, so 23505 and 23503 both count as constraint failures. Lock
// time-outs, deadlocks and serialization failures share kBusy. A null state gives kOther here,
// which Fail then replaces, since FailFrom has marked the session lost.
ErrorKind kindOfState(const char* state) {
    if (!state) return ErrorKind::kOther;
    const std::string s(state);
    if (s == "42P01") return ErrorKind::kNoSuchTable;
    if (s == "42703") return ErrorKind::kNoSuchColumn;
    if (s == "42704") return ErrorKind::kNoSuchIndex;
    if (s == "42P07" || s == "42710") return ErrorKind::kTableExists;
    if (s.rfind("23", 0) == 0) return ErrorKind::kConstraint;
    if (s == "42601") return ErrorKind::kSyntax;
    if (s == "55P03" || s == "40P01" || s == "40001") return ErrorKind::kBusy;
    if (s == "25006") return ErrorKind::kReadOnly;
    if (s == "3D000" || s == "28000" || s == "28P01") return ErrorKind::kCantOpen;
    if (s.rfind("08", 0) == 0 || s == "57P01" || s == "57P02" || s == "57P03") {
        return ErrorKind::kConnectionLost;
    }
    return ErrorKind::kOther;
}

// libpq ends its messages with a line break, which would otherwise show up in error texts. Null
// reads as empty, and Fail puts a general message in its place.
std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Without a processor of its own, libpq prints the server's notices to stderr.
void ignoreNotice(void*, const char*) {}

// Frees the result on every way out of a scope. PQclear accepts null, so the guard can also hold
// what a failed call returned.
struct ResultGuard {
    PGresult* result;
    ~ResultGuard() { PQclear(result); }
};

std::string lowerAscii(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// Connect needs a place for its error, so a local one is filled and copied out only when the
// caller passed a pointer.
std::unique_ptr<PgConnection> PgConnection::Open(const PgOptions& options, Error* error) {
    std::unique_ptr<PgConnection> c(new PgConnection(options));
    Error e;
    if (!c->Connect(&e)) {
        if (error) *error = e;
        return nullptr;
    }
    return c;
}

PgConnection::~PgConnection() {
    if (conn_) PQfinish(conn_);
}

bool PgConnection::Connect(Error* error) {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    lost_ = false;
    open_ = false;
    pipelined_ = false;
    // queued_ points into prepared_, and the server's prepared statements ended with the old
    // session, so both are emptied together. preparedSerial_ keeps counting.
    queued_.clear();
    queueFailure_.clear();
    prepared_.clear();
    // The settings travel with the connection request, so they hold from the first statement on
    // and Reconnect applies them again. lock_timeout is in milliseconds, and 0 means waiting
    // without limit.
    std::string serverOptions = "-c lock_timeout=" + std::to_string(options_.busyTimeoutMs) +
                                " -c standard_conforming_strings=on";
    if (options_.readOnly) serverOptions += " -c default_transaction_read_only=on";
    const std::string timeout = std::to_string(options_.connectTimeoutS);
    std::vector<const char*> keys, values;
    auto add = [&](const char* key, const std::string& value) {  // value outlives the connect
        // An empty option is left out, so libpq uses its own default for it.
        if (value.empty()) return;
        keys.push_back(key);
        values.push_back(value.c_str());
    };
    const std::string encoding = "UTF8", application = "qor";
    add("host", options_.host);
    add("port", options_.port);
    add("dbname", options_.database);
    add("user", options_.user);
    add("password", options_.password);
    add("connect_timeout", timeout);
    add("options", serverOptions);
    add("client_encoding", encoding);
    add("application_name", application);
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // expand_dbname 0: a database name is a name, never a connection string of its own.
    conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        error->kind = ErrorKind::kCantOpen;
        error->code = SQLITE_CANTOPEN;
        // The message belongs to the connection, so it is copied before PQfinish frees it. A null
        // connection means that libpq could not allocate one.
        error->message = conn_ ? trimmed(PQerrorMessage(conn_)) : "out of memory";
        if (error->message.empty()) error->message = "The database server cannot be reached.";
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
        return false;
    }
    PQsetNoticeProcessor(conn_, &ignoreNotice, nullptr);
    return true;
}

// Takes null for calls that give no result, such as a failed send; the text then comes from the
// connection. lost_ has to be set before Fail runs, because Fail asks IsLost which kind to report.
bool PgConnection::FailFrom(const pg_result* result) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    // Without a state the failure is libpq's own: the session broke (the server went away).
    if (!state) lost_ = true;
    return Fail(kindOfState(state),
                trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_)));
}

// Returns false so that callers can record an error and leave in one statement. A lost session
// overrides the kind passed in: a syntax error reported on a broken session becomes
// kConnectionLost. The code field uses SQLite's numbers, with a separate one just for kBusy.
bool PgConnection::Fail(ErrorKind kind, const std::string& message) {
    if (IsLost()) kind = ErrorKind::kConnectionLost;
    error_.kind = kind;
    error_.code = kind == ErrorKind::kBusy ? SQLITE_BUSY : SQLITE_ERROR;
    error_.message = message.empty() ? "The database server reported an error." : message;
    return false;
}

// libpq may still report a good status after a call has found the session broken, so the flag is
// checked beside it.
bool PgConnection::IsLost() const { return lost_ || !conn_ || PQstatus(conn_) == CONNECTION_BAD; }

bool PgConnection::Reconnect() {
    ClearError();
    Error e;
    if (!Connect(&e)) {
        error_ = e;
        // Connect reports kCantOpen, but to a caller that had a session the state is still "lost",
        // and it may try again.
        error_.kind = ErrorKind::kConnectionLost;
        return false;
    }
    return true;
}

void PgConnection::SetBusyTimeout(uint32_t ms) {
    // The value is stored even without a connection, so the next Connect sends it.
    options_.busyTimeoutMs = ms;
    if (conn_) Simple(("SET lock_timeout = " + std::to_string(ms)).c_str());
}

bool PgConnection::Simple(const char* command) {
    ClearError();
    if (!conn_)
        return Fail(ErrorKind::kConnectionLost, "The session with the database server is closed.");
    // PQexec is refused in pipeline mode. When a queued statement failed, Drain has already filled
    // error_ and the command is not sent.
    if (!Drain()) return false;
    ResultGuard r{PQexec(conn_, command)};
    const ExecStatusType status = PQresultStatus(r.result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    return FailFrom(r.result);
}

// Returns the cached statement or translates and prepares a new one. The pointer stays good while
// the cache grows, since unordered_map does not move its elements, but not past a clearing of the
// cache. A text already cached returns before Drain, so queueing the same text again and again
// keeps the pipeline going, while a new text first waits for all queued results.
const PgConnection::Prepared* PgConnection::PrepareText(std::string_view text, bool access) {
    // The prefix keeps apart an Access text and a native text that read the same, as one is
    // translated and the other is not.
    std::string key(access ? "A" : "N");
    key.append(text);
    auto found = prepared_.find(key);
    if (found != prepared_.end()) return &found->second;
    Prepared p;
    if (access) {
        std::string message;
        if (!Translate(text, &p.translation, &message, "qor_ext", Target::kPostgres)) {
            Fail(ErrorKind::kSyntax, message);
            return nullptr;
        }
    } else {
        p.translation.sql = std::string(text);
        p.translation.paramCount = -1;  // as many as given
    }
    if (!Drain()) return nullptr;  // a statement is prepared outside pipeline mode
    // The cache is emptied as a whole, on the server and here, so the two stay in step. The Drain
    // above must come first, because queued_ holds pointers into the map.
    if (prepared_.size() >= kPreparedStatements) {
        if (!Simple("DEALLOCATE ALL")) return nullptr;
        prepared_.clear();
    }
    p.name = "qor" + std::to_string(++preparedSerial_);
    // No parameter types are given, so the server infers them from the statement. Inside a
    // transaction a failure here also puts the transaction into the failed state.
    ResultGuard r{PQprepare(conn_, p.name.c_str(), p.translation.sql.c_str(), 0, nullptr)};
    if (PQresultStatus(r.result) != PGRES_COMMAND_OK) {
        FailFrom(r.result);
        return nullptr;
    }
    // The entry is added after the server has accepted it, so a text that failed is tried afresh
    // the next time.
    return &prepared_.emplace(std::move(key), std::move(p)).first->second;
}

const PgConnection::Prepared* PgConnection::PrepareFor(std::string_view text, bool access,
                                                       size_t params) {
    const Prepared* p = PrepareText(text, access);
    if (!p) return nullptr;
    const int expected = p->translation.paramCount;
    // A native text has -1 here and skips the check; the server counts its parameters. For Access
    // SQL a wrong count is reported without executing anything.
    if (expected >= 0 && size_t(expected) != params) {
        Fail(ErrorKind::kMisuse, "Too few or too many parameters: expected " + std::to_string(expected) +
                                     ", got " + std::to_string(params) + ".");
        return nullptr;
    }
    return p;
}

bool PgConnection::Run(std::string_view text, bool access, const std::vector<Value>& params,
                       std::vector<std::string>* columns, std::vector<Statement::Row>* rows) {
    ClearError();
    changes_ = 0;
    if (!conn_)
        return Fail(ErrorKind::kConnectionLost, "The session with the database server is closed.");
    const Prepared* p = PrepareFor(text, access, params.size());
    if (!p) return false;
    const Translation& t = p->translation;
    // PrepareFor drains only for a text that is new to the cache, so a cached one can arrive here
    // with the pipeline still open. If a queued statement failed, this statement is not run.
    if (!Drain()) return false;
    Params bound;
    if (!BindParams(t, params, &bound)) return false;
    const int n = int(params.size());
    // The last argument asks for results as text, which is why the cells below are parsed by their
    // column type.
    ResultGuard r{PQexecPrepared(conn_, p->name.c_str(), n, bound.values.data(),
                                 bound.lengths.data(), bound.formats.data(), 0)};
    const ExecStatusType status = PQresultStatus(r.result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        return FailFrom(r.result);
    }
    // PQcmdTuples gives an empty string for commands that have no row count, such as CREATE TABLE.
    const char* changed = PQcmdTuples(r.result);
    changes_ = changed && *changed ? std::atoll(changed) : 0;
    if (!rows) return true;
    const int columnCount = PQnfields(r.result);
    if (columns) {
        columns->clear();
        for (int c = 0; c < columnCount; ++c) columns->push_back(PQfname(r.result, c));
    }
    const int rowCount = PQntuples(r.result);
    rows->reserve(rows->size() + size_t(rowCount));
    for (int row = 0; row < rowCount; ++row) {
        Statement::Row out(static_cast<size_t>(columnCount));
        for (int c = 0; c < columnCount; ++c) {
            // A null cell keeps the value its slot in the new row started with.
            if (PQgetisnull(r.result, row, c)) continue;
            const char* cell = PQgetvalue(r.result, row, c);
            switch (PQftype(r.result, c)) {
                case kInt2:
                case kInt4:
                case kInt8:
                case kOid:
                    out[size_t(c)] = int64_t(std::strtoll(cell, nullptr, 10));
                    break;
                case kFloat4:
                case kFloat8:
                case kNumeric:
                    // A numeric becomes a double too, so digits beyond a double's precision are
                    // rounded away.
                    out[size_t(c)] = std::strtod(cell, nullptr);
                    break;
                case kBool:
                    out[size_t(c)] = int64_t(cell[0] == 't' ? -1 : 0);
                    break;  // True is -1
                case kBytea: {
                    size_t length = 0;
                    // Turns the server's text form back into bytes: \x4142 gives the two bytes
                    // 0x41 and 0x42. libpq allocates the buffer, so it is copied and then released
                    // with PQfreemem.
                    unsigned char* bytes =
                        PQunescapeBytea(reinterpret_cast<const unsigned char*>(cell), &length);
                    out[size_t(c)] = bytes ? Blob(bytes, bytes + length) : Blob();
                    PQfreemem(bytes);
                    break;
                }
                default:
                    // Types without a case of their own, dates among them, arrive as the text the
                    // server prints.
                    out[size_t(c)] = std::string(cell, size_t(PQgetlength(r.result, row, c)));
                    break;
            }
        }
        rows->push_back(std::move(out));
    }
    return true;
}

// Fills four parallel arrays with one entry per parameter. A null parameter keeps its null
// pointer, which libpq sends as NULL; an empty text gets a pointer to an empty string and so stays
// distinct from it. The pointers refer to out->storage, so `out` has to live until the statement
// is sent.
bool PgConnection::BindParams(const Translation& t, const std::vector<Value>& params, Params* out) {
    const size_t n = params.size();
    out->storage.assign(n, std::string());
    out->values.assign(n, nullptr);
    out->lengths.assign(n, 0);
    out->formats.assign(n, 0);
    std::vector<std::string>& storage = out->storage;
    for (size_t i = 0; i < n; ++i) {
        const Value& v = params[i];
        if (std::holds_alternative<std::monostate>(v)) continue;
        if (auto* integer = std::get_if<int64_t>(&v)) {
            storage[i] = std::to_string(*integer);
        } else if (auto* d = std::get_if<double>(&v)) {
            if (std::isnan(*d)) {
                storage[i] = "NaN";
            } else if (std::isinf(*d)) {
                storage[i] = *d > 0 ? "Infinity" : "-Infinity";
            } else {
                char buf[64];
                // Seventeen significant digits are enough to read back the same double: 0.1 is
                // sent as 0.10000000000000001.
                std::snprintf(buf, sizeof buf, "%.17g", *d);
                storage[i] = buf;
            }
        } else if (auto* s = std::get_if<std::string>(&v)) {
            storage[i] = s->substr(0, s->find('\0'));  // a server text holds no NUL
            for (int like : t.likeParams) {
                // likeParams counts from 1 as $n does, so $2 is params[1]. A bad pattern fails
                // here, before the statement is sent, and so does not spoil the transaction on the
                // server.
                if (size_t(like) != i + 1) continue;
                std::string regex;
                if (!LikeRegex(storage[i], &regex))
                    return Fail(ErrorKind::kOther, "Invalid pattern string.");
                storage[i] = regex;
            }
        } else if (auto* b = std::get_if<Blob>(&v)) {
            storage[i].assign(b->begin(), b->end());
            // Format 1 is binary, where libpq goes by the length, so zero bytes in a blob survive.
            // The texts use format 0 and end at their NUL.
            out->formats[i] = 1;
            out->lengths[i] = int(storage[i].size());
        }
    }
    for (size_t i = 0; i < n; ++i) {
        // The pointers are taken once the strings are final, since assigning to a string can move
        // its buffer.
        if (!std::holds_alternative<std::monostate>(params[i])) out->values[i] = storage[i].c_str();
    }
    return true;
}

// A true result means the statement was sent, not that it succeeded. After a queued failure has
// been read, further calls fail at once with its text until the transaction ends.
bool PgConnection::Queue(std::string_view text, const std::vector<Value>& params, bool native) {
    ClearError();
    changes_ = 0;
    if (!conn_)
        return Fail(ErrorKind::kConnectionLost, "The session with the database server is closed.");
    if (!queueFailure_.empty()) return Fail(ErrorKind::kOther, queueFailure_);
    if (!InTransaction())
        return Fail(ErrorKind::kMisuse, "Statements are queued only inside a transaction.");
    const Prepared* p = PrepareFor(text, !native, params.size());
    if (!p) return false;
    const Translation& t = p->translation;
    Params bound;
    if (!BindParams(t, params, &bound)) return false;
    // This is tested after PrepareFor, which may have drained the queue and left pipeline mode to
    // prepare a new text. libpq copies the parameters when it sends, so `bound` may go out of
    // scope afterwards.
    if (!pipelined_) {
        if (PQenterPipelineMode(conn_) != 1) return FailFrom(nullptr);
        pipelined_ = true;
    }
    if (PQsendQueryPrepared(conn_, p->name.c_str(), int(params.size()), bound.values.data(),
                            bound.lengths.data(), bound.formats.data(), 0) != 1) {
        FailFrom(nullptr);
        // Drain can overwrite error_ with a failure of its own, so the send error is kept aside
        // and put back.
        const Error sent = error_;
        Drain();
        error_ = sent;
        return false;
    }
    queued_.push_back(p);
    // The batch limit bounds how many results wait unread. The failure returned here may belong to
    // a statement queued much earlier.
    if (queued_.size() >= kQueueBatch) return Flush();
    return true;
}

bool PgConnection::Flush() {
    ClearError();
    return Drain();
}

// Reads results in the order the statements were sent. For two statements libpq hands over result,
// null, result, null and then the sync result, which ends the loop. A failure is returned once
// from here, while queueFailure_ keeps it for Queue and Commit.
bool PgConnection::Drain() {
    if (!pipelined_) return true;
    pipelined_ = false;
    bool ok = PQpipelineSync(conn_) == 1;
    if (!ok) lost_ = true;
    std::string failure;
    size_t answered = 0;  // statements whose results were read
    int nulls = 0;        // a null result ends a statement's results; two in a row: nothing more
    while (ok) {
        PGresult* r = PQgetResult(conn_);
        if (!r) {
            // One null is the normal end of a statement's results. A second in a row means the
            // sync result will not come, and without this test the loop would never end.
            if (PQstatus(conn_) == CONNECTION_BAD || ++nulls > 1) {
                lost_ = true;
                ok = false;
            }
            continue;
        }
        nulls = 0;
        ResultGuard guard{r};
        const ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_PIPELINE_SYNC) break;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            ++answered;
        } else if (status == PGRES_PIPELINE_ABORTED) {
            // The server skips the statements after a failed one and answers each as aborted. They
            // are counted but leave the first error in place.
            ++answered;
        } else if (failure.empty()) {
            // The first failure; the statements after it were not run.
            FailFrom(r);
            failure = error_.message;
            // answered is also the index of the statement being answered: if the second of three
            // fails, it is 1 and queued_[1] supplies the text.
            if (answered < queued_.size())
                failure += " (in the queued statement " + queued_[answered]->translation.sql + ")";
            error_.message = failure;
            ++answered;
        }
    }
    const size_t count = queued_.size();
    queued_.clear();
    if (!ok) {
        // The session broke: nothing of the transaction remains.
        if (failure.empty()) {
            Fail(ErrorKind::kConnectionLost, "The session with the database server was lost with " +
                                                 std::to_string(count) + " queued statements.");
            failure = error_.message;
        }
        queueFailure_ = failure;
        return false;
    }
    // libpq leaves pipeline mode only when every result has been read, which reaching the sync
    // result ensures.
    if (PQexitPipelineMode(conn_) != 1) {
        lost_ = true;
        return Fail(ErrorKind::kConnectionLost, trimmed(PQerrorMessage(conn_)));
    }
    if (!failure.empty()) {
        queueFailure_ = failure;
        return false;
    }
    return true;
}

bool PgConnection::Execute(std::string_view access, const std::vector<Value>& params) {
    return Run(access, true, params, nullptr, nullptr);
}

// `rows` is required and is emptied first, as Run appends to it; after a failure it holds no rows
// from an earlier query.
bool PgConnection::Query(std::string_view access, const std::vector<Value>& params,
                         std::vector<std::string>* columns, std::vector<Statement::Row>* rows) {
    rows->clear();
    return Run(access, true, params, columns, rows);
}

bool PgConnection::ExecuteNative(const std::string& text, const std::vector<Value>& params) {
    return Run(text, false, params, nullptr, nullptr);
}

bool PgConnection::InTransaction() const {
    if (open_) return true;                // also when the session was lost inside it
    if (!conn_ || IsLost()) return false;  // libpq keeps the state it saw last
    const PGTransactionStatusType s = PQtransactionStatus(conn_);
    // A failed transaction still counts, because it has to be ended by Commit or Rollback.
    // PQTRANS_ACTIVE covers statements that are still under way in the pipeline.
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
}

bool PgConnection::BeginImmediate() {
    // A failure left from an earlier transaction would make every Queue call in this one fail.
    queueFailure_.clear();
    open_ = Simple("BEGIN");
    return open_;
}

bool PgConnection::Commit() {
    // Cleared first, so the transaction counts as ended here whichever way the rest goes.
    open_ = false;
    ClearError();
    // Simple would drain as well, but it gives up on a queued failure before sending its command.
    // Draining here lets ROLLBACK go out; the outcome is read from queueFailure_ and the
    // transaction status instead of the return value.
    if (conn_ && !IsLost()) Drain();
    std::string failure = std::move(queueFailure_);
    queueFailure_.clear();
    if (IsLost()) {
        return Fail(ErrorKind::kConnectionLost,
                    "The session with the database server was lost: the transaction was rolled back." +
                        (failure.empty() ? std::string() : " " + failure));
    }
    // The server answers COMMIT in a failed transaction with a rollback and no error, which Simple
    // would take for success. So the state is checked first, and Fail comes after ROLLBACK because
    // Simple clears error_.
    if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
        Simple("ROLLBACK");
        return Fail(ErrorKind::kOther,
                    "The transaction was rolled back: " +
                        (failure.empty() ? std::string("a statement in it failed.") : failure));
    }
    // COMMIT itself can fail, for example on a deferred constraint, and the server has then rolled
    // the transaction back.
    return Simple("COMMIT");
}

bool PgConnection::Rollback() {
    open_ = false;
    // Queued failures no longer matter here, but their results must be read before ROLLBACK can be
    // sent.
    if (conn_ && !IsLost()) Drain();
    queueFailure_.clear();
    if (IsLost()) return true;  // the server ended the transaction with the session
    return Simple("ROLLBACK");
}

// The casts fix the types, as parameters are sent untyped. Outside a transaction the lock would be
// gone as soon as the statement ended. A wait longer than lock_timeout fails as kBusy.
bool PgConnection::LockKey(int32_t space, int32_t key) {
    return ExecuteNative("SELECT pg_advisory_xact_lock($1::int4, $2::int4)",
                         {int64_t(space), int64_t(key)});
}

bool PgConnection::TableNames(std::vector<std::string>* names) {
    std::vector<Statement::Row> rows;
    // Emptied before the query, so a failure leaves no names behind. Kinds 'r' and 'p' are
    // ordinary and partitioned tables, which keeps views and indexes out.
    names->clear();
    // The catalog, not information_schema: that lists only the tables the role may use.
    if (!Run("SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON "
             "n.oid = c.relnamespace WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') "
             "ORDER BY c.relname",
             false, {}, nullptr, &rows)) {
        return false;
    }
    for (const auto& row : rows) {
        if (const auto* s = std::get_if<std::string>(&row[0])) names->push_back(*s);
    }
    return true;
}

bool PgConnection::ColumnNames(const std::string& table, std::vector<std::string>* names) {
    std::vector<Statement::Row> rows;
    names->clear();
    // The catalog compares names exactly, hence the folded table name. Positive attnum leaves out
    // system columns, and dropped columns stay in the catalog until filtered out by attisdropped.
    // An unknown table gives true with an empty list.
    if (!Run("SELECT a.attname FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON "
             "c.oid = a.attrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE "
             "n.nspname = current_schema() AND c.relname = $1 AND a.attnum > 0 AND NOT "
             "a.attisdropped ORDER BY a.attnum",
             false, {lowerAscii(table)}, nullptr, &rows)) {
        return false;
    }
    for (const auto& row : rows) {
        if (const auto* s = std::get_if<std::string>(&row[0])) names->push_back(*s);
    }
    return true;
}

}  // namespace sql
