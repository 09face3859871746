// The implicit transaction of record-set writes (internal.h, design note 6).
#include "platform/dao/internal.h"

namespace dao::detail {

std::atomic<uint32_t> gBatchWrites{1000};

namespace {

// Opens a new implicit transaction and does the kept writes again in it. False, with the
// transaction given back and the writes dropped, when that fails.
bool Redo(DatabaseState& s) {
    sql::Connection& c = *s.conn;
    ++s.batchSerial;
    bool ok = c.BeginImmediate();
    std::vector<sql::Value> params;
    for (size_t i = 0; ok && i < s.batch.size(); ++i) {
        s.batchValues.Read(i, params);
        ok = c.ExecuteSqlite(*s.batch[i], params);
    }
    if (!ok) {
        sql::Error e = c.LastError();
        if (c.InTransaction()) {
            c.Rollback();
        }
        c.Fail(e.kind, e.message, e.code);
        s.batch.clear();
        s.batchValues.Clear();
        return false;
    }
    return true;
}

}  // namespace

void BatchedWrite(DatabaseState& s, const std::shared_ptr<const std::string>& sqlText,
                  const std::vector<sql::Value>& params, const CString& source,
                  std::string_view object) {
    sql::Connection& c = *s.conn;
    if (!s.batchOpen && c.InTransaction()) {
        // Inside a transaction of the caller's: it decides when the write is kept, and it
        // counts as committed when that transaction commits.
        if (!c.ExecuteSqlite(*sqlText, params)) {
            ThrowSql(c.LastError(), source, W(object));
        }
        if (!s.transactionWrites.empty()) ++s.transactionWrites.back();
        return;
    }
    if (!s.batchOpen) {
        if (!c.BeginImmediate()) {
            ThrowSql(c.LastError(), source, W(object));
        }
        s.batchOpen = true;
        ++s.batchSerial;
    }
    if (!c.ExecuteSqlite(*sqlText, params)) {
        sql::Error e = c.LastError();
        if (!c.InTransaction()) {
            // SQLite gave the whole transaction back: the earlier writes go in again.
            s.batchOpen = Redo(s);
            if (!s.batchOpen) {
                ThrowSql(c.LastError(), source, W(object));
            }
        }
        ThrowSql(e, source, W(object));
    }
    s.batch.push_back(sqlText);
    s.batchValues.Append(params);
    if (s.batch.size() >= gBatchWrites) {
        CommitBatch(s, source);
    }
}

void CommitBatch(DatabaseState& s, const CString& source) {
    if (!s.batchOpen) {
        return;
    }
    sql::Connection& c = *s.conn;
    s.batchOpen = false;
    // A transaction given back before or at the commit is written again from the kept writes,
    // once; a second refusal fails the call.
    for (int attempt = 0;; ++attempt) {
        if (!c.InTransaction() && !Redo(s)) {
            ThrowSql(c.LastError(), source);  // Redo dropped the writes
        }
        if (c.Commit()) {
            s.committedWrites += s.batch.size();
            s.batch.clear();
            s.batchValues.Clear();
            return;
        }
        sql::Error e = c.LastError();
        if (c.InTransaction()) {
            c.Rollback();
        }
        if (attempt == 1) {
            s.batch.clear();
            s.batchValues.Clear();
            ThrowSql(e, source);
        }
    }
}

}  // namespace dao::detail
