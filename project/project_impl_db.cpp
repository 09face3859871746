// QorPrProjectImpl: the start of the drawing work, the database checks, the project jobs, the
// settings and the from/to pass over [FILETIME].
#include <new>
#include <optional>

#include "libs/gravmere/command.h"
#include "platform/com/safearray.h"
#include "platform/win/crt.h"
#include "platform/win/format.h"
#include "project/file.h"
#include "project/project_impl.h"

namespace {

// Connects the project to its database and keeps its view of it: background work is posted as
// nameless drawings to the file-task queue, while settings and the from/to pass are run as SQL on
// a cloned connection. The methods take the state lock themselves and let it go before they report
// an error or call another method that takes it. The from/to pass is a cycle: a [FILETIME] row is
// due while [WSTAMP] is NULL or differs from [STAMP], GetFromToAllInfo hands out the due rows and
// remembers them, and SetFromToAllDone copies their [STAMP] to [WSTAMP].
constexpr const wchar_t* kDueRows = L" FROM [FILETIME] WHERE [WSTAMP] IS NULL OR [STAMP] <> [WSTAMP]";

// A second connection of the datastore for one operation, released at the end.
class ClonedConnection {
public:
    // Get() is null when the datastore gave no connection, so callers test it before use. Declare
    // it before the commands that use it: locals are destroyed in reverse order, so the commands
    // go before their connection is released.
    explicit ClonedConnection(QorPrDbDatastore& store)
        : store_(store), connection_(store.CloneConnection()) {}
    ~ClonedConnection() {
        if (connection_ != nullptr) store_.ReleaseConnection(connection_);
    }
    // A copy would release the same connection a second time.
    ClonedConnection(const ClonedConnection&) = delete;
    ClonedConnection& operator=(const ClonedConnection&) = delete;
    QorOleDbConnection* Get() const { return connection_; }

private:
    QorPrDbDatastore& store_;
    QorOleDbConnection* connection_;
};

// Doubles each apostrophe so that the text can stand inside a quoted SQL literal: it's becomes
// it''s.
std::wstring QuoteApostrophes(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        out += c;
        if (c == L'\'') out += L'\'';
    }
    return out;
}

// Returns an array the caller must destroy or hand on, or null when the array, a string or an
// element could not be made; a half-filled array is destroyed here. SafeArrayPutElement copies the
// variant with its string, so the local one stays separate.
SAFEARRAY* BstrVariants(const std::vector<std::wstring>& texts) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(texts.size()));
    if (array == nullptr) return nullptr;
    for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
        com::Variant v = com::Variant::Str(texts[i]);
        if (v.vt != VT_BSTR || FAILED(SafeArrayPutElement(array, &i, &v))) {
            SafeArrayDestroy(array);
            return nullptr;
        }
    }
    return array;
}

}  // namespace

bool QorPrProjectImpl::PostJob(int32_t state) {
    State* const s = &state_.Held();
    // Tested under the state lock that the caller holds.
    if (closing_.load()) return false;
    auto* job = new (std::nothrow) QorPrFile(this);
    if (job == nullptr) return false;
    if (!job->Init()) {
        delete job;
        return false;
    }
    // Entered before the push, so a job the queue accepts is already known as an orphan. A refused
    // job must leave the set again before it is deleted, or Close would delete it a second time.
    s->orphans.insert(job);
    if (!PushState(job, state)) {
        s->orphans.erase(job);
        delete job;
        return false;
    }
    return true;
}

void QorPrProjectImpl::StartDatabase() {
    {
        auto s = state_.wlock(kLockTimeoutMs);
        if (!s) return;
        taskQueue_.SetConnection(datastore_.GetConnection());
    }
    // Set before the two jobs are queued: a from/to or wire-net setting changed while this was
    // false queued nothing and relies on these jobs, a later change queues its own. When the lock
    // above times out, the project stays unattached and no job is queued.
    attached_.store(true);
    QueueFromToCheck();
    QueueWireNetCheck();
}

void QorPrProjectImpl::QueueFromToCheck() {
    auto s = state_.wlock(kLockTimeoutMs);
    if (s) PostJob(QorPrFile::CheckFromTo);
}

void QorPrProjectImpl::QueueWireNetCheck() {
    auto s = state_.wlock(kLockTimeoutMs);
    if (s) PostJob(QorPrFile::CheckWireNet);
}

bool QorPrProjectImpl::QueuePurgeJob() {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return false;
    return PostJob(QorPrFile::PurgeDrawings);
}

bool QorPrProjectImpl::ResetProjectDb() {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return false;
    // Without a connection there is nothing to reset, and that counts as success.
    if (!attached_.load()) return true;
    // Set only when the job was queued. IsDbIdle reports no drawing as up to date until
    // RecheckAllFiles finds the database well and clears it.
    if (PostJob(QorPrFile::ResetDb)) resetPending_.store(true);
    return true;
}

// The 135 reports go out after the state lock is let go: they reach the clients through the
// server, and the RPC threads that wait for the lock meanwhile should not wait for that too.
void QorPrProjectImpl::CheckDb() {
    std::wstring failure;
    {
        auto s = state_.wlock(kLockTimeoutMs);
        if (!s) return;
        // A failure latches: later calls neither check nor report again until ConnectionLost or
        // RecheckAllFiles clears the flag.
        if (dbCheckFailed_.load() || datastore_.CheckDb()) return;
        dbCheckFailed_.store(true);
        failure = datastore_.GetLastErrorText();
    }
    ReportError(QOR_PM_ERR_NO_CONNECTION, failure.c_str());
}

void QorPrProjectImpl::ConnectionLost(uint64_t outage) {
    // The exchange tests and records in one step, so of two threads bringing the same outage only
    // one goes on. With 3 arriving twice after 0, the first exchange returns 0 and passes, the
    // second returns 3 and stops. Outage 0 is ignored.
    if (outage == 0 || lostReported_.exchange(outage) == outage) return;
    // Without this, a failure latched earlier would make CheckDb return before it looks at the
    // database.
    dbCheckFailed_.store(false);
    CheckDb();
}

void QorPrProjectImpl::RecheckAllFiles() {
    std::wstring failure;
    {
        auto s = state_.wlock(kLockTimeoutMs);
        if (!s) return;
        // Checks whatever the latch says, so this is also the way back after a failed check:
        // success clears both flags before the drawings are queued for a new lookup.
        if (datastore_.CheckDb()) {
            dbCheckFailed_.store(false);
            resetPending_.store(false);
            s->table.QueueAll(taskQueue_, QorPrFile::LookupInDb);
            return;
        }
        dbCheckFailed_.store(true);
        failure = datastore_.GetLastErrorText();
    }
    ReportError(QOR_PM_ERR_NO_CONNECTION, failure.c_str());
}

// Builds the same list twice, with and without quotes: indexes 7 and 4294967295 give '7','-1' and
// 7,-1. An empty table gives two empty texts and true; false means the lock was not taken and the
// texts are unchanged.
bool QorPrProjectImpl::FormatDwgIxList(std::wstring& quoted, std::wstring& plain) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return false;
    std::vector<uint32_t> ids;
    s->table.GetIds(ids);
    quoted.clear();
    plain.clear();
    // Every drawing of the project, whatever its index: the rows are written under the index
    // as a signed 32-bit number (0 and negative ones too), and a drawing left out of the list
    // would lose its rows to the purge.
    for (uint32_t raw : ids) {
        auto id = static_cast<int32_t>(raw);
        bool first = plain.empty();
        quoted += win::FormatW(first ? L"'%ld'" : L",'%ld'", id);
        plain += win::FormatW(first ? L"%ld" : L",%ld", id);
    }
    return true;
}

bool QorPrProjectImpl::IsDbIdle(uint32_t& total, uint32_t& upToDate, bool* counted) {
    if (counted != nullptr) *counted = false;
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return false;
    if (counted != nullptr) *counted = true;
    s->table.CountUpToDate(total, upToDate);
    // A drawing in the recycle bin (missing, or gone from the table after an error) is still
    // one of the project's and is not up to date.
    total += static_cast<uint32_t>(recycleBin_.Count());
    // With 3 of 3 table drawings up to date and 1 in the bin, the total is 4 against 3 and the
    // answer is false.
    if (total != upToDate) return false;
    if (resetPending_.load()) {
        upToDate = 0;
    } else if (!taskQueue_.IsIdle()) {
        // Work still queued is shown as one drawing not ready: 5 of 5 becomes 4 of 5, so the
        // client sees a count that agrees with the answer. The test keeps the unsigned 0 from
        // wrapping.
        upToDate = upToDate > 0 ? upToDate - 1 : 0;
    }
    return total == upToDate;
}

void QorPrProjectImpl::SetFromTo(VARIANT_BOOL flag) {
    // Only VARIANT_TRUE, which is -1, switches it on; any other value, 1 included, means off.
    bool on = flag == VARIANT_TRUE;
    {
        auto s = state_.wlock(kLockTimeoutMs);
        if (!s || on == fromTo_.load()) return;
        fromTo_.store(on);
        // The stored flag is enough here, since StartDatabase queues the check itself.
        if (!attached_.load()) return;
    }
    QueueFromToCheck();
}

void QorPrProjectImpl::SetCombTagLogic(bool flag) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (s) combTagLogic_.store(flag);
}

// Keeps no field to compare with, so each call writes '1' or '0' to the database, attached or not.
void QorPrProjectImpl::SetIecMode(bool flag) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return;
    ClonedConnection connection(datastore_);
    if (connection.Get() == nullptr) return;
    QorOleDbDDLCommand write;
    write.SetConnection(connection.Get());
    write.SetTable(L"[PDS_SETTINGS]");
    write.AddSearchCol(L"[SETTING]", L"'%s'", L"IECmode");
    write.AddColumn(L"[VALUE]", L"'%d'", flag ? 1 : 0);
    write.UpdateInsert();
    write.Close();
}

void QorPrProjectImpl::SetWireNetMode(bool flag) {
    {
        auto s = state_.wlock(kLockTimeoutMs);
        if (!s || flag == wireNetByDevice_.load()) return;
        wireNetByDevice_.store(flag);
        if (!attached_.load()) return;
    }
    QueueWireNetCheck();
}

bool QorPrProjectImpl::GetFromToAllReqd(int& count) {
    auto s = state_.wlock(kLockTimeoutMs);
    // When the lock, the connection or the query fails, the answer is true and count is left as
    // the caller set it; a false answer therefore means that a count of 0 was read.
    if (!s) return true;
    ClonedConnection connection(datastore_);
    if (connection.Get() == nullptr) return true;
    QorOleDbCommand query;
    query.SetConnection(connection.Get());
    query.SetCommandText(std::wstring(L"SELECT COUNT(*)") + kDueRows);
    bool answered = query.Execute() == kStatusOk && query.FetchNext() == kStatusOk &&
                    query.IsNull(1) == 0;
    if (!answered) return true;
    count = _wtol(query.FieldAsString(1).c_str());
    query.Close();
    return count > 0;
}

bool QorPrProjectImpl::GetFromToAllInfo(VARIANT* names, VARIANT* ids) {
    // Done before any return, so the caller gets empty variants on each path that hands out no
    // arrays. VariantInit frees nothing, so old contents must be cleared by the caller.
    if (names != nullptr) VariantInit(names);
    if (ids != nullptr) VariantInit(ids);
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return true;
    ClonedConnection connection(datastore_);
    if (connection.Get() == nullptr) return true;
    QorOleDbCommand query;
    query.SetConnection(connection.Get());
    query.SetCommandText(std::wstring(L"SELECT [DWGIX], [DWGNAME], [STAMP]") + kDueRows);
    std::vector<std::wstring> nameList, idList;
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> listed;
    if (query.Execute() == kStatusOk) {
        while (query.FetchNext() == kStatusOk) {
            if (query.IsNull(1) != 0 || query.IsNull(2) != 0) continue;
            idList.push_back(query.FieldAsString(1));
            nameList.push_back(query.FieldAsString(2));
            // A NULL stamp is kept apart from an empty text, because SQL matches it with IS NULL
            // and not with an equals sign.
            listed.emplace_back(idList.back(), query.IsNull(3) != 0 ? std::nullopt
                                                                    : std::optional<std::wstring>(
                                                                          query.FieldAsString(3)));
        }
    }
    query.Close();
    // What the client was given: SetFromToAllDone(true) marks these, as they were, done.
    s->fromToListed = std::move(listed);
    // Set for an empty list too: a following SetFromToAllDone(true) then marks nothing, instead of
    // taking whatever is due by that time.
    s->fromToListedValid = true;
    if (nameList.empty()) return false;
    SAFEARRAY* nameArray = BstrVariants(nameList);
    SAFEARRAY* idArray = BstrVariants(idList);
    // The client gets both arrays or neither. SafeArrayDestroy accepts null, so the one that was
    // made is freed without a test.
    if (nameArray == nullptr || idArray == nullptr || names == nullptr || ids == nullptr) {
        SafeArrayDestroy(nameArray);
        SafeArrayDestroy(idArray);
        return false;
    }
    // From here the variants own the arrays, and the caller frees them with VariantClear.
    names->vt = VT_ARRAY | VT_VARIANT;
    names->parray = nameArray;
    ids->vt = VT_ARRAY | VT_VARIANT;
    ids->parray = idArray;
    return true;
}

void QorPrProjectImpl::SetFromToAllDone(bool done) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return;
    ClonedConnection connection(datastore_);
    if (connection.Get() == nullptr) return;
    QorOleDbCommand command;
    command.SetConnection(connection.Get());
    const bool listedValid = s->fromToListedValid;
    // The list serves one call: it is taken out here for either value of done, and a further call
    // without a new GetFromToAllInfo finds none.
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> listed =
        std::move(s->fromToListed);
    s->fromToListed.clear();
    s->fromToListedValid = false;
    if (!done) {
        // The escaped question marks keep a compiler with trigraphs from reading two of them and
        // the apostrophe as a caret, which would break the literal.
        command.SetCommandText(L"UPDATE [FILETIME] SET [WSTAMP]='\?\?\?' WHERE 1=1");
        command.Execute();
        command.Close();
        return;
    }
    if (listedValid) {
        // Only what the client was given is done: a drawing written since then has another
        // [STAMP] and stays due.
        for (const auto& [dwgIx, stamp] : listed) {
            const std::wstring id = std::to_wstring(_wtol(dwgIx.c_str()));
            std::wstring sql;
            if (stamp.has_value()) {
                const std::wstring literal = L"'" + QuoteApostrophes(*stamp) + L"'";
                sql = L"UPDATE [FILETIME] SET [WSTAMP] = " + literal + L" WHERE [DWGIX] = " + id +
                      L" AND [STAMP] = " + literal;
            } else {
                sql = L"UPDATE [FILETIME] SET [WSTAMP] = NULL WHERE [DWGIX] = " + id +
                      L" AND [STAMP] IS NULL";
            }
            QorOleDbCommand mark;
            mark.SetConnection(connection.Get());
            mark.SetCommandText(sql);
            mark.Execute();
            mark.Close();
        }
        return;
    }
    // No list was given out since the last call, so the rows due now are marked. They are read to
    // the end and the command is closed before the first write to the same table.
    command.SetCommandText(std::wstring(L"SELECT [DWGIX], [STAMP]") + kDueRows);
    std::vector<std::pair<std::wstring, std::wstring>> rows;
    if (command.Execute() == kStatusOk) {
        while (command.FetchNext() == kStatusOk)
            rows.emplace_back(command.FieldAsString(1), command.FieldAsString(2));
    }
    command.Close();
    for (const auto& [dwgIx, stamp] : rows) {
        // One connection for each row, released at the end of its turn. If none can be had, the
        // rows written so far stay marked and the rest stay due.
        ClonedConnection third(datastore_);
        if (third.Get() == nullptr) return;
        QorOleDbDDLCommand write;
        write.SetConnection(third.Get());
        write.SetTable(L"[FILETIME]");
        write.AddSearchCol(L"[DWGIX]", L"'%s'", dwgIx.c_str());
        write.AddColumn(L"[WSTAMP]", L"'%s'", stamp.c_str());
        write.UpdateInsert();
        write.Close();
    }
}
