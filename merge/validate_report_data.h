// CDbValidateReportData: what a database validation found, for the report.
//
// A text (the database path), and per table, by name in code-unit order, the ordered lines
// the checks wrote and whether the table is valid. The validations and the table-kind
// detection fill it; the report prints it.
#pragma once

#include <map>
#include <vector>

#include "platform/mfc/cstring.h"

class CDbValidateReportData {
public:
    CString text;
    std::map<CString, std::vector<CString>> messages;
    std::map<CString, bool> valid;

    void clear() {
        text.Empty();
        messages.clear();
        valid.clear();
    }
    void addMessage(const CString& table, const CString& line) { messages[table].push_back(line); }
    void setValid(const CString& table, bool isValid) { valid[table] = isValid; }
};
