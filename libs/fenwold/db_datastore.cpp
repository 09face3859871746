/*
 * Holds a project's database connection and the settings it was made from, all guarded by one
 * mutex. Attach reads the provider text, makes a missing database file when asked, connects, adds
 * what the schema lacks and only then publishes the connection; Close takes it back. Other threads
 * work on clones, which are counted and must be returned through ReleaseConnection. Methods that
 * fail leave a text for GetLastErrorText. The SQL templates are handed out by number with their
 * tokens still in place.
 */
#include "libs/fenwold/db_datastore.h"

#include <set>
#include <type_traits>

#include "libs/fenwold/project_schema.h"
#include "platform/sql/access_sql.h"
#include "platform/win/crt.h"
#include "platform/win/file.h"
#include "platform/win/strings.h"

namespace {

// The templates. Tokens: {0} path, {1} LISP path, {2} checksum, {3} DWGIX, {4} table,
// {5} quoted ids, {6} plain ids (db_parser.h writes them as SQL).
const wchar_t* const kTemplates[] = {
    /* 0 */ L"SELECT COALESCE([DWGCRC], '0') FROM [PDS_DRAWINGS] WHERE [DWGPATH] = {0}",
    /* 1 */ L"SELECT [DWGIX], COALESCE([DWGCRC], '0') FROM [PDS_DRAWINGS] WHERE [DWGPATH] = {0}",
    /* 2 */
    (L"SELECT [DWGIX] FROM [PDS_DRAWINGS] WHERE [DWGIX] = {3} "
     L"UNION ALL SELECT [DWGIX] FROM [FILETIME] WHERE [DWGIX] = {3}"),
    /* 3 */ L"INSERT INTO [PDS_DRAWINGS] ([DWGIX], [DWGPATH], [DWGCRC]) VALUES ({3}, {0}, {2})",
    /* 4 */ L"UPDATE [PDS_DRAWINGS] SET [DWGCRC] = {2}, [DWGPATH] = {0} WHERE [DWGIX] = {3}",
    /* 5 */ L"DELETE FROM {4} WHERE [DWGIX] = {3}",
    /* 6 */ L"DELETE FROM [FILETIME] WHERE [DWGIX] = {3}",
    /* 7 */ L"DELETE FROM [PDS_DRAWINGS] WHERE [DWGIX] = {3}",
    /* 8 */ L"UPDATE [PDS_DRAWINGS] SET [DWGPATH] = {0} WHERE [DWGIX] = {3}",
    /* 9 */ L"UPDATE [FILETIME] SET [DWGNAME] = {1} WHERE [DWGIX] = {3}",
    /* 10 */ L"DELETE FROM {4} WHERE [DWGIX] NOT IN ({6})",
    /* 11 */ L"DELETE FROM [PDS_DRAWINGS] WHERE [DWGIX] NOT IN ({5})",
    /* 12 */ L"DELETE FROM [FILETIME] WHERE [DWGIX] NOT IN ({6})",
    /* 13 */ L"UPDATE [PDS_DRAWINGS] SET [DWGCRC] = '0'",
    /* 14 */ L"DELETE FROM [FILETIME] WHERE [DWGIX] NOT IN (SELECT [DWGIX] FROM [PDS_DRAWINGS])",
    /* 15 */ L"UPDATE [PDS_DRAWINGS] SET [DWGCRC] = '0' WHERE [DWGIX] = {3}",
    /* 16 */ L"SELECT [DWGNAME] FROM [FILETIME] WHERE [DWGIX] = {3}",
};
// A template's id is its position, so a new one goes at the end; one put in between would shift
// the ids after it. 17 entries make 0 to 16 valid.
constexpr int kTemplateCount = int(sizeof(kTemplates) / sizeof(kTemplates[0]));

// For a table T with A INTEGER, B TEXT and the primary key A this gives "CREATE TABLE [T] ([A]
// INTEGER NOT NULL PRIMARY KEY, [B] TEXT)".
std::string createTableSql(const fenwold::TableSpec& t) {
    std::string s = "CREATE TABLE [" + t.name + "] (";
    for (size_t i = 0; i < t.columns.size(); ++i) {
        if (i) s += ", ";
        s += "[" + t.columns[i].name + "] " + t.columns[i].type;
        if (t.columns[i].name == t.primaryKey) s += " NOT NULL PRIMARY KEY";
    }
    return s + ")";
}

// Names are compared in upper case because a server stores them in lower case (pds_drawings) while
// the schema writes PDS_DRAWINGS. The cast is needed since toupper is undefined for negative
// values.
std::string upperAscii(std::string s) {
    for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// The upper-cased names of the tables, or of one table's columns.
template <typename Engine>
bool tableNames(Engine& c, std::set<std::string>* names) {
    std::vector<std::string> list;
    if (!c.TableNames(&list)) return false;
    for (auto& n : list) names->insert(upperAscii(std::move(n)));
    return true;
}
// Names are added to the set without clearing it, so the caller passes a new set for each table.
template <typename Engine>
bool columnNames(Engine& c, const std::string& table, std::set<std::string>* names) {
    std::vector<std::string> list;
    if (!c.ColumnNames(table, &list)) return false;
    for (auto& n : list) names->insert(upperAscii(std::move(n)));
    return true;
}

// The key of the schema lock on a server: the datastores of several workstations that
// attach at once bring the schema up to date one after the other.
// (The project-database writer locks each drawing in the space 0x51505231.)
constexpr int32_t kSchemaLockSpace = 0x51505230;

// Makes the tables, columns and [DWGIX] indexes that the database lacks, in one transaction.
template <typename Engine>
bool ensureSchema(Engine& c, std::string* error) {
    // Known at compile time, so "if constexpr" drops the other engine's branch and its calls need
    // not exist in this engine's class.
    constexpr bool server = std::is_same_v<Engine, sql::PgConnection>;
    // The message is copied before the rollback, which could replace it. The transaction is
    // checked because the failure may be that of starting it.
    auto failed = [&]() {
        *error = c.LastError().message;
        if (c.InTransaction()) c.Rollback();
        return false;
    };
    if (!c.BeginImmediate()) return failed();
    if constexpr (server) {
        // Text columns are citext; a database owner may add the extension (it is trusted).
        if (!c.LockKey(kSchemaLockSpace, 0) ||
            !c.ExecuteNative("CREATE EXTENSION IF NOT EXISTS citext")) {
            return failed();
        }
    }
    // Read after the transaction and the server's lock are in place; otherwise two workstations
    // could both find a table missing and both try to create it.
    std::set<std::string> tables;
    if (!tableNames(c, &tables)) return failed();
    for (const auto& t : fenwold::ProjectTables()) {
        if (!tables.count(upperAscii(t.name))) {
            if (!c.Execute(createTableSql(t))) return failed();
        } else {
            std::set<std::string> have;
            if (!columnNames(c, t.name, &have)) return failed();
            for (const auto& col : t.columns) {
                if (have.count(upperAscii(col.name))) continue;
                // Only name and type are given, so a column added later never becomes the primary
                // key. Existing columns keep their type, and columns unknown to the schema stay.
                if (!c.Execute("ALTER TABLE [" + t.name + "] ADD COLUMN [" + col.name + "] " +
                               col.type)) {
                    return failed();
                }
            }
        }
        // A table whose primary key is DWGIX is already indexed by it. The others need an index
        // for the templates that select or delete rows by drawing.
        if (t.drawingTable && t.primaryKey != "DWGIX") {
            const std::string index = sql::StoredIndexName(t.name, "DWGIX");
            bool made;
            if constexpr (server) {
                made = c.ExecuteNative("CREATE INDEX IF NOT EXISTS " + sql::PgName(index) + " ON " +
                                       sql::PgName(t.name) + " (\"dwgix\")");
            } else {
                made = c.ExecuteSqlite("CREATE INDEX IF NOT EXISTS [" + index + "] ON [" + t.name +
                                       "] ([DWGIX])");
            }
            if (!made) return failed();
        }
    }
    bool made;
    // Serves templates 0 and 1, which look a drawing up by its path. The index is not unique, so
    // it does not stop two rows with the same path.
    if constexpr (server) {
        made = c.ExecuteNative(
            "CREATE INDEX IF NOT EXISTS \"pds_drawings~dwgpath\" ON "
            "\"pds_drawings\" (\"dwgpath\")");
    } else {
        made = c.ExecuteSqlite(
            "CREATE INDEX IF NOT EXISTS [PDS_DRAWINGS~DWGPATH] ON "
            "[PDS_DRAWINGS] ([DWGPATH])");
    }
    // Commit runs only if the index was made; a failed commit goes through the same rollback.
    if (!made || !c.Commit()) return failed();
    return true;
}

}  // namespace

QorPrDbDatastore::~QorPrDbDatastore() { Close(true); }

// Locks mutex_, which is not recursive, so code that already holds it (CheckDb, CloneConnection)
// must set errorText_ directly.
void QorPrDbDatastore::SetErrorText(std::wstring text) {
    std::lock_guard<std::mutex> lock(mutex_);
    errorText_ = std::move(text);
}

std::wstring QorPrDbDatastore::GetLastErrorText() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errorText_;
}

bool QorPrDbDatastore::CreateDatabase(const std::string& path, const std::wstring& shownPath) {
    sql::OpenOptions options;
    options.create = true;
    sql::Error error;
    auto c = sql::Connection::Open(path, options, &error);
    if (!c) {
        SetErrorText(L"Cannot make the project database '" + shownPath + L"': " +
                     win::FromUtf8(error.message));
        return false;
    }
    std::string message;
    if (!ensureSchema(*c, &message)) {
        SetErrorText(L"Cannot make the tables of the project database '" + shownPath + L"': " +
                     win::FromUtf8(message));
        return false;
    }
    return true;
}

bool QorPrDbDatastore::Attach(const std::wstring& provider, const std::wstring& init,
                              const std::wstring& mdbfile, bool create) {
    // The old connection and settings go first, so a failed Attach leaves the store detached, not
    // on the former database.
    Close(true);
    SetErrorText({});
    // The connection string: the provider's own (its Data Source replaced by mdbfile when
    // that is given), or Provider= and the file.
    std::wstring connect, database = mdbfile, providerName = provider, rest;
    // An equals sign marks a connection string; without one the text is the provider's bare name.
    // "Provider=P;Data Source=a.mdb;X=1" gives the provider P, the database a.mdb and the rest
    // "X=1"; with mdbfile b.mdb the database is b.mdb.
    if (provider.find(L'=') != std::wstring::npos) {
        std::vector<std::pair<std::wstring, std::wstring>> pairs;
        std::wstring error;
        if (!QorOleDbHelper::ParsePairs(provider, &pairs, &error)) {
            SetErrorText(error);
            return false;
        }
        providerName.clear();
        for (const auto& [key, value] : pairs) {
            if (win::EqualNoCase(key, L"Provider")) {
                providerName = value;
            } else if (win::EqualNoCase(key, L"Data Source")) {
                if (mdbfile.empty()) database = value;
            } else {
                rest += (rest.empty() ? L"" : L";") + QorOleDbHelper::FormatPair(key, value);
            }
        }
    }
    const bool server = QorOleDbHelper::IsServerProvider(providerName);
    if (server && !mdbfile.empty()) {
        SetErrorText(L"A project database on a database server takes no database file ('" +
                     mdbfile + L"').");
        return false;
    }
    if (database.empty()) {
        SetErrorText(server ? L"The connection string names no data source (the database server)."
                            : L"No project database file is named.");
        return false;
    }
    if (!QorOleDbHelper::FormatConnectString(connect, database.c_str(), nullptr, nullptr,
                                             providerName.c_str(), rest.c_str(), nullptr)) {
        SetErrorText(L"No provider is named for the project database.");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dataSource_ = database;
    }
    std::wstring dataSource;
    {
        // Stored before connecting, so after a failed connection GetDatasource still names the
        // database while GetConnection returns null.
        std::lock_guard<std::mutex> lock(mutex_);
        provider_ = provider;
        init_ = init;
        connectString_ = connect;
        dataSource = dataSource_;
        server_ = server;
    }
    QorOleDbConnectInfo info;
    std::wstring error;
    if (!QorOleDbHelper::ParseConnectString(connect, &info, &error)) {
        SetErrorText(error);
        return false;
    }
    if (!QorOleDbHelper::IsSupportedProvider(info.provider) || server) {
        // Connect gives the text that names the providers this platform has; a server's
        // database is made by its administrator, its tables here.
        create = false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        catalog_ = info.catalog;
    }
    if (create) {
        std::string path;
        if (win::MapPathToLinux(dataSource, &path) != ERROR_SUCCESS) {
            SetErrorText(L"'" + dataSource + L"' is not a valid path.");
            return false;
        }
        // Only a file that is not there is made; an existing one is left to the schema step below.
        // CreateDatabase has set the error text itself.
        if (GetFileAttributesW(dataSource.c_str()) == INVALID_FILE_ATTRIBUTES &&
            !CreateDatabase(path, dataSource)) {
            return false;
        }
    }
    QorOleDbConnectionCache* cache = QorOleDbConnectionCache::GetCacheManager();
    // The unique_ptr deletes the connection on the early returns below; release() hands it to
    // connection_ at the end.
    std::unique_ptr<QorOleDbConnection> c(cache ? cache->Connect(connect, false) : nullptr);
    if (!c) {
        SetErrorText(L"No connection to the project database could be made.");
        return false;
    }
    if (!c->IsConnected()) {
        SetErrorText(c->GetErrorInfo(true));
        return false;
    }
    std::string message;
    bool schemaOk = c->WithEngine([&](auto& e) {
        if (e.readOnly()) return true;  // checked by CheckDb
        return ensureSchema(e, &message);
    });
    // Without a message from ensureSchema the connection's own error is shown.
    if (!schemaOk) {
        SetErrorText(L"The project database '" + dataSource + L"' cannot be brought up to date: " +
                     (message.empty() ? c->GetErrorInfo(true) : win::FromUtf8(message)));
        return false;
    }
    // The slow steps above ran without the lock, so other threads see either no connection or one
    // whose schema step is done.
    std::lock_guard<std::mutex> lock(mutex_);
    connection_ = c.release();
    return true;
}

// The pointer is taken out under the lock and closed outside it, so a slow close does not hold up
// the other methods. With final false the settings stay. A pointer obtained earlier from
// GetConnection must not be used after this.
void QorPrDbDatastore::Close(bool final) {
    QorOleDbConnection* c = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        c = connection_;
        connection_ = nullptr;
        if (final) {
            provider_.clear();
            init_.clear();
            dataSource_.clear();
            connectString_.clear();
            catalog_.clear();
            server_ = false;
        }
    }
    if (c) {
        c->Close();
        delete c;
    }
}

// The store keeps ownership: the caller must not delete the connection. Null means not attached.
QorOleDbConnection* QorPrDbDatastore::GetConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection_;
}

QorOleDbConnection* QorPrDbDatastore::CloneConnection() {
    std::wstring connect;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connection_) {
            errorText_ = L"The project database is not attached.";
            return nullptr;
        }
        // Copied under the lock so that the connecting below can run without it.
        connect = connectString_;
    }
    QorOleDbConnectionCache* cache = QorOleDbConnectionCache::GetCacheManager();
    QorOleDbConnection* c = cache ? cache->Connect(connect, true) : nullptr;
    if (!c) {
        SetErrorText(L"No connection to the project database could be made.");
        return nullptr;
    }
    if (!c->IsConnected()) {
        SetErrorText(c->GetErrorInfo(true));
        delete c;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted only once the clone is connected, so a failed one is deleted here and never goes
    // through ReleaseConnection.
    ++clones_;
    return c;
}

// Takes only what CloneConnection returned, since it deletes the object and lowers the count. Null
// is ignored and leaves the count alone.
void QorPrDbDatastore::ReleaseConnection(QorOleDbConnection* connection) {
    if (!connection) return;
    connection->Close();
    delete connection;
    std::lock_guard<std::mutex> lock(mutex_);
    --clones_;
}

int QorPrDbDatastore::OutstandingClones() {
    std::lock_guard<std::mutex> lock(mutex_);
    return clones_;
}

bool QorPrDbDatastore::CheckDb() {
    // Held until the method returns: Close needs this mutex to take the connection away, so it
    // cannot delete it during the check. SetErrorText must not be called in here.
    std::unique_lock<std::mutex> lock(mutex_);
    QorOleDbConnection* c = connection_;
    std::wstring dataSource = dataSource_;
    if (!c || !c->IsConnected()) {
        errorText_ = L"The project database is not attached.";
        return false;
    }
    // The connection is the file-task thread's; the check runs under its lock.
    std::wstring problem;
    bool ok = c->WithEngine([&](auto& e) {
        for (const auto& t : fenwold::ProjectTables()) {
            std::set<std::string> have;
            if (!columnNames(e, t.name, &have)) {
                problem = win::FromUtf8(e.LastError().message);
                return false;
            }
            // A table without columns is taken as missing.
            if (have.empty()) {
                problem = L"it has no table [" + win::FromUtf8(t.name) + L"]";
                return false;
            }
            // Only names are compared; a differing type or an extra column passes.
            for (const auto& col : t.columns) {
                if (!have.count(upperAscii(col.name))) {
                    problem = L"the table [" + win::FromUtf8(t.name) + L"] has no column [" +
                              win::FromUtf8(col.name) + L"]";
                    return false;
                }
            }
        }
        return true;
    });
    if (!ok) {
        errorText_ = L"The project database '" + dataSource + L"' is not usable: " +
                     (problem.empty() ? c->GetErrorInfo(true) : problem) + L".";
        return false;
    }
    return true;
}

// An id out of range leaves text as it was and sets the error text.
bool QorPrDbDatastore::GetSQL(int id, std::wstring& text) {
    if (id < 0 || id >= kTemplateCount) {
        SetErrorText(L"The project database has no SQL template " + std::to_wstring(id) + L".");
        return false;
    }
    text = kTemplates[id];
    return true;
}

bool QorPrDbDatastore::GetDwgIdxTables(std::wstring& list) {
    list = fenwold::DrawingIndexTables();
    return !list.empty();
}

bool QorPrDbDatastore::GetDatasource(std::wstring& datasource) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dataSource_.empty()) return false;
    datasource = dataSource_;
    return true;
}

bool QorPrDbDatastore::GetCurrentCatalog(std::wstring& catalog) {
    {
        // The lock must end with this block, because GetDatasource below takes it again and would
        // otherwise wait forever. A server answers with the catalog from its connection string, a
        // file with its full Windows path.
        std::lock_guard<std::mutex> lock(mutex_);
        if (server_) {
            if (catalog_.empty()) return false;
            catalog = catalog_;
            return true;
        }
    }
    std::wstring source;
    if (!GetDatasource(source)) return false;
    std::wstring full;
    if (win::FullWindowsPath(source, &full) != ERROR_SUCCESS) return false;
    catalog = full;
    return true;
}

std::wstring QorPrDbDatastore::GetInit() {
    std::lock_guard<std::mutex> lock(mutex_);
    return provider_;
}
