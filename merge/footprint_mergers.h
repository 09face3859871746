// The footprint, cable-wire, list-box and cross-reference mergers.
//
//   class                    kind   key (source columns)                   hasKey
//   CDbFooDataMerger         9      0|1 (texts); 4 read as a number       0 filled, 4 not 0
//   CDbWireCondTableMerger   3      manufacturer 1 | catalog 0 | 2        all three filled
//   CDbListBoxTableMerger    4, 15  entry 0 (manufacturer 1, or 2 in 15)  both filled
//   CDbXrefGraphicsMerger    13     2 | 3 (trimmed)                        both filled
//
// Footprint: the destination key map ("%s|%s" of columns 0 and 1) finds a row, positioned by
// a seek on its record number (a failed seek counts as not found: the row is added). A found
// row is overwritten under footprint method 1 and skipped otherwise. Every column but the
// record number is copied; the key map does not learn the rows written.
//
// Cable wires and list boxes run the standard loop (a table made in this run is never
// sought), with the [Vendor Map] replacement of the row's manufacturer as the target
// manufacturer; a cable-wire row may take a catalog-number-map item (looked up with the source
// table's name, then without). A list-box row's key is its entry text alone: rows of other
// manufacturers with the same entry find one another.
//
// Cross-reference graphics run the find loop of the PLC mergers (plc_mergers.h) under the PLC
// merge method, copying every column but the record number (column 0).
#pragma once

#include "merge/table_merger.h"

class CDbFooDataMerger : public CDbTableMerger {
public:
    using CDbTableMerger::CDbTableMerger;

    int merge(bool newTable) override;
    // Drops the table named after the manufacturer from the footprint database at
    // databasePath, through Gravmere. False when the manufacturer is empty or cannot stand
    // in brackets, the database cannot be reached, or the drop fails.
    bool removeManufacturer(const CString& databasePath, const CString& manufacturer) override;
    int getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) override;
    int readSourceKey(bool& hasKey) override;
    void findCatalogItem(const CString&, const CString&, CDbMergeManager::KeyData&) override {}
    void describeRecord(CString&, CString&, CString&, const CString&, const CatItem*) override {}
    int makeDestKey(CDbMergeRecordSet& dest, CString& key) override;
    std::vector<int> destKeyColumns() const override { return {0, 1}; }

protected:
    LONG number = 0;
};

class CDbWireCondTableMerger : public CDbTableMerger {
public:
    using CDbTableMerger::CDbTableMerger;

    int merge(bool newTable) override;
    int createIndexes() override;
    int getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) override;
    int readSourceKey(bool& hasKey) override;
    void findCatalogItem(const CString& manufacturer, const CString& targetManufacturer,
                         CDbMergeManager::KeyData& key) override;
    void describeRecord(CString& targetKey, CString& sourceText, CString& targetText,
                        const CString& targetManufacturer, const CatItem* item) override;
    int makeDestKey(CDbMergeRecordSet& dest, CString& key) override;
    std::vector<int> destKeyColumns() const override { return {0, 1, 2}; }

protected:
    CString rowManufacturer() const override { return manufacturer; }

    CString manufacturer;
    CString third;
};

class CDbListBoxTableMerger : public CDbTableMerger {
public:
    using CDbTableMerger::CDbTableMerger;

    int merge(bool newTable) override;
    // The index over column 17 of the long layout; a table without that column gets none.
    int createIndexes() override;
    int getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) override;
    int readSourceKey(bool& hasKey) override;
    void findCatalogItem(const CString& manufacturer, const CString& targetManufacturer,
                         CDbMergeManager::KeyData& key) override;
    void describeRecord(CString& targetKey, CString& sourceText, CString& targetText,
                        const CString& targetManufacturer, const CatItem* item) override;
    int makeDestKey(CDbMergeRecordSet& dest, CString& key) override;
    std::vector<int> destKeyColumns() const override;

protected:
    CString rowManufacturer() const override { return manufacturer; }

    CString manufacturer;
};

class CDbXrefGraphicsMerger : public CDbTableMerger {
public:
    using CDbTableMerger::CDbTableMerger;

    int merge(bool newTable) override;
    int createIndexes() override;
    int getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) override;
    int readSourceKey(bool& hasKey) override;
    void findCatalogItem(const CString&, const CString&, CDbMergeManager::KeyData&) override {}
    void describeRecord(CString&, CString&, CString&, const CString&, const CatItem*) override {}
    int makeDestKey(CDbMergeRecordSet& dest, CString& key) override;
    std::vector<int> destKeyColumns() const override { return {2, 3}; }

protected:
    CString second;
};
