// The mergers of a PLC database's tables.
//
// They use neither the catalog-number map nor the vendor map: each source row is looked up
// among the destination's rows by its key columns, and a new or overwritten row receives the
// source row's columns. They test the PLC merge method (1 overwrites found rows). Keys are
// the key columns' values as they stand, blanks and case included, on both sides, so a
// second run finds every row the first one wrote.
//
//   class                      kind  key (source columns)      hasKey
//   CDbPlcManufMerger          6     0, 1, 2 (texts)           all three filled
//   CDbManufAliasTableMerger   12    0, 1                      both filled
//   CDbPlcMerger               8     0                         filled
//   CDbPlcDataMerger           7     0 (group), 1 (number)     group filled, number read
//   CDbPlcStyleMerger          5     0 (number)                not 0
//
// The find loop (CDbTableMerger::runFindLoop, also the cross-reference and footprint
// mergers'): the destination's keys are read once; per source row the key is read; a row
// whose key cannot be read counts as failed, one whose description cannot be read is passed
// over. Progress and Cancel are polled; a row without a key is skipped (an empty text in the
// list). A found row is overwritten under method 1 and skipped otherwise; a row not found is
// added, and its key found by the rows after it. A row is stored only when every column was
// copied (else failed, nothing stored); a failing Edit or AddNew, or a failing Update after
// an Edit, ends the table with 0.
//
// The PLC data merge works by groups of rows with one column-0 text, in the order of their
// first appearance, all read in one pass over the source. A row without a group text or
// without a number is failed (counted when the manager writes a report) and never written.
// A group whose text the destination has is left alone under a method other than 1 (with a
// report, its numbers listed as skipped); under method 1 the destination rows of the group's
// numbers are deleted and the whole group is added again. A group the destination lacks is
// added. Each group is written inside a nested transaction: a failing write or a cancel
// undoes the group whole (and ends the table with 0 or -1); the groups before it stay. The
// row counts are kept only when the manager writes a report, and only for committed groups.
#pragma once

#include "merge/table_merger.h"


class CDbPlcManufMerger : public CDbTableMerger {
public:
    using CDbTableMerger::CDbTableMerger;

    int merge(bool newTable) override;
    // Removes the manufacturer (or the one behind that alias) from the PLC database at
    // databasePath: drops its tables and their "_Data" tables and deletes its rows of
    // "PLC_Manufacturer" and "MFG_Alias", through Gravmere. False when the database cannot
    // be reached or its tables cannot be read.
    bool removeManufacturer(const CString& databasePath, const CString& manufacturer) override;
    int getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) override;
    int readSourceKey(bool& hasKey) override;
    void findCatalogItem(const CString&, const CString&, CDbMergeManager::KeyData&) override {}
    void describeRecord(CString&, CString&, CString&, const CString&, const CatItem*) override {}
    int makeDestKey(CDbMergeRecordSet&, CString&) override { return 0; }

protected:
    CString part1;
    CString part2;
};

class CDbManufAliasTableMerger : public CDbPlcManufMerger {
public:
    using CDbPlcManufMerger::CDbPlcManufMerger;

    int merge(bool newTable) override;
    int getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) override;
    int readSourceKey(bool& hasKey) override;

protected:
    CString alias;
};

class CDbPlcMerger : public CDbTableMerger {
public:
    using CDbTableMerger::CDbTableMerger;

    int merge(bool newTable) override;
    int getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) override;
    int readSourceKey(bool& hasKey) override;
    void findCatalogItem(const CString&, const CString&, CDbMergeManager::KeyData&) override {}
    void describeRecord(CString&, CString&, CString&, const CString&, const CatItem*) override {}
    int makeDestKey(CDbMergeRecordSet&, CString&) override { return 0; }
};

class CDbPlcDataMerger : public CDbTableMerger {
public:
    using CDbTableMerger::CDbTableMerger;

    int merge(bool newTable) override;
    int getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) override;
    int readSourceKey(bool& hasKey) override;
    void findCatalogItem(const CString&, const CString&, CDbMergeManager::KeyData&) override {}
    void describeRecord(CString&, CString&, CString&, const CString&, const CatItem*) override {}
    int makeDestKey(CDbMergeRecordSet&, CString&) override { return 0; }

protected:
    LONG number = 0;
    LONG rowCounter = 0;  // rows added so far, for the progress line
};

class CDbPlcStyleMerger : public CDbTableMerger {
public:
    using CDbTableMerger::CDbTableMerger;

    int merge(bool newTable) override;
    int getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) override;
    int readSourceKey(bool& hasKey) override;
    void findCatalogItem(const CString&, const CString&, CDbMergeManager::KeyData&) override {}
    void describeRecord(CString&, CString&, CString&, const CString&, const CatItem*) override {}
    int makeDestKey(CDbMergeRecordSet&, CString&) override { return 0; }

protected:
    LONG style = 0;
};
