// Gravmere's OLE DB connections over the SQLite engine.
//
// QorOleDbErrorInfo: the last error of a connection, command or table list.
// QorOleDbConnection: one session on one database file (connect_string.h says which
//   strings open one). A connection from Connect belongs to the caller, who closes and
//   deletes it.
// QorOleDbConnectionCache: the process's connection factory. It keeps the engine sessions
//   of connections that were opened with reuse and closed again, per database file, and hands
//   them to the next Connect with reuse for the same file, provided the file is still the one
//   that was opened (not deleted or replaced). ClearCache closes every kept session; the
//   project server calls it once at shut-down.
//
// Threads: IsConnected may be called from any thread. The statements of one connection run
// one at a time (each takes the connection's lock); a connection may be closed from another
// thread, which then waits for the statement in progress. Close is final: the connection
// never connects again.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "libs/gravmere/connect_string.h"
#include "platform/sql/connection.h"

class QorOleDbErrorInfo {
public:
    virtual ~QorOleDbErrorInfo() = default;

    // The object's last error; empty when the last operation succeeded. With `detailed` the
    // text also names the statement that failed (when there was one) on a second line:
    // "\nStatement: ...". No error text holds a password.
    std::wstring GetErrorInfo(bool detailed) const;

protected:
    void SetError(std::wstring description, std::wstring statement = {});
    void SetEngineError(const sql::Error& error, std::wstring statement = {});
    void ClearErrorInfo();

private:
    std::wstring description_;
    std::wstring statement_;
};

class QorOleDbConnectionCache;

class QorOleDbConnection : public QorOleDbErrorInfo {
public:
    ~QorOleDbConnection() override;
    QorOleDbConnection(const QorOleDbConnection&) = delete;
    QorOleDbConnection& operator=(const QorOleDbConnection&) = delete;

    bool IsConnected() const { return connected_.load(); }
    // Ends the session. A session opened with reuse goes back to the cache.
    void Close();

    const QorOleDbConnectInfo& GetConnectInfo() const { return info_; }
    // The database file on this machine (empty when the data source could not be mapped).
    const std::string& GetFilePath() const { return filePath_; }

    // Runs `work` with the engine connection under the connection's lock. False (with the
    // error set) when not connected; otherwise what `work` returns.
    template <typename Work>
    bool WithEngine(Work&& work) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!engine_) {
            SetError(L"The connection to the database is closed.");
            return false;
        }
        return work(*engine_);
    }

    // A statement of the session kept prepared until the session ends, for a command that
    // runs the same text row after row (QorOleDbInsertCommand); its user resets it after each
    // run, so that it holds no lock. Null with the engine's error set. `serial` receives a number
    // that changes whenever earlier pointers stop being valid (PreparedSerial).
    // REQUIRES: called inside WithEngine, with its engine.
    sql::Statement* Prepared(sql::Connection& engine, const std::string& text, uint64_t* serial);
    // REQUIRES: called inside WithEngine. A pointer from Prepared stays valid while this
    // number is the one Prepared gave with it.
    uint64_t PreparedSerial() const { return preparedSerial_; }

private:
    friend class QorOleDbConnectionCache;
    QorOleDbConnection() = default;

    std::mutex mutex_;  // guards engine_ and the statements run on it
    std::unique_ptr<sql::Connection> engine_;  // guarded by mutex_
    // Statements of Prepared, by text; they go before the engine does. Guarded by mutex_.
    static constexpr size_t kPreparedStatements = 256;
    std::unordered_map<std::string, std::unique_ptr<sql::Statement>> prepared_;
    uint64_t preparedSerial_ = 1;  // guarded by mutex_
    std::atomic<bool> connected_{false};
    // Constant after Connect:
    QorOleDbConnectInfo info_;
    std::string filePath_;
    bool reuse_ = false;
};

class QorOleDbConnectionCache {
public:
    // The process's cache; created on first use. Never null on this platform.
    static QorOleDbConnectionCache* GetCacheManager();

    // A new connection for the connection string, or null when none could be allocated.
    // The connection may come back not connected (IsConnected false): its GetErrorInfo tells
    // why (an unknown provider, a missing file, not a database, ...). With `reuse` a kept
    // session of the same file is taken when there is one.
    QorOleDbConnection* Connect(const std::wstring& connectString, bool reuse);

    // Closes the kept sessions.
    void ClearCache();

    // Kept sessions (tests).
    size_t KeptSessions();

    // How long a statement waits for a locked file; 60000 ms unless a caller changes it.
    void SetBusyTimeout(uint32_t ms) { busyTimeoutMs_ = ms; }

private:
    friend class QorOleDbConnection;
    QorOleDbConnectionCache() = default;
    void Keep(const std::string& path, bool readOnly, std::unique_ptr<sql::Connection> engine);
    std::unique_ptr<sql::Connection> Take(const std::string& path, bool readOnly);

    struct Kept {
        std::string path;
        bool readOnly;
        std::unique_ptr<sql::Connection> engine;
    };
    std::mutex mutex_;         // guards kept_
    std::vector<Kept> kept_;   // guarded by mutex_
    std::atomic<uint32_t> busyTimeoutMs_{60000};
};
