// Gravmere's OLE DB connections over the SQLite engine and PostgreSQL servers.
//
// QorOleDbErrorInfo: the last error of a connection, command or table list.
// QorOleDbConnection: one session on one database file, or on one database of a server
//   (connect_string.h says which strings open which). A connection from Connect belongs to
//   the caller, who closes and deletes it. A server session is never kept for reuse.
// QorOleDbConnectionCache: the process's connection factory. It keeps the engine sessions
//   of connections that were opened with reuse and closed again, per database file, and hands
//   them to the next Connect with reuse for the same file, provided the file is still the one
//   that was opened (not deleted or replaced). ClearCache closes every kept session; the
//   project server calls it once at shut-down.
//
// A server session that was lost (the database server restarted) connects again by itself at
// the next statement outside a transaction, with a back-off while the server stays away; the
// statements of a transaction it was lost in fail, and so does its commit.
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
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "libs/gravmere/connect_string.h"
#include "platform/sql/connection.h"
#include "platform/sql/pg_connection.h"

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

    // True for a session on a database server.
    bool IsServer() const { return isServer_; }
    // True while the session with the database server is lost (connected again at the next
    // statement outside a transaction). False for a file. Takes the connection's lock.
    bool IsLost();
    // How many times the server's session was found lost (each outage counts once, however
    // many statements fail in it); 0 for a file. Takes the connection's lock.
    uint64_t Outages();

    // Runs `work` with the engine session under the connection's lock: a sql::Connection of
    // a file or a sql::PgConnection of a server, whichever `work` takes (a generic lambda
    // takes both). False (with the error set) when not connected or when `work` does not take
    // this connection's engine; otherwise what `work` returns.
    template <typename Work>
    bool WithEngine(Work&& work) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (engine_) {
            if constexpr (std::is_invocable_v<Work&, sql::Connection&>) {
                return work(*engine_);
            } else {
                SetError(L"This operation is not available on a database file.");
                return false;
            }
        }
        if (server_) {
            if constexpr (std::is_invocable_v<Work&, sql::PgConnection&>) {
                const bool ok = ServerReady() && work(*server_);
                if (!ok && server_->IsLost() && !lostCounted_) {
                    lostCounted_ = true;
                    ++outages_;
                }
                return ok;
            } else {
                SetError(L"This operation is not available on a database server.");
                return false;
            }
        }
        SetError(L"The connection to the database is closed.");
        return false;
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
    // A lost server session outside a transaction connects again, at most once per back-off
    // (250 ms, doubling to 5 s while the server stays away). False with the error set.
    // REQUIRES: holds mutex_, server_ set.
    bool ServerReady();

    std::mutex mutex_;                           // guards engine_ and the statements run on it
    std::unique_ptr<sql::Connection> engine_;    // guarded by mutex_
    std::unique_ptr<sql::PgConnection> server_;  // guarded by mutex_; instead of engine_
    uint64_t nextReconnectMs_ = 0;     // guarded by mutex_: win::clock time of the next attempt
    uint64_t reconnectBackoffMs_ = 0;  // guarded by mutex_
    uint64_t outages_ = 0;             // guarded by mutex_
    bool lostCounted_ = false;         // guarded by mutex_: this loss is in outages_
    // Statements of Prepared, by text; they go before the engine does. Guarded by mutex_.
    static constexpr size_t kPreparedStatements = 256;
    std::unordered_map<std::string, std::unique_ptr<sql::Statement>> prepared_;
    uint64_t preparedSerial_ = 1;  // guarded by mutex_
    std::atomic<bool> connected_{false};
    // Constant after Connect:
    QorOleDbConnectInfo info_;
    std::string filePath_;
    bool reuse_ = false;
    bool isServer_ = false;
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
    // Opens the server session of `c` (its info_ parsed). False with the error set.
    bool ConnectServer(QorOleDbConnection* c);

    struct Kept {
        std::string path;
        bool readOnly;
        std::unique_ptr<sql::Connection> engine;
    };
    std::mutex mutex_;        // guards kept_
    std::vector<Kept> kept_;  // guarded by mutex_
    std::atomic<uint32_t> busyTimeoutMs_{60000};
};
