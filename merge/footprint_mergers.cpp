// The footprint, cable-wire, list-box and cross-reference mergers (footprint_mergers.h).
#include "merge/footprint_mergers.h"

#include "merge/dao_guard.h"
#include "merge/db_merge_record_set.h"
#include "merge/db_merge_table.h"
#include "merge/plc_mergers.h"

using merge::detail::Guarded;

namespace {

CString twoPart(const CString& a, const CString& b) {
    CString key;
    key.Format(L"%s|%s", a, b);
    return key;
}

CString threePart(const CString& a, const CString& b, const CString& c) {
    CString key;
    key.Format(L"%s|%s|%s", a, b, c);
    return key;
}

}  // namespace

// ---- footprints ----

int CDbFooDataMerger::readSourceKey(bool& hasKey) {
    hasKey = false;
    if (!sourceRecords->getStringValue(0, keyText) || !sourceRecords->getLongValue(4, number)) {
        return 0;
    }
    hasKey = !keyText.IsEmpty() && number != 0;
    return 1;
}

int CDbFooDataMerger::merge(bool) {
    FindLoop loop;
    loop.method = manager->options.footprintMethod;
    loop.keyMap = true;
    loop.keyColumns = {0, 1};
    loop.describe = [this](CString& description) {
        CString first;
        CString second;
        if (!sourceRecords->getStringValue(0, first) || !sourceRecords->getStringValue(1, second)) {
            return false;
        }
        description.Format(L"%s,%s", first, second);
        return true;
    };
    return runFindLoop(loop);
}

int CDbFooDataMerger::makeDestKey(CDbMergeRecordSet& dest, CString& key) {
    return merge::keys::rowKey(dest, {0, 1}, key) ? 1 : 0;
}

int CDbFooDataMerger::getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) {
    return addKeyField(source, dest, 0, false) && addKeyField(source, dest, 1, true) ? 1 : 0;
}

// ---- cable wire conductors ----

int CDbWireCondTableMerger::readSourceKey(bool& hasKey) {
    hasKey = false;
    if (!sourceRecords->getStringValue(0, keyText) ||
        !sourceRecords->getStringValue(1, manufacturer) || !sourceRecords->getStringValue(2, third)) {
        return 0;
    }
    hasKey = !keyText.IsEmpty() && !manufacturer.IsEmpty() && !third.IsEmpty();
    return 1;
}

void CDbWireCondTableMerger::findCatalogItem(const CString& rowMfg, const CString& targetMfg,
                                             CDbMergeManager::KeyData& key) {
    CString table;
    Guarded(sourceTable->reportsDaoErrors(), [&] { table = sourceTable->GetName(); });
    key.item = manager->findCompCatalogItem(rowMfg, table, keyText, CString(), CString());
    if (key.item == nullptr) {
        key.item = manager->findCompCatalogItem(rowMfg, CString(), keyText, CString(), CString());
    }
    key.key = threePart(targetMfg, key.item ? key.item->value0 : keyText, third);
}

void CDbWireCondTableMerger::describeRecord(CString& targetKey, CString& sourceText,
                                            CString& targetText, const CString& targetMfg,
                                            const CatItem* item) {
    sourceText.Format(L"%s, %s, %s", manufacturer, keyText, third);
    const CString& m = targetMfg.IsEmpty() ? manufacturer : targetMfg;
    const CString& c = item ? item->value0 : keyText;
    targetText.Format(L"%s, %s, %s", m, c, third);
    targetKey = threePart(m, c, third);
}

int CDbWireCondTableMerger::makeDestKey(CDbMergeRecordSet& dest, CString& key) {
    CString m;
    CString c;
    CString k;
    if (!dest.getStringValue(1, m) || !dest.getStringValue(0, c) || !dest.getStringValue(2, k)) {
        return 0;
    }
    key = threePart(m, c, k);
    return 1;
}

int CDbWireCondTableMerger::getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) {
    return addKeyField(source, dest, 0, false) && addKeyField(source, dest, 1, false) &&
                   addKeyField(source, dest, 2, false)
               ? 1
               : 0;
}

int CDbWireCondTableMerger::createIndexes() { return createIndexOn({1, 0}); }

int CDbWireCondTableMerger::merge(bool newTable) { return runStandardLoop(newTable, true); }

// ---- list-box definitions ----

int CDbListBoxTableMerger::readSourceKey(bool& hasKey) {
    hasKey = false;
    if (!sourceRecords->getStringValue(0, keyText) ||
        !sourceRecords->getStringValue(sourceTable->idxMFGfield(), manufacturer)) {
        return 0;
    }
    hasKey = !keyText.IsEmpty() && !manufacturer.IsEmpty();
    return 1;
}

void CDbListBoxTableMerger::findCatalogItem(const CString&, const CString& targetMfg,
                                            CDbMergeManager::KeyData& key) {
    // The row lands under the target manufacturer, and is sought there.
    key.key = twoPart(targetMfg.IsEmpty() ? manufacturer : targetMfg, keyText);
    key.item = nullptr;
}

void CDbListBoxTableMerger::describeRecord(CString& targetKey, CString& sourceText, CString& targetText,
                                           const CString& targetMfg, const CatItem*) {
    sourceText.Format(L"%s, %s", keyText, manufacturer);
    targetText.Format(L"%s, %s", keyText, targetMfg.IsEmpty() ? manufacturer : targetMfg);
    targetKey = twoPart(targetMfg.IsEmpty() ? manufacturer : targetMfg, keyText);
}

std::vector<int> CDbListBoxTableMerger::destKeyColumns() const {
    return {0, destTable->idxMFGfield()};
}

int CDbListBoxTableMerger::makeDestKey(CDbMergeRecordSet& dest, CString& key) {
    CString entry;
    CString m;
    if (!dest.getStringValue(0, entry) || !dest.getStringValue(destTable->idxMFGfield(), m)) {
        return 0;
    }
    key = twoPart(m, entry);
    return 1;
}

int CDbListBoxTableMerger::getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) {
    return addKeyField(source, dest, 0, false) &&
                   addKeyField(source, dest, sourceTable->idxMFGfield(), false)
               ? 1
               : 0;
}

int CDbListBoxTableMerger::createIndexes() {
    // Column 17 exists only in the long layout; the short one (5 to 17 columns) has no
    // column to index.
    return destTable->getFieldCount() > 17 ? createIndexOn({17}) : 1;
}

int CDbListBoxTableMerger::merge(bool newTable) { return runStandardLoop(newTable, true); }

// ---- cross-reference graphics ----

int CDbXrefGraphicsMerger::readSourceKey(bool& hasKey) {
    hasKey = false;
    if (!sourceRecords->getStringValue(2, keyText) || !sourceRecords->getStringValue(3, second)) {
        return 0;
    }
    hasKey = !keyText.IsEmpty() && !second.IsEmpty();
    return 1;
}

int CDbXrefGraphicsMerger::merge(bool) {
    FindLoop loop;
    loop.method = manager->options.plcMethod;
    loop.firstColumn = 1;
    loop.keyColumns = {2, 3};
    loop.describe = [this](CString& description) {
        CString v[2];
        for (int i = 0; i < 2; ++i) {
            if (!sourceRecords->getStringValue(2 + i, v[i])) {
                return false;
            }
            v[i].Trim();
        }
        description.Format(L"%s,%s", v[0], v[1]);
        return true;
    };
    return runFindLoop(loop);
}

int CDbXrefGraphicsMerger::makeDestKey(CDbMergeRecordSet& dest, CString& key) {
    return merge::keys::rowKey(dest, {2, 3}, key) ? 1 : 0;
}

int CDbXrefGraphicsMerger::getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) {
    return addKeyField(source, dest, 2, false) && addKeyField(source, dest, 3, false) ? 1 : 0;
}

int CDbXrefGraphicsMerger::createIndexes() { return createIndexOn({0}); }
