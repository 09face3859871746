// QorOleDbRowQueue: runs the rows of insert commands on a database file on a thread of its
// own, in the order they were queued, while the caller makes the next ones. The rows run
// through the connection's kept statements, inside whatever transaction the connection holds.
//
// - Start() starts the thread; false when it cannot (the commands then run their rows at once).
// - An insert command given the queue (QorOleDbInsertCommand::SetRowQueue) queues each row
//   instead of running it; its Insert is true once the row is queued. The first row the
//   database refuses stops the queue: the rows queued after it are dropped, and every later
//   Insert through the queue fails with the refused row's error.
// - Wait() returns once every queued row has run or been dropped: true when none was refused;
//   otherwise false, and GetErrorInfo gives the refused row's error (and, detailed, its
//   statement). A statement of the caller that must follow the queued rows runs after a Wait.
// - The destructor waits as Wait does, then ends the thread.
// - Queued rows take memory until they run; past kMaxQueuedBytes the caller waits.
//
// Threads: one thread queues rows and waits (the commands' thread); the queue's thread takes
// the connection's lock for each batch of rows, so other users of the connection run between
// batches. The queue serves a file connection; on a server the commands run as without it
// (the session sends its rows without waiting already).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "libs/gravmere/connection.h"

class QorOleDbRowQueue : public QorOleDbErrorInfo {
public:
    static constexpr size_t kMaxQueuedBytes = size_t(8) << 20;

    // REQUIRES: the connection outlives the queue.
    explicit QorOleDbRowQueue(QorOleDbConnection* connection) : connection_(connection) {}
    ~QorOleDbRowQueue() override;
    QorOleDbRowQueue(const QorOleDbRowQueue&) = delete;
    QorOleDbRowQueue& operator=(const QorOleDbRowQueue&) = delete;

    bool Start();
    bool Wait();
    // A queued row was refused (the queue has stopped). Any thread.
    bool Failed() const { return failed_.load(std::memory_order_acquire); }
    bool IsRunning() const { return thread_.joinable(); }
    QorOleDbConnection* GetConnection() const { return connection_; }

private:
    friend class QorOleDbInsertCommand;
    struct Kept;

    // The number of a statement text (the queue's thread learns the text with the first row).
    uint32_t StatementId(const std::string& text);
    // One row: BeginRow, one Put per parameter in the statement's order, EndRow.
    void BeginRow(uint32_t statement, uint32_t values);
    void PutValue(const sql::Value& value);
    // False when the queue has stopped (the row is dropped).
    bool EndRow();
    // The refused row's error and statement.
    void GetFailure(sql::Error* error, std::wstring* statement);

    void Handoff();
    void Run();
    // Runs the rows of one batch; false at the first that fails, with its error and statement.
    bool RunBatch(sql::Connection& engine, const std::string& batch, std::vector<Kept>& kept,
                  sql::Error* error, std::string* statement);

    QorOleDbConnection* connection_;
    std::thread thread_;
    // Made by the caller's thread only.
    std::string pending_;  // rows not yet handed to the queue's thread
    size_t pendingRows_ = 0;
    std::unordered_map<std::string, uint32_t> ids_;

    std::mutex mutex_;
    std::condition_variable wake_;     // the queue's thread: rows came, or stop
    std::condition_variable drained_;  // the caller: the rows ran, or room was made
    std::string inbox_;                // guarded by mutex_: rows handed over, not yet taken
    bool busy_ = false;                // guarded by mutex_: the queue's thread runs a batch
    bool stop_ = false;                // guarded by mutex_
    bool sleeping_ = false;            // guarded by mutex_: the queue's thread waits for rows
    sql::Error failure_;               // guarded by mutex_: the refused row's error
    std::string failedStatement_;      // guarded by mutex_
    std::atomic<bool> failed_{false};
};
