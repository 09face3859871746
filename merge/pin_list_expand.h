// Pin-list expansion and duplicate removal: CDbMergeManager's expandDBPinlist,
// removeDuplicateRecords and their steps (declared in merge_manager.h).
//
// Design notes.
// 1. A pattern row of a pin-list table (kind 2) has a manufacturer and a catalog number that
//    holds a wildcard of the engine's matcher (hasWildcard). expandDBPinlist replaces each by
//    one row per component row of the same manufacturer (in the component-type tables of the
//    same database) that it matches, then removes the duplicate rows this makes.
//      prepare                    manufacturer -> component tables; an index over CATALOG,
//                                 MANUFACTURER, ASSEMBLYCODE per table (other indexes stay)
//      expandTablePinlistSpace    catalogs with an inner blank, row by row: the database
//                                 preselects with LIKE, the engine's matcher decides
//      expandTablePinlist         every other pattern, by one INSERT ... SELECT per component
//                                 table joined with a pattern table (a UUID-named copy of the
//                                 pattern rows in Access LIKE form), run on a worker thread
//      removeTableDuplicateRecords  of each group of rows equal in the kind's key columns,
//                                 the one with the greatest AutoNumber stays
// 2. Rows whose catalog holds no wildcard are never deleted, whatever their assembly code
//    holds (so rows the space pass made are kept as they are). When the pattern table cannot
//    be made or filled, the pattern rows stay and nothing is expanded by SQL.
// 3. The worker (expandPinlistOnMfgTable): the caller builds the statement, starts one thread
//    and, until it ends, only dispatches window messages; it touches no DAO object, so the
//    database is used by one thread at a time. Thread start and end order every access. The
//    worker shows nothing and lets nothing escape: a DAO error is handed back and shown by the
//    caller after the thread ended.
// 4. Stop: when the user cancels in the status dialog (or the thread's loop is told to quit),
//    the caller sets the block's stop flag. The database's interrupt check reads it within a
//    few thousand engine steps and before every wait for a locked file, so the statement ends
//    at once, having changed nothing; the caller then waits for the thread, which ends within
//    that bound. The cancel itself is seen by the pass's next poll, which answers -1.
// 5. Kept from the pass's contract: a cancel leaves the rows already deleted deleted (in
//    expandTablePinlist the pattern rows go before the joins run); the space pass still
//    deletes the pattern rows it expanded so far.
// 6. Names that cannot stand in square brackets are refused before any SQL is made with them;
//    values enter as text literals with every apostrophe doubled.
#pragma once

#include "merge/merge_manager.h"
