// CDaoTableDef: one table of a DAO database, or a new one being defined.
//
// Promised behaviour:
// - Open(name): the table of that name (compared ignoring case; GetName then gives the
//   table's own spelling); a missing table gives 3265.
// - Create(name, attributes) starts a new definition: CreateField and CreateIndex collect
//   fields and indexes, GetFieldCount and GetFieldInfo read them, and Append makes the table
//   in one transaction (fields in the order of their ordinal positions, ties in the order of
//   creation), after which the object is open on it. Append without a field: 3264; a name
//   taken: 3010; an invalid name (empty, over 64 characters, a leading blank, a control
//   character or one of . ! ` [ ]): 3125.
// - On an open table, CreateField adds the field at once: after the fields whose ordinal
//   position is not greater than its own (so a position beyond the last field appends it),
//   keeping every row; an AutoNumber field added later numbers the rows. DeleteField removes
//   a field that no index uses (3280 otherwise). A field name used twice: 3191; an unknown
//   type: 3259; a second AutoNumber field, or a text size over 255: 3001. A text size of 0
//   is 255. New fields do not allow zero-length texts unless m_bAllowZeroLength says so.
// - GetFieldInfo / GetIndexInfo by index or name at the levels of info.h; an index or name
//   that does not exist: 3265. Index names are per table. CreateIndex: 3284 for a name
//   taken, 3283 for a second primary index, 3264 without fields, 3265 for an unknown field,
//   3022 when the rows already break a unique index, 3058 when a required or primary index
//   meets a null. An index SQLite keeps for a table constraint cannot be deleted (3251).
// - GetAttributes: dbHiddenObject and dbSystemObject as stored (see database.h for system
//   tables). GetRecordCount counts the rows.
// - SetFieldOrdinalPosition sets a field's OrdinalPosition property; the columns stay where
//   they are (DAO orders fields by it only when a table is made or a field added).
// - MakeAutoNumberField(index) (not in DAO, which can only drop a field and make it again):
//   the field becomes the table's Long AutoNumber in place, keeping its name, position and
//   every value; rows without a number get new ones, beyond the largest. Values that are not
//   distinct whole numbers make it fail (3022, 3421) and leave the table as it was; so does a
//   second AutoNumber field (3001). The counter never goes below the largest number.
// - Every call on an object that is neither open nor being created: 3420.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/dao/database.h"
#include "platform/dao/info.h"
#include "platform/mfc/object.h"

namespace sql {
class Connection;
}
namespace dao::detail {
struct TableSchema;
struct FieldDef;
struct IndexDef;
}  // namespace dao::detail

class CDaoTableDef : public CObject {
    DECLARE_DYNAMIC(CDaoTableDef)
public:
    explicit CDaoTableDef(CDaoDatabase* database);
    ~CDaoTableDef() override;
    CDaoTableDef(const CDaoTableDef&) = delete;
    CDaoTableDef& operator=(const CDaoTableDef&) = delete;

    virtual void Create(const wchar_t* name, LONG attributes = 0,
                        const wchar_t* sourceTable = nullptr, const wchar_t* connect = nullptr);
    virtual void Append();
    virtual void Open(const wchar_t* name);
    virtual void Close();
    // Throws the DAO error of the last failure of this object (3420 when there was none).
    virtual void ThrowDaoException(int afxDaoError = NO_AFX_DAO_ERROR);

    BOOL IsOpen() const;
    CString GetName() const;
    LONG GetAttributes();
    void SetAttributes(LONG attributes);
    CString GetConnect() const { return CString(); }
    CString GetSourceTableName() const { return CString(); }
    BOOL CanUpdate();
    LONG GetRecordCount();

    short GetFieldCount();
    void GetFieldInfo(int index, CDaoFieldInfo& info, DWORD options = AFX_DAO_PRIMARY_INFO);
    void GetFieldInfo(const wchar_t* name, CDaoFieldInfo& info, DWORD options = AFX_DAO_PRIMARY_INFO);
    void CreateField(const wchar_t* name, short type, LONG size, LONG attributes = 0);
    void CreateField(CDaoFieldInfo& info);
    void DeleteField(const wchar_t* name);
    void DeleteField(int index);
    void SetFieldOrdinalPosition(int index, short position);
    void MakeAutoNumberField(int index);

    short GetIndexCount();
    void GetIndexInfo(int index, CDaoIndexInfo& info, DWORD options = AFX_DAO_PRIMARY_INFO);
    void GetIndexInfo(const wchar_t* name, CDaoIndexInfo& info, DWORD options = AFX_DAO_PRIMARY_INFO);
    void CreateIndex(CDaoIndexInfo& info);
    void DeleteIndex(const wchar_t* name);
    void DeleteIndex(int index);

    CDaoDatabase* m_pDatabase;

    // For this layer's classes: the open table's schema, read again when it changed.
    const dao::detail::TableSchema& Schema();

private:
    friend class CDaoDatabase;
    void Detach();  // the database closes: forget everything
    sql::Connection& Conn();

    enum class Mode { kClosed, kCreating, kOpen };
    Mode mode_ = Mode::kClosed;
    std::string name_;  // the table's name (as the schema spells it once open)
    LONG pendingAttributes_ = 0;
    std::vector<dao::detail::FieldDef> pendingFields_;
    std::vector<dao::detail::IndexDef> pendingIndexes_;
    std::unique_ptr<dao::detail::TableSchema> schema_;
    uint64_t schemaGeneration_ = 0;
    int64_t schemaVersion_ = -1;
    std::optional<CDaoException> lastError_;
};
