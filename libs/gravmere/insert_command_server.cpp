// QorOleDbInsertCommand on a database server: the row's values bound in the order of the
// statement's columns; the session keeps the statement prepared by its text. Inside a
// transaction the row is queued (sent without waiting for its answer), so a drawing's rows do
// not cost a round trip each.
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
        const bool queued = e.InTransaction();
        if (!(queued ? e.Queue(statement, params) : e.Execute(statement, params))) {
            error = e.LastError();
            return false;
        }
        rowsAffected_ = queued ? 1 : e.Changes();  // a queued INSERT ... VALUES adds its row or fails
        return true;
    });
    if (!ok && ran) SetEngineError(error, win::FromUtf8(statement));
    if (!ok && !ran) SetError(L"The connection to the database is closed.");
    return ok;
}
