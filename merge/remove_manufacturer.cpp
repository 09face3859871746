// The removals of one manufacturer, through Gravmere's OLE DB classes: from a catalog
// database (the component merger, catalog_mergers.h), a PLC database (the PLC-manufacturer
// merger, plc_mergers.h) and a footprint database (the footprint merger,
// footprint_mergers.h).
#include <memory>
#include <string>
#include <vector>

#include "libs/gravmere/command.h"
#include "libs/gravmere/connect_string.h"
#include "libs/gravmere/connection.h"
#include "libs/gravmere/tables.h"
#include "merge/catalog_mergers.h"
#include "merge/dao_guard.h"
#include "merge/footprint_mergers.h"
#include "merge/plc_mergers.h"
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

// Runs one statement; its failure is shown when asked, else the caller's to ignore.
bool run(QorOleDbConnection* connection, const CString& sql, bool showFailure = false) {
    QorOleDbCommand command;
    command.SetCommandText(sql.str());
    command.SetConnection(connection);
    const bool ok = command.Execute() == kStatusOk;
    if (!ok && showFailure) {
        showError(command);
    }
    command.Close();
    return ok;
}

// A connection to the database at path; null (the error shown when the connection reports
// one) when there is none.
std::unique_ptr<QorOleDbConnection> connect(const CString& path) {
    std::wstring connectString;
    if (!QorOleDbHelper::FormatConnectString(connectString, path, nullptr, nullptr, kProvider,
                                             nullptr, kEngineType)) {
        return nullptr;
    }
    QorOleDbConnectionCache* cache = QorOleDbConnectionCache::GetCacheManager();
    if (cache == nullptr) {
        return nullptr;
    }
    std::unique_ptr<QorOleDbConnection> connection(cache->Connect(connectString, false));
    if (connection && !connection->IsConnected()) {
        showError(*connection);
        connection.reset();
    }
    return connection;
}

// The texts of column 1 of the rows a query gives; false (the error shown) when it fails.
bool queryTexts(QorOleDbConnection* connection, const CString& sql, std::vector<CString>& values) {
    QorOleDbCommand command;
    command.SetCommandText(sql.str());
    command.SetConnection(connection);
    if (command.Execute() != kStatusOk) {
        showError(command);
        command.Close();
        return false;
    }
    while (command.FetchNext() == kStatusOk) {
        values.emplace_back(command.FieldAsString(1).c_str());
    }
    command.Close();
    return true;
}

// A table no removal drops: the database engine's and our DAO layer's own, and the fixed
// tables of a PLC database, whatever a row names.
bool isProtectedTable(const CString& name) {
    for (const wchar_t* fixed : {L"PLC_Styles", L"PLC_MSG", L"PLC_Manufacturer", L"MFG_Alias"}) {
        if (name.CompareNoCase(fixed) == 0) {
            return true;
        }
    }
    const CString upper(win::ToUpper(name.str()));
    return upper.Find(L"MSYS") == 0 || upper.Find(L"SQLITE_") == 0;
}

}  // namespace

bool CDbPlcManufMerger::removeManufacturer(const CString& databasePath, const CString& mfg) {
    std::unique_ptr<QorOleDbConnection> connection = connect(databasePath);
    if (!connection) {
        return false;
    }
    using merge::keys::literal;
    CString m = mfg;
    // A manufacturer known by an alias: the one behind it.
    std::vector<CString> aliased;
    if (queryTexts(connection.get(),
                   L"SELECT [MANUFACTURER] FROM [MFG_Alias] WHERE [Alias] = " + literal(m), aliased) &&
        !aliased.empty() && !aliased.front().IsEmpty()) {
        m = aliased.front();
    }
    std::vector<CString> tables;
    if (!queryTexts(connection.get(),
                    L"SELECT [TABLE_NAME] FROM [PLC_Manufacturer] WHERE [MANUFACTURER] = " + literal(m),
                    tables)) {
        connection->Close();
        return false;
    }
    for (CString table : tables) {
        table.Trim();
        if (table.IsEmpty()) {
            continue;
        }
        for (const CString& name : {table, table + L"_Data"}) {
            if (merge::detail::IsBracketSafe(name) && !isProtectedTable(name)) {
                run(connection.get(), L"DROP TABLE [" + name + L"]");
            }
        }
    }
    run(connection.get(), L"DELETE FROM [PLC_Manufacturer] WHERE [MANUFACTURER] = " + literal(m), true);
    run(connection.get(), L"DELETE FROM [MFG_Alias] WHERE [MANUFACTURER] = " + literal(m), true);
    connection->Close();
    return true;
}

bool CDbFooDataMerger::removeManufacturer(const CString& databasePath, const CString& mfg) {
    // The manufacturer names a table: it must stand in brackets, and be no table of the
    // engine's or of our DAO layer.
    if (!merge::detail::IsBracketSafe(mfg) || isProtectedTable(mfg)) {
        return false;
    }
    std::unique_ptr<QorOleDbConnection> connection = connect(databasePath);
    if (!connection) {
        return false;
    }
    QorOleDbTables tables;
    std::vector<std::wstring> names;
    if (tables.Open(connection.get(), nullptr, nullptr, nullptr, L"TABLE") &&
        !tables.GetTableList(names)) {
        showError(tables);
        connection->Close();
        return false;
    }
    const bool dropped = run(connection.get(), L"DROP TABLE [" + mfg + L"]");
    connection->Close();
    return dropped;
}

bool CDbCompTableMerger::removeManufacturer(const CString& databasePath, const CString& mfg) {
    // An empty manufacturer would select every row of every table; a bracket would end the
    // table names it is part of.
    if (mfg.IsEmpty() || !merge::detail::IsBracketSafe(mfg)) {
        return false;
    }
    std::unique_ptr<QorOleDbConnection> connection = connect(databasePath);
    if (!connection) {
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
