/*
 * Stores the lines and the validity flag that checks report for a table, both keyed by its name,
 * and answers for tables that were never reported.
 */
#include "merge/validate_report_data.h"

#include "merge/db_merge_types.h"

namespace DbMerge {
const ConstantNames kNames = {
    {L"", L"-C", L"-F", L"-P"},
    L"_PINLIST",
    L"_W0_CBLWIRES",
    L"_LISTBOX_DEF",
};
}  // namespace DbMerge

void CDbValidateReportData::clear() {
    text.Empty();
    messages.clear();
    validFlags.clear();
}

void CDbValidateReportData::addMessage(const CString& table, const CString& line) {
    messages[table].Add(line);
}

void CDbValidateReportData::setValid(const CString& table, bool valid) { validFlags[table] = valid; }

// An unknown table gets one shared empty array, so asking adds no entry to the map.
const CStringArray& CDbValidateReportData::getMessages(const CString& table) const {
    static const CStringArray kNone;
    auto it = messages.find(table);
    return it == messages.end() ? kNone : it->second;
}

// A table without a setValid call counts as not valid.
bool CDbValidateReportData::isValid(const CString& table) const {
    auto it = validFlags.find(table);
    return it != validFlags.end() && it->second;
}
