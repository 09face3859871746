// Internal to platform/dao: the catalog (how DAO's schema is kept in the SQLite file), value
// conversions and error mapping. Not for use above this layer.
//
// Design notes.
// 1. A table's DAO field types and sizes are its columns' declared types (field_types.h);
//    NOT NULL is "required"; an AutoNumber is the table's INTEGER PRIMARY KEY AUTOINCREMENT.
// 2. What a declared type cannot say is kept in the system table MSysDaoProperties, one row
//    per (object kind, table, object, property): table attributes (hidden, system); field
//    attributes, AllowZeroLength, Required (for fields added to tables that hold rows),
//    OrdinalPosition, DefaultValue, ValidationRule, ValidationText; index Primary, Required,
//    IgnoreNulls, Clustered. The table is made by the first change that needs it.
// 3. The SQLite schema is the truth about what exists: properties of objects that no longer
//    exist are ignored, and a table made by another tool is read from its declared types with
//    DAO's defaults for the rest.
// 4. Every change of the schema together with its properties is one transaction (a savepoint
//    inside an open one), so a failure leaves schema and properties as they were.
// 5. Names are compared ignoring ASCII case, as SQLite compares identifiers.
// 6. Record-set writes (Update, Delete) outside a transaction of the caller share one implicit
//    transaction, as the Access engine commits its implicit transactions lazily: it is
//    committed after gBatchWrites writes, when a record set closes, when the database closes,
//    and before any other use of the database (its schema, Execute, a new record set), so
//    what a caller does next sees and keeps every write. Each write is kept until the commit;
//    when SQLite gives the whole transaction back (an I/O error, a full disk), the kept
//    writes are done again, so no write reported as done is lost silently: a batch that
//    cannot be written again fails the call that found it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dao/constants.h"
#include "platform/dao/exception.h"
#include "platform/dao/info.h"
#include "platform/dao/row_store.h"
#include "platform/dao/variant.h"
#include "platform/sql/connection.h"
#include "platform/sql/field_types.h"

namespace dao::detail {

extern const char* const kPropertyTable;  // "MSysDaoProperties"

std::string U8(std::wstring_view text);
CString W(std::string_view utf8);
bool SameName(std::string_view a, std::string_view b);

// DAO's rules for object names: 1 to 64 characters, no leading blank, no control character,
// none of . ! ` [ ]. CheckName throws 3125 otherwise.
bool IsValidDaoName(std::wstring_view name);
void CheckName(const CString& name, const CString& source);
// "[name]"; throws 3125 for a name that cannot stand in brackets (it holds "[", "]" or NUL).
std::string Bracket(std::string_view name, const CString& source);

// An error of the SQL layer as the DAO error it stands for. `object` fills the "|" of texts
// that name an object (a table, a file).
[[noreturn]] void ThrowSql(const sql::Error& error, const CString& source,
                           const CString& object = CString());

struct FieldDef {
    std::string name;
    int16_t type = 0;
    int32_t size = 0;
    int32_t attributes = 0;
    bool required = false;
    bool allowZeroLength = false;
    int16_t ordinalPosition = 0;
    std::string defaultValue;
    std::string validationRule;
    std::string validationText;
    // Filled for fields read from a table: the table and column the field comes from.
    std::string sourceTable;
    std::string sourceField;

    bool autoNumber() const { return (attributes & dbAutoIncrField) != 0; }
    bool isText() const { return type == dbText || type == dbMemo || type == dbChar; }
};

struct IndexDef {
    std::string name;                                  // DAO's name
    std::string storedName;                            // SQLite's
    std::vector<std::pair<std::string, bool>> fields;  // column, descending
    bool primary = false;
    bool unique = false;
    bool clustered = false;
    bool ignoreNulls = false;
    bool required = false;
    bool droppable = true;  // false for the indexes SQLite keeps for a table constraint
};

struct TableSchema {
    std::string name;
    int32_t attributes = 0;
    bool hasRowId = true;
    std::vector<FieldDef> fields;
    std::vector<IndexDef> indexes;

    int FieldIndex(std::string_view field) const;  // -1 when missing
    int IndexIndex(std::string_view index) const;
};

FieldDef FieldFromInfo(const CDaoFieldInfo& info);
void FieldToInfo(const FieldDef& field, CDaoFieldInfo& info, DWORD options);
IndexDef IndexFromInfo(const CDaoIndexInfo& info);
void IndexToInfo(const IndexDef& index, CDaoIndexInfo& info, DWORD options);
// Checks a new field (name, type, size, one AutoNumber) and fills DAO's defaults: a text
// size of 0 becomes 255, fixed sizes come from the type, attributes get the fixed or
// variable bit. Throws 3125, 3259, 3001.
void NormalizeNewField(FieldDef& field, const CString& source);

// The connection's schema stamp (PRAGMA schema_version).
int64_t SchemaVersion(sql::Connection& c);

// Tables in the order DAO lists them (by name, ignoring case); system tables included.
std::vector<std::string> TableNames(sql::Connection& c);
bool FindTable(sql::Connection& c, std::string_view name, std::string* actual);
// REQUIRES: the table exists (FindTable); `actual` is its name as the schema spells it.
TableSchema LoadTable(sql::Connection& c, const std::string& actual);

void CreateTable(sql::Connection& c, const std::string& name, int32_t attributes,
                 std::vector<FieldDef> fields, const std::vector<IndexDef>& indexes);
void AddField(sql::Connection& c, const TableSchema& table, FieldDef field);
void DropField(sql::Connection& c, const TableSchema& table, const std::string& field);
void AddIndex(sql::Connection& c, const TableSchema& table, const IndexDef& index);
void DropIndex(sql::Connection& c, const TableSchema& table, const IndexDef& index);
void DropTable(sql::Connection& c, const std::string& table);
// The field becomes the AutoNumber in place, keeping its values (CDaoTableDef::MakeAutoNumberField).
void MakeAutoNumber(sql::Connection& c, const TableSchema& table, const std::string& field);
void SetTableAttributes(sql::Connection& c, const std::string& table, int32_t attributes);
void SetFieldOrdinal(sql::Connection& c, const std::string& table, const std::string& field,
                     int16_t ordinal);
// Removes the properties of a table that SQL dropped, or of an index a statement dropped.
void ForgetTable(sql::Connection& c, const std::string& table);
void ForgetIndex(sql::Connection& c, const std::string& table, const std::string& index);

// A transaction, or a savepoint when one is open; rolled back unless committed.
class Atomic {
public:
    Atomic(sql::Connection& c, const CString& source);
    ~Atomic();
    Atomic(const Atomic&) = delete;
    Atomic& operator=(const Atomic&) = delete;
    void Commit();

private:
    sql::Connection& c_;
    CString source_;
    bool outer_;
    bool done_ = false;
};

// Values. A field's stored value as the variant of its DAO type, and a variant as the value
// a field of that type stores; FromVariant throws 3421 (not convertible), 3349 (out of
// range) and 3163 (text or binary longer than the field's size).
COleVariant ToVariant(const sql::Value& value, int16_t type);
sql::Value FromVariant(const COleVariant& value, const FieldDef& field, const CString& source);
std::string DateText(double oleDate);
bool ParseDate(std::string_view text, double* oleDate);

}  // namespace dao::detail

namespace dao::detail {

// The open state of a CDaoDatabase.
struct DatabaseState {
    std::unique_ptr<sql::Connection> conn;
    CString path;
    bool readOnly = false;
    bool exclusive = false;
    // Grows with every schema or property change made through this database, so that the
    // table definitions and record sets on it read their schema again.
    uint64_t generation = 0;
    LONG recordsAffected = 0;
    // The implicit transaction of design note 6: open, and the writes made in it (the text
    // of each, and its values packed in one buffer).
    bool batchOpen = false;
    // Grows whenever an implicit transaction starts (or starts again after SQLite gave one
    // back): while it stands still and the batch is open, no other connection wrote.
    uint64_t batchSerial = 0;
    std::vector<std::shared_ptr<const std::string>> batch;
    RowStore batchValues;
    uint64_t committedWrites = 0;  // record-set writes kept for good
    // The record-set writes made inside each open transaction of BeginTrans, outermost first:
    // they count as committed when the outermost one commits.
    std::vector<uint64_t> transactionWrites;
};

extern std::atomic<uint32_t> gBatchWrites;  // writes per implicit transaction

// One record-set write (design note 6); throws the DAO error of a refused write, with
// `object` (UTF-8) naming the table. The text is kept with the write, shared, not copied;
// the values are copied into the batch, so the caller may use its vector again.
void BatchedWrite(DatabaseState& s, const std::shared_ptr<const std::string>& sqlText,
                  const std::vector<sql::Value>& params, const CString& source,
                  std::string_view object);
// Commits the implicit transaction when one is open. Throws when its writes could not be
// kept; the transaction is gone either way.
void CommitBatch(DatabaseState& s, const CString& source);

}  // namespace dao::detail
