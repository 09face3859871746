// The table copy: CDbMergeManager::overwriteTable merges one source table into one
// destination table of the same kind, and the record copies write one row.
//
// overwriteTable(source, destination, created):
//   1. The report gets the table heading; the table statistics start at 0, with the source's
//      record count and the destination's (0 for a table made in this run).
//   2. A kind without a merger (makeTableMerger) fails the table here, before the
//      destination is touched.
//   3. created: createFields gives the new definition its fields and appends it; otherwise
//      validateFields fits the existing table (missing columns created, narrow text columns
//      widened, mismatches listed in report entry 5045). 0 ends the copy with 0.
//   4. The source rows are opened as a snapshot; the merger runs once (mergeTable) and is
//      deleted; the report gets the table summary when the merger answered 1 or -1.
//   5. The table's updated, added, skipped and failed counts join the block totals.
//   Result: 1 merged, 0 failed, -1 cancelled.
//
// Field maps: GetMappedFieldIndex(table, i) is m - 1 when the [Field Map] entry of the table's
// name maps i + 1 to m, else i. ValidateMappedField drops a table's whole entry when it maps
// a column the kind needs as a key (component 0, 1, 7, 8; pin list and terminal properties
// 1, 2, 3; cable wires 0, 1, 2; list boxes 0; and every kind's AutoNumber column).
//
// Record copies (addRecord/editRecord: AddNew or Edit, then overwriteRecord; the component
// forms through overwriteCompTypeRecord): every mapped source field goes to its destination
// column through checkFieldCopyAndSet, the rule of checkFieldValueAndSet on a value copied
// without its variant (an empty text becomes NULL where the column refuses zero-length texts
// or is not required); the item's replacement values and the target
// manufacturer go to their columns. A row is stored (Update) only when every field was
// copied and the hook, when given, answered 1; otherwise its edit is cancelled and the copy
// answers 0, so a row is never stored half-written.
//
// The component copy also keeps USER1 to USER3, TEXTVALUE and WEBLINK of an existing row when
// the options say so, records the source table in XQBLKNAM when the source has no such column
// (appended after a comma unless the list's patterns match the table's name; a text that does
// not fit fails the row), and fills SYMBOL2D from the block names ("H<b>|V<b>|...") when the
// source has no symbol columns.
#pragma once

#include <vector>

#include "merge/merge_manager.h"
#include "platform/dao/info.h"
#include "platform/dao/recordset.h"

// Where each source field of a record copy goes, read once per pair of tables (the field
// descriptions behind it cost a schema check each). overwriteTable forgets it before and after
// every table; a copy between other tables, or tables renamed meanwhile, reads it again.
struct RecordCopyPlan {
    struct Column {
        int source = 0;            // the source field
        int mapped = 0;            // GetMappedFieldIndex of it: the field whose value is copied
        int dest = -1;             // mapFieldIndexToDestTable of it; below 0: not copied
        CDaoFieldInfo sourceInfo;  // of `mapped`, primary information
        CDaoFieldInfo destInfo;    // of `dest`, secondary information
    };
    bool valid = false;
    const CDbMergeTable* sourceTable = nullptr;
    const CDbMergeTable* destTable = nullptr;
    CString sourceName, destName;
    std::vector<Column> columns;
    CDaoFieldCopy value;  // the room of each copied value, kept from row to row

    bool matches(CDbMergeTable& source, CDbMergeTable& destination) const;
};
