/*
 * Opens connections to database files and servers, keeps idle file sessions for reuse, and carries
 * error texts to the caller. QorOleDbConnectionCache::Connect parses the string and either takes
 * or opens a file session, or hands over to ConnectServer; a failure is stored in the returned
 * connection. QorOleDbConnection::Close rolls back an open transaction and gives a reusable file
 * session back through Keep, where a later Connect finds it with Take. The connection and the
 * cache each have their own mutex, and sessions are closed outside it.
 */
#include "libs/gravmere/connection.h"

#include <algorithm>

#include "platform/win/clock.h"
#include "platform/win/file.h"
#include "platform/win/strings.h"

namespace {

// When this many sessions are idle, Keep drops the oldest to make room for the next.
constexpr size_t kMaxKeptSessions = 8;

}  // namespace

// ---------------------------------------------------------------------------------------
// QorOleDbErrorInfo

std::wstring QorOleDbErrorInfo::GetErrorInfo(bool detailed) const {
    if (!detailed || statement_.empty()) return description_;
    return description_ + L"\nStatement: " + statement_;
}

// Both texts are replaced together, so a statement from an earlier error never stands beside a new
// description.
void QorOleDbErrorInfo::SetError(std::wstring description, std::wstring statement) {
    description_ = std::move(description);
    statement_ = std::move(statement);
}

void QorOleDbErrorInfo::SetEngineError(const sql::Error& error, std::wstring statement) {
    std::wstring text = win::FromUtf8(error.message);
    // An engine error without a message still needs a description for GetErrorInfo to show.
    if (text.empty()) text = L"The database engine reported an error.";
    SetError(std::move(text), std::move(statement));
}

void QorOleDbErrorInfo::ClearErrorInfo() {
    description_.clear();
    statement_.clear();
}

// ---------------------------------------------------------------------------------------
// QorOleDbConnection

QorOleDbConnection::~QorOleDbConnection() { Close(); }

// May be called again, as the destructor does: the second call finds both sessions moved out and
// does nothing more. The sessions leave the object under the lock, but rollback and the cache's
// own lock come after it is released, so a slow server does not hold mutex_.
void QorOleDbConnection::Close() {
    std::unique_ptr<sql::Connection> engine;
    std::unique_ptr<sql::PgConnection> server;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The statements belong to the engine session and must go before it is handed to the
        // cache. The new serial tells holders of a Prepared pointer that it is no longer valid.
        prepared_.clear();
        ++preparedSerial_;
        engine = std::move(engine_);
        server = std::move(server_);
        connected_ = false;
    }
    if (server && server->InTransaction()) server->Rollback();
    if (!engine) return;
    // Without this a kept session would carry an unfinished transaction to its next user.
    if (engine->InTransaction()) engine->Rollback();
    if (reuse_) {
        // The path and the read-only flag are what Take compares. A server session never gets
        // here, so it ends with this call.
        QorOleDbConnectionCache::GetCacheManager()->Keep(filePath_, info_.readOnly, std::move(engine));
    }
}

// Needs server_ to be set and takes no lock itself. True means the statement may be tried, false
// that an error text has been set.
bool QorOleDbConnection::ServerReady() {
    // Connecting again in the middle of a transaction would let its later statements run without
    // the earlier ones, so the statement goes ahead on the lost session instead.
    if (!server_->IsLost() || server_->InTransaction()) return true;  // a lost transaction fails
    // Short: the callers pause between their passes; this only spares a server that is still
    // away the connects of every statement of a pass.
    constexpr uint64_t kFirstBackoffMs = 250, kLastBackoffMs = 5000;
    const uint64_t now = win::clock::NowMs();
    // No connect is tried before the time is due. After a failure at 1000 ms with a 250 ms wait, a
    // call at 1100 ms returns at once and reports 150 ms.
    if (now < nextReconnectMs_) {
        SetError(
            L"The session with the database server was lost; the next attempt to connect "
            L"again is due in " +
            std::to_wstring(nextReconnectMs_ - now) + L" ms.");
        return false;
    }
    if (server_->Reconnect()) {
        lostCounted_ = false;
        reconnectBackoffMs_ = 0;
        nextReconnectMs_ = 0;
        return true;
    }
    // Successive failures wait 250, 500, 1000, 2000, 4000 and then 5000 ms; a successful reconnect
    // starts the series again.
    reconnectBackoffMs_ = reconnectBackoffMs_ == 0
                              ? kFirstBackoffMs
                              : std::min(kLastBackoffMs, reconnectBackoffMs_ * 2);
    nextReconnectMs_ = now + reconnectBackoffMs_;
    SetError(L"The session with the database server was lost and cannot be opened again: " +
             win::FromUtf8(server_->LastError().message));
    return false;
}

bool QorOleDbConnection::IsLost() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A file connection has no server_ and so is never lost.
    return server_ && server_->IsLost();
}

uint64_t QorOleDbConnection::Outages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outages_;
}

// Returns the statement for this text, preparing it on first use, or null when that fails. The map
// keeps ownership: the pointer holds only while preparedSerial_ equals the returned serial.
sql::Statement* QorOleDbConnection::Prepared(sql::Connection& engine, const std::string& text,
                                             uint64_t* serial) {
    auto found = prepared_.find(text);
    if (found == prepared_.end()) {
        std::unique_ptr<sql::Statement> st = engine.PrepareSqlite(text);
        if (!st) return nullptr;
        // This comes after the prepare, so a text that fails to prepare does not empty the map.
        // Clearing ends the statements handed out earlier, hence the new serial.
        if (prepared_.size() >= kPreparedStatements) {  // texts of many kinds: start afresh
            prepared_.clear();
            ++preparedSerial_;
        }
        found = prepared_.emplace(text, std::move(st)).first;
    } else {
        // No prepare runs on this path, so an error left by an earlier call has to be cleared
        // here.
        engine.ClearError();
    }
    *serial = preparedSerial_;
    return found->second.get();
}

// ---------------------------------------------------------------------------------------
// QorOleDbConnectionCache

QorOleDbConnectionCache* QorOleDbConnectionCache::GetCacheManager() {
    // Never destroyed, so a connection closed late in the program's exit can still reach Keep.
    static QorOleDbConnectionCache* cache = new QorOleDbConnectionCache();  // lives to the end
    return cache;
}

// Null comes back only when the object cannot be allocated. Other failures give an unconnected
// object that holds the error, so the caller must check more than the pointer, and owns it either
// way.
QorOleDbConnection* QorOleDbConnectionCache::Connect(const std::wstring& connectString, bool reuse) {
    std::unique_ptr<QorOleDbConnection> c(new (std::nothrow) QorOleDbConnection());
    if (!c) return nullptr;
    std::wstring error;
    if (!QorOleDbHelper::ParseConnectString(connectString, &c->info_, &error)) {
        c->SetError(error);
        return c.release();
    }
    const auto& info = c->info_;
    if (info.provider.empty()) {
        c->SetError(std::wstring(L"The connection string names no provider. This platform provides ") +
                    QorOleDbHelper::ProviderList() + L".");
        return c.release();
    }
    if (!QorOleDbHelper::IsSupportedProvider(info.provider)) {
        c->SetError(L"The '" + info.provider +
                    L"' provider is not registered on the local machine. This platform provides " +
                    QorOleDbHelper::ProviderList() + L".");
        return c.release();
    }
    // This comes before the path mapping because the data source is a host here, not a file. The
    // result can be ignored, since ConnectServer leaves its error in c.
    if (QorOleDbHelper::IsServerProvider(info.provider)) {
        ConnectServer(c.get());
        return c.release();
    }
    if (info.dataSource.empty()) {
        c->SetError(L"The connection string names no data source (the database file).");
        return c.release();
    }
    std::string path;
    if (win::MapPathToLinux(info.dataSource, &path) != ERROR_SUCCESS) {
        c->SetError(L"'" + info.dataSource + L"' is not a valid path.");
        return c.release();
    }
    c->filePath_ = path;
    c->reuse_ = reuse;
    std::unique_ptr<sql::Connection> engine;
    // Take gives null when no idle session fits, and a new one is opened below.
    if (reuse) engine = Take(path, info.readOnly);
    if (!engine) {
        sql::OpenOptions options;
        options.readOnly = info.readOnly;
        options.busyTimeoutMs = busyTimeoutMs_;
        options.mapPath = [](const std::string& name) {
            std::string mapped;
            // A name that cannot be mapped gives the empty string.
            return win::MapPathToLinux(win::FromUtf8(name), &mapped) == ERROR_SUCCESS ? mapped
                                                                                      : std::string();
        };
        sql::Error e;
        engine = sql::Connection::Open(path, options, &e);
        if (!engine) {
            // Named as a person finds the file: its Linux path.
            const std::wstring shown = win::FromUtf8(path);
            if (e.kind == sql::ErrorKind::kCantOpen) {
                c->SetError(L"Could not find file '" + shown + L"'.");
            } else if (e.kind == sql::ErrorKind::kNotADatabase) {
                c->SetError(L"Unrecognized database format '" + shown + L"'.");
            } else {
                c->SetError(L"Cannot open the database '" + shown + L"': " + win::FromUtf8(e.message));
            }
            return c.release();
        }
    }
    // Also needed for a session from Take, which may have been opened under another timeout.
    engine->SetBusyTimeout(busyTimeoutMs_);
    {
        std::lock_guard<std::mutex> lock(c->mutex_);
        c->engine_ = std::move(engine);
        c->connected_ = true;
    }
    return c.release();
}

bool QorOleDbConnectionCache::ConnectServer(QorOleDbConnection* c) {
    const QorOleDbConnectInfo& info = c->info_;
    if (info.dataSource.empty()) {
        c->SetError(L"The connection string names no data source (the database server).");
        return false;
    }
    if (info.catalog.empty()) {
        c->SetError(L"The connection string names no database of the server (Initial Catalog).");
        return false;
    }
    sql::PgOptions options;
    std::wstring host = info.dataSource, port;
    // "host:port" and "[address]:port"; a socket folder or a bare address keeps its colons.
    if (!host.empty() && host.front() == L'[') {
        const size_t close = host.find(L']');
        if (close != std::wstring::npos) {
            // The port is cut first because close is a position in the uncut text. For
            // "[::1]:5433" close is 4, so the port is 5433 and the host ::1.
            if (close + 1 < host.size() && host[close + 1] == L':') port = host.substr(close + 2);
            host = host.substr(1, close - 1);
        }
    } else if (host.front() != L'/' && host.find(L':') == host.rfind(L':')) {
        // "db:5433" gives db and 5433. Without a colon the port stays empty, and "::1", with more
        // than one, does not come here.
        const size_t colon = host.find(L':');
        if (colon != std::wstring::npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
        }
    }
    options.host = win::ToUtf8(host);
    options.port = win::ToUtf8(port);
    options.database = win::ToUtf8(info.catalog);
    options.user = win::ToUtf8(info.user);
    options.password = win::ToUtf8(info.password);
    options.readOnly = info.readOnly;
    options.busyTimeoutMs = busyTimeoutMs_;
    sql::Error e;
    std::unique_ptr<sql::PgConnection> server = sql::PgConnection::Open(options, &e);
    if (!server) {
        c->SetError(L"Cannot open the database '" + info.catalog + L"' on the server '" +
                    info.dataSource + L"': " + win::FromUtf8(e.message));
        return false;
    }
    std::lock_guard<std::mutex> lock(c->mutex_);
    c->server_ = std::move(server);
    c->isServer_ = true;
    c->connected_ = true;
    return true;
}

void QorOleDbConnectionCache::Keep(const std::string& path, bool readOnly,
                                   std::unique_ptr<sql::Connection> engine) {
    // Declared before the lock, so it is destroyed after it: the dropped session closes with the
    // mutex free.
    std::unique_ptr<sql::Connection> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() >= kMaxKeptSessions) {
        dropped = std::move(kept_.front().engine);
        kept_.erase(kept_.begin());
    }
    kept_.push_back(Kept{path, readOnly, std::move(engine)});
}

// Hands over the oldest idle session with the same path and mode whose file is still the same one.
// Stale sessions for that key are removed on the way, while further usable ones stay for other
// callers.
std::unique_ptr<sql::Connection> QorOleDbConnectionCache::Take(const std::string& path, bool readOnly) {
    std::unique_ptr<sql::Connection> found;
    std::vector<std::unique_ptr<sql::Connection>> stale;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = kept_.begin(); it != kept_.end();) {
            if (it->path != path || it->readOnly != readOnly) {
                ++it;
                continue;
            }
            if (!found && it->engine->StillSameFile()) {
                found = std::move(it->engine);
            } else if (!it->engine->StillSameFile()) {
                stale.push_back(std::move(it->engine));
            } else {
                ++it;
                continue;
            }
            // An entry whose engine was moved out must not stay, as the next Take would call
            // through its null pointer.
            it = kept_.erase(it);
        }
    }
    return found;  // the stale sessions close here, outside the lock
}

void QorOleDbConnectionCache::ClearCache() {
    std::vector<Kept> kept;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap lets the sessions close after the lock is released. Sessions in use are not in
        // the list and stay open.
        kept.swap(kept_);
    }
}

size_t QorOleDbConnectionCache::KeptSessions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_.size();
}
