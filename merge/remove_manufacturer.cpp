// The component merger's removal of one manufacturer from a catalog database, through
// Gravmere's OLE DB classes (catalog_mergers.h).
#include <memory>
#include <string>
#include <vector>

#include "libs/gravmere/command.h"
#include "libs/gravmere/connect_string.h"
#include "libs/gravmere/connection.h"
#include "libs/gravmere/tables.h"
#include "merge/catalog_mergers.h"
#include "merge/dao_guard.h"
#include "platform/mfc/message_box.h"
#include "platform/win/crt.h"

namespace {

constexpr const wchar_t* kProvider = L"Microsoft.ACE.OLEDB.12.0";
constexpr const wchar_t* kEngineType = L"Jet OLEDB:Engine Type=5";

void showError(const QorOleDbErrorInfo& source) {
    CString text;
    text.Format(L"%s\n", CString(source.GetErrorInfo(false)));
    AfxMessageBox(text);
}

// Runs one statement; its failure is the caller's to ignore.
bool run(QorOleDbConnection* connection, const CString& sql) {
    QorOleDbCommand command;
    command.SetCommandText(sql.str());
    command.SetConnection(connection);
    const bool ok = command.Execute() == kStatusOk;
    command.Close();
    return ok;
}

}  // namespace

bool CDbCompTableMerger::removeManufacturer(const CString& databasePath, const CString& mfg) {
    // An empty manufacturer would select every row of every table; a bracket would end the
    // table names it is part of.
    if (mfg.IsEmpty() || !merge::detail::IsBracketSafe(mfg)) {
        return false;
    }
    std::wstring connectString;
    if (!QorOleDbHelper::FormatConnectString(connectString, databasePath, nullptr, nullptr, kProvider,
                                             nullptr, kEngineType)) {
        return false;
    }
    QorOleDbConnectionCache* cache = QorOleDbConnectionCache::GetCacheManager();
    if (cache == nullptr) {
        return false;
    }
    std::unique_ptr<QorOleDbConnection> connection(cache->Connect(connectString, false));
    if (!connection) {
        return false;
    }
    if (!connection->IsConnected()) {
        showError(*connection);
        return false;
    }
    for (const wchar_t* prefix : {L"_PINLIST_", L"_TERMPROPS_"}) {
        CString sql;
        sql.Format(L"DROP TABLE [%s]", CString(prefix) + mfg);
        run(connection.get(), sql);
    }
    QorOleDbTables tables;
    std::vector<std::wstring> names;
    bool listed = false;
    if (tables.Open(connection.get(), nullptr, nullptr, nullptr, L"TABLE")) {
        listed = tables.GetTableList(names);
        if (!listed) {
            showError(tables);
            connection->Close();
            return false;
        }
    }
    for (const std::wstring& table : names) {
        const CString name(win::ToUpper(table));
        if (!merge::detail::IsBracketSafe(name)) {
            continue;
        }
        CString sql;
        sql.Format(L"DELETE FROM [%s] WHERE [MANUFACTURER] = %s", name, merge::keys::literal(mfg));
        run(connection.get(), sql);
    }
    connection->Close();
    return listed;
}
