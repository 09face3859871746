#include "libs/gravmere/insert_command.h"

#include <sqlite3.h>

#include "libs/gravmere/internal/names.h"
#include "platform/win/crt.h"
#include "platform/win/strings.h"

void QorOleDbInsertCommand::SetTable(std::wstring_view name) {
    std::string table = gravmere::SqlName(gravmere::BareName(name));
    if (table != table_ || table.empty()) {
        columns_.clear();
        values_.clear();
        states_.clear();
        statements_.clear();
        lastSet_.clear();
        lastStatement_ = nullptr;
        prepared_ = nullptr;
        preparedText_ = nullptr;
        queuedText_ = nullptr;
    }
    table_ = std::move(table);
    tableGiven_ = std::wstring(name);
    ClearRow();
}

namespace {

// Column names are short: compared in place rather than through a library call.
bool SameName(const std::wstring& a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace

size_t QorOleDbInsertCommand::Slot(std::wstring_view column) {
    // Rows of one table mostly give the same columns in the same order.
    if (cursor_ < columns_.size() && SameName(columns_[cursor_].given, column)) return cursor_++;
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (SameName(columns_[i].given, column)) return (cursor_ = i + 1) - 1;
    }
    std::wstring key = gravmere::BareName(column);
    std::string name = gravmere::SqlName(key);
    if (!name.empty()) {
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (!columns_[i].name.empty() && win::EqualNoCase(columns_[i].key, key))
                return (cursor_ = i + 1) - 1;
        }
    }
    columns_.push_back(Column{std::wstring(column), std::move(key), std::move(name)});
    values_.emplace_back();
    states_.push_back(State::kAbsent);
    // A new column changes every set of columns, so the statements built so far stay valid.
    cursor_ = columns_.size();
    return columns_.size() - 1;
}

sql::Value& QorOleDbInsertCommand::Give(std::wstring_view column, State state) {
    const size_t i = Slot(column);
    if (states_[i] == State::kKey && state == State::kValue) {
        clash_ = i + 1;
        return clashValue_;  // the key keeps its value
    }
    states_[i] = state;
    return values_[i];
}

std::string* QorOleDbInsertCommand::TextOf(sql::Value& value, bool empty) const {
    if (empty && emptyAsNull_) {
        value = std::monostate{};
        return nullptr;
    }
    std::string* out = std::get_if<std::string>(&value);
    return out ? out : &value.emplace<std::string>();
}

void QorOleDbInsertCommand::SetText(sql::Value& value, std::wstring_view text) {
    // The text ends at its first null character; an empty one may become NULL.
    std::string* out = TextOf(value, text.empty() || text[0] == L'\0');
    if (!out) return;
    // The usual text is ASCII: copied in the pass that looks for its end.
    out->resize(text.size());
    char* p = out->data();
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const uint32_t c = uint32_t(text[i]);
        if (c - 1 >= 0x7F)  // the null character or one beyond ASCII
            break;
        p[i] = char(c);
    }
    out->resize(i);
    if (i == text.size() || text[i] == L'\0') return;
    const std::wstring_view rest = text.substr(i);
    win::AppendUtf8(*out, rest.substr(0, rest.find(L'\0')));
}

void QorOleDbInsertCommand::AddKey(std::wstring_view column, std::wstring_view text) {
    SetText(Give(column, State::kKey), text);
}

void QorOleDbInsertCommand::AddText(std::wstring_view column, std::wstring_view text) {
    SetText(Give(column, State::kValue), text);
}

void QorOleDbInsertCommand::AddUtf8(std::wstring_view column, std::string_view text) {
    if (std::string* out = TextOf(Give(column, State::kValue), text.empty())) out->assign(text);
}

void QorOleDbInsertCommand::AddInteger(std::wstring_view column, int64_t value) {
    Give(column, State::kValue) = value;
}

void QorOleDbInsertCommand::AddNull(std::wstring_view column) {
    Give(column, State::kValue) = std::monostate{};
}

void QorOleDbInsertCommand::ClearRow() {
    for (State& s : states_) {
        if (s == State::kValue) s = State::kAbsent;
    }
    cursor_ = 0;
    clash_ = 0;
}

void QorOleDbInsertCommand::Close() { ClearRow(); }

const std::string* QorOleDbInsertCommand::Statement(std::wstring* error) {
    if (clash_) {
        *error = L"The column '" + columns_[clash_ - 1].given +
                 L"' is a key column and cannot take a value of its own.";
        return nullptr;
    }
    std::string& set = set_;  // reused: no allocation per row
    set.resize(states_.size());
    for (size_t i = 0; i < states_.size(); ++i) {
        const bool given = states_[i] != State::kAbsent;
        if (given && columns_[i].name.empty()) {
            *error = L"The column name '" + columns_[i].given + L"' is not valid.";
            return nullptr;
        }
        set[i] = given ? '1' : '0';
    }
    if (lastStatement_ && set == lastSet_) return lastStatement_;
    auto found = statements_.find(set);
    if (found == statements_.end()) {
        std::string names, marks;
        for (size_t i = 0; i < set.size(); ++i) {
            if (set[i] == '0') continue;
            names += (names.empty() ? "" : ", ") + gravmere::Bracket(columns_[i].name);
            marks += marks.empty() ? "?" : ", ?";
        }
        const std::string table = gravmere::Bracket(table_);
        found = statements_
                    .emplace(set, names.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                                                : "INSERT INTO " + table + " (" + names +
                                                      ") VALUES (" + marks + ")")
                    .first;
    }
    lastSet_ = set;
    lastStatement_ = &found->second;
    return lastStatement_;
}

bool QorOleDbInsertCommand::Insert() {
    ClearErrorInfo();
    rowsAffected_ = 0;
    struct RowEnd {  // the row's values go however the insert ends
        QorOleDbInsertCommand* self;
        ~RowEnd() { self->ClearRow(); }
    } rowEnd{this};
    if (std::wstring reason = gravmere::NotReady(table_, tableGiven_, connection_); !reason.empty()) {
        SetError(std::move(reason));
        return false;
    }
    std::wstring refused;
    const std::string* statement = Statement(&refused);
    if (!statement) {
        SetError(refused);
        return false;
    }
    if (connection_->IsServer()) return InsertOnServer(*statement);
    if (queue_ && queue_->GetConnection() == connection_ && queue_->IsRunning())
        return InsertQueued(*statement);
    sql::Error error;
    bool ran = false;
    const bool ok = connection_->WithEngine([&](sql::Connection& e) {
        ran = true;
        if (!prepared_ || preparedText_ != statement ||
            preparedSerial_ != connection_->PreparedSerial()) {
            prepared_ = connection_->Prepared(e, *statement, &preparedSerial_);
            preparedText_ = prepared_ ? statement : nullptr;
        }
        sql::Statement* st = prepared_;
        bool done = st != nullptr;
        int index = 0;
        for (size_t i = 0; done && i < states_.size(); ++i) {
            if (states_[i] == State::kAbsent) continue;
            ++index;
            if (const auto* text = std::get_if<std::string>(&values_[i])) {
                // The text stays as it is until the statement has run: bound without a copy.
                const int rc = sqlite3_bind_text64(st->handle(), index, text->data(), text->size(),
                                                   SQLITE_STATIC, SQLITE_UTF8);
                done = rc == SQLITE_OK || e.FailFromSqlite(rc);
            } else {
                done = st->Bind(index, values_[i]);
            }
        }
        done = done && st->StepToEnd();
        if (!done) error = e.LastError();
        if (st) sqlite3_reset(st->handle());  // holds no lock until the next row
        if (!done) return false;
        rowsAffected_ = e.Changes();
        return true;
    });
    if (!ok && ran) SetEngineError(error, win::FromUtf8(*statement));
    if (!ok && !ran) SetError(L"The connection to the database is closed.");
    return ok;
}

bool QorOleDbInsertCommand::InsertQueued(const std::string& statement) {
    if (queue_->Failed()) {
        sql::Error error;
        std::wstring refused;
        queue_->GetFailure(&error, &refused);
        SetEngineError(error, std::move(refused));
        return false;
    }
    if (queuedText_ != &statement) {
        queuedId_ = queue_->StatementId(statement);
        queuedText_ = &statement;
    }
    uint32_t count = 0;
    for (State s : states_) count += s != State::kAbsent;
    queue_->BeginRow(queuedId_, count);
    for (size_t i = 0; i < states_.size(); ++i) {
        if (states_[i] != State::kAbsent) queue_->PutValue(values_[i]);
    }
    queue_->EndRow();
    rowsAffected_ = 1;  // an INSERT ... VALUES adds its row or fails
    return true;
}
