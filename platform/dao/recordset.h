// CDaoRecordset: rows of a table or a query, as DAO's four record-set types give them.
//
// Promised behaviour:
// - Types. dbOpenTable (1): every row of one table, in the order of the current index
//   (SetCurrentIndex; row-id order without one), seeing every change made to the table
//   (a row reads as the table held it when the set moved to it, with every change made
//   through the same database since);
//   Seek finds rows on the current index; Requery and Find are not supported (3251).
//   dbOpenDynaset (2, and AFX_DAO_USE_DEFAULT_TYPE): the rows a query selected when it was
//   opened (or requeried), read fresh from the table when they become current; rows added
//   through it come at its end; updatable when the query is a plain query over one table
//   (access_sql.h FindSingleTableQuery) and the database is writable, read-only otherwise.
//   dbOpenSnapshot (4): a copy of the rows taken at open; read-only (3027 on changes).
//   Forward-only (dbOpenForwardOnly 8, or the option dbForwardOnly 256 with any type): a
//   read-only copy that moves only forward (MoveFirst before the first move is allowed;
//   MovePrev, MoveLast, Move backwards, Seek and Find give 3251).
//   A text that is not a SELECT names a table ("T" or "[T]"). dbOpenTable with a query: 3219.
// - Position. An empty set is at BOF and EOF. Otherwise it opens on its first row; MoveNext
//   past the last row reaches EOF, MovePrev before the first BOF; moving further, reading or
//   editing without a current row gives 3021. Move(n) moves n rows from the current one
//   (Move(0) reads the current row again). A failed Seek or Find leaves no current row and
//   returns FALSE; a row deleted meanwhile gives 3167.
// - Finding. FindFirst/FindNext/FindPrev/FindLast(criteria) take an Access WHERE expression
//   over the set's table; sets whose rows are not rows of one table give 3251.
// - Editing. AddNew and Edit open the edit buffer, which GetFieldValue reads; SetFieldValue
//   writes into it (3020 when neither is open); Update stores it and closes it, CancelUpdate
//   and every move drop it. After Update the current row is the one that was current before
//   AddNew. During AddNew the AutoNumber field reads as the number the row will get.
//   Values are converted to the field's type (3421 when they cannot be, 3349 when they do
//   not fit). The engine enforces: a text longer than its field's size (3163, counted in
//   UTF-16 code units, raised by SetFieldValue), an AutoNumber is never written (3164), a
//   required field left null (3314), a zero-length text where the field refuses one
//   (3315), a null in a primary or required index (3058), a duplicate in a unique index
//   (3022). AutoNumbers only grow: a number is never given twice, also after deletes.
// - Field values by index (from 0) or by name (ignoring case; 3265 when missing), as the
//   COleVariant of the field's type (variant.h). GetFieldInfo describes a set's fields like
//   the table's, with the source table and field of each.
// - Copies. GetFieldCopy and SetFieldCopy carry one field's value from a set to the edit
//   buffer of another: SetFieldCopy(i, c) after GetFieldCopy(j, c) stores what
//   SetFieldValue(i, GetFieldValue(j)) stores, with the same errors, and a text passes as it
//   is stored, without the variant's conversions, where both fields hold texts.
// - Close closes the set; calls on a closed set give 3420; Close and IsOpen never throw.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dao/database.h"
#include "platform/dao/info.h"
#include "platform/dao/variant.h"
#include "platform/mfc/object.h"
#include "platform/sql/connection.h"

class CDaoTableDef;

namespace dao::detail {
struct FieldDef;
struct TableSchema;
}  // namespace dao::detail

// One field's value taken by GetFieldCopy for SetFieldCopy: a null, a text of a text field
// in its stored form (UTF-8), or else the variant GetFieldValue gives. Its room is kept from
// value to value, so a loop that copies field after field through one of these allocates
// little.
class CDaoFieldCopy {
public:
    bool IsNull() const;
    // What GetFieldValue would give is a text, an empty one, or one of more than `units`
    // UTF-16 code units.
    bool IsText() const;
    bool IsEmptyText() const;
    bool IsTextLongerThan(size_t units) const;
    void SetNull();
    // The value as GetFieldValue gives it.
    COleVariant ToVariant() const;

private:
    friend class CDaoRecordset;
    enum class Form { kNull, kText, kVariant };
    Form form_ = Form::kNull;
    std::string text_;     // kText
    COleVariant variant_;  // kVariant
};

class CDaoRecordset : public CObject {
    DECLARE_DYNAMIC(CDaoRecordset)
public:
    explicit CDaoRecordset(CDaoDatabase* database = nullptr);
    ~CDaoRecordset() override;
    CDaoRecordset(const CDaoRecordset&) = delete;
    CDaoRecordset& operator=(const CDaoRecordset&) = delete;

    virtual void Open(int openType = AFX_DAO_USE_DEFAULT_TYPE, const wchar_t* sql = nullptr,
                      int options = 0);
    virtual void Open(CDaoTableDef* tableDef, int openType = dbOpenTable, int options = 0);
    virtual void Close();

    BOOL IsOpen() const;
    BOOL IsBOF() const;
    BOOL IsEOF() const;
    BOOL IsDeleted() const;
    BOOL CanUpdate() const;
    BOOL CanAppend() const { return CanUpdate(); }
    BOOL CanBookmark() const { return IsOpen(); }
    short GetType() const;
    CString GetName() const;
    CString GetSQL() const;
    LONG GetRecordCount();
    short GetEditMode() const { return editMode_; }

    void MoveFirst();
    void MoveLast();
    void MoveNext();
    void MovePrev();
    void Move(LONG rows);

    BOOL FindFirst(const wchar_t* criteria);
    BOOL FindLast(const wchar_t* criteria);
    BOOL FindNext(const wchar_t* criteria);
    BOOL FindPrev(const wchar_t* criteria);

    void SetCurrentIndex(const wchar_t* index);
    CString GetCurrentIndex() const;
    BOOL Seek(const wchar_t* comparison, COleVariant* key1, COleVariant* key2 = nullptr,
              COleVariant* key3 = nullptr);
    BOOL Seek(const wchar_t* comparison, COleVariant* keys, WORD keyCount);

    void AddNew();
    void Edit();
    void Update();
    void CancelUpdate();
    void Delete();
    void Requery();

    COleVariant GetBookmark();
    void SetBookmark(const COleVariant& bookmark);
    COleVariant GetLastModifiedBookmark() const;

    short GetFieldCount() const;
    void GetFieldInfo(int index, CDaoFieldInfo& info, DWORD options = AFX_DAO_PRIMARY_INFO) const;
    void GetFieldInfo(const wchar_t* name, CDaoFieldInfo& info,
                      DWORD options = AFX_DAO_PRIMARY_INFO) const;
    COleVariant GetFieldValue(int index);
    COleVariant GetFieldValue(const wchar_t* name);
    void GetFieldValue(int index, COleVariant& value) { value = GetFieldValue(index); }
    void GetFieldValue(const wchar_t* name, COleVariant& value) { value = GetFieldValue(name); }
    void SetFieldValue(int index, const COleVariant& value);
    void SetFieldValue(const wchar_t* name, const COleVariant& value);
    void SetFieldValue(int index, const wchar_t* value) {
        SetFieldValue(index, COleVariant(value));
    }
    void SetFieldValue(const wchar_t* name, const wchar_t* value) {
        SetFieldValue(name, COleVariant(value));
    }
    void SetFieldValueNull(int index) { SetFieldValue(index, COleVariant::Null()); }
    void SetFieldValueNull(const wchar_t* name) { SetFieldValue(name, COleVariant::Null()); }
    void GetFieldCopy(int index, CDaoFieldCopy& value);
    void SetFieldCopy(int index, const CDaoFieldCopy& value);

    CDaoDatabase* m_pDatabase;
    // The table definition given to Open(CDaoTableDef*), while the set is open on it; the
    // caller keeps it alive that long.
    CDaoTableDef* m_pTableDef = nullptr;

    // For this layer: whether the set reads rows of `table`.
    bool UsesTable(const std::string& table) const;

private:
    struct Column;
    struct Impl;
    // The current row: its index, or one of these.
    static constexpr long kBof = -1;
    static constexpr long kNone = -2;  // after a failed Seek or Find

    sql::Connection& Conn() const;
    // Closes without committing the database's implicit transaction.
    void Detach();
    void CheckOpen() const;
    void OpenQuery(int type, bool forwardOnly, const std::string& access, const std::string& table);
    void OpenTable(const std::string& table, int type, bool forwardOnly);
    void LoadRows();  // (re)reads the rows of the set
    void Refresh();   // table type: reads the row order again when the table changed
    void SyncStamp();
    long Count() const;
    const std::vector<sql::Value>& CurrentRow();  // 3021 / 3167
    bool TakeAhead();            // the current row from the rows read ahead, when they hold
    long ReadAhead(long count);  // reads `count` rows from the current one; how many were found
    void Position(long row);
    void DropEdit();
    void NoteNextAutoNumber(int64_t id);  // after an append that got row id `id`
    // The current row is this set's last append, unchanged since in the same implicit
    // transaction.
    bool IsOwnLastAppend();
    int ColumnIndex(const wchar_t* name) const;
    const dao::detail::FieldDef& FieldOf(int index) const;
    // The checks of SetFieldValue before the value: the field, an open edit, a field that
    // may be written.
    const dao::detail::FieldDef& WritableField(int index) const;
    std::vector<int64_t> MatchingRows(const wchar_t* criteria);
    BOOL Find(const wchar_t* criteria, int direction, bool fromEnd);
    void AfterChange();
    void IndexPositions();  // builds the row-id -> row map when it is not current

    std::unique_ptr<Impl> impl_;
    short editMode_ = dbEditNone;
};
