// CDbMergeTable's kind detection: the rules by database class, table name and field count.

#include "merge/db_merge_table.h"

#include <algorithm>
#include <cwchar>
#include <vector>

namespace {

// Text lengths the checks name, by column index.
const int kPinListLengths[] = {0, 24, 60, 24, 255, 0, 0, 0};
// These lengths only go into the report line; no check compares them with the column's real size.
// Index 4 is the record number, which the text check does not cover, hence its 0.
const int kWireLengths[] = {60, 24, 24, 24, 0};
// Holds sixteen entries because the full component check indexes it up to column 15; using it for
// a later column would read past its end. Column 9, for example, is reported with length 8.
const int kComponentLengths[] = {60, 24, 150, 100, 100, 100, 100, 60,
                                 60, 8,  100, 100, 100, 255, 255, 60};
// Goes with withLength false, in which case validateTextField never reads the array. With
// withLength true, a column after 0 would be out of range.
const int kNoLengths[1] = {0};

// The fields each rule of a minimum count needs, in order (docs/corvasin-merge.md): the
// smallest layout the rule accepts.
struct RuleFields {
    // Must equal, case included, the text passed to minimumFieldsLine, which finds the entry with
    // wcscmp.
    const wchar_t* rule;
    // The position in the list is the column index, so the table's field count is also the index
    // of the first entry it lacks.
    std::vector<const wchar_t*> fields;
};
const std::vector<RuleFields>& ruleFields() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. PLC has no entry, so for it minimumFieldsLine writes just the line with the minimum.
    static const std::vector<RuleFields> rules = {
        {L"COMPONENT",
         {L"CATALOG (Text)", L"MANUFACTURER (Text)", L"DESCRIPTION (Text)", L"QUERY1 (Text)",
          L"QUERY2 (Text)", L"MISCELLANEOUS1 (Text)", L"MISCELLANEOUS2 (Text)",
          L"ASSEMBLYCODE (Text)", L"ASSEMBLYLIST (Text)", L"ASSEMBLYQUANTITY (Text)", L"USER1 (Text)",
          L"USER2 (Text)", L"USER3 (Text)", L"TEXTVALUE (Text)", L"RECNUM (AutoNumber)"}},
        {L"FOOTPRINT",
         {L"MANUFACTURER (Text)", L"CATALOG (Text)", L"BLOCK (Text)", L"SCALE (Text)",
          L"RECNUM (AutoNumber)"}},
        {L"_W0_CBLWIRES",
         {L"CATALOG (Text)", L"MANUFACTURER (Text)", L"WIRENO (Text)", L"COLOR (Text)",
          L"RECNUM (AutoNumber)"}},
        {L"_LISTBOX_DEF",
         {L"field 1 (Text)", L"field 2 (Text)", L"field 3 (Text)", L"field 4 (Text)",
          L"RECNUM (AutoNumber)"}},
        {L"_TERMPROPS",
         {L"RECNUM (AutoNumber)", L"MANUFACTURER (Text)", L"CATALOG (Text)", L"ASSEMBLYCODE (Text)",
          L"TERMTYPE (Text)", L"PROPERTIES (Memo)", L"field 7 (Text)", L"field 8 (Text)",
          L"field 9 (Text)"}},
        {L"_XREF_GRAPHICS",
         {L"RECNUM (AutoNumber)", L"field 2 (Text)", L"field 3 (Text)", L"field 4 (Text)",
          L"field 5 (Memo)"}},
        {L"_FAMILY_DESCRIPTION", {L"RECNUM (AutoNumber)", L"FAMILY (Text)", L"DESCRIPTION (Text)"}},
        {L"PLC_Styles",
         {L"field 1 (Integer)", L"field 2 (Text)", L"field 3 (Text)", L"field 4 (Text)",
          L"field 5 (Text)", L"field 6 (Text)", L"field 7 (Text)", L"field 8 (Text)", L"field 9 (Text)",
          L"field 10 (Text)", L"field 11 (Text)", L"field 12 (Text)", L"field 13 (Text)"}},
        {L"PLC_MSG", {L"RECNUM (AutoNumber)", L"field 2 (Text)", L"field 3 (Text)"}},
        {L"PLC_Manufacturer",
         {L"MANUFACTURER (Text)", L"SERIES (Text)", L"TYPE (Text)", L"TABLE_NAME (Text)"}},
        {L"MFG_Alias", {L"MANUFACTURER (Text)", L"Alias (Text)"}},
    };
    return rules;
}

bool Is(const CString& name, const wchar_t* text) { return name.CompareNoCase(text) == 0; }

// Compares without regard to case. With the 8-character prefix _PINLIST, the name _PinList_AB
// matches on its first 8 characters, while _PIN is turned down by the length test.
bool Begins(const CString& name, const wchar_t* prefix) {
    int n = static_cast<int>(std::wcslen(prefix));
    return name.GetLength() >= n && name.Left(n).CompareNoCase(prefix) == 0;
}

}  // namespace

// Leaves its answer in tableType and recnumColumn. The return value is 1 whatever the rules find,
// so a caller has to look at the kind to tell an unknown table.
int CDbMergeTable::detectType(CDbValidateReportData& report, bool repair) {
    if (repair) {
        // Design note 2: repair only a table whose kind the rules can know.
        CDbValidateReportData scratch;
        probing = true;
        // The lines of this run go to the scratch report, which is dropped. The kind it sets is
        // only a forecast: the second runRules call resets it and works it out again, so a repair
        // that fails there can still end without a kind.
        runRules(scratch, true);
        probing = false;
        // Without a kind the rules still run a second time, now with repair off, so that the
        // report says why the table is left out.
        repair = tableType != DbMerge::kNoType;
    }
    runRules(report, repair);
    return 1;
}

void CDbMergeTable::minimumFieldsLine(const CString& name, CDbValidateReportData& report,
                                      const wchar_t* text, int minimum) {
    if (probing) {
        return;
    }
    CString line;
    line.Format(
        L"\tUnknown Schema: %s table has less than the minimum of %d fields. This table "
        L"will be ignored in the migration.\n",
        text, minimum);
    report.addMessage(name, line);
    // Which fields: the rule's fields from the first one the table lacks.
    const int n = getFieldCount();
    for (const RuleFields& r : ruleFields()) {
        if (std::wcscmp(r.rule, text) != 0) continue;
        CString missing;
        // A FOOTPRINT table with 3 fields starts at index 3 and lists "SCALE (Text), RECNUM
        // (AutoNumber)". An unreadable count is 0 and lists the whole layout.
        for (size_t i = static_cast<size_t>(std::max(n, 0)); i < r.fields.size(); ++i) {
            missing += (missing.IsEmpty() ? L"" : L", ") + CString(r.fields[i]);
        }
        // Only the rules that want an exact count can get here with too many fields. PLC_Styles
        // with 14 fields gets "It has 14 fields; it needs exactly 13." instead of an empty list of
        // missing ones.
        if (n > static_cast<int>(r.fields.size())) {
            line.Format(L"\tIt has %d fields; it needs exactly %d.\n", n,
                        static_cast<int>(r.fields.size()));
        } else {
            line.Format(L"\tThe fields it lacks: %s.\n", missing);
        }
        report.addMessage(name, line);
    }
}

void CDbMergeTable::runRules(CDbValidateReportData& report, bool repair) {
    CString name;
    guarded([&] { name = GetName(); });
    if (!probing) {
        report.setValid(name, true);
    }
    // Everything a former run found is reset first, because many paths below return without
    // setting a kind; kNoType and -1 are then the result.
    xqblknamPresent = false;
    weblinkPresent = false;
    symbolColumnsPresent = false;
    tableType = DbMerge::kNoType;
    recnumColumn = -1;
    const short n = getFieldCount();
    // One flag for the whole table. The column checks set it and never clear it, so a single bad
    // column denies the kind, yet the later columns are still checked and all their lines reach
    // the report.
    bool failed = false;
    // Both ends of the range are included; an empty range, such as 1 to 0, checks nothing.
    auto text = [&](int from, int to, bool withLength, const int* lengths) {
        for (int i = from; i <= to; ++i) {
            validateTextField(i, name, failed, report, repair, withLength, lengths);
        }
    };
    // The single place in runRules that grants a kind. It has to come after the checks of the
    // rule, since it reads failed as they left it.
    auto pass = [&](DbMerge::TableType type, int recnum, bool recnumOk = true) {
        if (!failed && recnumOk) {
            tableType = type;
            recnumColumn = recnum;
        }
    };
    switch (databaseClass) {
        case DbMerge::kPlcDatabase:
            // The named tables must be tested before the rules by field count: PLC_Manufacturer
            // also has 4 fields and would otherwise be checked as a PLC data table.
            if (Is(name, L"PLC_Styles")) {
                if (n != 13) {
                    minimumFieldsLine(name, report, L"PLC_Styles", 13);
                    return;
                }
                validateIntegerField(0, name, failed, report, repair);
                text(1, 12, false, kNoLengths);
                pass(DbMerge::kPlcStyles, -1);
            } else if (Is(name, L"PLC_MSG")) {
                if (n != 3) {
                    minimumFieldsLine(name, report, L"PLC_MSG", 3);
                    return;
                }
                text(1, 2, false, kNoLengths);
                // The call stands on its own line, before pass, so the record number is checked
                // and its line written even when a text column has failed. The kind is granted
                // with -1, so autoNumColumn() gives no column for this table.
                bool ok = validateNFixRECNUM(0, L"PLC_MSG", report, repair);
                pass(DbMerge::kPlcMessages, -1, ok);
            } else if (Is(name, L"PLC_Manufacturer")) {
                if (n != 4) {
                    minimumFieldsLine(name, report, L"PLC_Manufacturer", 4);
                    return;
                }
                text(0, 3, false, kNoLengths);
                pass(DbMerge::kPlcManufacturers, -1);
            } else if (Is(name, L"MFG_Alias")) {
                if (n != 2) {
                    minimumFieldsLine(name, report, L"MFG_Alias", 2);
                    return;
                }
                text(0, 1, false, kNoLengths);
                pass(DbMerge::kManufacturerAliases, -1);
            } else if (n == 4) {
                // Any other table of exactly 4 fields is taken as PLC data: text, integer, text,
                // memo.
                validateTextField(0, name, failed, report, repair, false, kNoLengths);
                validateIntegerField(1, name, failed, report, repair);
                validateTextField(2, name, failed, report, repair, false, kNoLengths);
                validateMemoField(3, name, failed, report, repair);
                pass(DbMerge::kPlcData, -1);
            } else if (n >= 21) {
                text(0, 19, false, kNoLengths);
                validateMemoField(20, name, failed, report, repair);
                // The 22nd field is optional: a table of 21 fields ends with the memo at index 20,
                // and one of exactly 22 has index 21 checked as text too.
                if (n == 22) {
                    validateTextField(21, name, failed, report, repair, false, kNoLengths);
                }
                pass(DbMerge::kPlc, -1);
            } else {
                // Reached with fewer than 4 fields or with 5 to 20, as 4 and 21 upward are taken
                // by the branches above.
                minimumFieldsLine(name, report, L"PLC", 21);
            }
            return;

        case DbMerge::kCatalogDatabase:
            if (Begins(name, L"_PINLIST")) {
                // Only the 8-field layout has known lengths and three memo columns at the end.
                // With any other count, each column after the record number just has to be text or
                // memo.
                if (n == 8) {
                    text(1, 4, true, kPinListLengths);
                    for (int i = 5; i <= 7; ++i) {
                        validateMemoField(i, name, failed, report, repair);
                    }
                } else {
                    text(1, n - 1, false, kNoLengths);
                }
                // The label is only printed in the report line; unlike the text given to
                // minimumFieldsLine, it is not used to look up a rule.
                bool ok = validateNFixRECNUM(0, L"PINSLIST", report, repair);
                pass(DbMerge::kPinList, 0, ok);
            } else if (Is(name, L"_W0_CBLWIRES")) {
                if (n < 5) {
                    minimumFieldsLine(name, report, L"_W0_CBLWIRES", 5);
                    return;
                }
                text(0, 3, true, kWireLengths);
                bool ok = validateNFixRECNUM(4, L"_W0_CBLWIRES", report, repair);
                pass(DbMerge::kCableWireConductors, 4, ok);
            } else if (Is(name, L"_LISTBOX_DEF")) {
                if (n < 5) {
                    minimumFieldsLine(name, report, L"_LISTBOX_DEF", 5);
                    return;
                }
                // The field count decides where the record number is. Up to 17 fields the highest
                // index is 16, so it must be at 4; from 18 fields on it is expected at 17, behind
                // 17 text columns.
                if (n <= 17) {
                    text(0, 3, false, kNoLengths);
                    bool ok = validateNFixRECNUM(4, L"LISTBOX_DEF", report, repair);
                    pass(DbMerge::kListBoxDefinitions, 4, ok);
                } else {
                    text(0, 16, false, kNoLengths);
                    bool ok = validateNFixRECNUM(17, L"_LISTBOX_DEF", report, repair);
                    pass(DbMerge::kListBoxDefinitions2, 17, ok);
                }
            } else if (Begins(name, L"_TERMPROPS")) {
                if (n < 9) {
                    minimumFieldsLine(name, report, L"_TERMPROPS", 9);
                    return;
                }
                for (int i = 1; i <= 8; ++i) {
                    // The type passed here matters only for repair. Column 5 passes as text or
                    // memo alike, but if it is, say, a number, it is changed to Memo.
                    validateTextOrMemoField(i, name, failed, report, repair,
                                            i == 5 ? L"Memo" : L"Text");
                }
                bool ok = validateNFixRECNUM(0, L"_TERMPROPS", report, repair);
                pass(DbMerge::kTerminalProperties, 0, ok);
            } else if (Is(name, L"_XREF_GRAPHICS")) {
                if (n < 5) {
                    minimumFieldsLine(name, report, L"_XREF_GRAPHICS", 5);
                    return;
                }
                for (int i = 1; i <= 4; ++i) {
                    validateTextOrMemoField(i, name, failed, report, repair,
                                            i == 4 ? L"Memo" : L"Text");
                }
                bool ok = validateNFixRECNUM(0, L"XREF_GRAPHICS", report, repair);
                pass(DbMerge::kCrossReferenceGraphics, 0, ok);
            } else if (Is(name, L"_FAMILY_DESCRIPTION")) {
                if (n < 3) {
                    minimumFieldsLine(name, report, L"_FAMILY_DESCRIPTION", 3);
                    return;
                }
                text(1, 2, false, kNoLengths);
                bool ok = validateNFixRECNUM(0, L"_FAMILY_DESC", report, repair);
                pass(DbMerge::kFamilyDescriptions, 0, ok);
            } else if (n >= 14) {
                // Any catalog table whose name matched no rule above is tried as a component table
                // once it has 14 fields.
                detectComponent(name, n, report, repair);
            } else {
                minimumFieldsLine(name, report, L"COMPONENT", 16);
            }
            return;

        case DbMerge::kFootprintDatabase:
            // The table's name plays no part in this class; every table is held to the one
            // footprint layout.
            if (n < 5) {
                minimumFieldsLine(name, report, L"FOOTPRINT", 5);
                return;
            }
            text(0, 3, false, kNoLengths);
            {
                bool ok = validateNFixRECNUM(4, L"FOOTPRINT", report, repair);
                pass(DbMerge::kFootprint, 4, ok);
            }
            return;

        default:
            return;
    }
}

// Only RECNUM counts here, while validateNFixRECNUM also accepts ID. A component table whose
// AutoNumber is called ID can therefore get its kind from the quick test, which looks at types,
// but not from the full check.
bool CDbMergeTable::isNamedRECNUM(int index) {
    CString field;
    return getFieldName(index, field) && field.CompareNoCase(L"RECNUM") == 0;
}

void CDbMergeTable::detectComponent(const CString& name, short n, CDbValidateReportData& report,
                                    bool repair) {
    // Sets the kind and all that depends on it in one go, so that the flags and the record-number
    // column cannot disagree. It does not look at any failure flag; callers must have decided
    // already.
    auto layout = [&](int recnum, bool xq, bool web, bool symbols) {
        tableType = DbMerge::kComponent;
        recnumColumn = recnum;
        xqblknamPresent = xq;
        weblinkPresent = web;
        symbolColumnsPresent = symbols;
    };
    // Quick test: exact types only, no lines, no repair, from the largest layout down. The
    // record number must be an AutoNumber: a plain Long goes to the full check, which repairs
    // it or says why the table is not merged.
    if (n >= 19 && isAutoNumberField(18) && isFieldOfType(17, dbMemo) && isFieldOfType(16, dbMemo)) {
        layout(18, true, true, true);
        return;
    }
    // The types are exact here: a Memo at 14 or 15 fails this test, but the full check accepts it,
    // provided column 16 is named RECNUM.
    if (n >= 17 && isAutoNumberField(16) && isFieldOfType(15, dbText) && isFieldOfType(14, dbText)) {
        layout(16, true, true, false);
        return;
    }
    if (n >= 16 && isAutoNumberField(15) && isFieldOfType(14, dbText)) {
        layout(15, false, true, false);
        return;
    }
    if (isAutoNumberField(14)) {
        layout(14, false, false, false);
        return;
    }
    // Full check: every attempt's lines stay in the report.
    bool ignored = false;
    // The result is dropped on purpose: a wrong type among the first 14 columns gives a line, and
    // a repair if asked for, but does not deny the kind.
    for (int i = 0; i <= 13; ++i) {
        validateTextField(i, name, ignored, report, repair, true, kComponentLengths);
    }
    if (n >= 19 && isNamedRECNUM(18)) {
        bool failed = false;
        validateTextField(14, name, failed, report, repair, true, kComponentLengths);
        validateTextField(15, name, failed, report, repair, true, kComponentLengths);
        validateMemoField(16, name, failed, report, repair);
        validateMemoField(17, name, failed, report, repair);
        // The record number is checked first in the condition, so its line or repair happens even
        // when failed is set. When the attempt fails, control goes on to the smaller layouts.
        if (validateNFixRECNUM(18, L"COMPONENT", report, repair) && !failed) {
            layout(18, true, true, true);
            return;
        }
    }
    if (n >= 17 && isNamedRECNUM(16)) {
        bool failed = false;
        validateTextField(14, name, failed, report, repair, true, kComponentLengths);
        validateTextField(15, name, failed, report, repair, true, kComponentLengths);
        if (validateNFixRECNUM(16, L"COMPONENT", report, repair) && !failed) {
            layout(16, true, true, false);
            return;
        }
    }
    if (n >= 16 && isNamedRECNUM(15)) {
        // Each attempt has its own flag, so a failure in a larger layout does not count against
        // this one.
        bool failed = false;
        validateTextField(14, name, failed, report, repair, false, kNoLengths);
        if (validateNFixRECNUM(15, L"COMPONENT", report, repair) && !failed) {
            layout(15, false, true, false);
            return;
        }
    }
    if (isNamedRECNUM(14) && validateNFixRECNUM(14, L"COMPONENT", report, repair)) {
        layout(14, false, false, false);
        return;
    }
    bool named = false;
    // These are the record-number positions of the four layouts; 17 is missing because no layout
    // has it there. The report line counts from 1 and so says 15, 16, 17 or 19.
    for (int i : {14, 15, 16, 18}) {
        named = named || (i < n && isNamedRECNUM(i));
    }
    // When one of these columns is named RECNUM, its attempt has already written why it failed, so
    // the general line would add nothing.
    if (!probing && !named) {
        // Without this line the table would fail with no reason given.
        report.addMessage(name,
                          L"\tUnknown Schema: no field 15, 16, 17 or 19 is RECNUM of Type [Auto "
                          L"Number] field size Long Integer for COMPONENT table. This table will be "
                          L"ignored in the migration\n");
    }
}
