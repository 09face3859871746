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
// States of a database block (Run::databaseBlock in merge_run.cpp), each transition by the
// function named:
//
//   start --(report placed beside the destination, report_place.h)--> refused (Run::refusal):
//             the source is the destination file (5135), the destination or its folder is
//             read-only (5160), the source has 0 bytes (5161), either file is no readable
//             database (5162)
//         --> source opened (Run::openAndMerge: open) --> source validated (isValid*Database)
//         --> destination backed up (backup*DestDatabase, when asked)
//         --> destination opened and validated --> statistics reset, header written
//         --> source opened again --> table loop (Run::tableLoop) --> completed | cancelled
//   Any failure on the way ends the block as failed (report entries 5043, 5044, 5023); so
//   does a full disk in the table loop (5163, said once; no later block runs).
//   Every state ends at the block's end: tables and databases closed, the catalog source's
//   working copy deleted, the summary written when the block reached its table loop, the
//   report's result line written and the report moved to its place (Run::closeReport).
//
// Invariants.
//   1. The run's result is -1 when a block was cancelled, else 0 when a selected database
//      block failed to open or validate its databases (or was refused), else 1 when a
//      database block completed its table loop; 0 when none ran. A failure is never
//      reported as a success, whatever block came before it.
//   2. Cancel is polled before every block and before every table: once the status dialog's
//      Cancel was pressed, no later block opens a database, makes a backup or writes a
//      report.
//   3. The catalog source is never written, in bulk runs too: a copy is made before it is
//      opened, repaired and expanded in place of it, and deleted at the block's end (without
//      a copy the source is read as it is, read-only). A source and destination that are one
//      file (the same device and inode) are refused before either is opened.
//   4. PLC and footprint sources are opened read-only for the whole block and validated
//      without repair: the run never writes to them.
//   5. The report lives for one block, the status dialog for the whole run; statusTitle is
//      empty after the run.
//   6. A table that cannot be read, opened, created, fitted or merged, or that the source's
//      validation found unfit, counts as failed and the loop goes on with the next table.
//      runFailures sums, over the run, the failed tables and the tables that kept failed rows
//      (the panel copy: folders and files not copied): a result of 1 with failures is a run
//      "merged with failures".
//   7. Nothing is changed before the refusals are passed: no backup, no open for writing, no
//      repair. The catalog source is repaired only in its working copy, in bulk runs too; a
//      bulk run reads it shared and read-only.
//
// A row-by-row catalog block expands the pin lists of its source's working copy and then of its destination
// (pin_list_expand.h) after the header is written and before its table loop; the expansion
// sets its own caption and labels, and the block's are put back after it.
#pragma once

#include "merge/merge_manager.h"
