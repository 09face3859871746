// Counts and name lists of the running block and of the table in work. The mergers and the
// folder copy fill them; the run and the report read them.
#pragma once

#include "platform/mfc/collections.h"

// Reset when a block has validated its databases. In the panel block the table counts and
// lists hold folders and the record counts drawings.
struct BlockStatistics {
    short sourceTables = 0, destinationTables = 0;
    short mergedTables = 0, createdTables = 0, skippedTables = 0, failedTables = 0;
    long sourceRecords = 0, destinationRecords = 0;
    long updatedRecords = 0, addedRecords = 0, skippedRecords = 0,
         failedRecords = 0;  // sums over the tables
    CStringArray mergedList, createdList, skippedList, failedList;

    void reset() { *this = BlockStatistics(); }
};

// Reset by the table copy for every table. In the panel copy they hold one folder's files.
struct TableStatistics {
    long sourceRecords = 0, destinationRecords = 0;
    long updated = 0, added = 0, skipped = 0, failed = 0;
    CStringArray updatedList, addedList, skippedList, failedList;

    void reset() { *this = TableStatistics(); }
};
