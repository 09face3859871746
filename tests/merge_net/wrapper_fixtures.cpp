/*
 * Creates small databases for the merge tests and reads query results back as text. Make builds
 * each file with fixtures::MakeDatabase from table builders, with Comp supplying the component
 * rows. Query is independent of it: it opens a file read-only through SQLite and flattens each row
 * into one string.
 */
#include "tests/merge_net/wrapper_fixtures.h"

#include <sqlite3.h>

#include "platform/win/strings.h"
#include "tests/merge/fixtures/fixtures.h"

namespace wrapper_fixtures {

namespace {

// The row has 19 cells and only the first three are set; the others stay as fixtures::Row creates
// them.
fixtures::Row Comp(const wchar_t* catalog, const wchar_t* mfg, const wchar_t* description) {
    fixtures::Row r(19);
    r[0] = COleVariant(catalog);
    r[1] = COleVariant(mfg);
    r[2] = COleVariant(description);
    return r;
}

}  // namespace

void Make(const std::string& dir) {
    // Takes dir as UTF-8, so a caller must not pass a path in the ANSI code page.
    auto path = [&](const char* name) { return win::FromUtf8(dir + "/" + name); };
    using fixtures::MakeDatabase;
    // C1/M1 is in source and target with different descriptions, while C2/M2 is only in the
    // source, so one merge meets both a matching row and a new one.
    MakeDatabase(path("cat_src.mdb"),
                 {fixtures::ComponentTable(L"PARTS").with(
                     {Comp(L"C1", L"M1", L"new one"), Comp(L"C2", L"M2", L"new two")})});
    MakeDatabase(path("cat_dst.mdb"),
                 {fixtures::ComponentTable(L"PARTS").with({Comp(L"C1", L"M1", L"old one")})});
    MakeDatabase(path("plc_src.mdb"), {fixtures::PlcStylesTable(), fixtures::PlcManufacturerTable()});
    MakeDatabase(path("plc_dst.mdb"), {fixtures::PlcMsgTable()});
    MakeDatabase(path("foo_src.mdb"), {fixtures::FootprintTable(L"FOOT")});
    MakeDatabase(path("foo_dst.mdb"), {fixtures::FootprintTable(L"OTHER")});
    MakeDatabase(path("junk.mdb"), {fixtures::PlainTable(L"JUNK", 2)});
    // A catalog source with a table that is no catalog table: a merge of it merges in part.
    MakeDatabase(path("cat_part_src.mdb"),
                 {fixtures::ComponentTable(L"PARTS").with({Comp(L"C7", L"M1", L"seven")}),
                  fixtures::PlainTable(L"JUNK", 2)});
}

std::vector<std::string> Query(const std::string& db, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* d = nullptr;
    if (sqlite3_open_v2(db.c_str(), &d, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(d, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    if (i > 0) row += "|";
                    // SQLite converts numbers to text here, so an integer 5 reads as "5". The
                    // pointer is valid only until the next step, hence the copy into row.
                    const unsigned char* v = sqlite3_column_text(st, i);
                    row += v ? reinterpret_cast<const char*>(v) : "<null>";
                }
                rows.push_back(row);
            }
        }
        sqlite3_finalize(st);
    }
    // A failed open can still leave a handle to close, so this stands outside the if; closing null
    // does nothing.
    sqlite3_close(d);
    return rows;
}

}  // namespace wrapper_fixtures
