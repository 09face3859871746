// The engine's fixed names; the kinds of databases and tables are in table_type.h.
//
// Database classes and their command-line switches: 1 catalog "-C", 2 footprint "-F",
// 3 PLC "-P" (compared without regard to case where a switch becomes a class).
#pragma once

#include "merge/table_type.h"

namespace DbMerge {

struct ConstantNames {
    // Command-line switch of each database class, by class (index 0 unused).
    const wchar_t* switches[4];
    const wchar_t* pinListTable;
    const wchar_t* cableWireConductorTable;
    const wchar_t* listBoxDefTable;
};
extern const ConstantNames kNames;

}  // namespace DbMerge
