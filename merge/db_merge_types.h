// The kinds of databases and tables the merge engine knows, and its fixed names.
#pragma once

namespace DbMerge {

// The kind of a database; each has its command-line switch and its validation.
enum DatabaseClass {
    NoDatabaseClass = 0,
    CatalogDatabase = 1,    // "-C"
    FootprintDatabase = 2,  // "-F"
    PlcDatabase = 3,        // "-P"
};

// The kind of a table, as CDbMergeTable's detection decides it. The values are fixed: the
// run and the mergers test them by number.
enum TableType {
    NoTableType = 0,
    ComponentTable = 1,
    PinListTable = 2,
    CableWireConductorTable = 3,
    ListBoxDefTable = 4,        // short layout, 5 to 17 fields
    PlcStylesTable = 5,
    PlcManufacturerTable = 6,
    PlcDataTable = 7,
    PlcTable = 8,
    FootprintTable = 9,
    PlcMessagesTable = 10,      // known, never merged
    TermPropsTable = 11,
    ManufAliasTable = 12,
    XrefGraphicsTable = 13,
    FamilyDescTable = 14,
    ListBoxDefLongTable = 15,   // long layout, 18 or more fields
};

// The engine's constant names.
struct ConstantNames {
    // Command-line switch of each database class, by class (index 0 unused).
    const wchar_t* switches[4];
    const wchar_t* pinListTable;
    const wchar_t* cableWireConductorTable;
    const wchar_t* listBoxDefTable;
};
extern const ConstantNames kNames;

}  // namespace DbMerge
