// CDbValidateReportData: what the database validations and the table detection found.
//
// A text (the database path, set by the caller), each table's report lines in the order they
// were added, and each table's valid flag. Tables are kept in name order (case-sensitive), the
// order in which the report prints them.
#pragma once

#include <map>

#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"

class CDbValidateReportData {
public:
    // Empties the text, the lines and the flags.
    void clear();
    // Appends a line to the table's list, making the list when the table has none.
    void addMessage(const CString& table, const CString& line);
    // Sets the table's valid flag, making the entry when missing.
    void setValid(const CString& table, bool valid);

    // The table's lines (empty when it has none) and flag (false when it has none).
    const CStringArray& getMessages(const CString& table) const;
    bool isValid(const CString& table) const;
    bool hasValidFlag(const CString& table) const { return validFlags.count(table) != 0; }

    CString text;
    std::map<CString, CStringArray> messages;
    std::map<CString, bool> validFlags;
};
