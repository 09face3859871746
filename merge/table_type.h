// Kinds of merge tables and classes of merge databases.
#pragma once

namespace DbMerge {

// The kind of a table, from its database class, its name and its fields.
enum TableType {
    kNoType = 0,
    kComponent = 1,
    kPinList = 2,
    kCableWireConductors = 3,
    kListBoxDefinitions = 4,
    kPlcStyles = 5,
    kPlcManufacturers = 6,
    kPlcData = 7,
    kPlc = 8,
    kFootprint = 9,
    kPlcMessages = 10,  // known, never merged
    kTerminalProperties = 11,
    kManufacturerAliases = 12,
    kCrossReferenceGraphics = 13,
    kFamilyDescriptions = 14,
    kListBoxDefinitions2 = 15,  // the second layout of list-box definitions
};

enum DatabaseClass {
    kCatalogDatabase = 1,
    kFootprintDatabase = 2,
    kPlcDatabase = 3,
};

}  // namespace DbMerge
