// The mergers of a PLC database's tables.
//
// They use neither the destination key map nor the catalog-number map: each source row is
// looked up with a DAO find on its key columns and a new or overwritten row receives the
// source row's columns. They test the PLC merge method (1 overwrites found rows).
//
//   class                      kind  key (source columns)      hasKey
//   CDbPlcManufMerger          6     0, 1, 2 (texts, trimmed)  all three filled
//   CDbManufAliasTableMerger   12    0 (trimmed), 1            both filled
//   CDbPlcMerger               8     0 (trimmed)               filled
//   CDbPlcDataMerger           7     0 (group), 1 (number)     group filled
//   CDbPlcStyleMerger          5     0 (number)                not 0
//
// The find loop (CDbTableMerger::runFindLoop, also the cross-reference merger's): per row
// the key is read; a row whose key cannot be read counts as failed, one whose key columns
// cannot be read again is passed over. Progress and Cancel are polled; a row without a key
// is skipped (an empty text in the list). A found row is overwritten under method 1 and
// skipped otherwise; a row not found is added. A row is stored only when every column was
// copied (else failed, nothing stored); a failing Edit or AddNew, or a failing Update after
// an Edit, ends the table with 0.
//
// The PLC data merge works by groups of rows with one column-0 text, in the order of their
// first appearance. A group whose text the destination has is left alone under a method
// other than 1 (with a report, its numbers listed as skipped); under method 1 the
// destination rows of the group's numbers are deleted by one statement and the whole group
// is added again. A group the destination lacks is added. The row counts are kept only when
// the manager writes a report.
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
