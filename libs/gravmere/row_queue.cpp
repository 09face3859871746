/*
 * Packs insert rows into a byte stream on the caller's thread and replays that stream through
 * SQLite statements on a second thread. The caller fills pending_ without a lock; Handoff moves it
 * into inbox_ under mutex_, and Run swaps inbox_ into a local batch that RunBatch decodes. The
 * three buffers change places, so their memory is reused from batch to batch. The first failure is
 * stored under mutex_ and flagged in failed_, after which Run still takes batches but drops them,
 * so that a waiting caller is released.
 */
#include "libs/gravmere/row_queue.h"

#include <sqlite3.h>

#include <cstring>
#include <system_error>

#include "platform/sql/packed_value.h"
#include "platform/win/strings.h"

// The stream of rows: records one after the other, each a kind byte and its fields.
//   'S' id:u32 length:u32 text     the text of statement `id`, before its first row
//   'R' id:u32 count:u32 values    a row of statement `id`; its values packed
//                                  (platform/sql/packed_value.h)
namespace {

// Rows cross in groups to keep locking rare: whichever limit is met first, 32 rows or 32 KB, ends
// a group.
constexpr size_t kRowsPerHandoff = 32;
constexpr size_t kBytesPerHandoff = size_t(32) << 10;

// Put and Take copy through memcpy because a field can start at any byte offset, where a direct
// load of T could be misaligned. Both must use the same T for a field.
template <typename T>
void Put(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

template <typename T>
T Take(const std::string& in, size_t* at) {
    T value;
    std::memcpy(&value, in.data() + *at, sizeof(T));
    *at += sizeof(T);
    return value;
}

}  // namespace

// What the queue's thread knows of one statement number. The statement pointer holds only while
// `serial` equals the connection's PreparedSerial().
struct QorOleDbRowQueue::Kept {
    std::string text;
    sql::Statement* statement = nullptr;
    uint64_t serial = 0;
};

QorOleDbRowQueue::~QorOleDbRowQueue() {
    if (!thread_.joinable()) return;
    // Wait hands over the rows still in pending_; without it a last group below both limits would
    // never run.
    Wait();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool QorOleDbRowQueue::Start() {
    if (thread_.joinable()) return true;
    // Run binds through the sqlite3 API, so a server connection gets no thread.
    if (!connection_ || connection_->IsServer()) return false;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

uint32_t QorOleDbRowQueue::StatementId(const std::string& text) {
    // The size is taken before the insertion, so numbers run 0, 1, 2 without gaps; the third
    // distinct text gets 2. The 'S' record goes out only at that first use, ahead of any row
    // naming the number.
    auto [found, added] = ids_.try_emplace(text, uint32_t(ids_.size()));
    if (added) {
        pending_.push_back('S');
        Put<uint32_t>(pending_, found->second);
        Put<uint32_t>(pending_, uint32_t(text.size()));
        pending_.append(text);
    }
    return found->second;
}

// `values` must equal the number of PutValue calls that follow: the reader finds the next record
// only by counting values.
void QorOleDbRowQueue::BeginRow(uint32_t statement, uint32_t values) {
    pending_.push_back('R');
    Put<uint32_t>(pending_, statement);
    Put<uint32_t>(pending_, values);
}

void QorOleDbRowQueue::PutValue(const sql::Value& value) {
    sql::packed::Append(pending_, sql::packed::PartsOf(value));
}

bool QorOleDbRowQueue::EndRow() {
    // The count is raised first, so the 32nd row hands over whatever its size, and a single 40 KB
    // row goes at once.
    if (++pendingRows_ >= kRowsPerHandoff || pending_.size() >= kBytesPerHandoff) Handoff();
    return !Failed();
}

void QorOleDbRowQueue::Handoff() {
    if (pending_.empty()) return;
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The size is tested before the append, so inbox_ can pass kMaxQueuedBytes by one group,
        // but no further.
        drained_.wait(lock, [&] { return inbox_.size() < kMaxQueuedBytes || stop_; });
        if (inbox_.empty())
            inbox_.swap(pending_);  // the buffers change hands: no copy, no allocation
        else
            inbox_.append(pending_);
        // Read under the lock. A thread that is not asleep tests inbox_ again before it sleeps, so
        // skipping the notify loses no rows.
        wake = sleeping_;
    }
    pending_.clear();
    pendingRows_ = 0;
    if (wake) wake_.notify_one();
}

bool QorOleDbRowQueue::Wait() {
    ClearErrorInfo();
    if (!thread_.joinable()) return true;
    Handoff();
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty inbox_ is not enough: the last batch may have been taken and still be running,
    // which busy_ tells.
    drained_.wait(lock, [&] { return (inbox_.empty() && !busy_) || stop_; });
    if (!failed_.load(std::memory_order_relaxed)) return true;
    // GetFailure locks the same mutex, which is not recursive.
    lock.unlock();
    sql::Error error;
    std::wstring statement;
    GetFailure(&error, &statement);
    SetEngineError(error, std::move(statement));
    return false;
}

void QorOleDbRowQueue::GetFailure(sql::Error* error, std::wstring* statement) {
    std::lock_guard<std::mutex> lock(mutex_);
    *error = failure_;
    *statement = win::FromUtf8(failedStatement_);
}

void QorOleDbRowQueue::Run() {
    // Must outlive the batches, since a statement's text is sent once and later batches carry only
    // its number.
    std::vector<Kept> kept;  // by statement number, across batches
    std::string batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            busy_ = false;
            if (inbox_.empty()) drained_.notify_all();
            sleeping_ = true;
            wake_.wait(lock, [&] { return !inbox_.empty() || stop_; });
            sleeping_ = false;
            // stop_ alone does not end the loop; rows still in inbox_ are taken first.
            if (inbox_.empty()) return;  // stopped with nothing left
            batch.clear();
            batch.swap(inbox_);
            busy_ = true;
        }
        drained_.notify_all();   // room for the caller's next rows
        if (Failed()) continue;  // dropped: the queue has stopped
        sql::Error error;
        std::string statement;
        // `ran` tells a statement that failed from a connection that never called the function;
        // only the latter, with no message set, is reported as closed.
        bool ran = false, ok = false;
        try {
            ok = connection_->WithEngine([&](sql::Connection& e) {
                ran = true;
                return RunBatch(e, batch, kept, &error, &statement);
            });
        } catch (const std::exception&) {
            error = sql::Error{};
            error.kind = sql::ErrorKind::kOther;
            error.message = "Out of memory.";
        }
        if (ok) continue;
        if (!ran && error.message.empty()) {
            error.kind = sql::ErrorKind::kMisuse;
            error.message = "The connection to the database is closed.";
        }
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::move(error);
        failedStatement_ = std::move(statement);
        // Set after failure_ is filled and before busy_ is cleared at the loop's top, so a Wait
        // released by that sees the failure.
        failed_.store(true, std::memory_order_release);
    }
}

bool QorOleDbRowQueue::RunBatch(sql::Connection& engine, const std::string& batch,
                                std::vector<Kept>& kept, sql::Error* error, std::string* statement) {
    size_t at = 0;
    while (at < batch.size()) {
        const char kind = batch[at++];
        const uint32_t id = Take<uint32_t>(batch, &at);
        if (kind == 'S') {
            const uint32_t size = Take<uint32_t>(batch, &at);
            // Only an 'S' record grows `kept`, so the reference `k` taken for a row below stays
            // valid while the row runs.
            if (kept.size() <= id) kept.resize(id + 1);
            kept[id].text.assign(batch, at, size);
            kept[id].statement = nullptr;
            at += size;
            continue;
        }
        const uint32_t count = Take<uint32_t>(batch, &at);
        Kept& k = kept[id];
        if (!k.statement || k.serial != connection_->PreparedSerial()) {
            k.statement = connection_->Prepared(engine, k.text, &k.serial);
            if (!k.statement) {
                *error = engine.LastError();
                *statement = k.text;
                return false;
            }
        }
        sqlite3_stmt* st = k.statement->handle();
        bool done = true;
        // SQLite numbers parameters from 1, hence the start at 1 and the inclusive end.
        for (uint32_t i = 1; done && i <= count; ++i) {
            // Bound in place: the batch stays as it is until its rows have run.
            const sql::packed::View v = sql::packed::Read(batch.data() + at);
            // Moves on before binding, so `at` already stands at the next value or record.
            at = size_t(v.end - batch.data());
            int rc = SQLITE_OK;
            switch (v.kind) {
                case sql::packed::kInteger:
                    rc = sqlite3_bind_int64(st, int(i), v.Integer());
                    break;
                case sql::packed::kReal:
                    rc = sqlite3_bind_double(st, int(i), v.Real());
                    break;
                case sql::packed::kText:
                    rc = sqlite3_bind_text64(st, int(i), v.data, v.size, SQLITE_STATIC, SQLITE_UTF8);
                    break;
                case sql::packed::kBlob:
                    rc = sqlite3_bind_blob64(st, int(i), v.data, v.size, SQLITE_STATIC);
                    break;
                default:
                    rc = sqlite3_bind_null(st, int(i));
                    break;
            }
            done = rc == SQLITE_OK || engine.FailFromSqlite(rc);
        }
        done = done && k.statement->StepToEnd();
        sqlite3_reset(st);  // holds no lock until its next row
        if (!done) {
            *error = engine.LastError();
            *statement = k.text;
            return false;
        }
    }
    return true;
}
