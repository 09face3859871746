#include "libs/gravmere/command.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cwctype>
#include <limits>
#include <type_traits>

#include "libs/gravmere/internal/names.h"
#include "platform/sql/access_sql.h"
#include "platform/win/crt.h"
#include "platform/win/format.h"
#include "platform/win/strings.h"

namespace {

std::wstring trim(std::wstring_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::iswspace(wint_t(s[b]))) ++b;
    while (e > b && std::iswspace(wint_t(s[e - 1]))) --e;
    return std::wstring(s.substr(b, e - b));
}

std::wstring valueText(const sql::Value& v) {
    if (auto* i = std::get_if<int64_t>(&v)) return std::to_wstring(*i);
    if (auto* d = std::get_if<double>(&v)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", *d);
        return win::FromUtf8(buf);
    }
    if (auto* s = std::get_if<std::string>(&v)) return win::FromUtf8(*s);
    if (auto* b = std::get_if<sql::Blob>(&v)) {
        static const wchar_t kHex[] = L"0123456789ABCDEF";
        std::wstring out;
        for (uint8_t byte : *b) {
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
        return out;
    }
    return {};
}

// The first key of the transaction lock of UpdateInsert on a server; the second is keyHash.
constexpr int32_t kUpsertLockSpace = 0x51505232;

// FNV-1a of the table and the key values, ASCII letters folded (keys compare without case).
int32_t keyHash(const std::string& table, const std::vector<sql::Value>& keys) {
    uint32_t h = 2166136261u;
    auto mix = [&](std::string_view bytes) {
        for (unsigned char c : bytes) h = (h ^ uint32_t(std::tolower(c))) * 16777619u;
        h = (h ^ 0xFFu) * 16777619u;
    };
    mix(table);
    for (const auto& k : keys) {
        if (auto* s = std::get_if<std::string>(&k))
            mix(*s);
        else if (auto* i = std::get_if<int64_t>(&k))
            mix(std::to_string(*i));
        else
            mix({});
    }
    return int32_t(h);
}

// The parameters of a WHERE clause Prepare built: the key values but the NULLs.
std::vector<sql::Value> whereValues(const std::vector<sql::Value>& keys) {
    std::vector<sql::Value> out;
    for (const auto& k : keys) {
        if (!std::holds_alternative<std::monostate>(k)) out.push_back(k);
    }
    return out;
}

int32_t clamp32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// QorOleDbCommand

void QorOleDbCommand::ResetRows() {
    columns_.clear();
    rows_.clear();
    next_ = 0;
    hasRow_ = false;
}

int QorOleDbCommand::Execute() {
    ResetRows();
    ClearErrorInfo();
    if (!connection_ || !connection_->IsConnected()) {
        SetError(L"The command has no open connection.", text_);
        return kStatusFailed;
    }
    const std::string text = win::ToUtf8(text_);
    sql::Translation translation;
    std::string message;
    const bool schemaChange = sql::Translate(text, &translation, &message) &&
                              translation.kind != sql::Translation::Kind::kStatement;
    sql::Error error;
    bool ran = false;
    bool ok = connection_->WithEngine(
        gravmere::Engines{[&](sql::Connection& engine) {
                              ran = true;
                              if (schemaChange) {
                                  if (!engine.Execute(text)) {
                                      error = engine.LastError();
                                      return false;
                                  }
                                  return true;
                              }
                              auto st = engine.Prepare(text);
                              if (!st) {
                                  error = engine.LastError();
                                  return false;
                              }
                              for (int c = 0; c < st->ColumnCount(); ++c)
                                  columns_.push_back(st->ColumnName(c));
                              if (!columns_.empty()) {
                                  if (!st->ReadAll(&rows_)) {
                                      error = engine.LastError();
                                      return false;
                                  }
                                  return true;
                              }
                              for (;;) {
                                  auto r = st->Step();
                                  if (r == sql::Statement::StepResult::kError) {
                                      error = engine.LastError();
                                      return false;
                                  }
                                  if (r == sql::Statement::StepResult::kDone) break;
                              }
                              rowsAffected_ = engine.Changes();
                              return true;
                          },
                          [&](sql::PgConnection& engine) {
                              ran = true;
                              if (!engine.Query(text, {}, &columns_, &rows_)) {
                                  error = engine.LastError();
                                  return false;
                              }
                              if (columns_.empty()) rowsAffected_ = engine.Changes();
                              return true;
                          }});
    if (!ok) {
        ResetRows();
        if (ran) {
            SetEngineError(error, text_);
        } else {
            SetError(L"The connection to the database is closed.", text_);
        }
        return kStatusFailed;
    }
    return kStatusOk;
}

int QorOleDbCommand::FetchNext() {
    if (columns_.empty()) {
        hasRow_ = false;
        return kStatusNoRow;
    }
    if (next_ >= rows_.size()) {
        hasRow_ = false;
        return kStatusNoRow;
    }
    ++next_;
    hasRow_ = true;
    return kStatusOk;
}

int QorOleDbCommand::GetColumnCount() const { return int(columns_.size()); }

const sql::Value* QorOleDbCommand::Cell(int column) const {
    if (!hasRow_ || column < 1 || column > int(columns_.size())) return nullptr;
    const auto& row = rows_[next_ - 1];
    return size_t(column - 1) < row.size() ? &row[size_t(column - 1)] : nullptr;
}

int QorOleDbCommand::IsNull(int column) const {
    const sql::Value* v = Cell(column);
    if (!v) return kStatusBadColumn;
    return std::holds_alternative<std::monostate>(*v) ? 1 : 0;
}

std::wstring QorOleDbCommand::FieldAsString(int column) const {
    const sql::Value* v = Cell(column);
    return v ? valueText(*v) : std::wstring();
}

std::wstring QorOleDbCommand::FieldAsStringEx(int column) const { return FieldAsString(column); }

int32_t QorOleDbCommand::FieldAsLong(int column) const {
    const sql::Value* v = Cell(column);
    if (!v) return 0;
    if (auto* i = std::get_if<int64_t>(v)) return clamp32(*i);
    if (auto* d = std::get_if<double>(v)) {
        if (std::isnan(*d)) return 0;
        if (*d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
        if (*d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
        return int32_t(*d);
    }
    if (std::holds_alternative<std::string>(*v)) {
        std::wstring t = valueText(*v);
        return _wtol(t.c_str());
    }
    return 0;
}

void QorOleDbCommand::Close() { ResetRows(); }

// ---------------------------------------------------------------------------------------
// QorOleDbDDLCommand

namespace {

std::string nameOf(const std::wstring& given) {
    return gravmere::SqlName(gravmere::BareName(given));
}

using gravmere::Bracket;

}  // namespace

void QorOleDbDDLCommand::SetTable(const std::wstring& name) {
    std::string table = nameOf(name);
    if (table != table_ || table.empty()) keys_.clear();
    table_ = table;
    tableGiven_ = name;
    values_.clear();
}

void QorOleDbDDLCommand::Add(std::vector<Column>& list, const std::wstring& column,
                             std::wstring literal) {
    std::wstring key = gravmere::BareName(column);
    std::string name = gravmere::SqlName(key);
    Column c{std::move(name), std::move(key), column, std::move(literal)};
    for (auto& existing : list) {
        if (!c.name.empty() && !existing.name.empty() && win::EqualNoCase(existing.key, c.key)) {
            existing = std::move(c);
            return;
        }
    }
    list.push_back(std::move(c));
}

void QorOleDbDDLCommand::AddSearchCol(const std::wstring& column, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring literal = win::FormatV(format, args);
    va_end(args);
    Add(keys_, column, std::move(literal));
}

void QorOleDbDDLCommand::AddColumn(const std::wstring& column, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring literal = win::FormatV(format, args);
    va_end(args);
    Add(values_, column, std::move(literal));
}

bool QorOleDbDDLCommand::Bindable(const Column& c, sql::Value* value, std::wstring* error) const {
    if (c.name.empty()) {
        *error = L"The column name '" + c.given + L"' is not valid.";
        return false;
    }
    const std::wstring& lit = c.literal;
    if (lit.size() >= 2 && lit.front() == L'\'' && lit.back() == L'\'') {
        std::wstring inner = lit.substr(1, lit.size() - 2);
        if (inner.empty() && emptyAsNull_) {
            *value = std::monostate{};
        } else {
            *value = win::ToUtf8(inner);
        }
        return true;
    }
    std::wstring t = trim(lit);
    if (win::EqualNoCase(t, L"NULL")) {
        *value = std::monostate{};
        return true;
    }
    // A number: integer, or decimal with an optional exponent.
    size_t i = 0;
    if (i < t.size() && (t[i] == L'-' || t[i] == L'+')) ++i;
    size_t digits = i;
    while (i < t.size() && std::iswdigit(wint_t(t[i]))) ++i;
    bool integer = i > digits && i == t.size();
    if (integer && t.size() <= 19) {
        *value = int64_t(std::wcstoll(t.c_str(), nullptr, 10));
        return true;
    }
    if (!t.empty()) {
        wchar_t* end = nullptr;
        double d = std::wcstod(t.c_str(), &end);
        bool plain = t.find_first_not_of(L"+-0123456789.eE") == std::wstring::npos;
        if (plain && end && *end == 0 && std::isfinite(d)) {
            *value = d;
            return true;
        }
    }
    *error = L"The value for the column [" + win::FromUtf8(c.name) +
             L"] is neither a number nor a quoted text.";
    return false;
}

bool QorOleDbDDLCommand::Prepare(std::vector<sql::Value>* keyValues,
                                 std::vector<sql::Value>* values, std::string* where) {
    ResetRows();
    ClearErrorInfo();
    if (std::wstring reason = gravmere::NotReady(table_, tableGiven_, connection_); !reason.empty()) {
        SetError(std::move(reason));
        return false;
    }
    std::wstring error;
    where->clear();
    for (const auto& k : keys_) {
        sql::Value v;
        if (!Bindable(k, &v, &error)) {
            SetError(error);
            return false;
        }
        // "= ?" rather than "IS ?", which a server cannot look up in the column's index; a
        // NULL key matches by IS NULL and takes no parameter (whereValues).
        *where += (where->empty() ? " WHERE " : " AND ") + Bracket(k.name) +
                  (std::holds_alternative<std::monostate>(v) ? " IS NULL" : " = ?");
        keyValues->push_back(std::move(v));
    }
    for (const auto& c : values_) {
        sql::Value v;
        if (!Bindable(c, &v, &error)) {
            SetError(error);
            return false;
        }
        values->push_back(std::move(v));
    }
    return true;
}

bool QorOleDbDDLCommand::Delete() {
    std::vector<sql::Value> keys, values;
    std::string where;
    bool ok = Prepare(&keys, &values, &where);
    values_.clear();
    if (!ok) return false;
    const std::string statement = "DELETE FROM " + Bracket(table_) + where;
    const std::vector<sql::Value> whereParams = whereValues(keys);
    sql::Error error;
    ok = connection_->WithEngine([&](auto& e) {
        if (!gravmere::RunBuilt(e, statement, whereParams)) {
            error = e.LastError();
            return false;
        }
        rowsAffected_ = e.Changes();
        return true;
    });
    if (!ok) SetEngineError(error, win::FromUtf8(statement));
    return ok;
}

bool QorOleDbDDLCommand::Insert() {
    std::vector<sql::Value> keys, values;
    std::string where;
    bool ok = Prepare(&keys, &values, &where);
    std::vector<Column> columns = keys_;
    columns.insert(columns.end(), values_.begin(), values_.end());
    values_.clear();
    if (!ok) return false;
    std::string names, marks;
    for (const auto& c : columns) {
        names += (names.empty() ? "" : ", ") + Bracket(c.name);
        marks += marks.empty() ? "?" : ", ?";
    }
    const std::string statement = columns.empty() ? "INSERT INTO " + Bracket(table_) + " DEFAULT VALUES"
                                                  : "INSERT INTO " + Bracket(table_) + " (" +
                                                        names + ") VALUES (" + marks + ")";
    keys.insert(keys.end(), values.begin(), values.end());
    sql::Error error;
    ok = connection_->WithEngine([&](auto& e) {
        if (!gravmere::RunBuilt(e, statement, keys)) {
            error = e.LastError();
            return false;
        }
        rowsAffected_ = e.Changes();
        return true;
    });
    if (!ok) SetEngineError(error, win::FromUtf8(statement));
    return ok;
}

bool QorOleDbDDLCommand::UpdateInsert() {
    std::vector<sql::Value> keys, values;
    std::string where;
    bool ok = Prepare(&keys, &values, &where);
    std::vector<Column> valueColumns = values_;
    values_.clear();
    if (!ok) return false;
    std::string set;
    for (const auto& c : valueColumns) set += (set.empty() ? "" : ", ") + Bracket(c.name) + " = ?";
    const std::string update = "UPDATE " + Bracket(table_) + " SET " + set + where;
    const std::string probe = "SELECT count(*) FROM " + Bracket(table_) + where;
    std::string names, marks;
    for (const auto* list : {&keys_, &valueColumns}) {
        for (const auto& c : *list) {
            names += (names.empty() ? "" : ", ") + Bracket(c.name);
            marks += marks.empty() ? "?" : ", ?";
        }
    }
    const std::string insert = names.empty() ? "INSERT INTO " + Bracket(table_) + " DEFAULT VALUES"
                                             : "INSERT INTO " + Bracket(table_) + " (" + names +
                                                   ") VALUES (" + marks + ")";
    const std::vector<sql::Value> whereParams = whereValues(keys);
    std::vector<sql::Value> updateValues = values;
    updateValues.insert(updateValues.end(), whereParams.begin(), whereParams.end());
    std::vector<sql::Value> insertValues = keys;
    insertValues.insert(insertValues.end(), values.begin(), values.end());
    sql::Error error;
    std::string failed;
    ok = connection_->WithEngine([&](auto& e) {
        const bool outer = !e.InTransaction();
        auto fail = [&](const std::string& statement) {
            error = e.LastError();
            failed = statement;
            if (outer && e.InTransaction()) e.Rollback();
            return false;
        };
        if (outer && !e.BeginImmediate()) return fail("BEGIN");
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, sql::PgConnection>) {
            // Sessions of several servers upsert one key one after the other (a file's
            // transaction locks the whole file).
            if (!e.LockKey(kUpsertLockSpace, keyHash(table_, keys))) return fail("LOCK");
        }
        int64_t matched = 0;
        if (!valueColumns.empty()) {
            if (!gravmere::RunBuilt(e, update, updateValues)) return fail(update);
            matched = e.Changes();
        } else {
            std::vector<sql::Statement::Row> counted;
            if (!gravmere::QueryBuilt(e, probe, whereParams, &counted) || counted.empty() ||
                !std::holds_alternative<int64_t>(counted[0][0])) {
                return fail(probe);
            }
            matched = std::get<int64_t>(counted[0][0]);
        }
        if (matched == 0 && !gravmere::RunBuilt(e, insert, insertValues)) return fail(insert);
        rowsAffected_ = matched == 0 ? 1 : matched;
        if (outer && !e.Commit()) return fail("COMMIT");
        return true;
    });
    if (!ok) SetEngineError(error, win::FromUtf8(failed));
    return ok;
}

void QorOleDbDDLCommand::Close() {
    QorOleDbCommand::Close();
    values_.clear();
}
