// The mergers of a catalog database's component-side tables.
//
// Keys (the destination key map uses the same texts):
//   pin list, terminal properties  manufacturer (column 1), catalog (2), assembly code (3)
//                                   "%s|%s|%s", "%s|%s" without an assembly code; a row has a
//                                   key when manufacturer and catalog are filled
//   component                      [MANUFACTURER] (1), [CATALOG] (0), [ASSEMBLYCODE] (7),
//                                   [ASSEMBLYLIST] (8), merge::keys::component; a row has a key
//                                   when catalog and manufacturer are filled and not both the
//                                   assembly code and the assembly list are
//   family description             the family text (column 1)
//
// Pin lists come in two layouts: 8 columns ([PINLIST] and [PEER_PINLIST] in one Memo column
// each) and 12 columns ([PINLIST], [PINLISTCONT], [PINLISTCONT2], [PINLISTCONT3] and
// [PEER_PINLIST], [PEER_PINLISTCONT], Text columns of up to 255 characters). The pin-list
// merger compares the source with the destination database's pin-list table ("_PINLIST",
// else the last table whose name begins with "_PINLIST") and converts between them:
//   12 -> 8  per source manufacturer m, into "_PINLIST_m" when the destination has it, else
//            "_PINLIST"; [PINLIST] = the four parts joined, each non-empty continuation after
//            a ";", [PEER_PINLIST] likewise, [PEER_COILPINS] as it is;
//   8 -> 12  into "_PINLIST" (a table this run made under another name is dropped first);
//            the texts are cut into pieces of 255 characters (beyond 1020 and 510 dropped),
//            [PEER_COILPINS] as it is.
// The converted columns are set in the same write as the row's other fields, so a row is
// stored whole or not at all; a kept row (catalog merge method other than 1) changes only its
// mapped key columns, as in a merge of equal layouts.
#pragma once

#include <memory>

#include "merge/table_merger.h"

class CDbPinListTableMerger : public CDbTableMerger {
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
    int addRecord(CDbMergeRecordSet& dest, const CatItem* item,
                  const CString& targetManufacturer) override;
    int editRecord(CDbMergeRecordSet& dest, const CatItem* item,
                   const CString& targetManufacturer) override;
    int makeDestKey(CDbMergeRecordSet& dest, CString& key) override;
    std::vector<int> destKeyColumns() const override { return {1, 2, 3}; }
    // The item-list loop: each row once under its own key and once under each matching
    // catalog-number item's replacement key.
    virtual int mergeRecords(bool newTable);

protected:
    CString rowManufacturer() const override { return manufacturer; }

    enum class Conversion { kNone, kSplitToJoined, kJoinedToSplit };
    int splitToJoined(bool newTable);
    int joinedToSplit(bool newTable);
    // Sets the converted pin-list columns of the row being written.
    int convertRow(CDbMergeRecordSet& dest);

    CString manufacturer;
    CString catalog;
    CString assembly;
    Conversion conversion = Conversion::kNone;
};

class CDbTermPropsTableMerger : public CDbPinListTableMerger {
public:
    using CDbPinListTableMerger::CDbPinListTableMerger;
    int merge(bool newTable) override;
};

class CDbCompTableMerger : public CDbPinListTableMerger {
public:
    using CDbPinListTableMerger::CDbPinListTableMerger;
    ~CDbCompTableMerger() override;

    int merge(bool newTable) override;
    int createIndexes() override;
    // Deletes the manufacturer's rows from every table of the catalog database at
    // databasePath and drops its "_PINLIST_m" and "_TERMPROPS_m" tables, through Gravmere.
    // Refused (false) for an empty manufacturer and for one holding "[" or "]"; false when
    // the database cannot be reached or its tables cannot be listed.
    bool removeManufacturer(const CString& databasePath, const CString& manufacturer) override;
    int getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) override;
    int readSourceKey(bool& hasKey) override;
    void findCatalogItem(const CString& manufacturer, const CString& targetManufacturer,
                         CDbMergeManager::KeyData& key) override;
    void describeRecord(CString& targetKey, CString& sourceText, CString& targetText,
                        const CString& targetManufacturer, const CatItem* item) override;
    int addRecord(CDbMergeRecordSet& dest, const CatItem* item,
                  const CString& targetManufacturer) override;
    int editRecord(CDbMergeRecordSet& dest, const CatItem* item,
                   const CString& targetManufacturer) override;
    int makeDestKey(CDbMergeRecordSet& dest, CString& key) override;
    std::vector<int> destKeyColumns() const override { return {0, 1, 7, 8}; }

protected:
    bool dropsRow(const CatItem* item) const override;

    CString assemblyList;
    const CatItem* mapItem = nullptr;   // the map's item of the current row
    std::unique_ptr<CatItem> itemCopy;  // its copy with the row's assembly code and list
};

class CDbFamilyDescTableMerger : public CDbTableMerger {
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
    std::vector<int> destKeyColumns() const override { return {1}; }

protected:
    CString family;
};
