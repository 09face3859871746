// The merge run: CDbMergeManager::mergeDatabases(backupDest, exclusiveSource, mfg).
//
// Design notes.
//
// Blocks, in this order, each when its selection flag (corvasin::Selection) is not 0:
//
//   block      class  source / destination            caption  report kind  map file
//   PLC        3      plcSource / plcDestination      5047     1            none
//   catalog    1      catalogSource / ...Destination  5054     2            options.mapFile
//   footprint  2      footprintSource / ...           5099     3            its folder +
//                                                                         "corvasinutil_footprint_lookup.map"
//   panel      -      panelSource / panelDestination  5105     4            none (folder copy)
//
// States of a database block (runDatabaseBlock), each transition by the function named:
//
//   start --(report opened beside the destination)--> refused   (source is the destination
//                                                                  file: entry 5135)
//         --> source opened (open) --> source validated (isValid*Database)
//         --> destination backed up (backup*DestDatabase, when asked)
//         --> destination opened and validated --> statistics reset, header written
//         --> source opened again --> table loop (runTableLoop) --> completed | cancelled
//   Any failure on the way ends the block as failed (report entries 5043, 5044, 5023).
//   Every state ends in closeBlock: tables and databases closed, the catalog source put back
//   from its backup, the summary written when the block reached its table loop, the report
//   closed.
//
// Invariants.
//   1. The run's result is -1 when a block was cancelled, else 0 when a selected database
//      block failed to open or validate its databases (or was refused), else 1 when a
//      database block completed its table loop; 0 when none ran. A failure is never
//      reported as a success, whatever block came before it.
//   2. Cancel is polled before every block and before every table: once the status dialog's
//      Cancel was pressed, no later block opens a database, makes a backup or writes a
//      report.
//   3. The catalog source is never left changed by a row-by-row run: a backup is made before
//      it is opened and moved back over it by one atomic rename after it is closed. A source
//      and destination that are one file (the same device and inode) are refused before
//      either is opened.
//   4. PLC and footprint sources are opened read-only for the whole block and validated
//      without repair: the run never writes to them.
//   5. The report lives for one block, the status dialog for the whole run; statusTitle is
//      empty after the run.
//   6. A table that cannot be read, opened, created, fitted or merged counts as failed and
//      the loop goes on with the next table.
//
// A row-by-row catalog block expands the pin lists of its source and then of its destination
// (pin_list_expand.h) after the header is written and before its table loop; the expansion
// sets its own caption and labels, and the block's are put back after it.
#pragma once

#include "merge/merge_manager.h"
