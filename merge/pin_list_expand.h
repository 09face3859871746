// Pin-list expansion and duplicate removal: CDbMergeManager's expandDBPinlist,
// removeDuplicateRecords and their steps (declared in merge_manager.h).
//
// Design notes.
// 1. A pattern row of a pin-list table (kind 2) has a manufacturer and a catalog number that
//    can be nothing but a pattern (isPattern: "*", "?", or a set with a range or negation;
//    "#", "@", "." and blanks are wildcards only inside such a pattern, since real catalog
//    numbers hold them). expandDBPinlist replaces each by one row per component row of the
//    same manufacturer (in the component-type tables of the same database) that it matches,
//    then removes the duplicate rows this makes. A database without a pattern row is not
//    touched at all.
//      prepare                    manufacturer -> component tables (no index is made)
//      expandTablePinlistSpace    patterns with an inner blank, row by row: the database
//                                 preselects with LIKE, the engine's matcher decides
//      expandTablePinlist         every other pattern, by one INSERT ... SELECT per component
//                                 table joined with a pattern table (a UUID-named copy of the
//                                 pattern rows in Access LIKE form, field 0 holding each
//                                 row's own number), run on a worker thread, followed by the
//                                 delete of the pattern rows that join gave rows for
//      removeTableDuplicateRecords  of each group of rows equal in the kind's key columns,
//                                 the one with the greatest AutoNumber stays
// 2. A row is deleted only when concrete rows took its place: a row that is no pattern, a
//    pattern that matches nothing and a pattern whose expansion failed or was cancelled all
//    stay. Manufacturers are compared without regard to case everywhere (the map, the LIKE of
//    the space pass and the join), as Access compares text.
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
// 5. A cancel leaves the rows expanded so far expanded, and every other pattern row as it was.
// 6. Names that cannot stand in square brackets are refused before any SQL is made with them;
//    values enter as text literals with every apostrophe doubled.
#pragma once

#include "merge/merge_manager.h"
