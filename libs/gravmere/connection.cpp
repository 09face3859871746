#include "libs/gravmere/connection.h"

#include "platform/win/file.h"
#include "platform/win/strings.h"

namespace {

constexpr size_t kMaxKeptSessions = 8;

}  // namespace

// ---------------------------------------------------------------------------------------
// QorOleDbErrorInfo

std::wstring QorOleDbErrorInfo::GetErrorInfo(bool detailed) const {
    if (!detailed || statement_.empty()) return description_;
    return description_ + L"\nStatement: " + statement_;
}

void QorOleDbErrorInfo::SetError(std::wstring description, std::wstring statement) {
    description_ = std::move(description);
    statement_ = std::move(statement);
}

void QorOleDbErrorInfo::SetEngineError(const sql::Error& error, std::wstring statement) {
    std::wstring text = win::FromUtf8(error.message);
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

void QorOleDbConnection::Close() {
    std::unique_ptr<sql::Connection> engine;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        prepared_.clear();
        ++preparedSerial_;
        engine = std::move(engine_);
        connected_ = false;
    }
    if (!engine) return;
    if (engine->InTransaction()) engine->Rollback();
    if (reuse_) {
        QorOleDbConnectionCache::GetCacheManager()->Keep(filePath_, info_.readOnly,
                                                         std::move(engine));
    }
}

sql::Statement* QorOleDbConnection::Prepared(sql::Connection& engine, const std::string& text,
                                             uint64_t* serial) {
    auto found = prepared_.find(text);
    if (found == prepared_.end()) {
        std::unique_ptr<sql::Statement> st = engine.PrepareSqlite(text);
        if (!st) return nullptr;
        if (prepared_.size() >= kPreparedStatements) {  // texts of many kinds: start afresh
            prepared_.clear();
            ++preparedSerial_;
        }
        found = prepared_.emplace(text, std::move(st)).first;
    } else {
        engine.ClearError();
    }
    *serial = preparedSerial_;
    return found->second.get();
}

// ---------------------------------------------------------------------------------------
// QorOleDbConnectionCache

QorOleDbConnectionCache* QorOleDbConnectionCache::GetCacheManager() {
    static QorOleDbConnectionCache* cache = new QorOleDbConnectionCache();  // lives to the end
    return cache;
}

QorOleDbConnection* QorOleDbConnectionCache::Connect(const std::wstring& connectString,
                                                     bool reuse) {
    std::unique_ptr<QorOleDbConnection> c(new (std::nothrow) QorOleDbConnection());
    if (!c) return nullptr;
    std::wstring error;
    if (!QorOleDbHelper::ParseConnectString(connectString, &c->info_, &error)) {
        c->SetError(error);
        return c.release();
    }
    const auto& info = c->info_;
    if (info.provider.empty()) {
        c->SetError(L"The connection string names no provider. This platform provides "
                    L"\"Microsoft.ACE.OLEDB.12.0\" and \"Microsoft.Jet.OLEDB.4.0\".");
        return c.release();
    }
    if (!QorOleDbHelper::IsSupportedProvider(info.provider)) {
        c->SetError(L"The '" + info.provider +
                    L"' provider is not registered on the local machine. This platform provides "
                    L"\"Microsoft.ACE.OLEDB.12.0\" and \"Microsoft.Jet.OLEDB.4.0\".");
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
    if (reuse) engine = Take(path, info.readOnly);
    if (!engine) {
        sql::OpenOptions options;
        options.readOnly = info.readOnly;
        options.busyTimeoutMs = busyTimeoutMs_;
        options.mapPath = [](const std::string& name) {
            std::string mapped;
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
    engine->SetBusyTimeout(busyTimeoutMs_);
    {
        std::lock_guard<std::mutex> lock(c->mutex_);
        c->engine_ = std::move(engine);
        c->connected_ = true;
    }
    return c.release();
}

void QorOleDbConnectionCache::Keep(const std::string& path, bool readOnly,
                                   std::unique_ptr<sql::Connection> engine) {
    std::unique_ptr<sql::Connection> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() >= kMaxKeptSessions) {
        dropped = std::move(kept_.front().engine);
        kept_.erase(kept_.begin());
    }
    kept_.push_back(Kept{path, readOnly, std::move(engine)});
}

std::unique_ptr<sql::Connection> QorOleDbConnectionCache::Take(const std::string& path,
                                                               bool readOnly) {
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
            it = kept_.erase(it);
        }
    }
    return found;  // the stale sessions close here, outside the lock
}

void QorOleDbConnectionCache::ClearCache() {
    std::vector<Kept> kept;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        kept.swap(kept_);
    }
}

size_t QorOleDbConnectionCache::KeptSessions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_.size();
}
