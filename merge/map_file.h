// Map files: how a merge renames what it copies. CDbMergeManager::parseMapFile reads the file
// named by options.mapFile into four maps of the manager (merge_manager.h):
//
//   tableMap           source table name or wildcard pattern list -> destination table (may
//                      be empty: the table is skipped)
//   vendorMap          vendor text -> replacement vendor text
//   catalogNumberMap   subsection name -> its CatItemMap ("key0|key1|key2|key3" -> CatItem)
//   fieldMap           table name -> field number n -> field number m (1-based)
//
// Keys compare by exact code units. mapInUse is true after a parse when the table map or the
// catalog-number map holds an entry.
//
// Format. Lines are trimmed of white space at both ends; empty lines and lines beginning with
// ";" are skipped everywhere. A header begins with "[" and ends with "]". "[Table Map]",
// "[Vendor Map]", "[Catalog Number Map]" and "[Field Map]" compare without regard to case;
// each section, and each subsection of the catalog-number section, ends with "[]":
//
//   [Table Map]              SRC=DST          key and value cut at the first "=", not trimmed
//   []
//   [Vendor Map]             OLD=NEW          the same
//   []
//   [Catalog Number Map]
//   [COMPONENT_TABLE]        K0,K1,K2,K3=V0,V1  key parts and values trimmed; the last key part
//   []                                          and value2 take the rest of their side; a line
//   []                                          may give value1 or value2, not both
//   [Field Map]              T,1,2,3=3,1,2    the destination numbers a permutation of the
//   []                                        source numbers
//
// "[Table Map]" and "[Vendor Map]" are recognised inside an open catalog-number section too
// (which stays open); "[Field Map]" there names a subsection. Other headers outside a section
// are ignored. Bad lines are dropped, the parse goes on, and each gives one report entry
// (writeEntry with the trimmed line) when the manager has a report:
//
//   5083  no "=" or "=" first; a catalog line whose key side is empty or that gives both
//         value1 and value2
//   5085  a key, catalog key, field-map table or source field number given before (the first
//         stays)
//   5086  a header other than "[]" inside a section; "[]" or a plain line outside any; a
//         destination field number that is 0 or less is skipped, one given twice or not
//         among the source numbers gives 5086; unequal field lists (5086, line dropped)
//
// Lookups: isTableInMap tries the exact key first, then every key in ascending order as a
// case-sensitive pattern list (wildcard.h); isVendorInMap exact only. The catalog lookups are
// case-sensitive: by the whole key, by key1 to key3 whatever key0 is, and by key1 to key3 as
// texts against pattern lists.
//
// getMapAsString lists the table, vendor and catalog-number maps in map-file syntax; the
// listing, trimmed line by line, parses back to the same three maps.
#pragma once

#include "libs/tollivar/stdio_file.h"
#include "platform/mfc/cstring.h"

// The reader of one map file.
class CDbMergeMapFile : public QorStdioFile {
public:
    // Text read, UTF-8 (docs/tollivar.md): the report's encoding.
    static constexpr unsigned kOpenMode = 257;
    static constexpr unsigned kEncoding = 2;

    CDbMergeMapFile() = default;
    ~CDbMergeMapFile() override;

    bool openMapFile(const CString& path);
};
