// Record sets (promises in recordset.h).
//
// Design notes.
// 1. Rows are either a keyset (the row ids of the base table, the values read by row id
//    when a row becomes current: table-type sets and updatable dynasets) or a copy of the
//    values taken when the set was filled (snapshots, forward-only sets, read-only
//    dynasets), packed (row_store.h) and unpacked a row at a time as the set moves to it. A
//    copy of a plain query over one table also keeps the row ids, for Find.
// 2. `pos` is the current row: 0..N-1, kBof before the first, N (EOF) after the last, kNone
//    after a failed Seek or Find.
// 3. A table-type set notes the connection's change counter and the file's data version
//    when it reads its order; a navigation that finds either changed reads the order again
//    and finds its current row by id. Its own changes keep the order when they can (an
//    edit that leaves the index fields alone, an append in row-id or AutoNumber order) and
//    note the new counter, so a merge loop does not reread the table for every row.
// 4. The edit buffer holds values in their stored form; every move drops it.
// 5. A table-type set that is read row after row outside a transaction reads ahead: each
//    read outside a transaction takes and gives back the file's shared lock, so rows that
//    follow the current one are read with it (2, 4, 8, ... up to kAheadMax rows while the
//    reader keeps going forward). They stand for the table only while nothing changed it:
//    the change counter, the data version noted by the last navigation (design note 3) and
//    the database's schema generation must be what they were when the rows were read; else
//    they are dropped and the reader starts again from two rows. A row so becomes current
//    with the table as the navigation that reached it found it.

#include "platform/dao/recordset.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/dao/internal.h"
#include "platform/dao/row_store.h"
#include "platform/dao/tabledef.h"
#include "platform/sql/access_sql.h"
#include "platform/win/strings.h"

using dao::detail::Bracket;
using dao::detail::FieldDef;
using dao::detail::SameName;
using dao::detail::TableSchema;
using dao::detail::U8;
using dao::detail::W;
using sql::Statement;
using sql::Value;

IMPLEMENT_DYNAMIC(CDaoRecordset, CObject)

namespace {

const CString kSource = L"DAO.Recordset";
// Source of the errors raised while a value is put into a field; the other errors here name the
// record set.
const CString kFieldSource = L"DAO.Field";

bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// Null is not empty text: Update reports the two with different errors, 3314 and 3315.
bool IsEmptyText(const Value& v) {
    auto* s = std::get_if<std::string>(&v);
    return s && s->empty();
}

// The casts matter: isspace is undefined for negative char values, which UTF-8 bytes can be. A
// text of blanks alone gives an empty string.
std::string Trim(std::string s) {
    size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) {
        ++b;
    }
    size_t e = s.size();
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) {
        --e;
    }
    return s.substr(b, e - b);
}

// `word` must be in upper case, since only the text's letters are raised. The character after the
// word must not be a letter or digit: "select *" matches SELECT, "Selected" does not.
bool StartsWithWord(const std::string& text, const char* word) {
    size_t n = std::strlen(word);
    if (text.size() < n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != word[i]) {
            return false;
        }
    }
    return text.size() == n || !std::isalnum(static_cast<unsigned char>(text[n]));
}

// A DefaultValue property as the value a new row starts with; null for an expression this
// layer does not evaluate.
Value DefaultOf(const FieldDef& f) {
    // Blanks and one leading "=" are taken off first, so `= "New"` and `"New"` give the same
    // default, New.
    std::string d = Trim(f.defaultValue);
    if (!d.empty() && d[0] == '=') {
        d = Trim(d.substr(1));
    }
    if (d.empty()) {
        return std::monostate{};
    }
    // The length test keeps a lone quote out, for which size() - 2 would wrap around.
    if (d.size() >= 2 && (d[0] == '"' || d[0] == '\'') && d.back() == d[0]) {
        return d.substr(1, d.size() - 2);
    }
    std::string u;
    for (char ch : d) {
        u += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    // True is stored as -1, the value Access uses for it.
    if (u == "TRUE" || u == "YES") {
        return int64_t{-1};
    }
    if (u == "FALSE" || u == "NO") {
        return int64_t{0};
    }
    char* end = nullptr;
    // The number must take up the whole text: "5" gives the integer 5, "2.5" a double, while
    // "Date()" stops the parse at once and gives null.
    double v = std::strtod(d.c_str(), &end);
    if (end && *end == 0) {
        if (v == static_cast<double>(static_cast<int64_t>(v))) {
            return static_cast<int64_t>(v);
        }
        return v;
    }
    return std::monostate{};
}

// Also the number of parameters in ReadAhead's statement, so a batch cannot be larger than this.
constexpr long kAheadMax = 64;

// The eight bytes are the id as it lies in memory. SetBookmark checks for exactly this length and
// copies them back the same way.
COleVariant BookmarkOf(int64_t id) {
    std::vector<BYTE> b(8);
    std::memcpy(b.data(), &id, 8);
    return COleVariant::Binary(std::move(b));
}

}  // namespace

// `name` is the name the set shows. In a query `def.name` is made equal to it, so the field's name
// in the base table has to come from the schema through baseIndex.
struct CDaoRecordset::Column {
    std::string name;
    FieldDef def;
    int baseIndex = -1;  // the base table's column; -1 for a computed or foreign column
};

// The whole state of an open set: it exists from a successful Open until Detach, and IsOpen tests
// nothing else. The vectors indexed by row must keep the same length and order, and those indexed
// by column follow `columns`, not the schema's fields.
struct CDaoRecordset::Impl {
    int type = dbOpenDynaset;
    bool forwardOnly = false;
    bool movedForward = false;
    bool updatable = false;
    // True when rows are read from the table by id, false when `rows` holds the values. Count and
    // CurrentRow choose their source by it.
    bool keyset = false;
    std::string sqlText;    // as given to Open
    std::string name;       // GetName
    std::string table;      // the base table, or empty
    std::string queryText;  // what LoadRows prepares (Access text), unless table type
    int firstColumn = 0;    // 1 when the query's first column is the row id
    TableSchema schema;     // of the base table
    std::vector<Column> columns;

    // In a keyset, the position of an id here is the row's position. Empty for a copy of a query
    // that was not tied to one table.
    std::vector<int64_t> ids;                 // row ids: keyset, or copy with ids
    int64_t maxId = 0;                        // the greatest of ids (0 when none)
    dao::detail::RowStore rows;               // copy: the values
    // A deleted row keeps its place with its flag set, so the positions of the other rows, and the
    // map built from them, stay valid.
    std::vector<char> deleted;                // per row
    std::unordered_map<int64_t, long> posOf;  // row id -> row, built when needed
    bool posValid = false;

    long pos = kBof;
    // Set by Refresh when the current row's id is no longer in the table; `pos` then stands at the
    // row that slid into its place.
    bool currentGone = false;  // table type: the current row vanished on a reread
    std::vector<Value> current;
    bool currentLoaded = false;
    // Lets repeated reads of one copied row unpack it once.
    long currentCopyRow = kNone;  // copy: the row `current` holds
    std::unique_ptr<Statement> fetch;
    std::string fetchColumns;  // the select list of fetch

    // Read ahead (design note 5): rows aheadFirst.. with whether each was found.
    std::unique_ptr<Statement> fetchAhead;
    // ahead[i] is the row at position aheadFirst + i, usable only while aheadFound[i] is set.
    long aheadFirst = 0;
    std::vector<std::vector<Value>> ahead;
    std::vector<char> aheadFound;
    // The state of the table when the rows were read. TakeAhead compares it with the present one
    // and drops the rows on a difference.
    int64_t aheadChanges = -1;
    int64_t aheadData = -1;
    uint64_t aheadGeneration = 0;
    // Size of the last batch. It doubles before a new one is read, so the first holds two rows.
    long aheadSize = 1;
    long lastLoaded = kNone;

    std::string currentIndex;
    // Empty means row-id order. The first member is an index into schema.fields and so belongs to
    // the schema it was looked up in.
    std::vector<std::pair<int, bool>> indexFields;  // base column, descending
    // Since sqlite3_total_changes64 does not return a negative number, -1 here makes the next
    // Refresh read the order again.
    int64_t stampChanges = -1;
    int64_t stampData = -1;
    unsigned stampPager = 0;  // the pager's change counter read with stampData

    // SQL texts of this set's writes (by kind and written columns) and seeks (by comparison
    // and key count), made once; they name only the table, its fields and the current index,
    // so they go when the schema or the index is read again.
    std::unordered_map<std::string, std::shared_ptr<const std::string>> writeTexts;
    // Scratch for the key of writeTexts: 'I' or 'U', then one byte per field of the table telling
    // whether it is written.
    std::string writeKey;
    // Points into `buffer` and `fieldDefaults`. The pointers are set anew by each Update and mean
    // nothing after it.
    std::vector<const Value*> rowOfTable;  // Update's room, kept between rows
    std::vector<Value> writeParams;
    // The DefaultValue of each column and of each field of the schema, read once.
    std::vector<Value> columnDefaults;
    // Indexed by the table's fields, unlike columnDefaults: an append also needs the defaults of
    // fields that the set does not show.
    std::vector<Value> fieldDefaults;
    std::vector<char> written;
    // Seeks: the statement of each comparison and key count, prepared once; the room of their
    // keys and of the row they read, kept between seeks.
    std::unordered_map<std::string, std::unique_ptr<Statement>> seekStatements;
    // Kept for its room alone; a seek clears it before filling in its keys.
    std::vector<Value> seekParams;
    std::vector<Value> seekRow;

    // The AutoNumber the next AddNew gives, known without reading the table while this set's
    // own last append is the last change of the connection, in the same implicit transaction
    // (so no other connection can have written since): batch serial and change count then.
    int64_t nextAutoNumber = 0;
    // Together with the change count, this proves that nothing was written since the number was
    // noted. A count of -1 means no number is known.
    uint64_t nextAutoBatch = 0;
    int64_t nextAutoChanges = -1;
    // This set's last append, under the same conditions: the row exists and its AutoNumber
    // (the row id) is known without reading it.
    int64_t appendedId = 0;
    // The same kind of proof for the appended row. It is held apart because the row id is known
    // even for a table without an AutoNumber.
    uint64_t appendedBatch = 0;
    int64_t appendedChanges = -1;

    // One value per column of the set. Readable while an edit is open; DropEdit leaves old values
    // in it.
    std::vector<Value> buffer;
    std::vector<char> changed;
    // The row id taken by Edit. Update writes to this id and not to the row at `pos`, because a
    // refresh during the edit can renumber the rows.
    int64_t editId = 0;
    bool hasLastModified = false;
    int64_t lastModified = 0;
};

CDaoRecordset::CDaoRecordset(CDaoDatabase* database) : m_pDatabase(database) {}

// A record set going away leaves its writes to the database's next commit: a destructor
// cannot report a failed one.
CDaoRecordset::~CDaoRecordset() { Detach(); }

BOOL CDaoRecordset::IsOpen() const { return impl_ ? TRUE : FALSE; }

void CDaoRecordset::CheckOpen() const {
    if (!impl_) {
        dao::ThrowDao(3420, kSource);
    }
}

// BatchState is used here where the Open methods use State. AddNew and IsOwnLastAppend go on to
// test its batchOpen, so they count on a running implicit transaction still being open after this
// call.
sql::Connection& CDaoRecordset::Conn() const {
    if (!m_pDatabase) {
        dao::ThrowDao(3420, kSource);
    }
    return *m_pDatabase->BatchState(kSource).conn;
}

// A set whose query was not tied to one base table has an empty table name and matches no table.
bool CDaoRecordset::UsesTable(const std::string& table) const {
    return impl_ && !impl_->table.empty() && SameName(impl_->table, table);
}

// The set is taken down before the commit, so it is closed even when the commit throws. Closing a
// closed set does nothing.
void CDaoRecordset::Close() {
    if (!impl_) {
        return;
    }
    Detach();
    if (m_pDatabase && m_pDatabase->IsOpen()) {
        dao::detail::CommitBatch(m_pDatabase->BatchState(kSource), kSource);
    }
}

// Does not commit, and so can serve the destructor. The database keeps plain pointers to its open
// sets; this one must leave the list before the object goes, or the list would hold a dangling
// pointer.
void CDaoRecordset::Detach() {
    if (!impl_) {
        return;
    }
    if (m_pDatabase) {
        auto& list = m_pDatabase->recordsets_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    impl_.reset();
    editMode_ = dbEditNone;
    m_pTableDef = nullptr;
}

void CDaoRecordset::Open(CDaoTableDef* tableDef, int openType, int options) {
    if (!tableDef || !tableDef->IsOpen()) {
        dao::ThrowDao(3420, kSource);
    }
    if (openType == AFX_DAO_USE_DEFAULT_TYPE) {
        openType = dbOpenTable;
    }
    // Copied before Close, so the name does not depend on anything that closing the old set
    // changes.
    std::string table = U8(tableDef->GetName().view());
    Close();
    bool forwardOnly = openType == dbOpenForwardOnly || (options & dbForwardOnly) != 0;
    if (openType == dbOpenTable && !forwardOnly) {
        OpenTable(table, openType, forwardOnly);
    } else {
        OpenQuery(openType, forwardOnly, "SELECT * FROM " + Bracket(table, kSource), table);
    }
    impl_->sqlText = table;
    impl_->name = table;
    // Set last, because Close, called above, clears it through Detach.
    m_pTableDef = tableDef;
}

// The arguments are checked before Close, so a call refused here, for example with 3001 or 3078,
// leaves the set that was open as it was.
void CDaoRecordset::Open(int openType, const wchar_t* sqlText, int options) {
    if (!m_pDatabase) {
        dao::ThrowDao(3420, kSource);
    }
    auto& state = m_pDatabase->State(kSource);
    std::string text = Trim(U8(sqlText ? sqlText : L""));
    if (text.empty()) {
        dao::ThrowDao(3001, kSource);
    }
    if (openType == AFX_DAO_USE_DEFAULT_TYPE) {
        openType = dbOpenDynaset;
    }
    if (openType != dbOpenTable && openType != dbOpenDynaset && openType != dbOpenSnapshot &&
        openType != dbOpenForwardOnly) {
        dao::ThrowDao(3001, kSource);
    }
    bool forwardOnly = openType == dbOpenForwardOnly || (options & dbForwardOnly) != 0;
    // Text that starts with none of these is taken as the name of a table. text[0] exists because
    // empty text was refused above.
    bool isQuery = StartsWithWord(text, "SELECT") || StartsWithWord(text, "TRANSFORM") ||
                   StartsWithWord(text, "PARAMETERS") || text[0] == '(';
    std::string table;
    if (!isQuery) {
        std::string n = text;
        // A bracketed name is accepted too: "[Order Details]" looks up Order Details. FindTable
        // gives back the name as the schema spells it.
        if (n.size() >= 2 && n.front() == '[' && n.back() == ']') {
            n = n.substr(1, n.size() - 2);
        }
        if (!dao::detail::FindTable(*state.conn, n, &table)) {
            dao::ThrowDao(3078, kSource, {W(n)});
        }
    }
    // A table-type set needs the row ids and indexes of one table, so it cannot be opened on a
    // query.
    if (openType == dbOpenTable && isQuery) {
        dao::ThrowDao(3219, kSource);
    }
    Close();
    if (openType == dbOpenTable && !forwardOnly) {
        OpenTable(table, openType, forwardOnly);
    } else {
        OpenQuery(openType, forwardOnly,
                  isQuery ? text : "SELECT * FROM " + Bracket(table, kSource), table);
    }
    impl_->sqlText = text;
    impl_->name = isQuery ? text : table;
    // Only the permission to write is taken away; a keyset goes on reading its rows from the table
    // by id.
    if ((options & dbReadOnly) != 0) {
        impl_->updatable = false;
    }
}

// The state is built aside and installed just before LoadRows, which works on impl_. A failure
// there removes it again, so the object does not look open with its rows half read.
void CDaoRecordset::OpenTable(const std::string& table, int type, bool forwardOnly) {
    auto& state = m_pDatabase->State(kSource);
    auto impl = std::make_unique<Impl>();
    impl->type = type;
    impl->forwardOnly = forwardOnly;
    impl->table = table;
    impl->schema = dao::detail::LoadTable(*state.conn, table);
    // The set names its rows by _rowid_ in the order, the fetches and the writes, so a table
    // without row ids cannot be opened this way.
    if (!impl->schema.hasRowId) {
        dao::ThrowDao(3251, kSource);
    }
    impl->keyset = true;
    impl->updatable = !state.readOnly;
    for (size_t i = 0; i < impl->schema.fields.size(); ++i) {
        Column c;
        c.name = impl->schema.fields[i].name;
        c.def = impl->schema.fields[i];
        c.baseIndex = static_cast<int>(i);
        impl->columns.push_back(std::move(c));
    }
    impl_ = std::move(impl);
    try {
        LoadRows();
    } catch (...) {
        impl_.reset();
        throw;
    }
    // Listed only once loading succeeded; a failed open leaves no entry behind in the database.
    m_pDatabase->recordsets_.push_back(this);
    Position(Count() > 0 ? 0 : kBof);
}

// First tries the query with the row id put in front of its columns, then the query as written.
// What the prepared statement says about each column decides whether the set can be a keyset, and
// so updatable, or must be a copy.
void CDaoRecordset::OpenQuery(int type, bool forwardOnly, const std::string& access,
                              const std::string& knownTable) {
    auto& state = m_pDatabase->State(kSource);
    sql::Connection& c = *state.conn;
    auto impl = std::make_unique<Impl>();
    impl->type = type == dbOpenForwardOnly ? dbOpenSnapshot : type;
    impl->forwardOnly = forwardOnly;
    sql::SingleTableQuery q;
    std::string base;
    bool simple = sql::FindSingleTableQuery(access, &q) && dao::detail::FindTable(c, q.table, &base);
    // The table the query resolves to must be the one the caller opened, else the ids would belong
    // to another table.
    if (simple && !knownTable.empty() && !SameName(base, knownTable)) {
        simple = false;
    }
    std::unique_ptr<Statement> st;
    if (simple) {
        // "SELECT Name FROM Orders" becomes "SELECT [Orders]._rowid_, Name FROM Orders". The alias
        // is used because a table with an alias must be named by it inside the query.
        impl->queryText = access.substr(0, q.listOffset) + "[" + q.alias + "]._rowid_, " +
                          access.substr(q.listOffset);
        st = c.Prepare(impl->queryText);
        if (st) {
            impl->firstColumn = 1;
            impl->table = base;
            impl->schema = dao::detail::LoadTable(c, base);
        } else {
            // The text with the row id could not be prepared, as happens with a table that has
            // none. The query is then tried as written and gives a set without ids.
            simple = false;
        }
    }
    if (!st) {
        impl->queryText = access;
        st = c.Prepare(access);
        if (!st) {
            dao::detail::ThrowSql(c.LastError(), kSource);
        }
    }
    if (!st->IsQuery()) {
        dao::ThrowDao(3219, kSource);
    }
    // Stays true only while each column maps to a field of the base table; one computed or foreign
    // column makes the set a copy.
    bool allBase = simple;
    sqlite3_stmt* h = st->handle();
    for (int i = impl->firstColumn; i < st->ColumnCount(); ++i) {
        Column col;
        col.name = st->ColumnName(i);
        // SQLite returns null here for an expression, which has no column behind it, so the
        // pointers are tested before they are compared.
        const char* db = sqlite3_column_database_name(h, i);
        const char* tab = sqlite3_column_table_name(h, i);
        const char* org = sqlite3_column_origin_name(h, i);
        // A table of the same name in an attached or temporary database is not the base table,
        // hence the test for "main".
        if (simple && db && tab && org && std::strcmp(db, "main") == 0 && SameName(tab, base)) {
            col.baseIndex = impl->schema.FieldIndex(org);
        }
        if (col.baseIndex >= 0) {
            col.def = impl->schema.fields[static_cast<size_t>(col.baseIndex)];
        } else {
            allBase = false;
            std::string declared = st->DeclaredType(i);
            if (!declared.empty()) {
                sql::FieldType ft = sql::FieldTypeFromDeclared(declared);
                col.def.type = ft.type;
                col.def.size = ft.size;
            }
            col.def.sourceTable = tab ? tab : "";
            col.def.sourceField = org ? org : "";
        }
        // An alias wins: for "Name AS Customer" the field reports Customer, while reads and writes
        // still find Name through baseIndex.
        col.def.name = col.name;
        impl->columns.push_back(std::move(col));
    }
    // This statement served only to describe the columns; LoadRows prepares the text again to read
    // the rows.
    st.reset();
    impl->keyset = allBase && impl->type == dbOpenDynaset && !forwardOnly;
    // A copy cannot be updated: its writes would need a row id and a base field for each column.
    impl->updatable = impl->keyset && !state.readOnly;
    impl_ = std::move(impl);
    try {
        LoadRows();
    } catch (...) {
        impl_.reset();
        throw;
    }
    // Computed columns take their type from their values.
    for (size_t i = 0; i < impl_->columns.size(); ++i) {
        Column& col = impl_->columns[i];
        // Leaves the columns with neither a base field nor a declared type. Such a column rules
        // out a keyset, so the values looked at below are in `rows`.
        if (col.baseIndex >= 0 || col.def.type != 0) {
            continue;
        }
        // Stays text when there are no rows or the column holds nothing but nulls.
        int16_t t = dbText;
        size_t longest = 0;
        for (size_t r = 0; r < impl_->rows.size(); ++r) {
            const Value v = impl_->rows.Cell(r, i);
            if (std::holds_alternative<int64_t>(v)) {
                t = dbLong;
            } else if (std::holds_alternative<double>(v)) {
                t = dbDouble;
            } else if (auto* s = std::get_if<std::string>(&v)) {
                longest = std::max(longest, s->size());
            } else if (std::holds_alternative<sql::Blob>(v)) {
                t = dbLongBinary;
            }
            // The first value that is not null decides the type, and later rows are not looked at.
            // A first text of 300 bytes makes the column a memo, one of 20 bytes a text field of
            // size 255.
            if (!IsNull(v)) {
                break;
            }
        }
        col.def.type = t == dbText && longest > 255 ? dbMemo : t;
        col.def.size = col.def.type == dbText ? 255 : sql::DefaultSize(col.def.type);
        col.def.attributes = dbFixedField;
    }
    m_pDatabase->recordsets_.push_back(this);
    Position(Count() > 0 ? 0 : kBof);
}

// Reads the rows anew and drops whatever was derived from the old ones: the map, the fetch
// statements and the rows read ahead. It leaves `pos` and the edit state alone, so the caller must
// set a valid position afterwards.
void CDaoRecordset::LoadRows() {
    Impl& m = *impl_;
    sql::Connection& c = Conn();
    m.ids.clear();
    m.rows.Clear();
    m.currentCopyRow = kNone;
    m.deleted.clear();
    m.posOf.clear();
    m.posValid = false;
    m.fetch.reset();
    m.fetchAhead.reset();
    m.ahead.clear();
    m.aheadFound.clear();
    m.aheadSize = 1;
    m.lastLoaded = kNone;
    if (m.type == dbOpenTable) {
        std::string order;
        // The row id ends the sort keys and settles ties, so equal index values keep one fixed
        // order. An index on Name and on Age descending gives "ORDER BY [Name], [Age] DESC,
        // _rowid_".
        for (const auto& [column, descending] : m.indexFields) {
            order += Bracket(m.schema.fields[static_cast<size_t>(column)].name, kSource) +
                     (descending ? " DESC, " : ", ");
        }
        auto st = c.PrepareSqlite("SELECT _rowid_ FROM " + Bracket(m.table, kSource) +
                                  " ORDER BY " + order + "_rowid_");
        if (!st) {
            dao::detail::ThrowSql(c.LastError(), kSource, W(m.table));
        }
        for (;;) {
            auto r = st->Step();
            if (r == Statement::StepResult::kError) {
                dao::detail::ThrowSql(c.LastError(), kSource, W(m.table));
            }
            if (r == Statement::StepResult::kDone) {
                break;
            }
            m.ids.push_back(st->Int64(0));
        }
        // Noted after the read, so that the next navigation compares the table with the order just
        // taken.
        SyncStamp();
    } else {
        auto st = c.Prepare(m.queryText);
        if (!st) {
            dao::detail::ThrowSql(c.LastError(), kSource);
        }
        if (m.keyset) {
            for (;;) {
                auto r = st->Step();
                if (r == Statement::StepResult::kError) {
                    dao::detail::ThrowSql(c.LastError(), kSource);
                }
                if (r == Statement::StepResult::kDone) {
                    break;
                }
                // Only the ids are kept; the other columns of the query are read from the table
                // when a row becomes current.
                m.ids.push_back(st->Int64(0));
            }
        } else {
            // The values straight into the set's rows, the row id (when first) apart.
            for (;;) {
                auto r = st->Step();
                if (r == Statement::StepResult::kError) {
                    // The rows read so far are thrown away, so an error halfway does not leave a
                    // short copy that looks complete.
                    m.ids.clear();
                    m.rows.Clear();
                    dao::detail::ThrowSql(c.LastError(), kSource);
                }
                if (r == Statement::StepResult::kDone) {
                    break;
                }
                if (m.firstColumn == 1) {
                    // A row whose id is not an integer gets 0, which keeps `ids` and `rows` the
                    // same length.
                    m.ids.push_back(st->ColumnType(0) == SQLITE_INTEGER ? st->Int64(0) : 0);
                }
                m.rows.Append(*st, m.firstColumn);
            }
            st->Reset();
        }
    }
    if (m.keyset) {
        std::string cols;
        for (const auto& col : m.columns) {
            // The base field's name is used, not the column's alias, because this statement reads
            // the table itself. Its columns stand in the order of the set's columns, so one index
            // serves for both.
            cols += (cols.empty() ? "" : ", ") +
                    Bracket(m.schema.fields[static_cast<size_t>(col.baseIndex)].name, kSource);
        }
        m.fetchColumns = cols;
        m.fetch = c.PrepareSqlite("SELECT " + cols + " FROM " + Bracket(m.table, kSource) +
                                  " WHERE _rowid_ = ?");
        if (!m.fetch) {
            dao::detail::ThrowSql(c.LastError(), kSource);
        }
    }
    // A keyset has ids but no `rows`, and a copy without ids has only `rows`; the larger size is
    // the number of rows in both cases.
    m.deleted.assign(static_cast<size_t>(std::max(m.ids.size(), m.rows.size())), 0);
    m.maxId = m.ids.empty() ? 0 : *std::max_element(m.ids.begin(), m.ids.end());
    m.currentLoaded = false;
    m.currentGone = false;
}

namespace {

// Grows when another connection commits a change to the file; -1 when it cannot be read.
// `last` is the previous answer and `pager` the pager's own change counter read with it.
// While this connection holds the file's lock no other connection can commit, and the pager
// counts every commit it found when it took the lock: so a held lock and an unmoved counter
// mean `last` still holds, without the PRAGMA (outside a transaction a lock, a journal check
// and an unlock).
int64_t DataVersion(sql::Connection& c, int64_t last, unsigned& pager) {
    sqlite3* db = c.handle();
    unsigned now = 0;
    if (last >= 0 && sqlite3_txn_state(db, "main") != SQLITE_TXN_NONE &&
        sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &now) == SQLITE_OK &&
        now == pager) {
        return last;
    }
    auto st = c.PrepareKept("PRAGMA data_version");
    if (!st || st->Step() != Statement::StepResult::kRow) {
        return -1;
    }
    const int64_t version = st->Int64(0);
    pager = sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &now) == SQLITE_OK ? now : 0;
    return version;
}

}  // namespace

void CDaoRecordset::SyncStamp() {
    Impl& m = *impl_;
    sql::Connection& c = Conn();
    // The two stamps complete each other: the change count sees the writes of this connection, the
    // data version the commits of others.
    m.stampChanges = sqlite3_total_changes64(c.handle());
    m.stampData = DataVersion(c, -1, m.stampPager);
}

// Brings a table-type set up to date before a navigation; other types keep the rows they were
// filled with. When both stamps match, nothing is read. Otherwise the order is read again and the
// current row is looked up by its id.
void CDaoRecordset::Refresh() {
    Impl& m = *impl_;
    if (m.type != dbOpenTable) {
        return;
    }
    sql::Connection& c = Conn();
    int64_t changes = sqlite3_total_changes64(c.handle());
    int64_t data = DataVersion(c, m.stampData, m.stampPager);
    if (changes == m.stampChanges && data == m.stampData) {
        return;
    }
    bool hadRow = m.pos >= 0 && m.pos < static_cast<long>(m.ids.size());
    // Saved before LoadRows, which replaces `ids`.
    int64_t id = hadRow ? m.ids[static_cast<size_t>(m.pos)] : 0;
    long oldPos = m.pos;
    LoadRows();
    if (hadRow) {
        auto it = std::find(m.ids.begin(), m.ids.end(), id);
        if (it != m.ids.end()) {
            m.pos = static_cast<long>(it - m.ids.begin());
        } else {
            // The row is gone, so the set stays at its old place. With ids 10, 20, 30 and the set
            // on 20, a deletion elsewhere leaves 10, 30: `pos` stays 1, reading throws 3167, and
            // MoveNext goes to 30.
            m.pos = std::min<long>(oldPos, static_cast<long>(m.ids.size()));
            m.currentGone = true;
        }
    } else if (m.pos >= 0) {
        // A set at EOF stays at EOF, which has moved if the number of rows changed.
        m.pos = static_cast<long>(m.ids.size());
    }
}

// Counts positions, deleted rows included. GetRecordCount gives the number without them.
long CDaoRecordset::Count() const {
    return static_cast<long>(impl_->keyset ? impl_->ids.size() : impl_->rows.size());
}

void CDaoRecordset::DropEdit() {
    editMode_ = dbEditNone;
    if (impl_) {
        impl_->changed.clear();  // the buffer keeps its room for the next edit, unread till then
    }
}

// Does not check `row`: the callers pass a row in range, kBof, kNone or Count(). The current row
// is marked unread but not fetched, so a move over many rows reads none of their values.
void CDaoRecordset::Position(long row) {
    DropEdit();
    impl_->pos = row;
    impl_->currentLoaded = false;
    impl_->currentGone = false;
}

// The one way to the current row's values. It throws 3021 when there is no current row and 3167
// when it was deleted. Callers use the reference at once, since the next row read goes into the
// same vector.
const std::vector<Value>& CDaoRecordset::CurrentRow() {
    Impl& m = *impl_;
    long n = Count();
    if (m.pos < 0 || m.pos >= n) {
        dao::ThrowDao(3021, kSource);
    }
    if (m.currentGone || m.deleted[static_cast<size_t>(m.pos)]) {
        dao::ThrowDao(3167, kSource);
    }
    if (!m.keyset) {
        if (m.currentCopyRow != m.pos) {  // unpacked once per row the set moves to
            m.rows.Read(static_cast<size_t>(m.pos), m.current);
            m.currentCopyRow = m.pos;
        }
        return m.current;
    }
    // Tried first: a row that was read ahead, or came with a Seek, needs no further statement.
    if (!m.currentLoaded && TakeAhead()) {
        m.currentLoaded = true;
    }
    if (!m.currentLoaded && m.type == dbOpenTable && m.pos == m.lastLoaded + 1 &&
        !Conn().InTransaction()) {
        // Going forward row by row: the next rows come with this one (design note 5).
        if (m.ahead.empty() || m.pos == m.aheadFirst + static_cast<long>(m.ahead.size())) {
            m.aheadSize = std::min(m.aheadSize * 2, kAheadMax);
        }
        // Cut to the rows that are left. For a single row the plain fetch below does the work.
        long count = std::min(m.aheadSize, n - m.pos);
        if (count > 1) {
            ReadAhead(count);
            if (!TakeAhead()) {
                m.deleted[static_cast<size_t>(m.pos)] = 1;
                dao::ThrowDao(3167, kSource);
            }
            m.currentLoaded = true;
        }
    }
    if (!m.currentLoaded) {
        sql::Connection& c = Conn();
        m.fetch->Reset();
        if (!m.fetch->Bind(1, m.ids[static_cast<size_t>(m.pos)])) {
            dao::detail::ThrowSql(c.LastError(), kSource);
        }
        auto r = m.fetch->Step();
        if (r == Statement::StepResult::kError) {
            dao::detail::ThrowSql(c.LastError(), kSource);
        }
        if (r == Statement::StepResult::kDone) {
            m.fetch->Reset();
            // The row was deleted from the table after the ids were read. The flag stays, so later
            // moves skip it and the record count leaves it out.
            m.deleted[static_cast<size_t>(m.pos)] = 1;
            dao::ThrowDao(3167, kSource);
        }
        m.current.resize(static_cast<size_t>(m.fetch->ColumnCount()));
        for (int i = 0; i < m.fetch->ColumnCount(); ++i) {
            m.fetch->GetInto(i, m.current[static_cast<size_t>(i)]);
        }
        // An unfinished statement would keep its read lock on the file.
        m.fetch->Reset();
        m.currentLoaded = true;
    }
    // Noted so that a read of the next position is recognised as going forward row by row.
    m.lastLoaded = m.pos;
    return m.current;
}

// Makes the current row out of the rows read ahead if they still stand for the table. A false
// answer is no error: the caller then reads the row itself.
bool CDaoRecordset::TakeAhead() {
    Impl& m = *impl_;
    if (m.ahead.empty()) {
        return false;
    }
    const bool holds = m.aheadChanges == sqlite3_total_changes64(Conn().handle()) &&
                       m.aheadData >= 0 && m.aheadData == m.stampData &&
                       m.aheadGeneration == m_pDatabase->BatchState(kSource).generation;
    const long i = m.pos - m.aheadFirst;
    if (!holds) {
        // Something changed since the rows were read. They are dropped, and the batch size starts
        // over.
        m.ahead.clear();
        m.aheadFound.clear();
        m.aheadSize = 1;
        return false;
    }
    // Outside the batch, already taken, or not found in the table. The batch is kept, since its
    // other rows may still be wanted.
    if (i < 0 || i >= static_cast<long>(m.ahead.size()) || !m.aheadFound[static_cast<size_t>(i)]) {
        return false;
    }
    std::swap(m.current, m.ahead[static_cast<size_t>(i)]);  // each keeps the other's room
    // After the swap this slot holds the row that was current before, so it must not be taken
    // again.
    m.aheadFound[static_cast<size_t>(i)] = 0;
    m.lastLoaded = m.pos;
    return true;
}

// Reads `count` rows from the current position on in one statement. `count` must not exceed
// kAheadMax nor reach past the last id.
long CDaoRecordset::ReadAhead(long count) {
    Impl& m = *impl_;
    sql::Connection& c = Conn();
    if (!m.fetchAhead) {
        std::string marks;
        // The statement has a fixed number of parameters, so one prepared text serves batches of
        // every size.
        for (long i = 1; i <= kAheadMax; ++i) {
            marks += (i > 1 ? ", ?" : "?") + std::to_string(i);
        }
        m.fetchAhead = c.PrepareSqlite("SELECT _rowid_, " + m.fetchColumns + " FROM " +
                                       Bracket(m.table, kSource) + " WHERE _rowid_ IN (" + marks + ")");
        if (!m.fetchAhead) {
            dao::detail::ThrowSql(c.LastError(), kSource);
        }
    }
    Statement& st = *m.fetchAhead;
    st.Reset();
    const auto first = static_cast<size_t>(m.pos);
    for (long i = 0; i < kAheadMax; ++i) {
        Value id;
        // The parameters past `count` are bound to an empty value, so no id of an earlier batch
        // stays in them.
        if (i < count) {
            id = m.ids[first + static_cast<size_t>(i)];
        }
        if (!st.Bind(static_cast<int>(i + 1), id)) {
            dao::detail::ThrowSql(c.LastError(), kSource);
        }
    }
    m.aheadFirst = m.pos;
    m.ahead.assign(static_cast<size_t>(count), {});
    m.aheadFound.assign(static_cast<size_t>(count), 0);
    long found = 0;
    for (;;) {
        auto r = st.Step();
        if (r == Statement::StepResult::kError) {
            // A partly read batch is dropped before the error goes out.
            m.ahead.clear();
            m.aheadFound.clear();
            st.Reset();
            dao::detail::ThrowSql(c.LastError(), kSource);
        }
        if (r == Statement::StepResult::kDone) {
            break;
        }
        const int64_t id = st.Int64(0);
        // An IN list does not fix the order in which rows come back, so each is put into the slot
        // of its id. A slot no row came for keeps its flag at 0.
        for (long i = 0; i < count; ++i) {
            if (m.ids[first + static_cast<size_t>(i)] == id) {
                std::vector<Value>& row = m.ahead[static_cast<size_t>(i)];
                row.reserve(static_cast<size_t>(st.ColumnCount() - 1));
                for (int k = 1; k < st.ColumnCount(); ++k) {
                    row.push_back(st.Get(k));
                }
                m.aheadFound[static_cast<size_t>(i)] = 1;
                ++found;
                break;
            }
        }
    }
    st.Reset();
    // Taken after the read. The data version is the one the last navigation noted, so the batch
    // counts as read with that navigation.
    m.aheadChanges = sqlite3_total_changes64(c.handle());
    m.aheadData = m.stampData;
    m.aheadGeneration = m_pDatabase->BatchState(kSource).generation;
    return found;
}

// An empty set is at BOF and at EOF at once.
BOOL CDaoRecordset::IsBOF() const {
    CheckOpen();
    return Count() == 0 || impl_->pos == kBof ? TRUE : FALSE;
}

BOOL CDaoRecordset::IsEOF() const {
    CheckOpen();
    return Count() == 0 || impl_->pos >= Count() ? TRUE : FALSE;
}

// Tells what the set already knows and does not look at the table, so a row deleted by another
// connection shows after the next refresh or read.
BOOL CDaoRecordset::IsDeleted() const {
    CheckOpen();
    long p = impl_->pos;
    return p >= 0 && p < Count() && (impl_->currentGone || impl_->deleted[static_cast<size_t>(p)])
               ? TRUE
               : FALSE;
}

BOOL CDaoRecordset::CanUpdate() const {
    CheckOpen();
    return impl_->updatable ? TRUE : FALSE;
}

short CDaoRecordset::GetType() const {
    CheckOpen();
    return static_cast<short>(impl_->type);
}

CString CDaoRecordset::GetName() const {
    CheckOpen();
    return W(impl_->name);
}

CString CDaoRecordset::GetSQL() const {
    CheckOpen();
    return W(impl_->sqlText);
}

// Brings a table-type set up to date and counts the rows not flagged as deleted. An open edit is
// not dropped, though the refresh may renumber the rows.
LONG CDaoRecordset::GetRecordCount() {
    CheckOpen();
    Refresh();
    long n = 0;
    for (char d : impl_->deleted) {
        n += d ? 0 : 1;
    }
    return n;
}

void CDaoRecordset::MoveFirst() {
    CheckOpen();
    Refresh();
    Impl& m = *impl_;
    // A forward-only set may go to its first row until it has moved forward; Requery lifts the bar
    // again.
    if (m.forwardOnly && m.movedForward) {
        dao::ThrowDao(3251, kSource);
    }
    long n = Count();
    long p = 0;
    // Deleted rows are still in the list and have to be stepped over. When no row is left the call
    // throws 3021 without setting a position.
    while (p < n && m.deleted[static_cast<size_t>(p)]) {
        ++p;
    }
    if (p >= n) {
        dao::ThrowDao(3021, kSource);
    }
    Position(p);
}

void CDaoRecordset::MoveLast() {
    CheckOpen();
    Impl& m = *impl_;
    if (m.forwardOnly) {
        dao::ThrowDao(3251, kSource);
    }
    Refresh();
    long p = Count() - 1;
    while (p >= 0 && m.deleted[static_cast<size_t>(p)]) {
        --p;
    }
    if (p < 0) {
        dao::ThrowDao(3021, kSource);
    }
    Position(p);
}

void CDaoRecordset::MoveNext() {
    CheckOpen();
    Refresh();
    Impl& m = *impl_;
    long n = Count();
    // Moving on from the last row reaches EOF without an error; a further MoveNext throws 3021.
    if (m.pos == kNone || m.pos >= n || n == 0) {
        dao::ThrowDao(3021, kSource);
    }
    // When the current row vanished in a reread, the next row already stands at `pos`; adding 1
    // would skip it.
    long p = m.currentGone ? m.pos : m.pos + 1;
    while (p < n && m.deleted[static_cast<size_t>(p)]) {
        ++p;
    }
    m.movedForward = true;
    Position(std::min(p, n));
}

void CDaoRecordset::MovePrev() {
    CheckOpen();
    Impl& m = *impl_;
    if (m.forwardOnly) {
        dao::ThrowDao(3251, kSource);
    }
    Refresh();
    long n = Count();
    if (m.pos == kNone || m.pos == kBof || n == 0) {
        dao::ThrowDao(3021, kSource);
    }
    // From EOF this is the last row. For a vanished row `pos` - 1 is right as well, since the rows
    // before it did not shift.
    long p = std::min(m.pos, n) - 1;
    while (p >= 0 && m.deleted[static_cast<size_t>(p)]) {
        --p;
    }
    Position(p < 0 ? kBof : p);
}

void CDaoRecordset::Move(LONG rows) {
    CheckOpen();
    Impl& m = *impl_;
    if (m.forwardOnly && rows < 0) {
        dao::ThrowDao(3251, kSource);
    }
    Refresh();
    long n = Count();
    if (m.pos < 0 || m.pos >= n) {
        dao::ThrowDao(3021, kSource);
    }
    // Moving by 0 drops an open edit and has the current row's values read again at the next
    // access.
    if (rows == 0) {
        CurrentRow();  // 3167 when the row went
        DropEdit();
        m.currentLoaded = false;
        return;
    }
    long p = m.pos;
    long step = rows > 0 ? 1 : -1;
    // Deleted rows do not count as steps: from row 0 with row 2 deleted, Move(2) ends on row 3.
    // Running past either end stops the loop and gives BOF or EOF.
    for (long left = rows > 0 ? rows : -static_cast<long>(rows); left > 0;) {
        p += step;
        if (p < 0 || p >= n) {
            break;
        }
        if (!m.deleted[static_cast<size_t>(p)]) {
            --left;
        }
    }
    if (rows > 0) {
        m.movedForward = true;
    }
    Position(p < 0 ? kBof : std::min(p, n));
}

int CDaoRecordset::ColumnIndex(const wchar_t* name) const {
    std::string n = U8(name ? name : L"");
    // The case of ASCII letters is ignored. If a query has two columns of the same name, the first
    // is found.
    for (size_t i = 0; i < impl_->columns.size(); ++i) {
        if (SameName(impl_->columns[i].name, n)) {
            return static_cast<int>(i);
        }
    }
    dao::ThrowDao(3265, kSource);
}

// The range check of the methods that take a column index; they call it before they index the
// buffer or the row.
const FieldDef& CDaoRecordset::FieldOf(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= impl_->columns.size()) {
        dao::ThrowDao(3265, kSource);
    }
    return impl_->columns[static_cast<size_t>(index)].def;
}

short CDaoRecordset::GetFieldCount() const {
    CheckOpen();
    return static_cast<short>(impl_->columns.size());
}

void CDaoRecordset::GetFieldInfo(int index, CDaoFieldInfo& info, DWORD options) const {
    CheckOpen();
    dao::detail::FieldToInfo(FieldOf(index), info, options);
}

void CDaoRecordset::GetFieldInfo(const wchar_t* name, CDaoFieldInfo& info, DWORD options) const {
    CheckOpen();
    GetFieldInfo(ColumnIndex(name), info, options);
}

COleVariant CDaoRecordset::GetFieldValue(int index) {
    CheckOpen();
    const FieldDef& f = FieldOf(index);
    // During an edit the buffer is read, so the caller sees its own changes, the defaults of a new
    // row and the AutoNumber foreseen for it.
    if (editMode_ != dbEditNone) {
        return dao::detail::ToVariant(impl_->buffer[static_cast<size_t>(index)], f.type);
    }
    // Right after an append the AutoNumber is known, so going to the new row just to learn its
    // number reads nothing from the table.
    if (f.autoNumber() && IsOwnLastAppend()) {
        return dao::detail::ToVariant(Value(impl_->appendedId), f.type);  // the row id itself
    }
    return dao::detail::ToVariant(CurrentRow()[static_cast<size_t>(index)], f.type);
}

COleVariant CDaoRecordset::GetFieldValue(const wchar_t* name) {
    CheckOpen();
    return GetFieldValue(ColumnIndex(name));
}

// Checks in a fixed order: 3265 for a bad index, 3020 without AddNew or Edit, 3164 for an
// AutoNumber or a column with no base field.
const FieldDef& CDaoRecordset::WritableField(int index) const {
    const FieldDef& f = FieldOf(index);
    if (editMode_ == dbEditNone) {
        dao::ThrowDao(3020, kSource);
    }
    const Column& col = impl_->columns[static_cast<size_t>(index)];
    if (f.autoNumber() || col.baseIndex < 0) {
        dao::ThrowDao(3164, kFieldSource);
    }
    return f;
}

void CDaoRecordset::SetFieldValue(int index, const COleVariant& value) {
    CheckOpen();
    const FieldDef& f = WritableField(index);
    // A value that cannot be converted throws before the slot is assigned, so the earlier value
    // and its mark stay.
    impl_->buffer[static_cast<size_t>(index)] = dao::detail::FromVariant(value, f, kFieldSource);
    // Marks the column even if the value is the same. On an append it lets a null set by the
    // caller stand in place of the default.
    impl_->changed[static_cast<size_t>(index)] = 1;
}

namespace {

bool IsTextType(int16_t type) {
    return type == dbText || type == dbMemo || type == dbChar || type == dbGUID;
}

bool IsAscii(const std::string& text) {
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The short way to copy a field between sets: null and text are taken over without making a
// variant, and other values go through ToVariant as in GetFieldValue.
void CDaoRecordset::GetFieldCopy(int index, CDaoFieldCopy& value) {
    CheckOpen();
    const FieldDef& f = FieldOf(index);
    const Value* stored = nullptr;
    if (editMode_ != dbEditNone) {
        stored = &impl_->buffer[static_cast<size_t>(index)];
    } else if (f.autoNumber() && IsOwnLastAppend()) {
        value.form_ = CDaoFieldCopy::Form::kVariant;
        value.variant_ = dao::detail::ToVariant(Value(impl_->appendedId), f.type);
        return;
    } else {
        stored = &CurrentRow()[static_cast<size_t>(index)];
    }
    // As GetFieldValue's variant would be: null for every type, a text field's text as stored.
    if (IsNull(*stored)) {
        value.form_ = CDaoFieldCopy::Form::kNull;
    } else if (auto* text = std::get_if<std::string>(stored); text && IsTextType(f.type)) {
        value.form_ = CDaoFieldCopy::Form::kText;
        // Assigning into the existing string reuses its room when one copy object serves many
        // rows.
        value.text_.assign(*text);
    } else {
        value.form_ = CDaoFieldCopy::Form::kVariant;
        value.variant_ = dao::detail::ToVariant(*stored, f.type);
    }
}

// The counterpart of GetFieldCopy, meant to store just what SetFieldValue would. The slot and its
// mark change only after the checks have passed.
void CDaoRecordset::SetFieldCopy(int index, const CDaoFieldCopy& value) {
    CheckOpen();
    const FieldDef& f = WritableField(index);
    Value& slot = impl_->buffer[static_cast<size_t>(index)];
    if (value.form_ == CDaoFieldCopy::Form::kNull) {
        slot = std::monostate{};  // what a null variant stores in every field
    } else if (value.form_ == CDaoFieldCopy::Form::kText && IsTextType(f.type) && IsAscii(value.text_)) {
        // What FromVariant stores of the text's variant: an ASCII text reads back as it is and
        // counts one UTF-16 unit a character.
        if ((f.type == dbText || f.type == dbChar) && f.size > 0 &&
            value.text_.size() > static_cast<size_t>(f.size)) {
            // With a size of 10, a text of 11 characters is refused. Types outside this test, such
            // as memo, have no limit here.
            dao::ThrowDao(3163, kFieldSource);
        }
        if (auto* text = std::get_if<std::string>(&slot)) {
            text->assign(value.text_);
        } else {
            slot = value.text_;
        }
    } else {
        // Non-ASCII text comes this way too, since its byte count is not its length: "é" is two
        // bytes in UTF-8 but one UTF-16 unit.
        slot = dao::detail::FromVariant(value.ToVariant(), f, kFieldSource);
    }
    impl_->changed[static_cast<size_t>(index)] = 1;
}

bool CDaoFieldCopy::IsNull() const { return form_ == Form::kNull; }

// A text can be held in two forms, as stored UTF-8 or inside a variant, so the tests on text look
// at both.
bool CDaoFieldCopy::IsText() const {
    return form_ == Form::kText || (form_ == Form::kVariant && variant_.vt == dao::VT_BSTR);
}

bool CDaoFieldCopy::IsEmptyText() const {
    return form_ == Form::kText
               ? text_.empty()
               : form_ == Form::kVariant && variant_.vt == dao::VT_BSTR && variant_.bstrVal.empty();
}

// Counts UTF-16 units. ASCII text has one a byte and needs no conversion; a value that is null or
// no text gives false.
bool CDaoFieldCopy::IsTextLongerThan(size_t units) const {
    if (form_ == Form::kText) {
        return (IsAscii(text_) ? text_.size() : win::Utf16Length(win::FromUtf8(text_))) > units;
    }
    return form_ == Form::kVariant && variant_.vt == dao::VT_BSTR &&
           win::Utf16Length(variant_.bstrVal) > units;
}

// The old text or variant stays in its member, unread while the form says null.
void CDaoFieldCopy::SetNull() { form_ = Form::kNull; }

COleVariant CDaoFieldCopy::ToVariant() const {
    switch (form_) {
        case Form::kText:
            return COleVariant(win::FromUtf8(text_));
        case Form::kVariant:
            return variant_;
        default:
            return COleVariant::Null();
    }
}

void CDaoRecordset::SetFieldValue(const wchar_t* name, const COleVariant& value) {
    CheckOpen();
    SetFieldValue(ColumnIndex(name), value);
}

// Fills the buffer for a new row and writes nothing; the current row stays where it is. The row
// comes into being with Update.
void CDaoRecordset::AddNew() {
    CheckOpen();
    Impl& m = *impl_;
    if (!m.updatable) {
        dao::ThrowDao(3027, kSource);
    }
    DropEdit();
    m.buffer.assign(m.columns.size(), std::monostate{});
    m.changed.assign(m.columns.size(), 0);
    sql::Connection& c = Conn();
    for (size_t i = 0; i < m.columns.size(); ++i) {
        const FieldDef& f = m.columns[i].def;
        if (f.autoNumber()) {
            const dao::detail::DatabaseState& state = m_pDatabase->BatchState(kSource);
            // While the implicit transaction of this set's last append is still open and the
            // change count has not moved, the next number follows from that append and needs no
            // query.
            if (m.nextAutoChanges >= 0 && state.batchOpen && state.batchSerial == m.nextAutoBatch &&
                m.nextAutoChanges == sqlite3_total_changes64(c.handle()) && c.InTransaction()) {
                m.buffer[i] = m.nextAutoNumber;
                continue;
            }
            // The number the row will get: AutoNumbers never repeat (sqlite_sequence).
            auto st = c.PrepareKept(
                "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = ?), 0), "
                "coalesce((SELECT max(_rowid_) FROM " +
                Bracket(m.table, kSource) + "), 0)) + 1");
            // If the last number given out was 12 and the highest row is now 9, this gives 13. The
            // value is for the caller to read: Update leaves the AutoNumber out of the INSERT and
            // SQLite assigns it.
            if (st && st->BindAll({m.table}) && st->Step() == Statement::StepResult::kRow) {
                m.buffer[i] = st->Int64(0);
            }
        } else {
            // Defaults are worked out at the first AddNew and copied for later rows.
            if (m.columnDefaults.size() != m.columns.size()) {
                m.columnDefaults.clear();
                for (const Column& col : m.columns) {
                    m.columnDefaults.push_back(DefaultOf(col.def));
                }
            }
            m.buffer[i] = m.columnDefaults[i];
        }
    }
    editMode_ = dbEditAdd;
}

// The mode is set last, so a failure to read the current row (3021 or 3167) leaves no edit open.
// An edit that was open before is dropped in either case.
void CDaoRecordset::Edit() {
    CheckOpen();
    Impl& m = *impl_;
    if (!m.updatable) {
        dao::ThrowDao(3027, kSource);
    }
    DropEdit();
    const std::vector<Value>& row = CurrentRow();
    m.buffer = row;
    m.changed.assign(m.columns.size(), 0);
    m.editId = m.ids[static_cast<size_t>(m.pos)];
    editMode_ = dbEditInProgress;
}

// True when the current row is the one this set appended last and nothing was written since. The
// change count rules out writes of this connection, the still open implicit transaction those of
// others.
bool CDaoRecordset::IsOwnLastAppend() {
    Impl& m = *impl_;
    if (!m.keyset || m.appendedChanges < 0 || m.pos < 0 || m.pos >= Count() || m.currentGone ||
        m.deleted[static_cast<size_t>(m.pos)] || m.ids[static_cast<size_t>(m.pos)] != m.appendedId) {
        return false;
    }
    const dao::detail::DatabaseState& state = m_pDatabase->BatchState(kSource);
    sql::Connection& c = Conn();
    return state.batchOpen && state.batchSerial == m.appendedBatch &&
           m.appendedChanges == sqlite3_total_changes64(c.handle()) && c.InTransaction();
}

// Must be called straight after the INSERT, while the buffer still holds the number AddNew foresaw
// and the change count is that of the append.
void CDaoRecordset::NoteNextAutoNumber(int64_t id) {
    Impl& m = *impl_;
    m.nextAutoChanges = -1;
    const dao::detail::DatabaseState& state = m_pDatabase->BatchState(kSource);
    for (size_t i = 0; i < m.columns.size(); ++i) {
        if (!m.columns[i].def.autoNumber()) {
            continue;
        }
        // Only when the row got the number AddNew gave: then the next one follows it.
        const auto* given = std::get_if<int64_t>(&m.buffer[i]);
        // If AddNew foresaw 13 and the row got 13, the next is 14. If they differ, the shortcut
        // stays off and AddNew asks the table.
        if (given && *given == id && state.batchOpen && Conn().InTransaction()) {
            m.nextAutoNumber = id + 1;
            m.nextAutoBatch = state.batchSerial;
            m.nextAutoChanges = sqlite3_total_changes64(Conn().handle());
        }
        return;
    }
}

void CDaoRecordset::CancelUpdate() {
    CheckOpen();
    if (editMode_ == dbEditNone) {
        dao::ThrowDao(3020, kSource);
    }
    DropEdit();
}

// Checks the row first, then writes it, then brings the set's own order up to date. The edit is
// dropped only after the write, so when a check or the write throws, the buffer and mode remain
// and the caller can correct a value and call again.
void CDaoRecordset::Update() {
    CheckOpen();
    Impl& m = *impl_;
    if (editMode_ == dbEditNone) {
        dao::ThrowDao(3020, kSource);
    }
    sql::Connection& c = Conn();
    const bool adding = editMode_ == dbEditAdd;
    // What the engine checks before it writes: the value of each field of the table, in
    // the buffer or a default, left where it is until it goes into the write.
    static const Value kNull;
    std::vector<const Value*>& rowOfTable = m.rowOfTable;
    std::vector<char>& written = m.written;
    rowOfTable.assign(m.schema.fields.size(), &kNull);
    written.assign(m.schema.fields.size(), 0);
    for (size_t i = 0; i < m.columns.size(); ++i) {
        int b = m.columns[i].baseIndex;
        if (b < 0) {
            continue;
        }
        rowOfTable[static_cast<size_t>(b)] = &m.buffer[i];
        // For a new row a value is written when it is not null or was set by the caller; for an
        // edit, only the columns that were set.
        written[static_cast<size_t>(b)] = adding ? !IsNull(m.buffer[i]) || m.changed[i] : m.changed[i];
    }
    if (adding) {
        if (m.fieldDefaults.size() != m.schema.fields.size()) {
            m.fieldDefaults.clear();
            for (const FieldDef& f : m.schema.fields) {
                m.fieldDefaults.push_back(DefaultOf(f));
            }
        }
        // Fields that got no value, among them those the set does not show, take the table's
        // default. A field whose default is null is left out of the INSERT.
        for (size_t b = 0; b < m.schema.fields.size(); ++b) {
            if (!written[b]) {
                rowOfTable[b] = &m.fieldDefaults[b];
                written[b] = !IsNull(*rowOfTable[b]);
            }
        }
    }
    for (size_t b = 0; b < m.schema.fields.size(); ++b) {
        const FieldDef& f = m.schema.fields[b];
        // An edit checks only what it writes, so a row that already has a null in a required field
        // can still be changed elsewhere.
        if (f.autoNumber() || (!adding && !written[b])) {
            continue;
        }
        if (f.required && IsNull(*rowOfTable[b])) {
            dao::ThrowDao(3314, kSource, {W(f.name)});
        }
        if (f.isText() && !f.allowZeroLength && IsEmptyText(*rowOfTable[b])) {
            dao::ThrowDao(3315, kSource, {W(f.name)});
        }
    }
    for (const auto& x : m.schema.indexes) {
        // Only a primary index or one marked as required forbids nulls, and then in each of its
        // fields.
        if (!x.required && !x.primary) {
            continue;
        }
        for (const auto& [name, descending] : x.fields) {
            int b = m.schema.FieldIndex(name);
            if (b >= 0 && !m.schema.fields[static_cast<size_t>(b)].autoNumber() &&
                (adding || written[static_cast<size_t>(b)]) &&
                IsNull(*rowOfTable[static_cast<size_t>(b)])) {
                dao::ThrowDao(3058, kSource);
            }
        }
    }
    // The values into the room of the last write's (a text into a text's room).
    std::vector<Value>& params = m.writeParams;
    size_t count = 0;
    for (size_t b = 0; b < m.schema.fields.size(); ++b) {
        count += written[b] && !m.schema.fields[b].autoNumber() ? 1 : 0;
    }
    // An UPDATE needs one more parameter, the row id of its WHERE clause, which comes last.
    params.resize(count + (adding ? 0 : 1));
    count = 0;
    for (size_t b = 0; b < m.schema.fields.size(); ++b) {
        if (written[b] && !m.schema.fields[b].autoNumber()) {
            params[count++] = *rowOfTable[b];
        }
    }
    std::string& key = m.writeKey;
    // In a table of three fields, an edit of the second alone has the key 'U', 0, 1, 0. Writes of
    // the same kind and fields share one text, with the values passed apart.
    key.assign(1, adding ? 'I' : 'U');
    key.append(written.begin(), written.end());
    // A reference to the map's own entry, so that a text made below is stored for the next write.
    std::shared_ptr<const std::string>& text = m.writeTexts[key];
    if (!text) {
        std::string sqlText;
        std::string t = Bracket(m.table, kSource);
        std::string cols;
        std::string marks;
        for (size_t b = 0; b < m.schema.fields.size(); ++b) {
            const FieldDef& f = m.schema.fields[b];
            if (f.autoNumber() || !written[b]) {
                continue;
            }
            // In an UPDATE the separator closes the previous column, and the last " = ?" is added
            // below: "[A] = ?, [B] = ? WHERE _rowid_ = ?".
            cols += (cols.empty() ? "" : adding ? ", " : " = ?, ") + Bracket(f.name, kSource);
            marks += marks.empty() ? "?" : ", ?";
        }
        if (adding) {
            // A new row with no value at all cannot have an empty column list in SQL, hence
            // DEFAULT VALUES.
            sqlText = cols.empty() ? "INSERT INTO " + t + " DEFAULT VALUES"
                                   : "INSERT INTO " + t + " (" + cols + ") VALUES (" + marks + ")";
        } else if (!cols.empty()) {
            sqlText = "UPDATE " + t + " SET " + cols + " = ? WHERE _rowid_ = ?";
        }
        // An edit that changed nothing gets an empty text. It is not written below, yet it counts
        // as a successful Update.
        text = std::make_shared<const std::string>(std::move(sqlText));
    }
    dao::detail::DatabaseState& state = m_pDatabase->BatchState(kSource);
    int64_t id = 0;
    if (adding) {
        dao::detail::BatchedWrite(state, text, params, kSource, m.table);
        // Must be read before another INSERT runs on this connection.
        id = c.LastInsertRowId();
        NoteNextAutoNumber(id);
        m.appendedId = id;
        m.appendedBatch = state.batchSerial;
        // If that write ended the implicit transaction, other connections may write from now on,
        // so the append is not noted as known.
        m.appendedChanges = state.batchOpen && c.InTransaction() ? sqlite3_total_changes64(c.handle())
                                                                 : -1;
    } else {
        id = m.editId;
        if (!text->empty()) {
            params[count] = id;
            dao::detail::BatchedWrite(state, text, params, kSource, m.table);
        }
    }
    // An append does not make the new row current; the caller gets there through
    // GetLastModifiedBookmark.
    m.hasLastModified = true;
    m.lastModified = id;
    // Keep the order when the change cannot have moved a row (design note 3).
    bool keepsOrder = false;
    if (adding) {
        // The AutoNumber is the row id, so an ascending index on it alone gives the same order as
        // no index.
        bool rowidOrder = m.indexFields.empty();
        if (m.indexFields.size() == 1 && !m.indexFields[0].second &&
            m.schema.fields[static_cast<size_t>(m.indexFields[0].first)].autoNumber()) {
            rowidOrder = true;
        }
        bool last = m.ids.empty() || id > m.maxId;
        // A dynaset takes a new row at its end whatever its order. A table-type set does so only
        // when the row belongs there; otherwise the next navigation reads the order again.
        if (m.type != dbOpenTable || (rowidOrder && last)) {
            m.ids.push_back(id);
            m.maxId = std::max(m.maxId, id);
            m.deleted.push_back(0);
            // A map already built is extended; one not built yet will take in the new row when it
            // is made.
            if (m.posValid) {
                m.posOf[id] = static_cast<long>(m.ids.size() - 1);
            }
            keepsOrder = true;
        }
    } else {
        keepsOrder = true;
        // An edit can move its row only by changing a field of the current index.
        for (const auto& [column, descending] : m.indexFields) {
            for (size_t i = 0; i < m.columns.size(); ++i) {
                if (m.columns[i].baseIndex == column && m.changed[i]) {
                    keepsOrder = false;
                }
            }
        }
    }
    long pos = m.pos;
    DropEdit();
    m.currentLoaded = false;
    // Exactly one change since the stamp means that it was this write. A trigger's changes or
    // another set's write raise the count further; the stamp then stays old and the next
    // navigation rereads.
    if (m.type == dbOpenTable && keepsOrder &&
        m.stampChanges + 1 == sqlite3_total_changes64(c.handle())) {
        m.stampChanges = sqlite3_total_changes64(c.handle());
    }
    m.pos = pos;
}

void CDaoRecordset::Delete() {
    CheckOpen();
    Impl& m = *impl_;
    if (!m.updatable) {
        dao::ThrowDao(3027, kSource);
    }
    // Called for its checks: without a current row it throws 3021, for one already deleted 3167.
    CurrentRow();
    sql::Connection& c = Conn();
    int64_t id = m.ids[static_cast<size_t>(m.pos)];
    dao::detail::BatchedWrite(m_pDatabase->BatchState(kSource),
                              std::make_shared<const std::string>(
                                  "DELETE FROM " + Bracket(m.table, kSource) + " WHERE _rowid_ = ?"),
                              {id}, kSource, m.table);
    DropEdit();
    // The deleted row stays current. Reading it throws 3167 until the caller moves, and the moves
    // step over it.
    m.deleted[static_cast<size_t>(m.pos)] = 1;
    if (m.type == dbOpenTable && m.stampChanges + 1 == sqlite3_total_changes64(c.handle())) {
        m.stampChanges = sqlite3_total_changes64(c.handle());
    }
}

// Runs the query again for fresh rows and goes to the first, dropping an open edit. Table-type
// sets are refused, as they refresh themselves when navigated.
void CDaoRecordset::Requery() {
    CheckOpen();
    if (impl_->type == dbOpenTable) {
        dao::ThrowDao(3251, kSource);
    }
    LoadRows();
    impl_->movedForward = false;
    Position(Count() > 0 ? 0 : kBof);
}

// An empty or null name goes back to row-id order. The rows are read again in the new order and
// the set goes to the first, so the caller's place is lost.
void CDaoRecordset::SetCurrentIndex(const wchar_t* index) {
    CheckOpen();
    Impl& m = *impl_;
    if (m.type != dbOpenTable) {
        dao::ThrowDao(3251, kSource);
    }
    std::string n = U8(index ? index : L"");
    // The index may be new: read the table's schema again.
    m.schema = dao::detail::LoadTable(Conn(), m.table);
    // These texts and defaults were made from the old schema and index, and the seek statements
    // name the old index's fields.
    m.writeTexts.clear();
    m.seekStatements.clear();
    m.fieldDefaults.clear();
    std::vector<std::pair<int, bool>> fields;
    std::string name;
    if (!n.empty()) {
        int i = m.schema.IndexIndex(n);
        if (i < 0) {
            dao::ThrowDao(3800, kSource, {W(n)});
        }
        const auto& x = m.schema.indexes[static_cast<size_t>(i)];
        name = x.name;
        for (const auto& [field, descending] : x.fields) {
            fields.emplace_back(m.schema.FieldIndex(field), descending);
        }
    }
    m.currentIndex = name;
    m.indexFields = fields;
    LoadRows();
    Position(Count() > 0 ? 0 : kBof);
}

CString CDaoRecordset::GetCurrentIndex() const {
    CheckOpen();
    return W(impl_->currentIndex);
}

BOOL CDaoRecordset::Seek(const wchar_t* comparison, COleVariant* key1, COleVariant* key2,
                         COleVariant* key3) {
    COleVariant keys[3];
    WORD n = 0;
    // The keys end at the first null pointer, so a key after a gap is ignored.
    for (COleVariant* k : {key1, key2, key3}) {
        if (!k) {
            break;
        }
        keys[n++] = *k;
    }
    return Seek(comparison, keys, n);
}

// Finds the row in the database, not in the list of ids, then moves to its position. Fewer keys
// than the index has fields are allowed; they stand for its first fields. Without a match the set
// has no current row.
BOOL CDaoRecordset::Seek(const wchar_t* comparison, COleVariant* keys, WORD keyCount) {
    CheckOpen();
    Impl& m = *impl_;
    if (m.type != dbOpenTable) {
        dao::ThrowDao(3251, kSource);
    }
    if (m.indexFields.empty()) {
        dao::ThrowDao(3019, kSource);
    }
    if (keyCount == 0 || keyCount > m.indexFields.size() || !keys) {
        dao::ThrowDao(3001, kSource);
    }
    std::string op = U8(comparison ? comparison : L"");
    op = Trim(op);
    if (op != "=" && op != "<" && op != "<=" && op != ">" && op != ">=") {
        dao::ThrowDao(3001, kSource);
    }
    DropEdit();
    Refresh();
    std::vector<Value>& params = m.seekParams;
    params.clear();
    bool ascending = true;
    for (WORD i = 0; i < keyCount; ++i) {
        const FieldDef& f = m.schema.fields[static_cast<size_t>(m.indexFields[i].first)];
        // Only the fields given a key count: a descending field after them does not bar an
        // inequality.
        ascending = ascending && !m.indexFields[i].second;
        Value v;
        try {
            v = dao::detail::FromVariant(keys[i], f, kSource);
        } catch (const CDaoException& e) {
            if (e.m_pErrorInfo->m_lErrorCode != 3163) {
                throw;
            }
            Position(kNone);
            return FALSE;  // longer than the field: no row holds it
        }
        params.push_back(v);
    }
    // The inequality compares the keys as one row value, which follows the index order only when
    // those fields ascend.
    if (op != "=" && !ascending) {
        dao::ThrowDao(3251, kSource);
    }
    const bool readsRow = m.keyset && !m.fetchColumns.empty();
    sql::Connection& c = Conn();
    // The entry is named by operator and key count, such as ">=2".
    std::unique_ptr<Statement>& st = m.seekStatements[op + static_cast<char>('0' + keyCount)];
    if (!st) {
        std::string lhs;
        std::string rhs;
        std::string where;
        for (WORD i = 0; i < keyCount; ++i) {
            std::string col =
                Bracket(m.schema.fields[static_cast<size_t>(m.indexFields[i].first)].name, kSource);
            lhs += (i ? ", " : "") + col;
            rhs += i ? ", ?" : "?";
            where += (i ? " AND " : "") + col + " = ?";
        }
        std::string order;
        std::string reverse;
        for (const auto& [column, descending] : m.indexFields) {
            std::string col = Bracket(m.schema.fields[static_cast<size_t>(column)].name, kSource);
            order += col + (descending ? " DESC, " : ", ");
            reverse += col + (descending ? ", " : " DESC, ");
        }
        // Two keys with ">=" give "([A], [B]) >= (?, ?)", compared from the left: (5, 9) and (6,
        // 1) both satisfy (5, 7). For "=" the fields are tested one by one.
        std::string condition = op == "=" ? where : "(" + lhs + ") " + op + " (" + rhs + ")";
        // The nearest row below is the last in index order, so the order is reversed to make it
        // come first: among 10, 20, 30, a seek "<" 30 yields 20.
        bool backwards = op == "<" || op == "<=";
        // The row comes with its id: a seek is a move, and the row reads as it was then.
        st = c.PrepareSqlite("SELECT _rowid_" + (readsRow ? ", " + m.fetchColumns : std::string()) +
                             " FROM " + Bracket(m.table, kSource) + " WHERE " + condition + " ORDER BY " +
                             (backwards ? reverse + "_rowid_ DESC" : order + "_rowid_") + " LIMIT 1");
        if (!st) {
            dao::detail::ThrowSql(c.LastError(), kSource);
        }
    }
    int64_t id = 0;
    std::vector<Value>& row = m.seekRow;
    {
        // Reset on every way out, so that the statement holds no lock between seeks.
        struct ResetAfter {
            Statement& st;
            ~ResetAfter() { st.Reset(); }
        } reset{*st};
        if (!st->BindAll(params)) {
            dao::detail::ThrowSql(c.LastError(), kSource);
        }
        auto r = st->Step();
        if (r == Statement::StepResult::kError) {
            dao::detail::ThrowSql(c.LastError(), kSource);
        }
        if (r == Statement::StepResult::kDone) {
            Position(kNone);
            return FALSE;
        }
        id = st->Int64(0);
        if (readsRow) {
            row.resize(static_cast<size_t>(st->ColumnCount() - 1));
            for (int k = 1; k < st->ColumnCount(); ++k) {
                st->GetInto(k, row[static_cast<size_t>(k - 1)]);
            }
        }
    }
    IndexPositions();
    auto it = m.posOf.find(id);
    // The id is found through the map. If the list does not know the row, the order is older than
    // the table and is read again before the seek gives up.
    if (it == m.posOf.end() || it->second >= Count() || m.ids[static_cast<size_t>(it->second)] != id) {
        m.posValid = false;
        m.stampChanges = -1;  // the order is stale: read it again
        Refresh();
        auto jt = std::find(m.ids.begin(), m.ids.end(), id);
        if (jt == m.ids.end()) {
            Position(kNone);
            return FALSE;
        }
        Position(static_cast<long>(jt - m.ids.begin()));
        return TRUE;
    }
    Position(it->second);
    if (readsRow) {
        // Kept as a row read ahead, so that a change through this database before the first
        // read of it still shows.
        m.ahead.resize(1);
        // Done after Position, because aheadFirst must be the new `pos`. TakeAhead then checks
        // this row like one read ahead.
        std::swap(m.ahead[0], row);  // the row read; the seeks keep trading their rooms
        m.aheadFound.assign(1, 1);
        m.aheadFirst = m.pos;
        m.aheadChanges = sqlite3_total_changes64(c.handle());
        m.aheadData = m.stampData;
        m.aheadGeneration = m_pDatabase->BatchState(kSource).generation;
    }
    return TRUE;
}

std::vector<int64_t> CDaoRecordset::MatchingRows(const wchar_t* criteria) {
    Impl& m = *impl_;
    // A Find matches by row id, so the set must have one for each row. Table-type sets are
    // searched with Seek instead.
    if (m.forwardOnly || m.table.empty() || m.ids.size() != static_cast<size_t>(Count()) ||
        m.type == dbOpenTable) {
        dao::ThrowDao(3251, kSource);
    }
    sql::Connection& c = Conn();
    // The search runs over the whole base table as it is now, so it can return ids that the set
    // does not hold; Find skips those.
    std::string access = "SELECT _rowid_ FROM " + Bracket(m.table, kSource) + " WHERE " +
                         U8(criteria ? criteria : L"");
    auto st = c.Prepare(access);
    if (!st) {
        const sql::Error& e = c.LastError();
        // A syntax error can only come from the criteria, so they are shown in the message.
        if (e.kind == sql::ErrorKind::kSyntax) {
            dao::ThrowDao(3075, kSource, {W(U8(criteria ? criteria : L""))});
        }
        dao::detail::ThrowSql(e, kSource);
    }
    std::vector<int64_t> ids;
    for (;;) {
        auto r = st->Step();
        if (r == Statement::StepResult::kError) {
            dao::detail::ThrowSql(c.LastError(), kSource);
        }
        if (r == Statement::StepResult::kDone) {
            break;
        }
        ids.push_back(st->Int64(0));
    }
    return ids;
}

// The four Find methods differ in direction and starting point. Unlike a move, a search that finds
// nothing leaves the set without a current row, and a FindNext after it throws 3021.
BOOL CDaoRecordset::Find(const wchar_t* criteria, int direction, bool fromEnd) {
    CheckOpen();
    Impl& m = *impl_;
    std::vector<int64_t> ids = MatchingRows(criteria);
    IndexPositions();
    // The starting point is itself left out: -1 and Count() lie just outside the rows, and
    // FindNext does not return the current row again.
    long from = fromEnd ? (direction > 0 ? -1 : Count()) : m.pos;
    if (!fromEnd && (m.pos == kNone)) {
        dao::ThrowDao(3021, kSource);
    }
    long best = -1;
    for (int64_t id : ids) {
        auto it = m.posOf.find(id);
        if (it == m.posOf.end() || m.deleted[static_cast<size_t>(it->second)]) {
            continue;
        }
        long p = it->second;
        // The ids come in no order that matters, so all are looked at and the nearest is kept.
        // With matches at 2, 5 and 7 and the set on 5, FindNext gives 7 and FindPrev 2.
        if (direction > 0 ? p > from && (best < 0 || p < best) : p < from && (best < 0 || p > best)) {
            best = p;
        }
    }
    if (best < 0) {
        Position(kNone);
        return FALSE;
    }
    Position(best);
    return TRUE;
}

BOOL CDaoRecordset::FindFirst(const wchar_t* criteria) { return Find(criteria, 1, true); }
BOOL CDaoRecordset::FindLast(const wchar_t* criteria) { return Find(criteria, -1, true); }
BOOL CDaoRecordset::FindNext(const wchar_t* criteria) { return Find(criteria, 1, false); }
BOOL CDaoRecordset::FindPrev(const wchar_t* criteria) { return Find(criteria, -1, false); }

COleVariant CDaoRecordset::GetBookmark() {
    CheckOpen();
    CurrentRow();
    Impl& m = *impl_;
    // Sets without row ids use the position instead. SetBookmark makes the same choice, so a
    // bookmark is meant for the set it came from.
    int64_t key = m.ids.empty() ? m.pos : m.ids[static_cast<size_t>(m.pos)];
    return BookmarkOf(key);
}

void CDaoRecordset::SetBookmark(const COleVariant& bookmark) {
    CheckOpen();
    Impl& m = *impl_;
    // Checked before the copy, which reads exactly eight bytes.
    if (bookmark.vt != (dao::VT_ARRAY | dao::VT_UI1) || bookmark.parray.size() != 8) {
        dao::ThrowDao(3159, kSource);
    }
    int64_t key = 0;
    std::memcpy(&key, bookmark.parray.data(), 8);
    Refresh();
    if (m.ids.empty()) {
        if (key < 0 || key >= Count()) {
            dao::ThrowDao(3159, kSource);
        }
        Position(static_cast<long>(key));
        return;
    }
    // By the row-id map, so that going to a bookmark costs the same in any set.
    IndexPositions();
    auto it = m.posOf.find(key);
    // An id the set does not hold gives 3159 and leaves the current row as it was. A row flagged
    // as deleted can be reached, but reading it throws 3167.
    if (it == m.posOf.end() || it->second >= Count() || m.ids[static_cast<size_t>(it->second)] != key) {
        dao::ThrowDao(3159, kSource);
    }
    Position(it->second);
}

// Before the first successful Update there is nothing to return, and 3021 is thrown. Delete does
// not change what is remembered here.
COleVariant CDaoRecordset::GetLastModifiedBookmark() const {
    CheckOpen();
    if (!impl_->hasLastModified) {
        dao::ThrowDao(3021, kSource);
    }
    return BookmarkOf(impl_->lastModified);
}

void CDaoRecordset::AfterChange() {}

// Built on the first search by id after the rows were read, so sets that are just walked through
// do not pay for it. LoadRows marks it invalid.
void CDaoRecordset::IndexPositions() {
    Impl& m = *impl_;
    if (m.posValid) {
        return;
    }
    m.posOf.clear();
    for (size_t i = 0; i < m.ids.size(); ++i) {
        m.posOf[m.ids[i]] = static_cast<long>(i);
    }
    m.posValid = true;
}
