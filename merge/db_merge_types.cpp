/*
 * Defines the one shared kNames object, whose switches are indexed by database class.
 */
#include "merge/db_merge_types.h"

namespace DbMerge {

const ConstantNames kNames = {
    {L"", L"-C", L"-F", L"-P"},
    L"_PINLIST",
    L"_W0_CBLWIRES",
    L"_LISTBOX_DEF",
};

}  // namespace DbMerge
