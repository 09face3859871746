/*
 * Defines, reads and alters one table as a small state machine: closed, creating or open. While
 * creating, changes gather in the pending lists until Append hands them to CreateTable; once open,
 * a change goes straight to the helpers of dao::detail. Changes to an open table take the cached
 * schema from Schema() first, then the writable database state, and raise that state's generation
 * afterwards, so that the cache is loaded again on its next use. The database keeps a list of the
 * objects in use, which Open and Create join and Detach leaves.
 */
#include "platform/dao/tabledef.h"

#include <algorithm>

#include "platform/dao/internal.h"

using dao::detail::FieldDef;
using dao::detail::IndexDef;
using dao::detail::TableSchema;
using dao::detail::U8;
using dao::detail::W;

IMPLEMENT_DYNAMIC(CDaoTableDef, CObject)

namespace {

const CString kSource = L"DAO.TableDef";

// Where a field or an index of that name (ignoring case) stands in `list`; -1 when missing.
template <class Def>
int Position(const std::vector<Def>& list, std::string_view name) {
    // The position doubles as the index that callers pass to the int overloads and to erase, so it
    // must follow the order of the list.
    for (size_t i = 0; i < list.size(); ++i) {
        if (dao::detail::SameName(list[i].name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The open database's state for a schema change: 3027 when it is read-only.
dao::detail::DatabaseState& Writable(CDaoDatabase* database) {
    // The state is handed on by reference because the callers raise its generation: in a copy the
    // change would be lost, and other table objects on this database would keep a stale schema.
    auto& s = database->State(kSource);
    if (s.readOnly) {
        dao::ThrowDao(3027, kSource);
    }
    return s;
}

}  // namespace

CDaoTableDef::CDaoTableDef(CDaoDatabase* database) : m_pDatabase(database) {}

// Inside a destructor the virtual call runs this class's Close, not an override. It reaches
// through m_pDatabase, so unless that pointer is null the database object must still be alive
// here.
CDaoTableDef::~CDaoTableDef() { Close(); }

sql::Connection& CDaoTableDef::Conn() {
    if (!m_pDatabase) {
        dao::ThrowDao(3420, kSource);
    }
    return *m_pDatabase->State(kSource).conn;
}

// Works in every mode: on a closed object the erase finds nothing to remove. lastError_ is kept,
// so ThrowDaoException can still raise a failed Open after a close.
void CDaoTableDef::Detach() {
    if (m_pDatabase) {
        auto& list = m_pDatabase->tableDefs_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    mode_ = Mode::kClosed;
    name_.clear();
    pendingFields_.clear();
    pendingIndexes_.clear();
    schema_.reset();
}

void CDaoTableDef::Close() { Detach(); }

BOOL CDaoTableDef::IsOpen() const { return mode_ != Mode::kClosed ? TRUE : FALSE; }

void CDaoTableDef::Open(const wchar_t* name) {
    sql::Connection& c = Conn();
    std::string actual;
    // The look-up comes before Close, so a name that is not found leaves the object on the table
    // it had.
    if (!dao::detail::FindTable(c, U8(name ? name : L""), &actual)) {
        lastError_ = dao::MakeDaoException(3265, kSource);
        throw *lastError_;
    }
    // Close also takes this object off the database's list, so the push_back below cannot enter it
    // twice. The schema is not read yet; the first call of Schema() loads it.
    Close();
    name_ = actual;
    mode_ = Mode::kOpen;
    m_pDatabase->tableDefs_.push_back(this);
}

void CDaoTableDef::Create(const wchar_t* name, LONG attributes, const wchar_t*, const wchar_t*) {
    // Called for its check alone: without a database it throws 3420 before anything changes.
    // CheckName stands before Close for the same reason, so a refused name leaves an open table
    // open.
    Conn();
    CString n(name ? name : L"");
    dao::detail::CheckName(n, kSource);
    Close();
    name_ = U8(n.view());
    pendingAttributes_ = attributes;
    mode_ = Mode::kCreating;
    m_pDatabase->tableDefs_.push_back(this);
}

void CDaoTableDef::Append() {
    // A second Append after a successful one finds the mode open and gives 3367; a closed object
    // gives 3420.
    if (mode_ != Mode::kCreating) {
        dao::ThrowDao(mode_ == Mode::kOpen ? 3367 : 3420, kSource);
    }
    auto& s = Writable(m_pDatabase);
    // If this throws, the steps below are skipped: the object stays in the creating mode and its
    // pending lists are not cleared, so Append can be called again.
    dao::detail::CreateTable(*s.conn, name_, pendingAttributes_, pendingFields_, pendingIndexes_);
    ++s.generation;
    std::string actual;
    // Reads the name back so that name_ has the schema's own spelling, as after Open.
    dao::detail::FindTable(*s.conn, name_, &actual);
    name_ = actual;
    pendingFields_.clear();
    pendingIndexes_.clear();
    mode_ = Mode::kOpen;
}

void CDaoTableDef::ThrowDaoException(int) {
    if (lastError_) {
        throw *lastError_;
    }
    dao::ThrowDao(3420, kSource);
}

// The reference points into the cache, and a later call may replace the object behind it. Use it
// up to the change it is needed for, and ask again afterwards.
const TableSchema& CDaoTableDef::Schema() {
    if (mode_ != Mode::kOpen) {
        dao::ThrowDao(3420, kSource);
    }
    auto& s = m_pDatabase->State(kSource);
    int64_t version = dao::detail::SchemaVersion(*s.conn);
    // The generation counts the changes made through this database's state; the version is asked
    // of the connection on each call. A difference in either one, or an empty cache, forces a new
    // load.
    if (!schema_ || schemaGeneration_ != s.generation || schemaVersion_ != version) {
        std::string actual;
        if (!dao::detail::FindTable(*s.conn, name_, &actual)) {
            dao::ThrowDao(3420, kSource);  // dropped behind this object's back
        }
        // The two counters are noted after the load has succeeded. When LoadTable throws they
        // still differ, or the cache is still empty, so the next call tries again.
        schema_ = std::make_unique<TableSchema>(dao::detail::LoadTable(*s.conn, actual));
        name_ = actual;
        schemaGeneration_ = s.generation;
        schemaVersion_ = version;
    }
    return *schema_;
}

CString CDaoTableDef::GetName() const {
    if (mode_ == Mode::kClosed) {
        dao::ThrowDao(3420, kSource);
    }
    return W(name_);
}

LONG CDaoTableDef::GetAttributes() {
    if (mode_ == Mode::kCreating) {
        return pendingAttributes_;
    }
    return Schema().attributes;
}

void CDaoTableDef::SetAttributes(LONG attributes) {
    if (mode_ == Mode::kCreating) {
        pendingAttributes_ = attributes;
        return;
    }
    // t stays valid through Writable, which does not touch the cache; once the generation is
    // raised its content counts as out of date.
    const TableSchema& t = Schema();
    auto& s = Writable(m_pDatabase);
    dao::detail::SetTableAttributes(*s.conn, t.name, attributes);
    ++s.generation;
}

BOOL CDaoTableDef::CanUpdate() {
    if (mode_ == Mode::kClosed) {
        dao::ThrowDao(3420, kSource);
    }
    return m_pDatabase->CanUpdate();
}

LONG CDaoTableDef::GetRecordCount() {
    const TableSchema& t = Schema();
    sql::Connection& c = Conn();
    // count(*) yields one row even for an empty table, so a missing row means that the query
    // failed.
    auto st = c.PrepareSqlite("SELECT count(*) FROM " + dao::detail::Bracket(t.name, kSource));
    if (!st || st->Step() != sql::Statement::StepResult::kRow) {
        dao::detail::ThrowSql(c.LastError(), kSource, W(t.name));
    }
    return static_cast<LONG>(st->Int64(0));
}

short CDaoTableDef::GetFieldCount() {
    if (mode_ == Mode::kCreating) {
        return static_cast<short>(pendingFields_.size());
    }
    return static_cast<short>(Schema().fields.size());
}

void CDaoTableDef::GetFieldInfo(int index, CDaoFieldInfo& info, DWORD options) {
    // Binds to the pending list or to the cached schema without a copy. On a closed object
    // Schema() throws 3420 before the index is looked at.
    const std::vector<FieldDef>& fields = mode_ == Mode::kCreating ? pendingFields_ : Schema().fields;
    if (index < 0 || static_cast<size_t>(index) >= fields.size()) {
        dao::ThrowDao(3265, kSource);
    }
    dao::detail::FieldToInfo(fields[static_cast<size_t>(index)], info, options);
}

void CDaoTableDef::GetFieldInfo(const wchar_t* name, CDaoFieldInfo& info, DWORD options) {
    int i = Position(mode_ == Mode::kCreating ? pendingFields_ : Schema().fields,
                     U8(name ? name : L""));
    if (i < 0) {
        dao::ThrowDao(3265, kSource);
    }
    GetFieldInfo(i, info, options);
}

void CDaoTableDef::CreateField(const wchar_t* name, short type, LONG size, LONG attributes) {
    CDaoFieldInfo info;
    info.m_strName = name ? name : L"";
    info.m_nType = type;
    info.m_lSize = size;
    info.m_lAttributes = attributes;
    info.m_bAllowZeroLength = FALSE;
    // Without a position of its own the field goes behind the last one.
    info.m_nOrdinalPosition = GetFieldCount();
    // The count alone is not enough, since positions may have gaps: with fields at 0, 1 and 5 the
    // count gives 3 and the loop raises it to 6. A closed object never gets here, because
    // GetFieldCount has thrown.
    if (mode_ == Mode::kOpen) {
        const TableSchema& t = Schema();
        for (const auto& f : t.fields) {
            info.m_nOrdinalPosition =
                std::max<short>(info.m_nOrdinalPosition, static_cast<short>(f.ordinalPosition + 1));
        }
    } else {
        for (const auto& f : pendingFields_) {
            info.m_nOrdinalPosition =
                std::max<short>(info.m_nOrdinalPosition, static_cast<short>(f.ordinalPosition + 1));
        }
    }
    CreateField(info);
}

void CDaoTableDef::CreateField(CDaoFieldInfo& info) {
    FieldDef f = dao::detail::FieldFromInfo(info);
    if (mode_ == Mode::kClosed) {
        dao::ThrowDao(3420, kSource);
    }
    // Done before the modes part, so a pending field and one added to an open table are normalized
    // alike, and the duplicate search below sees the normalized name.
    dao::detail::NormalizeNewField(f, L"DAO.Field");
    if (mode_ == Mode::kCreating) {
        if (Position(pendingFields_, f.name) >= 0) {
            dao::ThrowDao(3191, kSource);
        }
        pendingFields_.push_back(f);
        return;
    }
    const TableSchema& t = Schema();
    auto& s = Writable(m_pDatabase);
    dao::detail::AddField(*s.conn, t, f);
    ++s.generation;
}

void CDaoTableDef::DeleteField(const wchar_t* name) {
    std::string n = U8(name ? name : L"");
    if (mode_ == Mode::kCreating) {
        int i = Position(pendingFields_, n);
        if (i < 0) {
            dao::ThrowDao(3265, kSource);
        }
        pendingFields_.erase(pendingFields_.begin() + i);
        return;
    }
    const TableSchema& t = Schema();
    auto& s = Writable(m_pDatabase);
    dao::detail::DropField(*s.conn, t, n);
    ++s.generation;
}

void CDaoTableDef::DeleteField(int index) {
    // Going by way of the name leaves the range check (3265) and the handling of both modes to the
    // two methods called.
    CDaoFieldInfo info;
    GetFieldInfo(index, info, AFX_DAO_PRIMARY_INFO);
    DeleteField(info.m_strName);
}

void CDaoTableDef::SetFieldOrdinalPosition(int index, short position) {
    if (mode_ == Mode::kCreating) {
        if (index < 0 || static_cast<size_t>(index) >= pendingFields_.size()) {
            dao::ThrowDao(3265, kSource);
        }
        // The entry keeps its place in the list, so indexes the caller holds still fit; just the
        // number that Append passes on changes.
        pendingFields_[static_cast<size_t>(index)].ordinalPosition = position;
        return;
    }
    const TableSchema& t = Schema();
    if (index < 0 || static_cast<size_t>(index) >= t.fields.size()) {
        dao::ThrowDao(3265, kSource);
    }
    auto& s = Writable(m_pDatabase);
    dao::detail::SetFieldOrdinal(*s.conn, t.name, t.fields[static_cast<size_t>(index)].name, position);
    ++s.generation;
}

void CDaoTableDef::MakeAutoNumberField(int index) {
    const TableSchema& t = Schema();
    if (index < 0 || static_cast<size_t>(index) >= t.fields.size()) {
        dao::ThrowDao(3265, kSource);
    }
    // Asked before the early return, so a read-only database gives 3027 even when the field is an
    // AutoNumber already.
    auto& s = Writable(m_pDatabase);
    const FieldDef& f = t.fields[static_cast<size_t>(index)];
    if (f.autoNumber()) {
        return;
    }
    // The field itself is known not to be an AutoNumber here, so a hit is another field of the
    // table.
    for (const auto& g : t.fields) {
        if (g.autoNumber()) {
            dao::ThrowDao(3001, kSource);
        }
    }
    dao::detail::MakeAutoNumber(*s.conn, t, f.name);
    ++s.generation;
}

short CDaoTableDef::GetIndexCount() {
    if (mode_ == Mode::kCreating) {
        return static_cast<short>(pendingIndexes_.size());
    }
    return static_cast<short>(Schema().indexes.size());
}

void CDaoTableDef::GetIndexInfo(int index, CDaoIndexInfo& info, DWORD options) {
    const std::vector<IndexDef>& list = mode_ == Mode::kCreating ? pendingIndexes_ : Schema().indexes;
    if (index < 0 || static_cast<size_t>(index) >= list.size()) {
        dao::ThrowDao(3265, L"DAO.Index");
    }
    const IndexDef& x = list[static_cast<size_t>(index)];
    dao::detail::IndexToInfo(x, info, options);
    // The distinct count reads the table's rows, so it is made just for the fullest level, and not
    // for a pending index, whose table does not exist yet.
    if (options >= AFX_DAO_ALL_INFO && mode_ == Mode::kOpen) {
        std::string columns;
        // The descending flag is left out: the sort direction does not change how many distinct
        // keys there are.
        for (const auto& [name, descending] : x.fields) {
            columns += (columns.empty() ? "" : ", ") + dao::detail::Bracket(name, L"DAO.Index");
        }
        sql::Connection& c = Conn();
        // SQLite's count(DISTINCT ...) takes a single column, hence the subquery. DISTINCT treats
        // nulls as equal, so rows whose key is null count as one key. name_ is current because
        // Schema() has just run.
        auto st = c.PrepareSqlite("SELECT count(*) FROM (SELECT DISTINCT " + columns + " FROM " +
                                  dao::detail::Bracket(name_, kSource) + ")");
        if (!st || st->Step() != sql::Statement::StepResult::kRow) {
            dao::detail::ThrowSql(c.LastError(), L"DAO.Index");
        }
        info.m_lDistinctCount = static_cast<LONG>(st->Int64(0));
    }
}

void CDaoTableDef::GetIndexInfo(const wchar_t* name, CDaoIndexInfo& info, DWORD options) {
    int i = Position(mode_ == Mode::kCreating ? pendingIndexes_ : Schema().indexes,
                     U8(name ? name : L""));
    if (i < 0) {
        dao::ThrowDao(3265, L"DAO.Index");
    }
    GetIndexInfo(i, info, options);
}

void CDaoTableDef::CreateIndex(CDaoIndexInfo& info) {
    IndexDef x = dao::detail::IndexFromInfo(info);
    if (mode_ == Mode::kClosed) {
        dao::ThrowDao(3420, kSource);
    }
    dao::detail::CheckName(info.m_strName, L"DAO.Index");
    // Tested before the modes part, so a pending index without fields is refused at once and not
    // first at Append.
    if (x.fields.empty()) {
        dao::ThrowDao(3264, L"DAO.Index");
    }
    if (mode_ == Mode::kCreating) {
        if (Position(pendingIndexes_, x.name) >= 0) {
            dao::ThrowDao(3284, L"DAO.Index");
        }
        pendingIndexes_.push_back(x);
        return;
    }
    const TableSchema& t = Schema();
    auto& s = Writable(m_pDatabase);
    dao::detail::AddIndex(*s.conn, t, x);
    ++s.generation;
}

void CDaoTableDef::DeleteIndex(const wchar_t* name) {
    std::string n = U8(name ? name : L"");
    if (mode_ == Mode::kCreating) {
        int i = Position(pendingIndexes_, n);
        if (i < 0) {
            dao::ThrowDao(3265, L"DAO.Index");
        }
        pendingIndexes_.erase(pendingIndexes_.begin() + i);
        return;
    }
    const TableSchema& t = Schema();
    int i = t.IndexIndex(n);
    if (i < 0) {
        dao::ThrowDao(3265, L"DAO.Index");
    }
    auto& s = Writable(m_pDatabase);
    // A copy, so that x does not depend on the cached schema while the index is dropped.
    IndexDef x = t.indexes[static_cast<size_t>(i)];
    dao::detail::DropIndex(*s.conn, t, x);
    ++s.generation;
}

void CDaoTableDef::DeleteIndex(int index) {
    CDaoIndexInfo info;
    GetIndexInfo(index, info, AFX_DAO_PRIMARY_INFO);
    DeleteIndex(info.m_strName);
}
