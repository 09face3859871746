// The catalog: DAO's tables, fields and indexes over the SQLite schema and the property
// table (design notes in internal.h).

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/dao/internal.h"
#include "platform/sql/access_sql.h"
#include "platform/win/strings.h"

namespace dao::detail {

const char* const kPropertyTable = "MSysDaoProperties";

namespace {

using sql::Statement;
using sql::Value;

const CString kTableSource = L"DAO.TableDef";

// Folds byte by byte to make map keys and sort keys. The cast to unsigned char is needed because
// toupper is undefined for negative values, which the bytes of a UTF-8 name can be.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (auto& ch : out) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && SameName(s.substr(0, prefix.size()), prefix);
}

// Returns a bound statement or throws, so callers use the result without a null check.
std::unique_ptr<Statement> Prep(sql::Connection& c, const std::string& sqlite,
                                const std::vector<Value>& params = {}) {
    auto st = c.PrepareSqlite(sqlite);
    if (!st || !st->BindAll(params)) {
        ThrowSql(c.LastError(), kTableSource);
    }
    return st;
}

// Steps one row; false at the end. Throws on error.
bool Next(sql::Connection& c, Statement& st) {
    auto r = st.Step();
    // An error must not look like the end of the rows: a loop over Next would then return a
    // half-read schema as if it were complete.
    if (r == Statement::StepResult::kError) {
        ThrowSql(c.LastError(), kTableSource);
    }
    return r == Statement::StepResult::kRow;
}

void Exec(sql::Connection& c, const std::string& sqlite, const std::vector<Value>& params = {},
          const CString& object = CString()) {
    if (!c.ExecuteSqlite(sqlite, params)) {
        ThrowSql(c.LastError(), kTableSource, object);
    }
}

// A file that DAO has not changed may lack the table, and a SELECT or DELETE on it would then
// fail. Readers and deleters ask here first; writers call EnsurePropertyTable instead.
bool PropertyTableExists(sql::Connection& c) {
    auto st = Prep(c, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?",
                   {std::string(kPropertyTable)});
    return Next(c, *st);
}

// NOCASE on the key columns makes "Orders" and "ORDERS" the same row, in line with SQLite's own
// table names. PutProperty relies on the primary key to replace an earlier value rather than add a
// second one.
void EnsurePropertyTable(sql::Connection& c) {
    Exec(c, std::string("CREATE TABLE IF NOT EXISTS [") + kPropertyTable +
                "] ([ObjectType] TEXT(8) COLLATE NOCASE NOT NULL, "
                "[TableName] TEXT(64) COLLATE NOCASE NOT NULL, "
                "[ObjectName] TEXT(64) COLLATE NOCASE NOT NULL, "
                "[Property] TEXT(32) COLLATE NOCASE NOT NULL, [Value] LONGTEXT COLLATE NOCASE, "
                "PRIMARY KEY ([ObjectType], [TableName], [ObjectName], [Property]))");
}

// The values are bound by position, so their order must match the column order in
// EnsurePropertyTable, which has to have run before. Properties of the table itself use kind
// "Table" and an empty object name.
void PutProperty(sql::Connection& c, const char* kind, const std::string& table,
                 const std::string& object, const char* property, const std::string& value) {
    Exec(c, std::string("INSERT OR REPLACE INTO [") + kPropertyTable + "] VALUES (?, ?, ?, ?, ?)",
         {std::string(kind), table, object, std::string(property), value});
}

// Removes the rows of one object. A table without a property table has nothing to forget, so that
// case is no error.
void DeleteProperties(sql::Connection& c, const char* kind, const std::string& table,
                      const std::string& object) {
    if (!PropertyTableExists(c)) {
        return;
    }
    Exec(c,
         std::string("DELETE FROM [") + kPropertyTable +
             "] WHERE [ObjectType] = ? AND [TableName] = ? AND [ObjectName] = ?",
         {std::string(kind), table, object});
}

// The four basic properties get a row even when they hold defaults, so that LoadTable need not
// derive them. The three texts are written when not empty; LoadTable reads an absent rule or text
// as empty, and an absent default as the one in the column's declaration.
void PutFieldProperties(sql::Connection& c, const std::string& table, const FieldDef& f) {
    PutProperty(c, "Field", table, f.name, "Attributes", std::to_string(f.attributes));
    PutProperty(c, "Field", table, f.name, "AllowZeroLength", f.allowZeroLength ? "1" : "0");
    PutProperty(c, "Field", table, f.name, "Required", f.required ? "1" : "0");
    PutProperty(c, "Field", table, f.name, "OrdinalPosition", std::to_string(f.ordinalPosition));
    if (!f.defaultValue.empty()) {
        PutProperty(c, "Field", table, f.name, "DefaultValue", f.defaultValue);
    }
    if (!f.validationRule.empty()) {
        PutProperty(c, "Field", table, f.name, "ValidationRule", f.validationRule);
    }
    if (!f.validationText.empty()) {
        PutProperty(c, "Field", table, f.name, "ValidationText", f.validationText);
    }
}

// Uniqueness is not stored, since SQLite reports it for the index itself. Primary has to be stored
// because AddIndex makes a primary key as an ordinary unique index.
void PutIndexProperties(sql::Connection& c, const std::string& table, const IndexDef& x) {
    PutProperty(c, "Index", table, x.name, "Primary", x.primary ? "1" : "0");
    PutProperty(c, "Index", table, x.name, "Required", x.required ? "1" : "0");
    PutProperty(c, "Index", table, x.name, "IgnoreNulls", x.ignoreNulls ? "1" : "0");
    PutProperty(c, "Index", table, x.name, "Clustered", x.clustered ? "1" : "0");
}

// Properties of one table: (kind, upper object name) -> (upper property -> value).
using Properties = std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>>;

// Reads a table's properties in one query, so LoadTable can look them up per field without going
// back to the database. Object and property names are folded with Upper; Find folds its arguments
// the same way, and the two must stay in step.
Properties LoadProperties(sql::Connection& c, const std::string& table) {
    Properties out;
    if (!PropertyTableExists(c)) {
        return out;
    }
    auto st = Prep(c,
                   std::string("SELECT [ObjectType], [ObjectName], [Property], [Value] FROM [") +
                       kPropertyTable + "] WHERE [TableName] = ?",
                   {table});
    while (Next(c, *st)) {
        out[{Upper(st->Text(0)), Upper(st->Text(1))}][Upper(st->Text(2))] = st->Text(3);
    }
    return out;
}

// Null means no row was stored, which differs from a stored empty value. The pointer leads into
// the map, so it holds while the Properties object lives and is not changed.
const std::string* Find(const Properties& p, const char* kind, const std::string& object,
                        const char* property) {
    auto it = p.find({Upper(kind), Upper(object)});
    if (it == p.end()) {
        return nullptr;
    }
    auto jt = it->second.find(Upper(property));
    return jt == it->second.end() ? nullptr : &jt->second;
}

// Text that does not start with a number gives 0 rather than an error.
long long ToNumber(const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); }

// Builds the column part of CREATE TABLE or ADD COLUMN. The caller decides through withNotNull
// whether the table can bear the constraint: AddField passes false when there are rows already. An
// AutoNumber column gets no NOT NULL in either case.
std::string ColumnDefinition(const FieldDef& f, bool withNotNull) {
    sql::FieldType ft;
    ft.type = f.type;
    ft.size = f.size;
    ft.autoNumber = f.autoNumber();
    std::string def = Bracket(f.name, kTableSource) + " " + sql::ColumnTypeClause(ft);
    if (withNotNull && f.required && !f.autoNumber()) {
        def += " NOT NULL";
    }
    return def;
}

// Types whose length varies by value are listed; a type not named here counts as fixed.
bool IsFixedType(int16_t t) {
    switch (t) {
        case dbText:
        case dbMemo:
        case dbChar:
        case dbLongBinary:
        case dbBinary:
        case dbVarBinary:
            return false;
        default:
            return true;
    }
}

// Attributes for a column with no stored ones: one of fixed or variable, and one of AutoNumber or
// updatable. A plain dbLong gives dbFixedField | dbUpdatableField, a dbText gives dbVariableField
// | dbUpdatableField.
int32_t DerivedAttributes(const FieldDef& f) {
    int32_t a = IsFixedType(f.type) ? dbFixedField : dbVariableField;
    return a | (f.autoNumber() ? dbAutoIncrField : dbUpdatableField);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Names and errors

std::string U8(std::wstring_view text) { return win::ToUtf8(text); }
CString W(std::string_view utf8) { return CString(win::FromUtf8(utf8)); }

// The comparison behind the field and index lookups in this code. It folds bytes with toupper as
// Upper does, so a name found here also matches the keys in Properties.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Length is counted in wchar_t units, so 64 pass and 65 fail. A leading space is refused, a
// trailing or inner one is not. The brackets, the dot and the exclamation mark are refused because
// Access SQL uses them to delimit and join names.
bool IsValidDaoName(std::wstring_view name) {
    if (name.empty() || name.size() > 64 || name.front() == L' ') {
        return false;
    }
    for (wchar_t ch : name) {
        if (ch < 0x20 || ch == 0x7F || ch == L'.' || ch == L'!' || ch == L'`' || ch == L'[' ||
            ch == L']') {
            return false;
        }
    }
    return true;
}

void CheckName(const CString& name, const CString& source) {
    if (!IsValidDaoName(name.view())) {
        ThrowDao(3125, source, {name});
    }
}

// Quotes a name for use in SQL text, where it cannot be bound as a parameter. An empty result from
// BracketName means the name cannot be quoted, and raises the same error as a bad name in
// CheckName.
std::string Bracket(std::string_view name, const CString& source) {
    std::string b = sql::BracketName(name);
    if (b.empty()) {
        ThrowDao(3125, source, {W(name)});
    }
    return b;
}

// Turns an engine error into a DAO exception and does not return. The cases carry no break because
// ThrowDao and ThrowDaoText throw; the two that do break go on to the second switch, which looks
// at the SQLite code.
void ThrowSql(const sql::Error& error, const CString& source, const CString& object) {
    const std::string& m = error.message;
    // Takes the last part of the name that SQLite puts after the prefix: "NOT NULL constraint
    // failed: Orders.Customer" gives "Customer". Without the prefix in the message the caller's
    // object name is used.
    auto afterColon = [&](const char* prefix) -> CString {
        size_t p = m.find(prefix);
        if (p == std::string::npos) {
            return object;
        }
        std::string rest = m.substr(p + std::string(prefix).size());
        size_t dot = rest.rfind('.');
        if (dot != std::string::npos) {
            rest = rest.substr(dot + 1);
        }
        return W(rest);
    };
    switch (error.kind) {
        case sql::ErrorKind::kNone:
            // Reached when ThrowSql is called though no error is recorded; it still throws, so a
            // caller may count on not coming back.
            ThrowDao(3000, source, {L"0"});
        case sql::ErrorKind::kSyntax:
            ThrowDaoText(3075, source, W(m));
        case sql::ErrorKind::kNoSuchTable:
            ThrowDao(3078, source, {object.IsEmpty() ? afterColon("no such table: ") : object});
        case sql::ErrorKind::kNoSuchColumn:
            ThrowDao(3061, source, {L"1"});
        case sql::ErrorKind::kNoSuchIndex:
            ThrowDao(3371, source);
        case sql::ErrorKind::kTableExists:
            ThrowDao(3010, source, {object});
        case sql::ErrorKind::kConstraint:
            // These are extended result codes, which tell the kinds of constraint apart; the
            // primary code SQLITE_CONSTRAINT alone would end in the default case with SQLite's own
            // text.
            switch (error.code) {
                case SQLITE_CONSTRAINT_NOTNULL:
                    ThrowDao(3314, source, {afterColon("constraint failed: ")});
                case SQLITE_CONSTRAINT_UNIQUE:
                case SQLITE_CONSTRAINT_PRIMARYKEY:
                case SQLITE_CONSTRAINT_ROWID:
                    ThrowDao(3022, source);
                default:
                    ThrowDaoText(3022, source, W(m));
            }
        case sql::ErrorKind::kBusy:
            ThrowDao(3218, source);
        case sql::ErrorKind::kReadOnly:
            ThrowDao(3027, source);
        case sql::ErrorKind::kCantOpen:
            ThrowDao(3024, source, {object});
        case sql::ErrorKind::kNotADatabase:
            ThrowDao(3343, source, {object});
        case sql::ErrorKind::kMisuse:
            ThrowDao(3219, source);
        case sql::ErrorKind::kInterrupted:
            ThrowDao(3059, source);
        case sql::ErrorKind::kConnectionLost:  // a server's; DAO opens files only
        case sql::ErrorKind::kOther:
            break;
    }
    // The low byte is the primary result code. SQLITE_IOERR_WRITE is 778, and 778 & 0xFF is 10,
    // SQLITE_IOERR, so the variants of an I/O error share one case.
    switch (error.code & 0xFF) {
        case SQLITE_IOERR:
            ThrowDao(3043, source);
        case SQLITE_FULL:
            ThrowDao(3026, source);
        case SQLITE_NOMEM:
            ThrowDao(3035, source);
        case SQLITE_CORRUPT:
            ThrowDao(3049, source, {object});
        case SQLITE_MISMATCH:
            ThrowDao(3421, source);
        default:
            ThrowDaoText(3000, source, W(m.empty() ? std::string("The database engine failed.") : m));
    }
}

// ---------------------------------------------------------------------------------------
// Conversions between FieldDef / IndexDef and MFC's records

FieldDef FieldFromInfo(const CDaoFieldInfo& info) {
    // Copies what the caller gave without checking it; NormalizeNewField does the checks and fills
    // in the size. The source table and source field are not taken over, as LoadTable sets them
    // from the real table.
    FieldDef f;
    f.name = U8(info.m_strName.view());
    f.type = info.m_nType;
    f.size = info.m_lSize;
    f.attributes = info.m_lAttributes;
    f.required = info.m_bRequired != FALSE;
    f.allowZeroLength = info.m_bAllowZeroLength != FALSE;
    f.ordinalPosition = info.m_nOrdinalPosition;
    f.defaultValue = U8(info.m_strDefaultValue.view());
    f.validationRule = U8(info.m_strValidationRule.view());
    f.validationText = U8(info.m_strValidationText.view());
    return f;
}

// The levels build on each other, so the comparisons use >= and a request for all information
// fills the secondary part too. Members above the requested level keep what the caller's record
// held.
void FieldToInfo(const FieldDef& f, CDaoFieldInfo& info, DWORD options) {
    info.m_strName = W(f.name);
    info.m_nType = f.type;
    info.m_lSize = f.size;
    info.m_lAttributes = f.attributes;
    if (options >= AFX_DAO_SECONDARY_INFO) {
        info.m_nOrdinalPosition = f.ordinalPosition;
        info.m_bRequired = f.required ? TRUE : FALSE;
        info.m_bAllowZeroLength = f.allowZeroLength ? TRUE : FALSE;
        info.m_lCollatingOrder = dbSortGeneral;
        info.m_strForeignName.Empty();
        info.m_strSourceField = W(f.sourceField);
        info.m_strSourceTable = W(f.sourceTable);
    }
    if (options >= AFX_DAO_ALL_INFO) {
        info.m_strValidationRule = W(f.validationRule);
        info.m_strValidationText = W(f.validationText);
        info.m_strDefaultValue = W(f.defaultValue);
    }
}

IndexDef IndexFromInfo(const CDaoIndexInfo& info) {
    IndexDef x;
    x.name = U8(info.m_strName.view());
    for (const auto& f : info.m_fieldInfos) {
        x.fields.emplace_back(U8(f.m_strName.view()), f.m_bDescending != FALSE);
    }
    x.primary = info.m_bPrimary != FALSE;
    // A primary key implies unique and required, whatever the record says, so later code can test
    // those flags alone.
    x.unique = info.m_bUnique != FALSE || x.primary;
    x.clustered = info.m_bClustered != FALSE;
    x.ignoreNulls = info.m_bIgnoreNulls != FALSE;
    x.required = info.m_bRequired != FALSE || x.primary;
    return x;
}

void IndexToInfo(const IndexDef& x, CDaoIndexInfo& info, DWORD options) {
    info.m_strName = W(x.name);
    // Cleared first, since the caller may pass the same record for several indexes and the fields
    // would pile up.
    info.m_fieldInfos.clear();
    for (const auto& [name, descending] : x.fields) {
        CDaoIndexFieldInfo f;
        f.m_strName = W(name);
        f.m_bDescending = descending ? TRUE : FALSE;
        info.m_fieldInfos.push_back(f);
    }
    info.m_bPrimary = x.primary ? TRUE : FALSE;
    info.m_bUnique = x.unique ? TRUE : FALSE;
    if (options >= AFX_DAO_SECONDARY_INFO) {
        info.m_bClustered = x.clustered ? TRUE : FALSE;
        info.m_bIgnoreNulls = x.ignoreNulls ? TRUE : FALSE;
        info.m_bRequired = x.required ? TRUE : FALSE;
        info.m_bForeign = FALSE;
    }
}

// Brings a new field into the form that the DDL and the stored properties expect, changing it in
// place. It works on the definition alone; clashes with other fields are found in CreateTable and
// AddField.
void NormalizeNewField(FieldDef& f, const CString& source) {
    CheckName(W(f.name), source);
    if (!sql::IsKnownType(f.type)) {
        ThrowDao(3259, source);
    }
    // SQLite's AUTOINCREMENT works on an integer key alone, so an AutoNumber of another type is
    // refused.
    if (f.autoNumber() && f.type != dbLong) {
        ThrowDao(3259, source);
    }
    // A text size of 0 or less becomes 255, and 300 raises an error. Binary fields keep a positive
    // size as given, and for the remaining types the caller's size is replaced by the type's
    // default.
    if (f.type == dbText || f.type == dbChar) {
        if (f.size <= 0) {
            f.size = 255;
        }
        if (f.size > 255) {
            ThrowDao(3001, source);
        }
    } else if (f.type == dbBinary || f.type == dbVarBinary) {
        if (f.size <= 0) {
            f.size = sql::DefaultSize(f.type);
        }
    } else {
        f.size = sql::DefaultSize(f.type);
    }
    if (!f.isText()) {
        f.allowZeroLength = false;
    }
    // Both bits are cleared before one is set, so a caller's contradictory pair cannot survive.
    f.attributes &= ~(dbFixedField | dbVariableField);
    f.attributes |= IsFixedType(f.type) ? dbFixedField : dbVariableField;
    // The engine assigns the number, so the field is neither updatable nor required: a new row may
    // come without a value for it.
    if (f.autoNumber()) {
        f.attributes &= ~dbUpdatableField;
        f.required = false;
    }
}

// Returns the position in fields, or -1. The position follows the column order of the table, not
// the stored ordinal.
int TableSchema::FieldIndex(std::string_view field) const {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (SameName(fields[i].name, field)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int TableSchema::IndexIndex(std::string_view index) const {
    for (size_t i = 0; i < indexes.size(); ++i) {
        if (SameName(indexes[i].name, index)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------------------
// Reading

int64_t SchemaVersion(sql::Connection& c) {
    auto st = c.PrepareKept("PRAGMA schema_version");
    if (!st) {
        ThrowSql(c.LastError(), kTableSource);
    }
    return Next(c, *st) ? st->Int64(0) : 0;
}

// Lists system tables and the property table as well; nothing is filtered here. Sorting on the
// folded name puts "apples" before "Bananas", where a byte order would put the capital first.
std::vector<std::string> TableNames(sql::Connection& c) {
    std::vector<std::string> names;
    auto st = Prep(c, "SELECT name FROM sqlite_master WHERE type='table'");
    while (Next(c, *st)) {
        names.push_back(st->Text(0));
    }
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string ua = Upper(a);
        std::string ub = Upper(b);
        return ua != ub ? ua < ub : a < b;
    });
    return names;
}

// Finds a table whatever the case of the name. Through actual, which may be null, it hands back
// the stored spelling that LoadTable needs.
bool FindTable(sql::Connection& c, std::string_view name, std::string* actual) {
    auto st = Prep(c, "SELECT name FROM sqlite_master WHERE type='table' AND name = ? COLLATE NOCASE",
                   {std::string(name)});
    if (!Next(c, *st)) {
        return false;
    }
    if (actual) {
        *actual = st->Text(0);
    }
    return true;
}

// Builds the full picture of one table. The name must have its stored spelling, because the
// sqlite_master query below compares it exactly; a name in other case would leave AUTOINCREMENT
// and WITHOUT ROWID unseen.
TableSchema LoadTable(sql::Connection& c, const std::string& actual) {
    TableSchema t;
    t.name = actual;
    Properties props = LoadProperties(c, actual);
    bool autoIncrement = false;
    {
        // No column of sqlite_master states these two facts, so they are searched for in the
        // stored CREATE TABLE text.
        auto st = Prep(c,
                       "SELECT instr(upper(sql), 'AUTOINCREMENT') > 0, "
                       "instr(upper(sql), 'WITHOUT ROWID') > 0 FROM sqlite_master "
                       "WHERE type='table' AND name = ?",
                       {actual});
        if (Next(c, *st)) {
            autoIncrement = st->Int64(0) != 0;
            t.hasRowId = st->Int64(1) == 0;
        }
    }
    if (const std::string* a = Find(props, "Table", "", "Attributes")) {
        t.attributes = static_cast<int32_t>(ToNumber(*a));
    }
    // Added to the stored attributes on each load, so SetTableAttributes cannot take the system
    // flag from such a table.
    if (StartsWithNoCase(actual, "MSys") || StartsWithNoCase(actual, "sqlite_")) {
        t.attributes |= dbSystemObject;
    }
    int pkCount = 0;
    {
        // The number of key columns is needed before the fields are read: in PRIMARY KEY (A, B) an
        // INTEGER column A has pk = 1 too, yet it is no alias of the rowid.
        auto st = Prep(c, "SELECT count(*) FROM pragma_table_info(?) WHERE pk > 0", {actual});
        if (Next(c, *st)) {
            pkCount = static_cast<int>(st->Int64(0));
        }
    }
    auto st = Prep(c,
                   "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) "
                   "ORDER BY cid",
                   {actual});
    while (Next(c, *st)) {
        FieldDef f;
        f.name = st->Text(1);
        std::string declared = st->Text(2);
        // SQLite makes a column the rowid itself when it is the sole key column, is declared
        // exactly INTEGER and the table has a rowid. Such a column is an AutoNumber if the table
        // also says AUTOINCREMENT.
        bool rowidAlias = pkCount == 1 && st->Int64(5) == 1 && Upper(declared) == "INTEGER" &&
                          t.hasRowId;
        sql::FieldType ft =
            sql::FieldTypeFromDeclared(declared, rowidAlias, autoIncrement && rowidAlias);
        f.type = ft.type;
        f.size = ft.size;
        f.sourceTable = actual;
        f.sourceField = f.name;
        if (const std::string* a = Find(props, "Field", f.name, "Attributes")) {
            f.attributes = static_cast<int32_t>(ToNumber(*a));
        } else {
            f.attributes = 0;
        }
        // The AutoNumber bit follows the real column, not the stored value, so a stale row cannot
        // claim it. It must be settled before DerivedAttributes runs, which asks f.autoNumber().
        f.attributes &= ~dbAutoIncrField;
        if (ft.autoNumber) {
            f.attributes |= dbAutoIncrField;
        }
        if (!Find(props, "Field", f.name, "Attributes")) {
            f.attributes = DerivedAttributes(f);
        }
        const std::string* req = Find(props, "Field", f.name, "Required");
        // The property counts as well as the constraint, because AddField leaves out NOT NULL when
        // the table already has rows.
        f.required = st->Int64(3) != 0 || (req && *req == "1");
        if (const std::string* z = Find(props, "Field", f.name, "AllowZeroLength")) {
            f.allowZeroLength = *z == "1";
        } else {
            // A table made outside DAO has no row for this; its text fields then accept empty
            // strings, as SQLite itself does.
            f.allowZeroLength = f.isText();
        }
        if (const std::string* o = Find(props, "Field", f.name, "OrdinalPosition")) {
            f.ordinalPosition = static_cast<int16_t>(ToNumber(*o));
        } else {
            f.ordinalPosition = static_cast<int16_t>(st->Int64(0));
        }
        if (const std::string* d = Find(props, "Field", f.name, "DefaultValue")) {
            f.defaultValue = *d;
        } else if (!st->IsNull(4)) {
            // This is the SQL text of the default as declared, so a string literal comes with its
            // quotes.
            f.defaultValue = st->Text(4);
        }
        if (const std::string* v = Find(props, "Field", f.name, "ValidationRule")) {
            f.validationRule = *v;
        }
        if (const std::string* v = Find(props, "Field", f.name, "ValidationText")) {
            f.validationText = *v;
        }
        t.fields.push_back(std::move(f));
    }
    // Indexes.
    auto il = Prep(c, "SELECT name, \"unique\", origin FROM pragma_index_list(?)", {actual});
    std::vector<std::tuple<std::string, bool, std::string>> list;
    while (Next(c, *il)) {
        list.emplace_back(il->Text(0), il->Int64(1) != 0, il->Text(2));
    }
    for (const auto& [stored, unique, origin] : list) {
        IndexDef x;
        x.storedName = stored;
        x.unique = unique;
        // Origin "c" marks an index made by CREATE INDEX. One that belongs to a UNIQUE or PRIMARY
        // KEY constraint cannot be removed with DROP INDEX, and DropIndex refuses it.
        x.droppable = origin == "c";
        x.name = sql::AccessIndexName(actual, stored);
        // An empty result means the stored name does not follow the scheme of StoredIndexName, as
        // with an index made by other tools. Its own name then serves, or "PrimaryKey" for the
        // key.
        if (x.name.empty()) {
            x.name = origin == "pk" ? "PrimaryKey" : stored;
        }
        x.primary = origin == "pk";
        // key = 1 leaves out the trailing columns that SQLite adds to reach the row, which are not
        // part of the index as declared.
        auto xi = Prep(c, "SELECT name, \"desc\" FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno",
                       {stored});
        bool expression = false;
        while (Next(c, *xi)) {
            // SQLite gives no column name for an expression.
            if (xi->IsNull(0)) {
                expression = true;
            }
            x.fields.emplace_back(xi->Text(0), xi->Int64(1) != 0);
        }
        if (expression) {
            continue;  // an index over an expression is no DAO index
        }
        // Looks up by the DAO name, so x.name must be final by now.
        auto flag = [&](const char* p) {
            const std::string* v = Find(props, "Index", x.name, p);
            return v && *v == "1";
        };
        // A primary key made by AddIndex has origin "c", so the stored flag alone marks it; one
        // declared in CREATE TABLE is known by its origin.
        x.primary = x.primary || flag("Primary");
        x.required = x.primary || flag("Required");
        x.ignoreNulls = flag("IgnoreNulls");
        x.clustered = flag("Clustered");
        t.indexes.push_back(std::move(x));
    }
    std::stable_sort(t.indexes.begin(), t.indexes.end(), [](const IndexDef& a, const IndexDef& b) {
        return Upper(a.name) < Upper(b.name);
    });
    return t;
}

// ---------------------------------------------------------------------------------------
// Writing

Atomic::Atomic(sql::Connection& c, const CString& source)
    : c_(c), source_(source), outer_(!c.InTransaction()) {
    bool ok = outer_ ? c_.BeginImmediate() : c_.ExecuteSqlite("SAVEPOINT dao_change");
    if (!ok) {
        ThrowSql(c_.LastError(), source_);
    }
}

// Undoes the change unless Commit succeeded, which covers an exception from any step between.
Atomic::~Atomic() {
    if (done_) {
        return;
    }
    if (outer_) {
        c_.Rollback();
    } else {
        // ROLLBACK TO undoes the work but leaves the savepoint on the stack; RELEASE takes it off.
        // The shared name is no trouble when nested, as SQLite picks the latest savepoint of that
        // name.
        c_.ExecuteSqlite("ROLLBACK TO dao_change");
        c_.ExecuteSqlite("RELEASE dao_change");
    }
}

void Atomic::Commit() {
    bool ok = outer_ ? c_.Commit() : c_.ExecuteSqlite("RELEASE dao_change");
    if (!ok) {
        ThrowSql(c_.LastError(), source_);
    }
    // Set after success alone: a commit that fails throws with done_ still false, and the
    // destructor rolls back.
    done_ = true;
}

// Takes the fields by value because it sorts them. It does not call NormalizeNewField, so types
// and sizes go into the DDL as given. The checks run before the transaction starts.
void CreateTable(sql::Connection& c, const std::string& name, int32_t attributes,
                 std::vector<FieldDef> fields, const std::vector<IndexDef>& indexes) {
    if (fields.empty()) {
        ThrowDao(3264, kTableSource);
    }
    if (FindTable(c, name, nullptr)) {
        ThrowDao(3010, kTableSource, {W(name)});
    }
    int autoNumbers = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        autoNumbers += fields[i].autoNumber() ? 1 : 0;
        for (size_t j = 0; j < i; ++j) {
            if (SameName(fields[i].name, fields[j].name)) {
                ThrowDao(3191, kTableSource);
            }
        }
    }
    if (autoNumbers > 1) {
        ThrowDao(3001, kTableSource);
    }
    // The column order comes from the ordinals, and equal ones keep the caller's order: A, B, C
    // with 2, 0, 0 become B, C, A.
    std::stable_sort(fields.begin(), fields.end(), [](const FieldDef& a, const FieldDef& b) {
        return a.ordinalPosition < b.ordinalPosition;
    });
    std::string ddl = "CREATE TABLE " + Bracket(name, kTableSource) + " (";
    for (size_t i = 0; i < fields.size(); ++i) {
        ddl += (i ? ", " : "") + ColumnDefinition(fields[i], true);
    }
    ddl += ")";
    Atomic atomic(c, kTableSource);
    EnsurePropertyTable(c);
    // Rows may remain from an earlier table of this name that was dropped by plain SQL.
    // PutFieldProperties writes no row for an empty rule, so an old one would otherwise attach
    // itself to the new field.
    ForgetTable(c, name);
    Exec(c, ddl, {}, W(name));
    PutProperty(c, "Table", name, "", "Attributes", std::to_string(attributes));
    for (const auto& f : fields) {
        PutFieldProperties(c, name, f);
    }
    if (!indexes.empty()) {
        TableSchema t = LoadTable(c, name);
        for (const auto& x : indexes) {
            AddIndex(c, t, x);
            // Read again after each index, so that AddIndex sees the earlier ones and can refuse a
            // repeated name or a second primary key.
            t = LoadTable(c, name);
        }
    }
    atomic.Commit();
}

// The schema passed in must be current, as the duplicate check, the AutoNumber check and the
// position come from it.
void AddField(sql::Connection& c, const TableSchema& t, FieldDef f) {
    if (t.FieldIndex(f.name) >= 0) {
        ThrowDao(3191, kTableSource);
    }
    if (f.autoNumber()) {
        for (const auto& g : t.fields) {
            if (g.autoNumber()) {
                ThrowDao(3001, kTableSource);
            }
        }
    }
    size_t position = 0;
    // The new field goes behind those with the same ordinal: among 0, 1, 2 a new 1 gets position
    // 2.
    while (position < t.fields.size() && t.fields[position].ordinalPosition <= f.ordinalPosition) {
        ++position;
    }
    // Existing rows do not hold the new field: NOT NULL stays a property here.
    bool empty = true;
    {
        auto st = Prep(c, "SELECT 1 FROM " + Bracket(t.name, kTableSource) + " LIMIT 1");
        empty = !Next(c, *st);
    }
    Atomic atomic(c, kTableSource);
    EnsurePropertyTable(c);
    std::string def = ColumnDefinition(f, empty);
    // ADD COLUMN can append only, and SQLite refuses it for a key column or for NOT NULL without a
    // default. Those cases, and a place in the middle, go through InsertColumn.
    if (position >= t.fields.size() && !f.autoNumber() && !(empty && f.required)) {
        Exec(c, "ALTER TABLE " + Bracket(t.name, kTableSource) + " ADD COLUMN " + def);
    } else if (!c.InsertColumn(t.name, position, def)) {
        ThrowSql(c.LastError(), kTableSource, W(t.name));
    }
    PutFieldProperties(c, t.name, f);
    atomic.Commit();
}

// Refuses a field that an index uses, and the last field, since a SQLite table needs at least one
// column. The name is then taken from the schema, so the caller's case does not matter.
void DropField(sql::Connection& c, const TableSchema& t, const std::string& field) {
    int i = t.FieldIndex(field);
    if (i < 0) {
        ThrowDao(3265, kTableSource);
    }
    for (const auto& x : t.indexes) {
        for (const auto& [name, descending] : x.fields) {
            if (SameName(name, field)) {
                ThrowDao(3280, kTableSource);
            }
        }
    }
    if (t.fields.size() == 1) {
        ThrowDao(3280, kTableSource);
    }
    Atomic atomic(c, kTableSource);
    if (!c.DropColumn(t.name, t.fields[static_cast<size_t>(i)].name)) {
        ThrowSql(c.LastError(), kTableSource, W(t.name));
    }
    DeleteProperties(c, "Field", t.name, t.fields[static_cast<size_t>(i)].name);
    atomic.Commit();
}

// Checks the definition against the schema and the rows before it changes anything. The schema is
// not updated; a caller adding several indexes must load it again.
void AddIndex(sql::Connection& c, const TableSchema& t, const IndexDef& x) {
    CheckName(W(x.name), L"DAO.Index");
    if (x.fields.empty()) {
        ThrowDao(3264, L"DAO.Index");
    }
    if (t.IndexIndex(x.name) >= 0) {
        ThrowDao(3284, L"DAO.Index");
    }
    if (x.primary) {
        for (const auto& y : t.indexes) {
            if (y.primary) {
                ThrowDao(3283, L"DAO.Index");
            }
        }
    }
    std::string columns;
    std::string nulls;
    for (const auto& [name, descending] : x.fields) {
        if (t.FieldIndex(name) < 0) {
            ThrowDao(3265, L"DAO.Index");
        }
        columns += (columns.empty() ? "" : ", ") + Bracket(name, L"DAO.Index") +
                   (descending ? " DESC" : "");
        // For fields A and B this gives "[A] IS NULL OR [B] IS NULL": one missing part is enough
        // to refuse a required index.
        nulls += (nulls.empty() ? "" : " OR ") + Bracket(name, L"DAO.Index") + " IS NULL";
    }
    // A UNIQUE index in SQLite accepts any number of NULLs, so CREATE INDEX would not find these
    // rows by itself.
    if (x.required || x.primary) {
        auto st = Prep(c, "SELECT 1 FROM " + Bracket(t.name, kTableSource) + " WHERE " + nulls +
                              " LIMIT 1");
        if (Next(c, *st)) {
            ThrowDao(3058, L"DAO.Index");
        }
    }
    // SQLite index names are unique in the whole database, while two DAO tables may both have an
    // index "ID". The stored name is therefore built from the table and the index, and LoadTable
    // turns it back with AccessIndexName.
    std::string stored = sql::StoredIndexName(t.name, x.name);
    Atomic atomic(c, L"DAO.Index");
    EnsurePropertyTable(c);
    Exec(c, std::string("CREATE ") + (x.unique || x.primary ? "UNIQUE " : "") + "INDEX " +
                Bracket(stored, L"DAO.Index") + " ON " + Bracket(t.name, kTableSource) + " (" +
                columns + ")");
    IndexDef props = x;
    props.required = x.required || x.primary;
    PutIndexProperties(c, t.name, props);
    atomic.Commit();
}

// The DDL needs the stored name, the property rows the DAO name; x should come from LoadTable,
// which fills in both.
void DropIndex(sql::Connection& c, const TableSchema& t, const IndexDef& x) {
    if (!x.droppable) {
        ThrowDao(3251, L"DAO.Index");
    }
    Atomic atomic(c, L"DAO.Index");
    Exec(c, "DROP INDEX " + Bracket(x.storedName, L"DAO.Index"));
    DeleteProperties(c, "Index", t.name, x.name);
    atomic.Commit();
}

// The property rows go in the same transaction, so a failed drop keeps the table with its
// properties.
void DropTable(sql::Connection& c, const std::string& table) {
    Atomic atomic(c, kTableSource);
    Exec(c, "DROP TABLE " + Bracket(table, kTableSource), {}, W(table));
    ForgetTable(c, table);
    atomic.Commit();
}

// Turns an existing field into an AutoNumber. The definition is copied and adjusted first, then
// the column is altered, and the properties are written last to match it.
void MakeAutoNumber(sql::Connection& c, const TableSchema& t, const std::string& field) {
    int i = t.FieldIndex(field);
    if (i < 0) {
        ThrowDao(3265, kTableSource);
    }
    FieldDef f = t.fields[static_cast<size_t>(i)];
    f.type = dbLong;
    f.size = 4;
    f.attributes = dbFixedField | dbAutoIncrField;
    f.required = false;
    f.allowZeroLength = false;
    sql::FieldType ft;
    ft.type = dbLong;
    ft.autoNumber = true;
    Atomic atomic(c, kTableSource);
    EnsurePropertyTable(c);
    if (!c.AlterColumn(t.name, f.name, sql::ColumnTypeClause(ft))) {
        const sql::Error& e = c.LastError();
        // SQLite reports a mismatch when a value already in the column cannot serve as an integer
        // key; that becomes the DAO conversion error instead of the general one.
        if (e.kind == sql::ErrorKind::kOther && (e.code & 0xFF) == SQLITE_MISMATCH) {
            ThrowDao(3421, kTableSource);
        }
        ThrowSql(e, kTableSource, W(t.name));
    }
    PutFieldProperties(c, t.name, f);
    atomic.Commit();
}

// Touches the property row alone, with no check that the table exists.
void SetTableAttributes(sql::Connection& c, const std::string& table, int32_t attributes) {
    Atomic atomic(c, kTableSource);
    EnsurePropertyTable(c);
    PutProperty(c, "Table", table, "", "Attributes", std::to_string(attributes));
    atomic.Commit();
}

// The column stays where it is in the table. LoadTable reports the new ordinal but goes on listing
// the fields in column order.
void SetFieldOrdinal(sql::Connection& c, const std::string& table, const std::string& field,
                     int16_t ordinal) {
    Atomic atomic(c, kTableSource);
    EnsurePropertyTable(c);
    PutProperty(c, "Field", table, field, "OrdinalPosition", std::to_string(ordinal));
    atomic.Commit();
}

// Drops the rows of the table itself and of its fields and indexes together, as they share
// TableName.
void ForgetTable(sql::Connection& c, const std::string& table) {
    if (!PropertyTableExists(c)) {
        return;
    }
    Exec(c, std::string("DELETE FROM [") + kPropertyTable + "] WHERE [TableName] = ?", {table});
}

// Removes the stored flags and leaves the index itself in place.
void ForgetIndex(sql::Connection& c, const std::string& table, const std::string& index) {
    DeleteProperties(c, "Index", table, index);
}

}  // namespace dao::detail
