// Access (DAO) field types and the SQLite declared column types that stand for them.
//
// A column's declared type alone tells its DAO type and size, so any SQLite tool reads the
// data and the DAO layer can list a table made by plain SQL. The declared types are chosen
// so that SQLite's type affinity stores each value as Access would keep it:
//
//   DAO type            declared type               affinity   stored as
//   dbBoolean     1     BIT                         NUMERIC    0 or -1 (True is -1)
//   dbByte        2     BYTE                        NUMERIC    integer 0..255
//   dbInteger     3     SHORT                       NUMERIC    16-bit integer
//   dbLong        4     LONG                        NUMERIC    32-bit integer
//     AutoNumber        INTEGER PRIMARY KEY AUTOINCREMENT       the row id, never reused
//   dbCurrency    5     CURRENCY                    NUMERIC    number
//   dbSingle      6     REAL                        REAL       number
//   dbDouble      7     DOUBLE                      REAL       number
//   dbDate        8     DATETIME                    NUMERIC    text 'YYYY-MM-DD HH:MM:SS'
//   dbBinary      9     BINARY(n)                   NUMERIC    blob
//   dbText       10     TEXT(n) COLLATE NOCASE      TEXT       text, n characters at most
//   dbLongBinary 11     BLOB                        BLOB       blob
//   dbMemo       12     LONGTEXT COLLATE NOCASE     TEXT       text
//   dbGUID       15     GUID                        NUMERIC    text '{xxxxxxxx-...}'
//   dbBigInt     16     BIGINT                      INTEGER    64-bit integer
//   dbVarBinary  17     VARBINARY(n)                NUMERIC    blob
//   dbChar       18     CHAR(n) COLLATE NOCASE      TEXT       text
//   dbNumeric    19     NUMERIC(p,s)                NUMERIC    number
//   dbDecimal    20     DECIMAL(p,s)                NUMERIC    number
//   dbFloat      21     FLOAT                       REAL       number
//   dbTime       22     TIME                        NUMERIC    text 'HH:MM:SS'
//   dbTimeStamp  23     TIMESTAMP                   NUMERIC    text
//
// Every text column compares without regard to (ASCII) case, as Access text does: its
// definition carries COLLATE NOCASE. SQLite does not enforce sizes; the DAO layer does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sql {

enum DaoType : int16_t {
    dbBoolean = 1,
    dbByte = 2,
    dbInteger = 3,
    dbLong = 4,
    dbCurrency = 5,
    dbSingle = 6,
    dbDouble = 7,
    dbDate = 8,
    dbBinary = 9,
    dbText = 10,
    dbLongBinary = 11,
    dbMemo = 12,
    dbGUID = 15,
    dbBigInt = 16,
    dbVarBinary = 17,
    dbChar = 18,
    dbNumeric = 19,
    dbDecimal = 20,
    dbFloat = 21,
    dbTime = 22,
    dbTimeStamp = 23,
};

struct FieldType {
    int16_t type = 0;         // a DaoType; 0 when unknown
    int32_t size = 0;         // DAO field size: bytes for numbers, characters for text, 0 for memo
    bool autoNumber = false;  // dbLong with dbAutoIncrField
    int precision = 0;        // dbNumeric, dbDecimal only
    int scale = 0;
};

// True for a known DaoType.
bool IsKnownType(int16_t type);

// True for dbText, dbMemo and dbChar: the types that compare with NOCASE.
bool IsTextType(int16_t type);

// DAO's field size of a type: dbBoolean 1, dbByte 1, dbInteger 2, dbLong 4, dbCurrency 8,
// dbSingle 4, dbDouble 8, dbDate 8, dbText 255 (the default), dbMemo 0, dbGUID 16,
// dbBigInt 8, dbLongBinary 0, dbBinary 510, ...
int32_t DefaultSize(int16_t type);

// The declared type of a column, as in the table above ("TEXT(60)", "LONG", ...).
// A text or binary size of 0 or less takes the default size. Empty for an unknown type.
std::string DeclaredType(const FieldType& field);

// The type part of a column definition: the declared type, COLLATE NOCASE for text, and
// PRIMARY KEY AUTOINCREMENT for an AutoNumber. Empty for an unknown type.
std::string ColumnTypeClause(const FieldType& field);

// The type part of a column definition on PostgreSQL: text types are citext (any length,
// compared without regard to case), dbBoolean, dbByte and dbInteger smallint (True stays -1),
// dbLong integer (an AutoNumber an identity column), dbCurrency numeric(19,4), dbSingle real,
// dbDouble and dbFloat double precision, dates timestamp, times time, binaries bytea, dbGUID
// citext, dbBigInt bigint, dbNumeric and dbDecimal numeric(p,s). Empty for an unknown type.
std::string PgColumnTypeClause(const FieldType& field);

// The DAO type of a declared type. A sized VARCHAR/NVARCHAR/CHARACTER VARYING of at most 255
// is a Text of that size; other declared types this layer did not write are read by
// SQLite's affinity rules: INT -> dbLong, CHAR/CLOB/TEXT -> dbMemo, BLOB or none ->
// dbLongBinary, REAL/FLOA/DOUB -> dbDouble, anything else dbDouble. `integerPrimaryKey`
// marks a column that is the table's INTEGER PRIMARY KEY (the row id): a dbLong, and an
// AutoNumber when `autoIncrement` is set.
FieldType FieldTypeFromDeclared(std::string_view declared, bool integerPrimaryKey = false,
                                bool autoIncrement = false);

// The DAO type of an Access SQL type name as DDL writes it: TEXT [(n)], VARCHAR, CHAR,
// MEMO, LONGTEXT, BIT, YESNO, BYTE, SHORT, SMALLINT, INTEGER (16 bits here, as the schema
// repairs mean it), LONG, INT, COUNTER, AUTOINCREMENT, CURRENCY, MONEY, SINGLE, REAL,
// DOUBLE, FLOAT, NUMBER, DATETIME, DATE, TIME, BINARY, VARBINARY, LONGBINARY, IMAGE,
// OLEOBJECT, GUID, BIGINT, DECIMAL, NUMERIC. `args` are the numbers in parentheses after the
// name (none, one or two). False for a name that is not a type or wrong arguments.
bool FieldTypeFromAccessName(std::string_view name, const int* args, int argCount, FieldType* field);

}  // namespace sql
