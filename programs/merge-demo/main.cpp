// A sample catalog merge: makes a small source and destination catalog database and a map
// file in a private temporary folder, merges them through corvasin-merge's own code, prints
// the report and the merged rows, and removes the folder again.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "libs/tollivar/stdio_file.h"
#include "platform/dao/dao.h"
#include "platform/win/file.h"
#include "platform/win/process.h"
#include "platform/win/strings.h"
#include "programs/cli.h"
#include "programs/corvasin-merge/driver.h"

namespace {

// One field definition for AddTable, which passes the four members to CreateField in this order.
// The tables below fill it by position, so reordering the members would silently swap size and
// attributes, both LONG.
struct Column {
    const wchar_t* name;
    short type;
    LONG size;
    LONG attributes;
};

// Both the source and the destination RELAYS are built from this list, so the two tables have
// identical columns. RECNUM is an auto-increment field: the sample rows leave it out, and the
// closing queries sort on it.
const std::vector<Column> kComponent = {
    {L"CATALOG", dbText, 60, dbVariableField},
    {L"MANUFACTURER", dbText, 24, dbVariableField},
    {L"DESCRIPTION", dbText, 150, dbVariableField},
    {L"QUERY1", dbText, 100, dbVariableField},
    {L"QUERY2", dbText, 100, dbVariableField},
    {L"MISCELLANEOUS1", dbText, 100, dbVariableField},
    {L"MISCELLANEOUS2", dbText, 100, dbVariableField},
    {L"ASSEMBLYCODE", dbText, 60, dbVariableField},
    {L"ASSEMBLYLIST", dbText, 60, dbVariableField},
    {L"ASSEMBLYQUANTITY", dbText, 8, dbVariableField},
    {L"USER1", dbText, 100, dbVariableField},
    {L"USER2", dbText, 100, dbVariableField},
    {L"USER3", dbText, 100, dbVariableField},
    {L"TEXTVALUE", dbText, 255, dbVariableField},
    {L"WEBLINK", dbText, 255, dbVariableField},
    {L"XQBLKNAM", dbText, 60, dbVariableField},
    {L"SYMBOL2D", dbMemo, 0, dbVariableField},
    {L"SYMBOL3D", dbMemo, 0, dbVariableField},
    {L"RECNUM", dbLong, 4, dbFixedField | dbAutoIncrField},
};

// Used for the source database alone; the destination starts without a _PINLIST table, so whatever
// the closing _PINLIST query shows there has come from the merge. ASSEMBLYCODE is 24 characters
// wide here but 60 in kComponent.
const std::vector<Column> kPinList = {
    {L"RECNUM", dbLong, 4, dbFixedField | dbAutoIncrField},
    {L"MANUFACTURER", dbText, 24, dbVariableField},
    {L"CATALOG", dbText, 60, dbVariableField},
    {L"ASSEMBLYCODE", dbText, 24, dbVariableField},
    {L"COILPINS", dbText, 255, dbVariableField},
    {L"PINLIST", dbMemo, 0, dbVariableField},
    {L"PEER_COILPINS", dbMemo, 0, dbVariableField},
    {L"PEER_PINLIST", dbMemo, 0, dbVariableField},
};

// Rows give (column, value) pairs; other columns stay null.
using Row = std::vector<std::pair<const wchar_t*, const wchar_t*>>;

// The fields have to be defined before Append, which stores the finished definition in the
// database; only then can the table be opened for rows. A column name in `rows` must match one in
// `columns`.
void AddTable(CDaoDatabase& db, const wchar_t* name, const std::vector<Column>& columns,
              const std::vector<Row>& rows) {
    CDaoTableDef def(&db);
    def.Create(name);
    for (const Column& c : columns) def.CreateField(c.name, c.type, c.size, c.attributes);
    def.Append();
    CDaoRecordset rs(&db);
    rs.Open(&def, dbOpenTable);
    for (const Row& row : rows) {
        rs.AddNew();
        for (const auto& [column, value] : row) rs.SetFieldValue(column, value);
        // Update commits the record begun by AddNew; without it the values set above would be
        // dropped.
        rs.Update();
    }
}

// The rows cover the distinct merge cases: KR-100 of KESTREL is in both databases with different
// descriptions, KR-200 and AT-7 are only in the source, and LM-5 is only in the destination.
void MakeDatabases(const std::wstring& source, const std::wstring& destination) {
    CDaoDatabase src;
    src.Create(source.c_str());
    AddTable(src, L"RELAYS", kComponent,
             {{{L"CATALOG", L"KR-100"},
               {L"MANUFACTURER", L"KESTREL"},
               {L"DESCRIPTION", L"Relay, 24 V, 2 changeover"}},
              {{L"CATALOG", L"KR-200"},
               {L"MANUFACTURER", L"KESTREL"},
               {L"DESCRIPTION", L"Relay, 230 V, 4 changeover"}},
              {{L"CATALOG", L"AT-7"},
               {L"MANUFACTURER", L"ARDMORE"},
               {L"DESCRIPTION", L"Timer relay"},
               {L"ASSEMBLYCODE", L"BASE-7"}}});
    AddTable(src, L"_PINLIST", kPinList,
             {{{L"MANUFACTURER", L"KESTREL"},
               {L"CATALOG", L"KR-100"},
               {L"COILPINS", L"A1,A2"},
               {L"PINLIST", L"11,12,14;21,22,24"}}});
    // Closed here, as the destination is below, because the merge opens both databases itself by
    // path.
    src.Close();
    CDaoDatabase dst;
    dst.Create(destination.c_str());
    // KR-100 has a USER1 value here and none in the source, so the USER1 column printed at the end
    // shows what the merge did with a field the supplier leaves null.
    AddTable(dst, L"RELAYS", kComponent,
             {{{L"CATALOG", L"KR-100"},
               {L"MANUFACTURER", L"KESTREL"},
               {L"DESCRIPTION", L"Relay (old text)"},
               {L"USER1", L"stock 12"}},
              {{L"CATALOG", L"LM-5"}, {L"MANUFACTURER", L"LOMOND"}, {L"DESCRIPTION", L"Limit switch"}}});
    dst.Close();
}

// True only if open, write and close all succeed; the && chain stops at the first failure, so
// close is not reached after a failed write.
bool WriteText(const std::wstring& path, const wchar_t* text) {
    QorStdioFile f;
    return f.open(path, QorStdioFile::kText | QorStdioFile::kWrite | QorStdioFile::kCreate,
                  QorStdioFile::kUtf8) &&
           f.writeString(text) && f.close();
}

// A report that cannot be opened is noted in the output and leaves the exit status as it was.
void PrintFile(const std::wstring& path) {
    QorStdioFile f;
    if (!f.open(path, QorStdioFile::kText | QorStdioFile::kRead, QorStdioFile::kUtf8)) {
        std::cout << "(no report)\n";
        return;
    }
    CString line;
    while (f.readString(line)) std::cout << "  | " << win::ToUtf8(line.str()) << "\n";
}

void PrintRows(const std::wstring& db, const wchar_t* sql) {
    CDaoDatabase d;
    // Not exclusive, read-only: printing cannot alter the merged database.
    d.Open(db.c_str(), FALSE, TRUE);
    CDaoRecordset rs(&d);
    rs.Open(dbOpenSnapshot, sql);
    while (!rs.IsEOF()) {
        std::string line;
        for (short i = 0; i < rs.GetFieldCount(); ++i) {
            COleVariant v = rs.GetFieldValue(i);
            // Anything that is not a string, null included, prints as a dash, so a numeric column
            // would too; the queries here select text and memo columns only. LM-5, LOMOND, Limit
            // switch with a null USER1 gives "  LM-5 | LOMOND | Limit switch | -".
            line += (i ? " | " : "  ") +
                    (v.vt == dao::VT_BSTR ? win::ToUtf8(v.bstrVal) : std::string("-"));
        }
        std::cout << line << "\n";
        rs.MoveNext();
    }
}

}  // namespace

const char kUsage[] =
    "Usage: merge-demo [--help | --version]\n"
    "\n"
    "Shows a catalog merge: makes a small supplier catalog, a destination catalog and a map\n"
    "file in a private folder, merges them with corvasin-merge's own code, prints the report\n"
    "and the merged rows, and removes the folder again.\n";

int main(int argc, char** argv) {
    // A negative code means there is nothing to answer and the demo goes on; zero or more ends the
    // program with that status.
    if (int code = qor_cli::NoArguments(argc, argv, "merge-demo", kUsage); code >= 0) return code;
    std::wstring temp;
    if (win::GetPrivateTempFolder(&temp) != ERROR_SUCCESS) {
        std::cerr << "merge-demo: no private temporary folder\n";
        return 1;
    }
    // The process id keeps runs going on at the same time apart. CreateDirectoryW fails on a
    // folder that already exists, so a leftover one is never reused.
    const std::wstring folder = temp + L"\\merge-demo-" + std::to_wstring(GetCurrentProcessId());
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        std::cerr << "merge-demo: cannot make " << win::ToUtf8(folder) << "\n";
        return 1;
    }
    const std::wstring source = folder + L"\\supplier.mdb";
    const std::wstring destination = folder + L"\\catalog.mdb";
    const std::wstring map = folder + L"\\names.map";
    int status = 1;
    try {
        MakeDatabases(source, destination);
        // The supplier's ARDMORE is this catalog's ARDMORE-CONTROLS.
        WriteText(map, L"[Vendor Map]\nARDMORE=ARDMORE-CONTROLS\n[]\n");
        // The demo works with Windows paths, while the command line is given Linux ones. Report
        // paths come back in Linux form and are converted the other way before PrintFile opens
        // them.
        std::string linuxSource, linuxDestination, linuxMap;
        win::MapPathToLinux(source, &linuxSource);
        win::MapPathToLinux(destination, &linuxDestination);
        win::MapPathToLinux(map, &linuxMap);
        std::cout << "Merging the supplier's catalog supplier.mdb into catalog.mdb, with the map file names.map\n"
                     "(ARDMORE is called ARDMORE-CONTROLS here); the three files are made in a private folder\n"
                     "that is removed at the end. The command is\n"
                     "  corvasin-merge merge supplier.mdb --catalog catalog.mdb --map names.map --keep-user-fields\n";
        std::vector<std::string> reports;
        // The command's own lines name the report in the folder that goes away: not shown.
        std::ostringstream said;
        // The merge's status becomes the demo's own. A status other than 0 does not stop the
        // printing below, so a merge with failures (3) still shows its report and rows.
        status = corvasin_merge::Run({"merge", linuxSource, "--catalog", linuxDestination, "--map",
                                      linuxMap, "--keep-user-fields", "--progress", "none"},
                                     said, std::cerr, &reports);
        std::istringstream lines(said.str());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("report: ", 0) != 0) std::cout << "  " << line << "\n";
        std::cout << "exit status " << status
                  << "\n\nThe report it wrote beside catalog.mdb (catalog.log):\n";
        for (const std::string& r : reports) PrintFile(win::LinuxPathToWindows(r));
        std::cout << "\nRELAYS after the merge (CATALOG | MANUFACTURER | DESCRIPTION | USER1):\n";
        PrintRows(destination,
                  L"SELECT CATALOG, MANUFACTURER, DESCRIPTION, USER1 FROM RELAYS ORDER BY RECNUM");
        std::cout << "_PINLIST after the merge (MANUFACTURER | CATALOG | PINLIST):\n";
        PrintRows(destination, L"SELECT MANUFACTURER, CATALOG, PINLIST FROM _PINLIST ORDER BY RECNUM");
    } catch (const CDaoException& e) {
        // Overrides even a successful merge status, since a query after the merge can throw too.
        // Control then continues to the cleanup below.
        std::cerr << "merge-demo: a database call failed\n";
        status = 1;
    }
    // RemoveDirectoryW removes only an empty folder, so any further file the demo creates must be
    // added to this list. DeleteFileW merely returns FALSE for a name that was never created, such
    // as the log after an early failure.
    for (const wchar_t* name : {L"\\supplier.mdb", L"\\catalog.mdb", L"\\names.map", L"\\catalog.log"}) {
        DeleteFileW((folder + name).c_str());
    }
    RemoveDirectoryW(folder.c_str());
    return status;
}
