/*
 * Converts column types between a FieldType and the type names of SQLite, PostgreSQL and Access
 * DDL. DeclaredType and ColumnTypeClause turn a FieldType into SQLite text and PgColumnTypeClause
 * into PostgreSQL text; FieldTypeFromDeclared reads the SQLite text back, and
 * FieldTypeFromAccessName reads Access names. The two readers use separate tables because one word
 * can mean two types: FLOAT is dbFloat as a declared type but dbDouble in Access DDL. The names
 * DeclaredType writes must stay in step with the table in FieldTypeFromDeclared, or a column comes
 * back as another type.
 */
#include "platform/sql/field_types.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace sql {
namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    // The cast matters: a plain char may be negative, and std::toupper is undefined for negative
    // values other than EOF.
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(std::string_view s) {
    // b and e close in on the text from both ends. For blank or empty input they meet and the
    // result is empty.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// Splits "NAME(a,b)" into the name and its numbers; false when the parentheses are malformed.
bool splitDeclared(std::string_view declared, std::string* name, std::vector<int>* args) {
    // Upper case lets the callers compare with upper-case tables. "Text ( 60 )" gives the name
    // TEXT and the single number 60, since each part is trimmed again.
    std::string d = upper(trim(declared));
    size_t open = d.find('(');
    args->clear();
    if (open == std::string::npos) {
        *name = trim(d);
        return true;
    }
    size_t close = d.find(')', open);
    // The name is not set on this path, so the caller has to supply one after a false result.
    if (close == std::string::npos) return false;
    *name = trim(std::string_view(d).substr(0, open));
    std::string inner = d.substr(open + 1, close - open - 1);
    size_t pos = 0;
    // The <= lets an empty last part be seen: for "5," pos becomes 2, equal to the size, and the
    // empty part fails. "()" fails the same way.
    while (pos <= inner.size()) {
        size_t comma = inner.find(',', pos);
        std::string part =
            trim(std::string_view(inner).substr(pos, comma == std::string::npos ? std::string::npos
                                                                                : comma - pos));
        if (part.empty()) return false;
        char* end = nullptr;
        long v = std::strtol(part.c_str(), &end, 10);
        // strtol stops at the first character it cannot use, so "5X" leaves end on the X and
        // fails. A number too large for long is clamped to the maximum, which is over the limit
        // too. The limit also makes the cast to int fit.
        if (*end != 0 || v < 0 || v > 1000000000) return false;
        args->push_back(int(v));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return true;
}

}  // namespace

// 13 and 14 have no DaoType, hence two ranges. A new enumerator outside them needs this test
// changed as well.
bool IsKnownType(int16_t t) { return (t >= 1 && t <= 12) || (t >= 15 && t <= 23); }

bool IsTextType(int16_t t) { return t == dbText || t == dbMemo || t == dbChar; }

// 0 comes back both for types without a fixed size (dbMemo, dbLongBinary) and for unknown ones, so
// it cannot tell whether a type is known; IsKnownType does that.
int32_t DefaultSize(int16_t t) {
    switch (t) {
        case dbBoolean:
            return 1;
        case dbByte:
            return 1;
        case dbInteger:
            return 2;
        case dbLong:
            return 4;
        case dbCurrency:
            return 8;
        case dbSingle:
            return 4;
        case dbDouble:
            return 8;
        case dbDate:
            return 8;
        case dbBinary:
            return 510;
        case dbText:
            return 255;
        case dbLongBinary:
            return 0;
        case dbMemo:
            return 0;
        case dbGUID:
            return 16;
        case dbBigInt:
            return 8;
        case dbVarBinary:
            return 510;
        case dbChar:
            return 255;
        case dbNumeric:
            return 17;
        case dbDecimal:
            return 17;
        case dbFloat:
            return 8;
        case dbTime:
            return 8;
        case dbTimeStamp:
            return 8;
        default:
            return 0;
    }
}

std::string DeclaredType(const FieldType& f) {
    auto sized = [&](const char* name) {
        // A size always ends up in the text. FieldTypeFromDeclared relies on this, as it takes
        // TEXT without parentheses for a memo: a dbText of size 0 must become TEXT(255), not TEXT.
        int32_t n = f.size > 0 ? f.size : DefaultSize(f.type);
        return std::string(name) + "(" + std::to_string(n) + ")";
    };
    auto exact = [&](const char* name) {
        // Without a precision the scale is dropped too, and the bare name reads back as precision
        // 0. Precision 10 and scale 2 give NUMERIC(10,2).
        if (f.precision <= 0) return std::string(name);
        return std::string(name) + "(" + std::to_string(f.precision) + "," +
               std::to_string(f.scale) + ")";
    };
    switch (f.type) {
        case dbBoolean:
            return "BIT";
        case dbByte:
            return "BYTE";
        case dbInteger:
            return "SHORT";
        case dbLong:
            // SQLite makes a column the row id, and accepts AUTOINCREMENT, only when the declared
            // type is exactly INTEGER.
            return f.autoNumber ? "INTEGER" : "LONG";
        case dbCurrency:
            return "CURRENCY";
        case dbSingle:
            return "REAL";
        case dbDouble:
            return "DOUBLE";
        case dbDate:
            return "DATETIME";
        case dbBinary:
            return sized("BINARY");
        case dbText:
            return sized("TEXT");
        case dbLongBinary:
            return "BLOB";
        case dbMemo:
            return "LONGTEXT";
        case dbGUID:
            return "GUID";
        case dbBigInt:
            return "BIGINT";
        case dbVarBinary:
            return sized("VARBINARY");
        case dbChar:
            return sized("CHAR");
        case dbNumeric:
            return exact("NUMERIC");
        case dbDecimal:
            return exact("DECIMAL");
        case dbFloat:
            return "FLOAT";
        case dbTime:
            return "TIME";
        case dbTimeStamp:
            return "TIMESTAMP";
        default:
            return {};
    }
}

std::string ColumnTypeClause(const FieldType& f) {
    std::string d = DeclaredType(f);
    if (d.empty()) return d;
    if (IsTextType(f.type)) d += " COLLATE NOCASE";
    // The clause already holds the key, so a table definition using it cannot declare another
    // primary key.
    if (f.type == dbLong && f.autoNumber) d += " PRIMARY KEY AUTOINCREMENT";
    return d;
}

std::string PgColumnTypeClause(const FieldType& f) {
    switch (f.type) {
        // PostgreSQL has no one-byte integer, and its boolean could not hold -1.
        case dbBoolean:
        case dbByte:
        case dbInteger:
            return "smallint";
        case dbLong:
            // BY DEFAULT lets an INSERT give its own value. Unlike ColumnTypeClause this adds no
            // PRIMARY KEY, and an identity column does not imply one.
            return f.autoNumber ? "integer GENERATED BY DEFAULT AS IDENTITY" : "integer";
        case dbCurrency:
            return "numeric(19,4)";
        case dbSingle:
            return "real";
        case dbDouble:
        case dbFloat:
            return "double precision";
        case dbDate:
        case dbTimeStamp:
            return "timestamp";
        case dbTime:
            return "time";
        case dbBinary:
        case dbVarBinary:
        case dbLongBinary:
            return "bytea";
        // The size is dropped, so a dbText of 60 has no limit in the database. citext comes from
        // an extension that must be installed before such a column is created.
        case dbText:
        case dbMemo:
        case dbChar:
        case dbGUID:
            return "citext";
        case dbBigInt:
            return "bigint";
        case dbNumeric:
        case dbDecimal: {
            // PostgreSQL refuses precision 0, so an unset one becomes 18, the default
            // FieldTypeFromAccessName uses too.
            const int precision = f.precision > 0 ? f.precision : 18;
            return "numeric(" + std::to_string(precision) + "," + std::to_string(f.scale) + ")";
        }
        default:
            return {};
    }
}

// Tries the most exact reading first: the row id, then the names DeclaredType writes, then sized
// varying text, and last a search for parts of the name. The last step has a catch-all, so type 0
// is never returned.
FieldType FieldTypeFromDeclared(std::string_view declared, bool integerPrimaryKey, bool autoIncrement) {
    FieldType f;
    std::string name;
    std::vector<int> args;
    // With malformed parentheses the whole text becomes the name. It contains a '(' and so equals
    // no table entry, and numbers already in args go unused: TEXT(5,X) reaches the affinity rules
    // and becomes a memo.
    if (!splitDeclared(declared, &name, &args)) name = upper(trim(declared));
    // A missing number reads as 0, so DECIMAL(10) gets scale 0.
    auto arg = [&](size_t i) { return i < args.size() ? args[i] : 0; };
    struct Entry {
        const char* name;
        int16_t type;
        bool sized;
    };
    // `sized` marks the types whose first number is the DAO size. For NUMERIC and DECIMAL the
    // numbers are precision and scale, and the size stays 17.
    static const Entry kOurs[] = {
        {"BIT", dbBoolean, false},         {"BYTE", dbByte, false},
        {"SHORT", dbInteger, false},       {"LONG", dbLong, false},
        {"CURRENCY", dbCurrency, false},   {"REAL", dbSingle, false},
        {"DOUBLE", dbDouble, false},       {"DATETIME", dbDate, false},
        {"BINARY", dbBinary, true},        {"TEXT", dbText, true},
        {"BLOB", dbLongBinary, false},     {"LONGTEXT", dbMemo, false},
        {"GUID", dbGUID, false},           {"BIGINT", dbBigInt, false},
        {"VARBINARY", dbVarBinary, true},  {"CHAR", dbChar, true},
        {"NUMERIC", dbNumeric, false},     {"DECIMAL", dbDecimal, false},
        {"FLOAT", dbFloat, false},         {"TIME", dbTime, false},
        {"TIMESTAMP", dbTimeStamp, false},
    };
    // The declared text cannot show that a column is the row id, so the caller says so. Any other
    // INTEGER column falls through to the INT rule below and is a dbLong without autoNumber.
    if (name == "INTEGER" && integerPrimaryKey) {
        f.type = dbLong;
        f.size = 4;
        f.autoNumber = autoIncrement;
        return f;
    }
    for (const auto& e : kOurs) {
        if (name != e.name) continue;
        f.type = e.type;
        // TEXT(60) gets 60 and TEXT(0) the default 255. A number on an unsized type, as in
        // LONG(5), is ignored.
        f.size = e.sized && arg(0) > 0 ? arg(0) : DefaultSize(e.type);
        if (e.type == dbNumeric || e.type == dbDecimal) {
            f.precision = arg(0);
            f.scale = arg(1);
        }
        // A TEXT without size written by another tool is free text.
        if (e.type == dbText && args.empty()) {
            f.type = dbMemo;
            f.size = 0;
        }
        return f;
    }
    // A sized variable-length text of another tool (VARCHAR(60), NVARCHAR(24), ...) is a Text
    // of that size, as the Access DDL reads it; without a size, or past 255, it is free text.
    static const char* const kVaryingText[] = {"VARCHAR", "NVARCHAR", "CHARACTER VARYING",
                                               "VARYING CHARACTER", "NATIONAL VARYING CHARACTER"};
    for (const char* v : kVaryingText) {
        if (name == v && args.size() == 1 && args[0] > 0 && args[0] <= 255) {
            f.type = dbText;
            f.size = args[0];
            return f;
        }
    }
    // SQLite's affinity rules for anything else.
    if (name.find("INT") != std::string::npos) {
        // The order of these tests decides: FLOATING POINT ends up here, because POINT contains
        // INT.
        f.type = dbLong;
    } else if (name.find("CHAR") != std::string::npos || name.find("CLOB") != std::string::npos ||
               name.find("TEXT") != std::string::npos) {
        f.type = dbMemo;
    } else if (name.empty() || name.find("BLOB") != std::string::npos) {
        f.type = dbLongBinary;
    } else {
        f.type = dbDouble;
    }
    f.size = DefaultSize(f.type);
    return f;
}

// Fills a local FieldType and copies it out only on success, so *out is unchanged after false.
// args is read only when argCount is not 0.
bool FieldTypeFromAccessName(std::string_view rawName, const int* args, int argCount, FieldType* out) {
    const std::string name = upper(trim(rawName));
    FieldType f;
    auto noArgs = [&] { return argCount == 0; };
    auto oneOptional = [&] { return argCount <= 1 && (argCount == 0 || args[0] > 0); };
    struct Simple {
        const char* name;
        int16_t type;
    };
    static const Simple kPlain[] = {
        {"BIT", dbBoolean},
        {"YESNO", dbBoolean},
        {"LOGICAL", dbBoolean},
        {"LOGICAL1", dbBoolean},
        {"BOOLEAN", dbBoolean},
        {"BYTE", dbByte},
        {"TINYINT", dbByte},
        {"INTEGER1", dbByte},
        {"SHORT", dbInteger},
        {"SMALLINT", dbInteger},
        {"INTEGER2", dbInteger},
        {"INTEGER", dbInteger},
        {"LONG", dbLong},
        {"INT", dbLong},
        {"INTEGER4", dbLong},
        {"CURRENCY", dbCurrency},
        {"MONEY", dbCurrency},
        {"SINGLE", dbSingle},
        {"REAL", dbSingle},
        {"FLOAT4", dbSingle},
        {"IEEESINGLE", dbSingle},
        {"DOUBLE", dbDouble},
        {"FLOAT", dbDouble},
        {"FLOAT8", dbDouble},
        {"NUMBER", dbDouble},
        {"IEEEDOUBLE", dbDouble},
        {"DATETIME", dbDate},
        {"DATE", dbDate},
        {"TIME", dbDate},
        {"TIMESTAMP", dbDate},
        {"MEMO", dbMemo},
        {"LONGTEXT", dbMemo},
        {"LONGCHAR", dbMemo},
        {"NOTE", dbMemo},
        {"NTEXT", dbMemo},
        {"LONGBINARY", dbLongBinary},
        {"IMAGE", dbLongBinary},
        {"OLEOBJECT", dbLongBinary},
        {"GENERAL", dbLongBinary},
        {"GUID", dbGUID},
        {"UNIQUEIDENTIFIER", dbGUID},
        {"BIGINT", dbBigInt},
    };
    if (name == "COUNTER" || name == "AUTOINCREMENT") {
        // A start and step, as in COUNTER(1,1), are accepted, but FieldType has no place for them.
        if (argCount != 0 && argCount != 2) return false;
        f.type = dbLong;
        f.size = 4;
        f.autoNumber = true;
        *out = f;
        return true;
    }
    if (name == "TEXT" || name == "VARCHAR" || name == "CHAR" || name == "CHARACTER" ||
        name == "STRING" || name == "ALPHANUMERIC" || name == "NVARCHAR" || name == "NCHAR" ||
        name == "CHARACTER VARYING") {
        // CHAR gives dbText here, not dbChar, and a bare TEXT is a Text of 255 where
        // FieldTypeFromDeclared sees a memo. TEXT(300) is refused, not widened to a memo.
        if (!oneOptional()) return false;
        f.type = dbText;
        f.size = argCount == 1 ? args[0] : 255;
        if (f.size > 255) return false;
        *out = f;
        return true;
    }
    if (name == "BINARY" || name == "VARBINARY") {
        if (!oneOptional()) return false;
        f.type = dbBinary;
        f.size = argCount == 1 ? args[0] : 510;
        *out = f;
        return true;
    }
    if (name == "DECIMAL" || name == "NUMERIC" || name == "DEC") {
        if (argCount > 2) return false;
        f.type = dbDecimal;
        f.size = 17;
        f.precision = argCount >= 1 ? args[0] : 18;
        f.scale = argCount == 2 ? args[1] : 0;
        // DECIMAL(5) passes as precision 5, scale 0; DECIMAL(5,7) fails because the scale exceeds
        // the precision.
        if (f.precision < 1 || f.precision > 28 || f.scale > f.precision) return false;
        *out = f;
        return true;
    }
    for (const auto& p : kPlain) {
        if (name != p.name) continue;
        // Stricter than FieldTypeFromDeclared: LONG(4) is an error here.
        if (!noArgs()) return false;
        f.type = p.type;
        f.size = DefaultSize(p.type);
        *out = f;
        return true;
    }
    return false;
}

}  // namespace sql
