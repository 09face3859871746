// Pin-list expansion and duplicate removal (pin_list_expand.h).
#include "merge/pin_list_expand.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>

#include "merge/corvasin_module.h"
#include "merge/dao_guard.h"
#include "merge/db_merge_database.h"
#include "merge/db_merge_record_set.h"
#include "merge/db_merge_table.h"
#include "merge/merge_windows.h"
#include "merge/report_file.h"
#include "merge/table_merger.h"
#include "merge/wildcard.h"
#include "platform/dao/database.h"
#include "platform/win/kernel.h"
#include "platform/win/rpc.h"
#include "platform/win/window.h"

using merge::detail::Guarded;
using merge::detail::IsBracketSafe;
using merge::keys::literal;

namespace {

constexpr UINT kExpansionCaption = 5136;
// How often the wait for the worker looks at the toolkit's own events, which do not wake
// the thread's wait.
constexpr DWORD kPumpIntervalMs = 50;

// The worker's block, alive on the caller's stack until the thread ended.
struct ExpansionBlock {
    CDbMergeTable* pinTable = nullptr;
    CString patternTable;
    CString componentTable;
    CString statement;              // built by the caller
    CString removal;                // the pattern rows it expanded, run after it
    std::atomic<bool> stop{false};  // set by the caller, read by the database's interrupt check
    // Written by the worker, read by the caller after the thread ended.
    std::optional<CDaoException> error;
    bool crashed = false;
};

CString nameOf(CDaoTableDef& table, bool report) {
    CString name;
    Guarded(report, [&] { name = table.GetName(); });
    return name;
}

// A field's value as text when it is text; empty otherwise.
CString textOf(CDbMergeRecordSet& rs, int field) {
    COleVariant v;
    if (!rs.getFieldValue(field, v) || v.vt != dao::VT_BSTR) {
        return CString();
    }
    return CString(v.bstrVal);
}

// The callers paste these names between square brackets into SQL. One unreadable or unsafe name
// fails all three, and the table stays unexpanded.
bool fieldNames(CDbMergeTable& table, CString& manufacturer, CString& catalog, CString& assembly) {
    return table.getFieldName(1, manufacturer) && table.getFieldName(2, catalog) &&
           table.getFieldName(3, assembly) && IsBracketSafe(manufacturer) &&
           IsBracketSafe(catalog) && IsBracketSafe(assembly);
}

void cancelAdd(CDbMergeRecordSet& rows) {
    Guarded(false, [&] {
        if (rows.GetEditMode() != dbEditNone) rows.CancelUpdate();
    });
}

// The rows the expansion replaces: manufacturer and catalog filled, the catalog a pattern.
bool isPatternRow(const CString& manufacturer, const CString& catalog) {
    return !manufacturer.IsEmpty() && !catalog.IsEmpty() && CDbMergeManager::isPattern(catalog);
}

// The text as an Access LIKE pattern that matches it alone (ignoring case, as Access compares).
CString likeExactly(const CString& text) {
    CString pattern;
    for (int i = 0; i < text.GetLength(); ++i) {
        const wchar_t c = text[i];
        // A wildcard put alone in a set stands for itself: "AB*1" becomes "AB[*]1". A lone "]" has
        // no meaning outside a set and is copied as it is.
        if (c == L'*' || c == L'?' || c == L'#' || c == L'[') {
            pattern += L'[';
            pattern += c;
            pattern += L']';
        } else {
            pattern += c;
        }
    }
    return literal(pattern);
}

// Access LIKE refuses a pattern with a "[" that is not closed, and the engine's matcher never
// matches a set without its "]": such a pattern row expands to nothing, and must not fail
// the statement that expands the other rows.
bool isUsableAccessPattern(const CString& access) {
    for (int i = 0; i < access.GetLength(); ++i) {
        if (access[i] == L'[') {
            const int close = access.Find(L']', i + 1);
            if (close < 0) return false;
            // Resumes behind the closed set, so a "[" inside it opens nothing: "[ab]c" goes on at
            // "c", while "A[1" finds no end and is refused.
            i = close;
        }
    }
    return true;
}

// Walks the rows of a snapshot over the whole table; `row` answers false to stop.
template <class Row>
bool forEachRow(CDbMergeTable& table, Row&& row) {
    // False means that the snapshot could not be opened; a walk that `row` broke off still answers
    // true. Because a snapshot is read, rows that a callback adds to the same table do not turn up
    // in its own walk.
    CDbMergeRecordSet rs(table.m_pDatabase, true);
    if (!rs.openAsSource(nameOf(table, true))) {
        return false;
    }
    if (!rs.isEmpty() && rs.moveFirst()) {
        while (!rs.IsEOF()) {
            if (!row(rs)) break;
            if (!rs.moveNext()) break;
        }
    }
    CDbTableMerger::closeRecords(rs);
    return true;
}

// Whether a row of the pin-list table is a pattern row. Only a catalog that holds "*", "?" or
// "[" can be a pattern: the database hands over those rows alone (the usual table has none)
// and isPatternRow decides on them.
bool hasPatternRow(CDbMergeTable& table) {
    bool found = false;
    auto test = [&](CDbMergeRecordSet& rs) {
        found = isPatternRow(textOf(rs, 1), textOf(rs, 2));
        return !found;
    };
    const CString name = nameOf(table, true);
    CString catalog;
    if (!table.getFieldName(2, catalog) || !IsBracketSafe(name) || !IsBracketSafe(catalog)) {
        forEachRow(table, test);
        return found;
    }
    CString sql;
    // In the LIKE text the set "[*?[]" stands for one literal "*", "?" or "[" with anything around
    // it. All columns are selected to keep their positions, since the test reads columns 1 and 2.
    sql.Format(L"SELECT * FROM [%s] WHERE [%s] LIKE '*[*?[]*'", name, catalog);
    CDbMergeRecordSet rs(table.m_pDatabase, true);
    if (!rs.open(dbOpenSnapshot, sql, 0)) {
        forEachRow(table, test);
        return found;
    }
    if (!rs.isEmpty() && rs.moveFirst()) {
        while (!rs.IsEOF() && test(rs) && rs.moveNext()) {
        }
    }
    CDbTableMerger::closeRecords(rs);
    return found;
}

}  // namespace

bool CDbMergeManager::hasWildcard(CString text) {
    static const CString kWildcards(L"~*?@#.[]`");
    return text.FindOneOf(kWildcards) >= 0;
}

// A pattern has an unescaped "*" or "?", or a set that is negated or holds a range. "[0-9]" and
// "[~a]" qualify; "[abc]", "[a-]" and the escaped "A`*" do not, nor do "#", "@" and "." on their
// own.
bool CDbMergeManager::isPattern(CString text) {
    bool escaped = false;
    for (int i = 0; i < text.GetLength(); ++i) {
        const wchar_t c = text[i];
        if (escaped) {
            escaped = false;
        } else if (c == L'`') {
            escaped = true;
        } else if (c == L'*' || c == L'?') {
            return true;
        } else if (c == L'[') {
            // The search begins two characters on, so the set holds at least one character and
            // set[0] exists; in "[]a]" the first "]" is a member. An unclosed set ends the scan
            // with no pattern found.
            const int close = text.Find(L']', i + 2);
            if (close < 0) return false;
            const CString set = text.Mid(i + 1, close - i - 1);
            const int dash = set.Find(L'-', 1);
            if ((set[0] == L'~' && set.GetLength() > 1) || (dash > 0 && dash < set.GetLength() - 1)) {
                return true;
            }
            i = close;
        }
    }
    return false;
}

// Treats names that differ by case alone as equal, so a set built on it holds "Parts" and "PARTS"
// as one entry.
bool CDbMergeManager::NoCaseLess::operator()(const CString& a, const CString& b) const {
    return a.CompareNoCase(b) < 0;
}

bool CDbMergeManager::hasSpace(CString text) {
    // Blanks at the ends do not count: " AB* " has no space, "A B*" has one. Pattern rows with an
    // inner blank go to expandTablePinlistSpace, the others to expandTablePinlist.
    text.Trim(L' ');
    return text.Find(L' ') >= 0;
}

CString CDbMergeManager::GenerateUUID() {
    UUID uuid;
    RPC_WSTR text = nullptr;
    if (UuidCreate(&uuid) != RPC_S_OK || UuidToStringW(&uuid, &text) != RPC_S_OK) {
        return CString();
    }
    CString result(text);
    RpcStringFreeW(&text);
    return result;
}

// Rewrites a catalog pattern in the syntax of Access LIKE, tracking three states: after a
// backquote, inside a set, and in a run of blanks. "A`*B C*" comes out as "A[*]B *C*": the escaped
// star in a set of its own, the blank followed by a star, the last star unchanged. A null pattern
// gives an empty text.
void CDbMergeManager::toAccessWildcard(const wchar_t* pattern, CString& accessPattern) {
    struct Form {
        wchar_t c;
        const wchar_t* access;
    };
    static const Form kForms[] = {{L'~', L"!"},        {L'*', L"*"},   {L'?', L"?"},
                                  {L'@', L"[a-zA-Z]"}, {L'#', L"#"},   {L'.', L"[!a-zA-Z0-9]"},
                                  {L'%', L"[%]"},      {L'_', L"[_]"}, {L'^', L"[^]"},
                                  {L'!', L"[!]"}};
    accessPattern.Empty();
    bool escape = false;
    bool inSet = false;
    bool inBlanks = false;
    for (const wchar_t* p = pattern; p != nullptr && *p != 0; ++p) {
        const wchar_t c = *p;
        if (escape) {
            accessPattern += L'[';
            accessPattern += c;
            accessPattern += L']';
            escape = false;
            continue;
        }
        // A run of k blanks matches at least k blanks: the run, then anything.
        if (c == L' ' && !inSet) {
            inBlanks = true;
            accessPattern += c;
            continue;
        }
        if (inBlanks) {
            accessPattern += L'*';
            inBlanks = false;
        }
        if (c == L'`') {
            escape = true;
            continue;
        }
        if (c == L'[' || c == L']') {
            inSet = c == L'[';
            accessPattern += c;
            continue;
        }
        // Inside a set the dash must keep its meaning as a range; elsewhere it is a plain
        // character and is bracketed.
        if (c == L'-') {
            accessPattern += inSet ? L"-" : L"[-]";
            continue;
        }
        const Form* form = nullptr;
        for (const Form& f : kForms) {
            if (f.c == c) form = &f;
        }
        if (form != nullptr) {
            accessPattern += form->access;
        } else {
            accessPattern += c;
        }
    }
}

// The first walk collects the pin lists and looks for a pattern row until one turns up; the second
// expands each pin list in place and strips duplicates. Answers -1 when a cancel is seen before a
// table, else 1, even when single tables could not be expanded.
int CDbMergeManager::expandDBPinlist(CDbMergeDatabase& db) {
    // The pin-list tables, taken once: the passes add and drop a table of their own.
    std::vector<CString> pinLists;
    bool patterns = false;
    {
        const short tables = db.getTableCount();
        CDbMergeTable table(&db, true);
        for (short i = 0; i < tables; ++i) {
            CString name;
            validationReport.clear();
            if (db.getTableName(i, name) && table.open(name, validationReport, false) == 1 &&
                table.isPinListTable()) {
                pinLists.push_back(name);
                if (!patterns) patterns = hasPatternRow(table);
            }
            table.close();
        }
    }
    // Without a pattern row there is nothing to expand: the database is not written.
    if (!patterns) return 1;
    ManufacturerMap map;
    prepare(db, map);
    if (statusDlg) {
        statusDlg->setTableRange(static_cast<int>(pinLists.size()));
        statusDlg->SetWindowText(corvasin::LoadText(kExpansionCaption));
        const CString path = db.GetName();
        statusDlg->setDatabaseLabels(path, path);
    }
    CDbMergeTable table(&db, true);
    int result = 1;
    int k = 0;
    for (const CString& name : pinLists) {
        if (statusDlg && statusDlg->isCancelled()) {
            if (report) report->writeCancelled();
            result = -1;
            break;
        }
        validationReport.clear();
        if (table.open(name, validationReport, false) != 1 || !table.isPinListTable()) {
            table.close();
            continue;
        }
        const LONG records = table.getRecordCount(name);
        if (statusDlg) {
            statusDlg->setTableProgress(++k, name, name);
            statusDlg->setRecordProgress(0, CString());
            statusDlg->setRecordRange(static_cast<int>(records));
        }
        // The order matters: the first pass takes the patterns with inner blanks row by row, the
        // second the rest in bulk, and duplicates go last because either pass can add a row that
        // is already there.
        expandTablePinlistSpace(table, map);
        expandTablePinlist(table, map);
        removeTableDuplicateRecords(table);
        table.close();
    }
    return result;
}

// Maps a manufacturer to the component or alias tables that hold rows of it, so that expansion
// reads just the tables that can match. Tables that do not open or do not fit are passed over.
int CDbMergeManager::prepare(CDbMergeDatabase& db, ManufacturerMap& map) {
    map.clear();
    const short tables = db.getTableCount();
    CDbMergeTable table(&db, true);
    for (short i = 0; i < tables; ++i) {
        CString name;
        validationReport.clear();
        if (!db.getTableName(i, name) || table.open(name, validationReport, false) != 1 ||
            !(table.isComponentTypeTable() || table.isManufAliasTable())) {
            table.close();
            continue;
        }
        // expansionStatement names CATALOG, MANUFACTURER and ASSEMBLYCODE outright, so a table
        // whose columns 0, 1 and 7 are not exactly these, case included, is left out.
        CString f0, f1, f7;
        if (!table.getFieldName(0, f0) || !table.getFieldName(1, f1) || !table.getFieldName(7, f7) ||
            f0.Compare(L"CATALOG") != 0 || f1.Compare(L"MANUFACTURER") != 0 ||
            f7.Compare(L"ASSEMBLYCODE") != 0 || !IsBracketSafe(name)) {
            table.close();
            continue;
        }
        // No index is made: the joins compare the catalog with LIKE, which no index serves,
        // and the table stays as its owner made it.
        CString query;
        query.Format(L"SELECT DISTINCT [MANUFACTURER] FROM [%s]", name);
        CDbMergeRecordSet rs(&db, true);
        if (rs.openAsDest(table, query)) {
            if (!rs.isEmpty() && rs.moveFirst()) {
                while (!rs.IsEOF()) {
                    COleVariant v;
                    if (rs.getFieldValue(0, v) && v.vt == dao::VT_BSTR) {
                        // Where the map takes two spellings as one key, the table's name is
                        // already in the list; adding it again would make the row-by-row pass
                        // expand against the table twice.
                        std::vector<CString>& list = map[CString(v.bstrVal)];
                        if (std::find(list.begin(), list.end(), name) == list.end())
                            list.push_back(name);
                    }
                    if (!rs.moveNext()) break;
                }
            }
            CDbTableMerger::closeRecords(rs);
        }
        table.close();
    }
    return 1;
}

// For each pattern row with an inner blank, asks the manufacturer's component tables for catalogs
// with a broad LIKE, confirms the candidates with the engine's own matcher, and adds a copy of the
// row per confirmed catalog. The replaced rows are deleted after the walk. Answers -1 on a cancel,
// else 1.
int CDbMergeManager::expandTablePinlistSpace(CDbMergeTable& pinTable, ManufacturerMap& map) {
    if (!pinTable.isPinListTable()) return 1;
    CString mfgField, catField, asmField;
    if (!fieldNames(pinTable, mfgField, catField, asmField)) return 1;
    const CString name = nameOf(pinTable, true);
    CDaoDatabase* db = pinTable.m_pDatabase;
    CDbMergeRecordSet dest(db, true);
    CString all;
    all.Format(L"SELECT * FROM [%s]", name);
    if (pinTable.isEmpty() || !dest.openAsDest(pinTable, all)) return 1;
    const short fields = pinTable.getFieldCount();
    std::vector<CDaoFieldInfo> infos(static_cast<size_t>(fields));
    for (short f = 1; f < fields; ++f) {
        pinTable.getFieldInfo(f, infos[static_cast<size_t>(f)], AFX_DAO_SECONDARY_INFO);
    }
    int result = 1;
    std::vector<LONG> keys;
    int rowIndex = 0;
    forEachRow(pinTable, [&](CDbMergeRecordSet& rows) {
        ++rowIndex;
        const CString manufacturer = textOf(rows, 1);
        const CString catalog = textOf(rows, 2);
        const CString assembly = textOf(rows, 3);
        if (!isPatternRow(manufacturer, catalog) || !hasSpace(catalog)) return true;
        if (statusDlg) {
            statusDlg->setRecordProgress(rowIndex, catalog);
            // The cancel is seen before the row is worked on, so `keys` holds just rows whose
            // expansion was finished, and these are still deleted below.
            if (statusDlg->isCancelled()) {
                result = -1;
                return false;
            }
        }
        LONG key = 0;
        // A row whose number cannot be read is still expanded but stays in the table, since the
        // deletion goes by number.
        const bool keyed = rows.getLongValue(0, key) != 0;
        bool expanded = false;
        CString access;
        toAccessWildcard(catalog, access);
        const auto tables = map.find(manufacturer);
        if (tables == map.end() || !isUsableAccessPattern(access))
            return true;  // kept: not expanded
        std::vector<COleVariant> values(static_cast<size_t>(fields));
        for (short f = 1; f < fields; ++f) rows.getFieldValue(f, values[static_cast<size_t>(f)]);
        for (const CString& component : tables->second) {
            CDbMergeTable table(db, true);
            validationReport.clear();
            if (table.open(component, validationReport, false) != 1) continue;
            CString assemblyTest;
            assemblyTest.Format(L"[%s] LIKE %s", asmField, literal(assembly));
            // LIKE does not match a null, so a pattern row that asks for any or no assembly code
            // needs the extra test to reach components whose code is null.
            if (assembly.IsEmpty() || assembly == L"*") {
                assemblyTest.AppendFormat(L" OR [%s] IS NULL", asmField);
            }
            CString query;
            // The parentheses around the assembly test keep its OR from overriding the ANDs before
            // it. likeExactly makes a manufacturer name with a "*" in it match itself, and
            // DISTINCT yields a catalog once however many component rows share it.
            query.Format(L"SELECT DISTINCT [%s] FROM [%s] WHERE [%s] LIKE %s AND [%s] LIKE %s AND (%s)",
                         catField, component, mfgField, likeExactly(manufacturer), catField,
                         literal(access), assemblyTest);
            CDbMergeRecordSet candidates(db, true);
            if (!candidates.openAsDest(table, query)) continue;
            for (bool more = !candidates.isEmpty() && candidates.moveFirst();
                 more && !candidates.IsEOF(); more = candidates.moveNext() != 0) {
                COleVariant candidate;
                // The LIKE form is looser than the pattern: "A B*" becomes "A *B*", which also
                // lets "A XB1" through. The engine's matcher, given the original catalog, makes
                // the final choice.
                if (!candidates.getFieldValue(0, candidate) || candidate.vt != dao::VT_BSTR ||
                    !matchWildcardList(candidate.bstrVal.c_str(), catalog, true)) {
                    continue;
                }
                bool ok = dest.addNew() != 0;
                for (short f = 1; ok && f < fields; ++f) {
                    COleVariant value = f == 2 ? candidate : values[static_cast<size_t>(f)];
                    ok = checkFieldValueAndSet(dest, f, infos[static_cast<size_t>(f)], value) == 1;
                }
                if (ok && dest.update()) {
                    expanded = true;
                } else {
                    cancelAdd(dest);
                }
            }
            CDbTableMerger::closeRecords(candidates);
        }
        // Only a row that concrete rows replaced goes.
        if (expanded && keyed) keys.push_back(key);
        return true;
    });
    CDbTableMerger::closeRecords(dest);
    delRecords(pinTable, keys);
    return result;
}

int CDbMergeManager::collectMfgOfPinlistTable(CDbMergeTable& pinTable,
                                              std::set<CString>& manufacturers) {
    forEachRow(pinTable, [&](CDbMergeRecordSet& rs) {
        const CString manufacturer = textOf(rs, 1);
        if (isPatternRow(manufacturer, textOf(rs, 2))) manufacturers.insert(manufacturer);
        return true;
    });
    return 1;
}

// The row numbers gathered here serve expandTablePinlist as a test for whether a pattern row is
// left; the rows themselves are deleted by the removal statement run for each component table.
int CDbMergeManager::prepareDeletePinlistTable(CDbMergeTable& pinTable, std::vector<LONG>& keys) {
    forEachRow(pinTable, [&](CDbMergeRecordSet& rs) {
        LONG key = 0;
        if (isPatternRow(textOf(rs, 1), textOf(rs, 2)) && rs.getLongValue(0, key))
            keys.push_back(key);
        return true;
    });
    return 1;
}

// Gives the pattern table the pin list's column names in the same order, which lets
// expansionStatement use one set of names for both. A failure may leave the table already begun;
// the caller drops it.
int CDbMergeManager::createTmpTable(CDbMergeTable& pinTable, CDbMergeTable& tmpTable) {
    const CString name = GenerateUUID();
    if (name.IsEmpty() || !tmpTable.create(name)) return 0;
    const short fields = pinTable.getFieldCount();
    for (short i = 0; i < fields; ++i) {
        CDaoFieldInfo from;
        if (!pinTable.getFieldInfo(i, from, AFX_DAO_PRIMARY_INFO)) return 0;
        // Name, type and size are carried over but not the attributes, so an AutoNumber column
        // arrives as a plain number and can be given the pattern row's own value.
        CDaoFieldInfo field;
        field.m_strName = from.m_strName;
        field.m_nType = from.m_nType;
        field.m_lSize = from.m_lSize;
        field.m_nOrdinalPosition = static_cast<short>(i + 1);
        field.m_bRequired = FALSE;
        field.m_bAllowZeroLength = FALSE;
        if (field.m_strName == L"CATALOG") {
            // The Access form can be much longer than the catalog it comes from: one "@" becomes
            // the eight characters "[a-zA-Z]".
            field.m_lSize = 255;
            field.m_bRequired = TRUE;
            field.m_lAttributes = 0x22;  // variable length, updatable
        }
        if (!tmpTable.createField(field)) return 0;
    }
    return tmpTable.append();
}

// Fills the pattern table with catalogs already in Access form. The first row that cannot be
// written ends the walk and gives 0, upon which the caller leaves the pin list's pattern rows as
// they are.
int CDbMergeManager::copyPinlistTable(CDbMergeTable& pinTable, CDbMergeTable& tmpTable) {
    CDaoDatabase* db = pinTable.m_pDatabase;
    const CString tmpName = nameOf(tmpTable, true);
    CDbMergeRecordSet dest(db, true);
    CString all;
    all.Format(L"SELECT * FROM [%s]", tmpName);
    if (!IsBracketSafe(tmpName) || !dest.openAsDest(tmpTable, all)) return 0;
    const short fields = pinTable.getFieldCount();
    std::vector<CDaoFieldInfo> infos(static_cast<size_t>(fields));
    for (short f = 0; f < fields; ++f) {
        if (!tmpTable.getFieldInfo(f, infos[static_cast<size_t>(f)], AFX_DAO_SECONDARY_INFO)) {
            CDbTableMerger::closeRecords(dest);
            return 0;
        }
    }
    bool ok = true;
    const bool read = forEachRow(pinTable, [&](CDbMergeRecordSet& rs) {
        const CString catalog = textOf(rs, 2);
        // Rows with an inner blank that the first pass could not replace are left out, so the bulk
        // statements neither expand nor delete them.
        if (!isPatternRow(textOf(rs, 1), catalog) || hasSpace(catalog)) return true;
        CString access;
        toAccessWildcard(catalog, access);
        if (!isUsableAccessPattern(access)) return true;  // kept: it matches nothing
        ok = dest.addNew() != 0;
        // Field 0 keeps the pattern row's own number: the rows expanded are deleted by it.
        for (short f = 0; ok && f < fields; ++f) {
            COleVariant value;
            if (f == 2) {
                value = COleVariant(access);
            } else {
                rs.getFieldValue(f, value);
            }
            ok = checkFieldValueAndSet(dest, f, infos[static_cast<size_t>(f)], value) == 1;
        }
        ok = ok && dest.update();
        if (!ok) cancelAdd(dest);
        return ok;
    });
    CDbTableMerger::closeRecords(dest);
    return read && ok ? 1 : 0;
}

// Copies the remaining pattern rows to a pattern table and joins that with one component table
// after another. The copy outlives the deletions: a pattern row removed from the pin list after
// matching in the first component table still expands against the second.
int CDbMergeManager::expandTablePinlist(CDbMergeTable& pinTable, ManufacturerMap& map) {
    if (!pinTable.isPinListTable() || pinTable.isEmpty()) return 1;
    std::set<CString> manufacturers;
    collectMfgOfPinlistTable(pinTable, manufacturers);
    std::vector<LONG> keys;
    prepareDeletePinlistTable(pinTable, keys);
    if (keys.empty()) return 1;
    CDaoDatabase* db = pinTable.m_pDatabase;
    CDbMergeTable tmpTable(db, true);
    const bool made = createTmpTable(pinTable, tmpTable) == 1;
    const CString tmpName = nameOf(tmpTable, false);
    // Called on each way out once the table was begun, a cancel included; without it the uniquely
    // named table would stay in the database. The definition is closed before it is deleted.
    auto dropPatternTable = [&] {
        tmpTable.close();
        if (!tmpName.IsEmpty()) Guarded(true, [&] { db->DeleteTableDef(tmpName); });
    };
    if (!made || copyPinlistTable(pinTable, tmpTable) != 1) {
        // The pattern rows stay as they are: nothing would take their place.
        dropPatternTable();
        return 1;
    }
    // One table can serve several manufacturers. The join itself compares manufacturers, so a
    // table listed for two of them is run once and handles both.
    std::set<CString, NoCaseLess> components;
    for (const CString& manufacturer : manufacturers) {
        const auto it = map.find(manufacturer);
        if (it != map.end()) components.insert(it->second.begin(), it->second.end());
    }
    if (statusDlg) {
        statusDlg->setRecordProgress(0, CString());
        statusDlg->setRecordRange(static_cast<int>(components.size()));
    }
    int result = 1;
    int i = 0;
    for (const CString& component : components) {
        if (statusDlg) {
            statusDlg->setRecordProgress(i++, component);
            if (statusDlg->isCancelled()) {
                result = -1;
                break;
            }
        }
        expandPinlistOnMfgTable(pinTable, tmpName, component);
    }
    dropPatternTable();
    return result;
}

namespace {

// INSERT INTO pin (its columns but the AutoNumber) SELECT ... FROM pattern JOIN component: the
// component's catalog and assembly code, the pattern row's other values; empty texts as null.
bool expansionStatement(CDbMergeTable& pinTable, const CString& pin, const CString& pattern,
                        const CString& component, CString& sql, CString& removal) {
    CString mfgField, catField, asmField;
    if (!fieldNames(pinTable, mfgField, catField, asmField) || !IsBracketSafe(pin) ||
        !IsBracketSafe(pattern) || !IsBracketSafe(component)) {
        return false;
    }
    const short fields = pinTable.getFieldCount();
    const int autoNumber = pinTable.autoNumColumn();
    CString targets;
    CString values;
    for (short f = 1; f < fields; ++f) {
        CString name;
        if (f == autoNumber) continue;
        if (!pinTable.getFieldName(f, name) || !IsBracketSafe(name)) return false;
        CString value;
        if (f == 2) {
            value = L"MFG.[CATALOG]";
        } else if (f == 3) {
            value = L"MFG.[ASSEMBLYCODE]";
        } else {
            value = L"PIN.[" + name + L"]";
        }
        targets += (targets.IsEmpty() ? L"[" : L", [") + name + L"]";
        // Both lists grow in the same turn, which keeps each value under its target column. For a
        // column NOTE the value reads IIF(PIN.[NOTE]='',NULL,PIN.[NOTE]); a null stays null, as
        // comparing it with '' is not true.
        values.AppendFormat(L"%sIIF(%s='',NULL,%s)", values.IsEmpty() ? L"" : L", ", value, value);
    }
    CString key;
    if (!pinTable.getFieldName(0, key) || !IsBracketSafe(key)) return false;
    // The pattern table's text columns compare without case, and as the left operand its
    // column gives the comparison: manufacturers match whatever their case, as in prepare.
    CString join;
    // The same join feeds both statements, so the removal picks the pattern rows that found a
    // component, and the rest stay. The two IS NULL tests admit components without an assembly
    // code when the pattern row asks for "*" or has none itself.
    join.Format(
        L"FROM [%s] AS PIN INNER JOIN [%s] AS MFG "
        L"ON PIN.[%s] = MFG.[MANUFACTURER] AND MFG.[CATALOG] LIKE PIN.[%s] "
        L"WHERE MFG.[ASSEMBLYCODE] LIKE PIN.[%s] OR (MFG.[ASSEMBLYCODE] IS NULL AND PIN.[%s] = '*') "
        L"OR (MFG.[ASSEMBLYCODE] IS NULL AND PIN.[%s] IS NULL)",
        pattern, component, mfgField, catField, asmField, asmField, asmField);
    sql.Format(L"INSERT INTO [%s](%s) SELECT %s %s", pin, targets, values, join);
    // The pattern table's field 0 holds each pattern row's own number.
    removal.Format(L"DELETE FROM [%s] WHERE [%s] IN (SELECT PIN.[%s] %s)", pin, key, key, join);
    return true;
}

}  // namespace

// Keeps C++ exceptions inside, since one leaving a thread function would end the process. A DAO
// error is copied into the block for the caller to report on its own thread.
DWORD CDbMergeManager::expandPinlistOnMfgTableThread(void* param) {
    auto* block = static_cast<ExpansionBlock*>(param);
    try {
        AfxDaoInit();
        if (block->pinTable == nullptr) return 1;
        CDaoDatabase* db = block->pinTable->m_pDatabase;
        if (block->stop.load()) return 0;
        // With dbFailOnError a failure throws and rolls the insert back, which skips the removal:
        // pattern rows are not deleted unless their expansion went in.
        db->Execute(block->statement, dbFailOnError);
        if (block->stop.load()) return 0;
        db->Execute(block->removal, dbFailOnError);
        return 1;
    } catch (const CDaoException& e) {
        block->error = e;
    } catch (...) {
        block->crashed = true;
    }
    return 0;
}

// Runs one component table's statements on a worker while this thread keeps the dialog alive. The
// worker uses a block in this stack frame, so no return may come between its start and its end.
// The answer is 1 even after a failure, and the caller goes on with the next table.
int CDbMergeManager::expandPinlistOnMfgTable(CDbMergeTable& pinTable, const wchar_t* patternTable,
                                             const wchar_t* componentTable) {
    ExpansionBlock block;
    block.pinTable = &pinTable;
    block.patternTable = patternTable;
    block.componentTable = componentTable;
    if (!expansionStatement(pinTable, nameOf(pinTable, true), block.patternTable,
                            block.componentTable, block.statement, block.removal)) {
        return 1;
    }
    CDaoDatabase* db = pinTable.m_pDatabase;
    // The check lets a cancel break into a statement that is already running. It captures the
    // block by reference, so it has to be taken off before the block goes out of scope, on the
    // failed-thread path too.
    if (!Guarded(true, [&] { db->SetInterruptCheck([&block] { return block.stop.load(); }); })) {
        return 1;
    }
    HANDLE thread = CreateThread(nullptr, 0, &CDbMergeManager::expandPinlistOnMfgTableThread,
                                 &block, 0, nullptr);
    if (thread == nullptr) {
        Guarded(false, [&] { db->SetInterruptCheck({}); });
        return 1;
    }
    std::optional<int> quitCode;
    for (;;) {
        if (block.stop.load()) {
            // The statement stops at its next interrupt check: a bounded wait.
            WaitForSingleObject(thread, INFINITE);
            break;
        }
        // Besides a failure, this comes back for one of three things: the thread ended, a message
        // arrived, or 50 ms passed. The last two fall through to the pump below.
        const DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, kPumpIntervalMs, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) break;
        // Returning here would destroy the block under the running worker, so the failure is
        // turned into a stop and the next turn waits for the thread to end.
        if (r == WAIT_FAILED) {
            block.stop = true;
            continue;
        }
        if (!corvasin::DispatchPending(statusDlg.get(), quitCode) ||
            (statusDlg && statusDlg->cancelled)) {
            block.stop = true;
        }
    }
    CloseHandle(thread);
    Guarded(false, [&] { db->SetInterruptCheck({}); });
    AfxDaoInit();
    // The pump took the quit message off the queue; posting it again lets the outer message loop
    // see it and end.
    if (quitCode) ::PostQuitMessage(*quitCode);
    // A stopped statement changed nothing and is no error of the user's.
    if (block.error && !block.stop.load() && pinTable.reportsDaoErrors()) {
        block.error->ReportError(0, 0);
    }
    return 1;
}

// Deletes one row per number, matched against column 0. A delete that fails does not show in the
// answer, which is 0 just when a name cannot be used in SQL.
int CDbMergeManager::delRecords(CDbMergeTable& table, std::vector<LONG> keys) {
    CString key;
    const CString name = nameOf(table, table.reportsDaoErrors());
    if (!table.getFieldName(0, key) || !IsBracketSafe(key) || !IsBracketSafe(name)) return 0;
    CDaoDatabase* db = table.m_pDatabase;
    for (LONG k : keys) {
        CString sql;
        sql.Format(L"DELETE * FROM [%s] WHERE [%s] = %ld", name, key, k);
        if (db->IsKindOf(RUNTIME_CLASS(CDbMergeDatabase))) {
            static_cast<CDbMergeDatabase*>(db)->execute(sql);
        } else {
            Guarded(table.reportsDaoErrors(), [&] { db->Execute(sql, dbFailOnError); });
        }
    }
    return 1;
}

// Covers the table types listed; the rest are left alone and answer 1. A 0 means that the
// statement could not be built or, on a plain DAO database, that it failed.
int CDbMergeManager::removeTableDuplicateRecords(CDbMergeTable& table) {
    switch (table.getTableType()) {
        case DbMerge::kComponent:
        case DbMerge::kPinList:
        case DbMerge::kCableWireConductors:
        case DbMerge::kListBoxDefinitions:
        case DbMerge::kFootprint:
        case DbMerge::kTerminalProperties:
        case DbMerge::kCrossReferenceGraphics:
        case DbMerge::kFamilyDescriptions:
        case DbMerge::kListBoxDefinitions2:
            break;
        default:
            return 1;
    }
    CString sql;
    if (prepareRemoveDuplicateRecordSQL(table, sql) != 1) return 0;
    CDaoDatabase* db = table.m_pDatabase;
    if (db->IsKindOf(RUNTIME_CLASS(CDbMergeDatabase))) {
        return static_cast<CDbMergeDatabase*>(db)->execute(sql);
    }
    return Guarded(table.reportsDaoErrors(), [&] { db->Execute(sql, dbFailOnError); }) ? 1 : 0;
}

// Builds a self-join that deletes each row for which a row with the same keys and a higher record
// number exists. Of rows 3, 7 and 9 with equal keys, 3 and 7 go and 9 stays. An answer of 0 leaves
// `sql` empty.
int CDbMergeManager::prepareRemoveDuplicateRecordSQL(CDbMergeTable& table, CString& sql) {
    sql.Empty();
    const CString name = nameOf(table, table.reportsDaoErrors());
    if (!IsBracketSafe(name)) return 0;
    {
        CDbMergeRecordSet rs(table.m_pDatabase, table.reportsDaoErrors());
        if (!rs.openAsSource(name)) return 0;
        CDbTableMerger::closeRecords(rs);
    }
    // The merger is made to name the key columns of this table type, not to merge, so the same
    // table stands on both sides.
    std::unique_ptr<CDbTableMerger> merger =
        makeTableMerger(table.getTableType(), this, nullptr, &table, &table);
    std::vector<KeyField> source;
    std::vector<KeyField> dest;
    if (!merger || merger->getKeyFields(source, dest) != 1 || source.empty()) return 0;
    CString join;
    CString nulls;
    // Without a non-nullable key the statement would have no join condition.
    if (!merge::keys::keyConditions(source, source, join, nulls) || join.IsEmpty()) return 0;
    CString recnum;
    if (!table.getFieldName(table.autoNumColumn(), recnum) || !IsBracketSafe(recnum)) return 0;
    sql.Format(L"DELETE DISTINCTROW DST.* FROM [%s] AS DST INNER JOIN [%s] AS SRC ON (%s) WHERE",
               name, name, join);
    if (!nulls.IsEmpty()) sql.AppendFormat(L" %s AND", nulls);
    sql.AppendFormat(L" DST.[%s] < SRC.[%s]", recnum, recnum);
    return 1;
}

// Unlike expandDBPinlist, this is not limited to pin lists. The first failed removal ends it with
// 0, while tables that do not open are passed over.
int CDbMergeManager::removeDuplicateRecords(CDbMergeDatabase& db) {
    CDbMergeTable table(&db, false);
    const short tables = db.getTableCount();
    for (short i = 0; i < tables; ++i) {
        CString name;
        validationReport.clear();
        if (!db.getTableName(i, name) || table.open(name, validationReport, false) != 1) {
            table.close();
            continue;
        }
        const int r = removeTableDuplicateRecords(table);
        table.close();
        if (r == 0) return 0;
    }
    return 1;
}
