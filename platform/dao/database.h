// CDaoDatabase and CDaoWorkspace: a DAO database is one SQLite file (platform/sql).
//
// Promised behaviour:
// - Open(path, exclusive, readOnly, connect): opens an existing file. A missing file gives
//   3024, a file that is no database 3343, a file another connection keeps locked for the
//   whole busy time-out 3045. Read-only: every change fails with 3027. Exclusive: the file's
//   lock is taken at once and held until Close (SQLite's exclusive locking mode), so other
//   connections can neither read nor write it meanwhile; connections that are merely open
//   but idle are not detected. The connect string is ignored. Open on an open database: 3219.
// - Create(path): makes a new, empty database; an existing file gives 3204.
// - Close(): closes every record set and table definition open on the database, then the
//   file. Calls on a closed database throw 3420; Close and IsOpen never throw.
// - Execute(sql, options): runs exactly one Access statement (access_sql.h); a SELECT gives
//   3065. Every failure throws, with or without dbFailOnError, and leaves the database as it
//   was: a statement runs whole or not at all. Rows an INSERT or UPDATE writes are checked
//   against the text sizes and zero-length rules of the target table's fields (3163, 3315);
//   NOT NULL (3314) and unique indexes (3022) are checked by SQLite. ALTER TABLE ... ALTER
//   COLUMN and DROP CONSTRAINT rebuild the table keeping its rows, row ids, indexes and
//   AutoNumber counter; as in Access, ALTER COLUMN cannot make a field an AutoNumber
//   (CDaoTableDef::MakeAutoNumberField can). DROP TABLE and DROP CONSTRAINT also drop the
//   object's DAO properties.
// - Table definitions are listed by name, ignoring case; system tables (names beginning with
//   "MSys" or "sqlite_", or made with dbSystemObject) carry the dbSystemObject attributes.
//   GetTableDefInfo of an index beyond the count, DeleteTableDef of a missing table: 3265.
// - GetName() is the path given to Open. Paths go through the path mapper (SetPathMapper)
//   to the file system; by default a path is used as it stands.
// Threads: one thread at a time uses a database and the objects open on it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dao/constants.h"
#include "platform/dao/exception.h"
#include "platform/dao/info.h"
#include "platform/mfc/object.h"

class CDaoTableDef;
class CDaoRecordset;

namespace dao {
namespace detail {
struct DatabaseState;
}
// Maps a database path, as the system writes it, to the file system path (UTF-8) to open.
// The default maps a path to its UTF-8 text unchanged.
using PathMapper = std::function<std::string(const std::wstring& path)>;
void SetPathMapper(PathMapper mapper);
std::string MapPath(const std::wstring& path);
// How long a statement waits for a file that another connection holds locked (60000 ms by
// default; the wait runs on win::clock).
void SetBusyTimeout(uint32_t ms);
// How many record-set writes share one implicit transaction (1000 by default; 1 commits every
// write at once, so another connection can change the file between two writes).
void SetImplicitBatchSize(uint32_t writes);
}  // namespace dao

// DAO's workspace: one default workspace serves every database; it holds no state.
class CDaoWorkspace : public CObject {
    DECLARE_DYNAMIC(CDaoWorkspace)
};

// Per-thread initialisation of DAO: nothing is needed here; kept for the callers.
void AfxDaoInit();
void AfxDaoTerm();

class CDaoDatabase : public CObject {
    DECLARE_DYNAMIC(CDaoDatabase)
public:
    explicit CDaoDatabase(CDaoWorkspace* workspace = nullptr);
    ~CDaoDatabase() override;
    CDaoDatabase(const CDaoDatabase&) = delete;
    CDaoDatabase& operator=(const CDaoDatabase&) = delete;

    virtual void Open(const wchar_t* name, BOOL exclusive = FALSE, BOOL readOnly = FALSE,
                      const wchar_t* connect = L"");
    virtual void Create(const wchar_t* name, const wchar_t* locale = nullptr, int options = 0);
    virtual void Close();

    BOOL IsOpen() const;
    BOOL CanUpdate() const;
    BOOL CanTransact() const { return IsOpen(); }
    CString GetName() const;
    CString GetConnect() const { return CString(); }

    void Execute(const wchar_t* sql, int options = dbFailOnError);
    // Not DAO's: a check that a statement of this database calls while it runs (also while
    // it waits for a locked file); when it answers true the statement stops, changes nothing
    // and throws 3059. The check runs on the thread that runs the statement. An empty check
    // removes it. REQUIRES: no statement of this database is running.
    void SetInterruptCheck(std::function<bool()> check);
    LONG GetRecordsAffected() const;
    // (Not DAO's.) How many record-set writes on this database have been committed since it
    // was opened; writes of an implicit transaction or of a BeginTrans transaction that was
    // rolled back never count, those of a BeginTrans one count when the outermost one commits.
    // Commits nothing itself; 0 while the database is closed.
    uint64_t GetCommittedWriteCount() const;

    // Transactions, as the workspace gives them in DAO, here for this database alone.
    // BeginTrans starts one (taking the file's write lock at once), or, inside one, a nested
    // one (a savepoint); CommitTrans keeps the innermost one's changes (written to the file
    // when the outermost one commits); Rollback undoes them. Record-set writes inside a
    // transaction are kept or undone with it. After a Rollback, sets that read the changed
    // rows must be requeried. CommitTrans or Rollback without a transaction: 3034. A failed
    // CommitTrans of the outermost transaction has undone it. Close undoes open ones.
    void BeginTrans();
    void CommitTrans();
    void Rollback();
    int GetTransactionDepth() const { return transactionDepth_; }

    short GetTableDefCount();
    void GetTableDefInfo(int index, CDaoTableDefInfo& info, DWORD options = AFX_DAO_PRIMARY_INFO);
    void GetTableDefInfo(const wchar_t* name, CDaoTableDefInfo& info,
                         DWORD options = AFX_DAO_PRIMARY_INFO);
    void DeleteTableDef(const wchar_t* name);

    CDaoWorkspace* m_pWorkspace;

    // For this layer's classes: the open state; throws 3420 when the database is closed.
    // The open database's state, its implicit transaction committed first (throws 3420
    // when closed, or the error of a commit that failed).
    dao::detail::DatabaseState& State(const wchar_t* source) const;
    // The same, with the implicit transaction left open: for record sets.
    dao::detail::DatabaseState& BatchState(const wchar_t* source) const;

private:
    friend class CDaoTableDef;
    friend class CDaoRecordset;
    void FillTableDefInfo(const std::string& table, CDaoTableDefInfo& info, DWORD options);
    // The innermost transaction's writes go to the enclosing one, or count as committed.
    static void foldTransactionWrites(dao::detail::DatabaseState& s);

    std::unique_ptr<dao::detail::DatabaseState> state_;
    int transactionDepth_ = 0;                // open transactions of BeginTrans
    std::vector<CDaoTableDef*> tableDefs_;    // open table definitions on this database
    std::vector<CDaoRecordset*> recordsets_;  // open record sets on this database
};
