// QorOleDbInsertCommand on a database server: the row's values bound in the order of the
// statement's columns; the session keeps the statement prepared by its text.
#include "libs/gravmere/insert_command.h"

#include "platform/win/strings.h"

bool QorOleDbInsertCommand::InsertOnServer(const std::string& statement) {
    std::vector<sql::Value> params;
    params.reserve(states_.size());
    for (size_t i = 0; i < states_.size(); ++i) {
        if (states_[i] != State::kAbsent) params.push_back(values_[i]);
    }
    sql::Error error;
    bool ran = false;
    const bool ok = connection_->WithEngine([&](sql::PgConnection& e) {
        ran = true;
        if (!e.Execute(statement, params)) {
            error = e.LastError();
            return false;
        }
        rowsAffected_ = e.Changes();
        return true;
    });
    if (!ok && ran) SetEngineError(error, win::FromUtf8(statement));
    if (!ok && !ran) SetError(L"The connection to the database is closed.");
    return ok;
}
