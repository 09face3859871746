/*
 * Runs a DAO database on one SQLite connection: it opens and creates files, nests transactions,
 * runs Access statements, and describes and drops tables. Open fills state_, which holds the
 * connection, the flags and the write counts; a null state_ means the database is closed. Work
 * that needs the record sets' writes in place goes through State, which commits their implicit
 * transaction first, while BatchState leaves it open. transactionDepth_ and the stack
 * transactionWrites move together, one entry for each open BeginTrans. The path mapper, busy
 * time-out and batch size are shared by the whole process.
 */
#include "platform/dao/database.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>

#include "platform/dao/internal.h"
#include "platform/dao/recordset.h"
#include "platform/dao/tabledef.h"
#include "platform/sql/access_sql.h"
#include "platform/win/strings.h"
#include "platform/win/sync.h"

using dao::detail::DatabaseState;
using dao::detail::U8;
using dao::detail::W;

IMPLEMENT_DYNAMIC(CDaoWorkspace, CObject)
IMPLEMENT_DYNAMIC(CDaoDatabase, CObject)

namespace dao {
namespace {

// The path mapper and its lock.
struct MapperHolder {
    win::CheckedMutex mu{"the path mapper's mu"};
    PathMapper mapper QOR_GUARDED_BY(mu);
};

// Built at its first use, so a static initialiser of another source file can set or use the mapper
// whatever the order of initialisation.
MapperHolder& Mapper() {
    static MapperHolder holder;
    return holder;
}

// Read when Open or Create makes a connection; a later SetBusyTimeout does not reach a database
// that is already open.
std::atomic<uint32_t> gBusyTimeoutMs{60000};

const CString kSource = L"DAO.Database";

// Counts UTF-16 code units of a text (the sizes of DAO's text fields).
void Utf16Length(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // NULL stays NULL, so a comparison with a size limit is not true for it and a null field
    // passes the check in Execute.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // The text is fetched before its byte count: sqlite3_value_text may convert the value to
    // UTF-8, and the count must be that of the converted text.
    const unsigned char* p = sqlite3_value_text(argv[0]);
    int n = sqlite3_value_bytes(argv[0]);
    int64_t units = 0;
    for (int i = 0; i < n; ++i) {
        unsigned char c = p[i];
        // Continuation bytes (10xxxxxx) are skipped, so each character counts once, at its lead
        // byte. A lead byte from 0xF0 starts a four-byte character, which takes a surrogate pair
        // in UTF-16. An "a", a three-byte character and a four-byte one are 8 bytes and give 1 + 1
        // + 2 = 4 units.
        if ((c & 0xC0) != 0x80) {
            units += (c >= 0xF0) ? 2 : 1;
        }
    }
    sqlite3_result_int64(ctx, units);
}

// The statement's verb and, for INSERT, UPDATE and DROP TABLE, its target table.
struct Head {
    std::string verb;
    std::string target;
    bool dropTable = false;
};

// Reads just the front of the Access text, not its grammar. "insert into [My Table] (a)" gives the
// verb INSERT and the target "My Table". A form it does not follow leaves target empty, and
// Execute then runs the statement without looking up a table.
Head ReadHead(std::string_view text) {
    Head h;
    size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
    };
    auto word = [&] {
        skip();
        std::string w;
        while (i < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) {
            w += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
        }
        return w;
    };
    // Takes a name in brackets, which may hold spaces, or a bare one of letters, digits,
    // underscores and non-ASCII bytes. An unclosed bracket gives an empty name.
    auto name = [&] {
        skip();
        std::string n;
        if (i < text.size() && text[i] == '[') {
            size_t end = text.find(']', i);
            if (end == std::string_view::npos) {
                return n;
            }
            n = std::string(text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                                       text[i] == '_' || static_cast<unsigned char>(text[i]) >= 0x80)) {
                n += text[i++];
            }
        }
        skip();
        // The dot is looked for after the name has been read, so in "UPDATE a.b" the name "a" is
        // dropped instead of being taken for a table of this file.
        if (i < text.size() && text[i] == '.') {
            return std::string();  // a table of another file
        }
        return n;
    };
    h.verb = word();
    if (h.verb == "INSERT") {
        if (word() == "INTO") {
            h.target = name();
        }
    } else if (h.verb == "UPDATE") {
        h.target = name();
    } else if (h.verb == "DROP") {
        if (word() == "TABLE") {
            h.dropTable = true;
            h.target = name();
        }
    }
    return h;
}

}  // namespace

void SetPathMapper(PathMapper mapper) {
    MapperHolder& m = Mapper();
    win::CheckedLock lock(m.mu);
    m.mapper = std::move(mapper);
}

std::string MapPath(const std::wstring& path) {
    PathMapper mapper;
    {
        MapperHolder& m = Mapper();
        win::CheckedLock lock(m.mu);
        // The mapper is copied under the lock and called after its release, so a slow mapper holds
        // up no other thread and a mapper may itself call SetPathMapper.
        mapper = m.mapper;
    }
    return mapper ? mapper(path) : win::ToUtf8(path);
}

void SetBusyTimeout(uint32_t ms) { gBusyTimeoutMs = ms; }
// Zero is taken as 1, which commits each write at once.
void SetImplicitBatchSize(uint32_t writes) { detail::gBatchWrites = writes == 0 ? 1 : writes; }

}  // namespace dao

void AfxDaoInit() {}
void AfxDaoTerm() {}

CDaoDatabase::CDaoDatabase(CDaoWorkspace* workspace) : m_pWorkspace(workspace) {}

CDaoDatabase::~CDaoDatabase() {
    try {
        // Virtual dispatch in a destructor stops at this class, so this is CDaoDatabase's own
        // Close even when a derived class overrides it.
        Close();
    } catch (const CDaoException&) {
        // Close gave the database up all the same; a destructor has nobody to tell.
    }
}

DatabaseState& CDaoDatabase::BatchState(const wchar_t* source) const {
    if (!state_) {
        dao::ThrowDao(3420, source);
    }
    return *state_;
}

// Const getters such as GetName and GetRecordsAffected come through here too, so even they commit
// pending record-set writes and can throw that commit's error.
DatabaseState& CDaoDatabase::State(const wchar_t* source) const {
    DatabaseState& s = BatchState(source);
    dao::detail::CommitBatch(s, source);
    return s;
}

void CDaoDatabase::Open(const wchar_t* name, BOOL exclusive, BOOL readOnly, const wchar_t*) {
    if (state_) {
        dao::ThrowDao(3219, dao::kSource);
    }
    CString path(name ? name : L"");
    std::string file = dao::MapPath(path.str());
    sql::OpenOptions options;
    options.readOnly = readOnly != FALSE;
    options.busyTimeoutMs = dao::gBusyTimeoutMs;
    // Looks the mapper up at each call, so a mapper set after Open applies to later paths. The
    // connection passes UTF-8 and the mapper takes wide text, hence the conversion.
    options.mapPath = [](const std::string& p) { return dao::MapPath(win::FromUtf8(p)); };
    sql::Error error;
    struct stat st;
    // Error texts name the file as a person finds it: its Linux path.
    const CString shown(file.empty() ? path.str() : win::FromUtf8(file));
    // Checked before SQLite is asked, so that a missing file, an empty path or a directory gives
    // 3024 and not a general open error.
    if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        dao::ThrowDao(3024, dao::kSource, {shown});
    }
    auto conn = sql::Connection::Open(file, options, &error);
    if (!conn) {
        switch (error.kind) {
            case sql::ErrorKind::kNotADatabase:
                dao::ThrowDao(3343, dao::kSource, {shown});
            case sql::ErrorKind::kBusy:
                dao::ThrowDao(3045, dao::kSource, {shown});
            default:
                dao::ThrowDao(3051, dao::kSource, {shown});
        }
    }
    // SQL functions belong to a connection, so this is registered at each Open; the size check in
    // Execute calls it by this name.
    sqlite3_create_function(conn->handle(), "qor_utf16_length", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                            nullptr, dao::Utf16Length, nullptr, nullptr);
    // Up to 32 MiB of pages kept (taken as they are read): a merge reads and writes whole
    // tables row by row, and SQLite's default 2 MiB reads most pages again for each row.
    conn->ExecuteSqlite("PRAGMA cache_size = -32768");
    if (exclusive) {
        bool ok = conn->ExecuteSqlite("PRAGMA locking_mode=EXCLUSIVE");
        if (ok) {
            // Take the lock now: a write lock when writable, a read lock otherwise.
            ok = readOnly ? conn->ExecuteSqlite("SELECT count(*) FROM sqlite_master")
                          : (conn->ExecuteSqlite("BEGIN EXCLUSIVE") && conn->ExecuteSqlite("COMMIT"));
        }
        if (!ok) {
            dao::ThrowDao(conn->LastError().kind == sql::ErrorKind::kBusy ? 3045 : 3051,
                          dao::kSource, {path});
        }
    }
    // state_ is set last, so a throw at an earlier step leaves the database closed and Open can be
    // called again.
    auto s = std::make_unique<DatabaseState>();
    s->conn = std::move(conn);
    s->path = path;
    s->readOnly = readOnly != FALSE;
    s->exclusive = exclusive != FALSE;
    state_ = std::move(s);
}

void CDaoDatabase::Create(const wchar_t* name, const wchar_t*, int) {
    if (state_) {
        dao::ThrowDao(3219, dao::kSource);
    }
    CString path(name ? name : L"");
    std::string file = dao::MapPath(path.str());
    struct stat st;
    // Whatever stands at the path counts as existing, a directory included.
    if (!file.empty() && ::stat(file.c_str(), &st) == 0) {
        dao::ThrowDao(3204, dao::kSource);
    }
    sql::OpenOptions options;
    options.create = true;
    options.busyTimeoutMs = dao::gBusyTimeoutMs;
    sql::Error error;
    auto conn = sql::Connection::Open(file, options, &error);
    if (!conn) {
        dao::ThrowDao(3051, dao::kSource, {path});
    }
    // The creating connection is closed first, and the file is then opened like any other, shared
    // and writable, so the state is set up in Open alone.
    conn.reset();
    Open(name);
}

void CDaoDatabase::BeginTrans() {
    DatabaseState& s = State(dao::kSource);
    sql::Connection& c = *s.conn;
    if (s.readOnly) {
        dao::ThrowDao(3027, dao::kSource);
    }
    // SQLite does not nest BEGIN, so inner levels are savepoints named by the depth before the
    // increment. The first BeginTrans takes the write lock, the second makes qor_trans_1 and the
    // third qor_trans_2.
    const bool ok = transactionDepth_ == 0
                        ? c.BeginImmediate()
                        : c.ExecuteSqlite("SAVEPOINT qor_trans_" + std::to_string(transactionDepth_));
    if (!ok) {
        dao::detail::ThrowSql(c.LastError(), dao::kSource);
    }
    ++transactionDepth_;
    // Each level counts its own writes from zero, so a rollback can drop exactly that level's
    // count.
    s.transactionWrites.push_back(0);
}

void CDaoDatabase::CommitTrans() {
    // BatchState, not State: a call without a transaction throws 3034 and leaves a pending
    // implicit transaction as it was.
    DatabaseState& s = BatchState(dao::kSource);
    sql::Connection& c = *s.conn;
    if (transactionDepth_ == 0) {
        dao::ThrowDao(3034, dao::kSource);
    }
    // Lowered before use, so that the number matches the savepoint's name: from depth 2 it becomes
    // 1 and qor_trans_1 is released.
    --transactionDepth_;
    if (!c.InTransaction()) {
        // SQLite gave the transaction back (a full disk, an I/O error): nothing was kept.
        transactionDepth_ = 0;
        s.transactionWrites.clear();
        ++s.generation;
        dao::ThrowDao(3034, dao::kSource);
    }
    const bool ok = transactionDepth_ == 0
                        ? c.Commit()
                        : c.ExecuteSqlite("RELEASE qor_trans_" + std::to_string(transactionDepth_));
    if (!ok) {
        // Copied before the rollback below, so that the error thrown is that of the failed commit.
        sql::Error e = c.LastError();
        if (transactionDepth_ == 0 && c.InTransaction()) {
            c.Rollback();
        }
        // When SQLite has no transaction left, every savepoint went with it, so the depth falls to
        // 0 from whatever level it was.
        transactionDepth_ = c.InTransaction() ? transactionDepth_ : 0;
        if (transactionDepth_ == 0) {
            s.transactionWrites.clear();
        } else {
            foldTransactionWrites(s);  // the writes stay in the enclosing transaction
        }
        ++s.generation;
        dao::detail::ThrowSql(e, dao::kSource);
    }
    foldTransactionWrites(s);
}

// With counts 3 for the outer and 2 for the inner transaction, the first call leaves 5 for the
// outer one and the second adds those 5 to committedWrites. An empty stack is left alone.
void CDaoDatabase::foldTransactionWrites(dao::detail::DatabaseState& s) {
    if (s.transactionWrites.empty()) return;
    const uint64_t writes = s.transactionWrites.back();
    s.transactionWrites.pop_back();
    if (s.transactionWrites.empty()) {
        s.committedWrites += writes;
    } else {
        s.transactionWrites.back() += writes;
    }
}

void CDaoDatabase::Rollback() {
    DatabaseState& s = BatchState(dao::kSource);
    sql::Connection& c = *s.conn;
    if (transactionDepth_ == 0) {
        dao::ThrowDao(3034, dao::kSource);
    }
    --transactionDepth_;
    // generation goes up when a transaction is undone and after schema changes, since what was
    // read earlier may no longer hold.
    ++s.generation;
    // The undone level's writes are dropped without being added anywhere, so they never reach
    // committedWrites.
    if (!s.transactionWrites.empty()) s.transactionWrites.pop_back();
    if (!c.InTransaction()) {
        transactionDepth_ = 0;
        s.transactionWrites.clear();
        return;  // already undone by SQLite
    }
    if (transactionDepth_ == 0) {
        if (!c.Rollback()) {
            dao::detail::ThrowSql(c.LastError(), dao::kSource);
        }
        return;
    }
    const std::string name = "qor_trans_" + std::to_string(transactionDepth_);
    // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE removes it, which
    // keeps SQLite's nesting in step with transactionDepth_.
    if (!c.ExecuteSqlite("ROLLBACK TO " + name) || !c.ExecuteSqlite("RELEASE " + name)) {
        dao::detail::ThrowSql(c.LastError(), dao::kSource);
    }
}

void CDaoDatabase::Close() {
    // Everything is closed even when a commit fails; the first failure is thrown at the end.
    std::optional<CDaoException> failure;
    while (!recordsets_.empty()) {
        try {
            recordsets_.back()->Close();  // leaves the list before it commits
        } catch (const CDaoException& e) {
            if (!failure) failure = e;
        }
    }
    // The loop ends only because Detach takes the definition out of tableDefs_; a Detach that left
    // it there would hang Close.
    while (!tableDefs_.empty()) {
        tableDefs_.back()->Detach();
    }
    transactionDepth_ = 0;  // closing the connection undoes them
    if (state_) {
        // Moved out of the member first, so the database already counts as closed if the commit
        // throws. The connection goes with s at the end of this block, before a kept failure is
        // thrown.
        std::unique_ptr<DatabaseState> s = std::move(state_);
        try {
            dao::detail::CommitBatch(*s, dao::kSource);
        } catch (const CDaoException& e) {
            if (!failure) failure = e;
        }
    }
    if (failure) {
        throw *failure;
    }
}

BOOL CDaoDatabase::IsOpen() const { return state_ ? TRUE : FALSE; }

BOOL CDaoDatabase::CanUpdate() const { return state_ && !state_->readOnly ? TRUE : FALSE; }

CString CDaoDatabase::GetName() const { return State(dao::kSource).path; }

LONG CDaoDatabase::GetRecordsAffected() const { return State(dao::kSource).recordsAffected; }

uint64_t CDaoDatabase::GetCommittedWriteCount() const {
    // Reads state_ directly, because State would commit the pending writes and so change the
    // number being asked for.
    return state_ ? state_->committedWrites : 0;
}

void CDaoDatabase::SetInterruptCheck(std::function<bool()> check) {
    // The check is handed to the connection and goes with it, so it must be set again after a
    // Close and a new Open.
    State(dao::kSource).conn->SetInterruptCheck(std::move(check));
}

// The text is translated first to learn its kind. ALTER COLUMN and DROP CONSTRAINT have their own
// paths; other statements run as they are, and an INSERT or UPDATE on a table with text rules is
// checked before its changes are kept.
void CDaoDatabase::Execute(const wchar_t* text, int) {
    DatabaseState& s = State(dao::kSource);
    sql::Connection& c = *s.conn;
    std::string access = U8(text ? text : L"");
    sql::Translation t;
    std::string message;
    if (!sql::Translate(access, &t, &message)) {
        dao::ThrowDaoText(3075, dao::kSource, W(message));
    }
    // Tested before the read-only rule, so a SELECT gives 3065 on a read-only database too.
    if (t.kind == sql::Translation::Kind::kStatement && t.isQuery) {
        dao::ThrowDao(3065, dao::kSource);
    }
    if (s.readOnly) {
        dao::ThrowDao(3027, dao::kSource);
    }
    // Cleared before the work starts, so a statement that fails leaves 0 and not the count of the
    // one before.
    s.recordsAffected = 0;
    if (t.kind == sql::Translation::Kind::kAlterColumn) {
        if (!c.AlterColumn(t.table, t.column, t.typeClause)) {
            if (c.LastError().kind == sql::ErrorKind::kNoSuchColumn) {
                dao::ThrowDao(3265, dao::kSource);
            }
            dao::detail::ThrowSql(c.LastError(), dao::kSource, W(t.table));
        }
        ++s.generation;
        return;
    }
    if (t.kind == sql::Translation::Kind::kDropConstraint) {
        std::string table;
        if (!dao::detail::FindTable(c, t.table, &table)) {
            dao::ThrowDao(3371, dao::kSource);
        }
        // Dropping the constraint and forgetting its properties form one unit, so a failure
        // between the two keeps neither. t.column holds the constraint's name here.
        dao::detail::Atomic atomic(c, dao::kSource);
        if (!c.DropConstraint(table, t.column)) {
            dao::detail::ThrowSql(c.LastError(), dao::kSource, W(t.table));
        }
        dao::detail::ForgetIndex(c, table, t.column);
        atomic.Commit();
        ++s.generation;
        return;
    }
    dao::Head head = dao::ReadHead(access);
    std::string target;
    bool check = false;
    dao::detail::TableSchema schema;
    // A target that is not found gets no check here; running the statement then reports what is
    // wrong with it.
    if ((head.verb == "INSERT" || head.verb == "UPDATE") && !head.target.empty() &&
        dao::detail::FindTable(c, head.target, &target)) {
        schema = dao::detail::LoadTable(c, target);
        for (const auto& f : schema.fields) {
            // A text field with a size, or one that refuses empty text, calls for the check. The
            // table must have row ids, since an INSERT's new rows are found by them.
            if ((f.type == dbText && f.size > 0) || (f.isText() && !f.allowZeroLength)) {
                check = schema.hasRowId;
            }
        }
    }
    if (!check) {
        if (!c.Execute(access)) {
            dao::detail::ThrowSql(c.LastError(), dao::kSource);
        }
        s.recordsAffected = static_cast<LONG>(c.Changes());
        // The properties are forgotten after the DROP has succeeded, so a failed one leaves them
        // with the table.
        if (head.dropTable && !head.target.empty()) {
            dao::detail::ForgetTable(c, head.target);
        }
        if (head.verb == "CREATE" || head.verb == "DROP" || head.verb == "ALTER") {
            ++s.generation;
        }
        return;
    }
    // Rows written by the statement must fit the fields: checked before the change is kept.
    dao::detail::Atomic atomic(c, dao::kSource);
    // The highest row id before an INSERT. If it is 41, the check reads the rows above 41;
    // coalesce gives 0 for an empty table. An UPDATE may touch any row, so its check reads the
    // whole table.
    int64_t before = 0;
    if (head.verb == "INSERT") {
        auto st = c.PrepareSqlite("SELECT coalesce(max(_rowid_), 0) FROM " +
                                  dao::detail::Bracket(target, dao::kSource));
        if (!st || st->Step() != sql::Statement::StepResult::kRow) {
            dao::detail::ThrowSql(c.LastError(), dao::kSource);
        }
        before = st->Int64(0);
    }
    if (!c.Execute(access)) {
        dao::detail::ThrowSql(c.LastError(), dao::kSource);
    }
    // Taken right after the statement and held in a local: recordsAffected gets it only once the
    // commit has succeeded.
    LONG affected = static_cast<LONG>(c.Changes());
    std::string cases;
    std::vector<std::pair<LONG, CString>> outcomes;
    // Builds one CASE branch per rule, whose result is an index into outcomes. A field of size 50
    // that also refuses empty text, if it comes first, gives "longer than 50 THEN 0" and "empty
    // THEN 1", matched by outcomes[0] with 3163 and outcomes[1] with 3315. Both lists must grow
    // together. At least one branch exists, because check is set by the same two conditions.
    for (const auto& f : schema.fields) {
        std::string col = dao::detail::Bracket(f.name, dao::kSource);
        if (f.type == dbText && f.size > 0) {
            cases += " WHEN qor_utf16_length(" + col + ") > " + std::to_string(f.size) + " THEN " +
                     std::to_string(outcomes.size());
            outcomes.emplace_back(3163, W(f.name));
        }
        if (f.isText() && !f.allowZeroLength) {
            cases += " WHEN " + col + " = '' THEN " + std::to_string(outcomes.size());
            outcomes.emplace_back(3315, W(f.name));
        }
    }
    std::string query = "SELECT CASE" + cases + " END AS failure FROM " +
                        dao::detail::Bracket(target, dao::kSource) +
                        (head.verb == "INSERT" ? " WHERE _rowid_ > ?" : "");
    // CASE has no ELSE, so a good row gives NULL and is filtered out here. LIMIT 1 stops at the
    // first bad row, as one is enough to refuse the statement.
    query = "SELECT failure FROM (" + query + ") WHERE failure IS NOT NULL LIMIT 1";
    auto st = c.PrepareSqlite(query);
    // The query has a parameter for INSERT alone, so nothing is bound for UPDATE.
    if (!st || (head.verb == "INSERT" && !st->BindAll({before}))) {
        dao::detail::ThrowSql(c.LastError(), dao::kSource);
    }
    auto r = st->Step();
    if (r == sql::Statement::StepResult::kError) {
        dao::detail::ThrowSql(c.LastError(), dao::kSource);
    }
    if (r == sql::Statement::StepResult::kRow) {
        const auto& [code, field] = outcomes[static_cast<size_t>(st->Int64(0))];
        // The query is finished before the throw, so it is no longer reading when atomic undoes
        // the statement.
        st.reset();
        if (code == 3163) {
            dao::ThrowDao(3163, dao::kSource);
        }
        dao::ThrowDao(3315, dao::kSource, {field});
    }
    // Finished before the commit, so that no open read keeps its lock on the file after the
    // transaction ends.
    st.reset();
    atomic.Commit();
    s.recordsAffected = affected;
}

short CDaoDatabase::GetTableDefCount() {
    DatabaseState& s = State(dao::kSource);
    return static_cast<short>(dao::detail::TableNames(*s.conn).size());
}

void CDaoDatabase::FillTableDefInfo(const std::string& table, CDaoTableDefInfo& info, DWORD options) {
    DatabaseState& s = State(dao::kSource);
    dao::detail::TableSchema t = dao::detail::LoadTable(*s.conn, table);
    // Starts from a fresh object, so nothing from an earlier call survives in a reused info.
    info = CDaoTableDefInfo();
    info.m_strName = W(t.name);
    info.m_bUpdatable = s.readOnly ? FALSE : TRUE;
    info.m_lAttributes = t.attributes;
    // Counting makes SQLite walk the table, so it is done only at the highest level; below it
    // m_lRecordCount keeps its initial value.
    if (options >= AFX_DAO_ALL_INFO) {
        auto st = s.conn->PrepareSqlite("SELECT count(*) FROM " +
                                        dao::detail::Bracket(t.name, dao::kSource));
        if (!st || st->Step() != sql::Statement::StepResult::kRow) {
            dao::detail::ThrowSql(s.conn->LastError(), dao::kSource, W(t.name));
        }
        info.m_lRecordCount = static_cast<LONG>(st->Int64(0));
    }
}

void CDaoDatabase::GetTableDefInfo(int index, CDaoTableDefInfo& info, DWORD options) {
    DatabaseState& s = State(dao::kSource);
    // The names are read anew at each call, so an index is good only until a table is added,
    // dropped or renamed.
    std::vector<std::string> names = dao::detail::TableNames(*s.conn);
    if (index < 0 || static_cast<size_t>(index) >= names.size()) {
        dao::ThrowDao(3265, dao::kSource);
    }
    FillTableDefInfo(names[static_cast<size_t>(index)], info, options);
}

void CDaoDatabase::GetTableDefInfo(const wchar_t* name, CDaoTableDefInfo& info, DWORD options) {
    DatabaseState& s = State(dao::kSource);
    std::string table;
    if (!dao::detail::FindTable(*s.conn, U8(name ? name : L""), &table)) {
        dao::ThrowDao(3265, dao::kSource);
    }
    FillTableDefInfo(table, info, options);
}

void CDaoDatabase::DeleteTableDef(const wchar_t* name) {
    DatabaseState& s = State(dao::kSource);
    if (s.readOnly) {
        dao::ThrowDao(3027, dao::kSource);
    }
    std::string table;
    if (!dao::detail::FindTable(*s.conn, U8(name ? name : L""), &table)) {
        dao::ThrowDao(3265, dao::kSource);
    }
    // These tables hold the DAO properties and SQLite's AUTOINCREMENT counters for the other
    // tables, so dropping them is refused with 3251.
    if (dao::detail::SameName(table, dao::detail::kPropertyTable) ||
        dao::detail::SameName(table, "sqlite_sequence")) {
        dao::ThrowDao(3251, dao::kSource);
    }
    // Record sets open on the table go first, as DAO's do.
    std::vector<CDaoRecordset*> open = recordsets_;
    for (CDaoRecordset* r : open) {
        if (r->UsesTable(table)) {
            r->Close();
        }
    }
    dao::detail::DropTable(*s.conn, table);
    ++s.generation;
}
