// The table of mergers by kind (table_merger.h).
#include "merge/catalog_mergers.h"
#include "merge/footprint_mergers.h"
#include "merge/plc_mergers.h"

namespace {

// Gives every merger class one way to be built: a case in makeTableMerger names the class and gets
// the new object back as an owning pointer to the base. Merger must derive from CDbTableMerger and
// take these four arguments in this order.
template <class Merger>
std::unique_ptr<CDbTableMerger> make(CDbMergeManager* manager, CDbMergeRecordSet* sourceRecords,
                                     CDbMergeTable* sourceTable, CDbMergeTable* destTable) {
    return std::make_unique<Merger>(manager, sourceRecords, sourceTable, destTable);
}

}  // namespace

// Rests on the numbering of TableType: the kinds 1 to 15 are one block, and kPlcMessages (10) is
// the one hole in it. So 9 and 11 give true, 10 and kNoType (0) give false. A kind added after
// kListBoxDefinitions2 stays refused until the upper bound moves.
bool hasTableMerger(DbMerge::TableType type) {
    return type >= DbMerge::kComponent && type <= DbMerge::kListBoxDefinitions2 &&
           type != DbMerge::kPlcMessages;
}

// Has a case for exactly the kinds hasTableMerger accepts. Change the two together, or a kind
// reported as mergeable comes back as null.
std::unique_ptr<CDbTableMerger> makeTableMerger(DbMerge::TableType type, CDbMergeManager* manager,
                                                CDbMergeRecordSet* sourceRecords,
                                                CDbMergeTable* sourceTable, CDbMergeTable* destTable) {
    auto* m = manager;
    auto* r = sourceRecords;
    auto* s = sourceTable;
    auto* d = destTable;
    switch (type) {
        case DbMerge::kComponent:
            return make<CDbCompTableMerger>(m, r, s, d);
        case DbMerge::kPinList:
            return make<CDbPinListTableMerger>(m, r, s, d);
        case DbMerge::kCableWireConductors:
            return make<CDbWireCondTableMerger>(m, r, s, d);
        // Both layouts share one class, and the kind is not passed on to it.
        case DbMerge::kListBoxDefinitions:
        case DbMerge::kListBoxDefinitions2:
            return make<CDbListBoxTableMerger>(m, r, s, d);
        case DbMerge::kPlcStyles:
            return make<CDbPlcStyleMerger>(m, r, s, d);
        case DbMerge::kPlcManufacturers:
            return make<CDbPlcManufMerger>(m, r, s, d);
        case DbMerge::kPlcData:
            return make<CDbPlcDataMerger>(m, r, s, d);
        case DbMerge::kPlc:
            return make<CDbPlcMerger>(m, r, s, d);
        case DbMerge::kFootprint:
            return make<CDbFooDataMerger>(m, r, s, d);
        case DbMerge::kTerminalProperties:
            return make<CDbTermPropsTableMerger>(m, r, s, d);
        case DbMerge::kManufacturerAliases:
            return make<CDbManufAliasTableMerger>(m, r, s, d);
        case DbMerge::kCrossReferenceGraphics:
            return make<CDbXrefGraphicsMerger>(m, r, s, d);
        case DbMerge::kFamilyDescriptions:
            return make<CDbFamilyDescTableMerger>(m, r, s, d);
        // kNoType, kPlcMessages and any number outside the enum end here, so a caller that has not
        // asked hasTableMerger must test for null.
        default:
            return nullptr;
    }
}
