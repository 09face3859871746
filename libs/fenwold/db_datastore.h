// QorPrDbDatastore: one project's database, its connection and its numbered SQL templates.
//
// Attach(provider, init, mdbfile, create):
//   - `provider` is a provider name ("Microsoft.Jet.OLEDB.4.0", "Microsoft.ACE.OLEDB.12.0")
//     or a whole OLE DB connection string (it holds "="); `mdbfile`, when not empty, is the
//     database file and takes the place of the string's Data Source. `init` (the client's
//     initialisation file) is kept and not read: the templates are built in.
//   - With `create`, a missing database file is made (its folder must exist) with every table
//     of project_schema.h. Every attach also adds the tables and columns an older project
//     database lacks, so that the writers find all they write.
//   - `provider` may name a database server ("Provider=PostgreSQL;Data Source=<server>;
//     Initial Catalog=<database>;User ID=<role>", connect_string.h): `mdbfile` is then empty,
//     the database exists (its administrator made it) and the attach makes the tables it
//     lacks. Several datastores (of several workstations) may attach one server database.
//   - GetInit() answers `provider` as given, so that a second attach with the same provider
//     compares equal. GetDatasource() answers the database file as given (or the string's
//     Data Source: on a server, the server), GetCurrentCatalog() its full Windows path (on a
//     server, the database).
// GetLastErrorText(): the text of the last failure (never a password). Close keeps it;
//   Close(true) also forgets the attach arguments.
// Templates (GetSQL 0 to 16) and tokens: see db_parser.h and docs/project-database.md.
//   0 stored checksum of a path; 1 DWGIX and checksum of a path; 2 any row of a DWGIX;
//   3 register DWGIX, path, checksum; 4 store checksum and path of a DWGIX; 5 delete a
//   DWGIX's rows of one table; 6 delete its [FILETIME] row; 7 delete its registration;
//   8, 9 rename (registration, then [FILETIME]); 10 purge one table by the id lists; 11 purge
//   the registrations; 12 purge [FILETIME]; 13 make every drawing extract again (stored
//   checksums become 0); 14 drop [FILETIME] rows of unregistered drawings; 15 ready a DWGIX
//   for its extraction; 16 the stored LISP name of a DWGIX.
//
// Threads: the datastore is a member of the project state object. Attach and Close run under
// the project lock; GetConnection, CloneConnection, ReleaseConnection, CheckDb, the getters
// and the error text may be called from any thread (a mutex guards the fields). The
// connection from GetConnection is used by the file-task thread only; each clone by the one
// thread that took it.
#pragma once

#include <mutex>
#include <string>

#include "libs/gravmere/connection.h"

class QorPrDbDatastore {
public:
    QorPrDbDatastore() = default;
    ~QorPrDbDatastore();
    QorPrDbDatastore(const QorPrDbDatastore&) = delete;
    QorPrDbDatastore& operator=(const QorPrDbDatastore&) = delete;

    bool Attach(const std::wstring& provider, const std::wstring& init, const std::wstring& mdbfile,
                bool create);
    void Close(bool final);

    QorOleDbConnection* GetConnection();
    QorOleDbConnection* CloneConnection();
    void ReleaseConnection(QorOleDbConnection* connection);

    bool CheckDb();
    bool GetSQL(int id, std::wstring& text);
    bool GetDwgIdxTables(std::wstring& list);
    bool GetDatasource(std::wstring& datasource);
    bool GetCurrentCatalog(std::wstring& catalog);
    std::wstring GetInit();
    std::wstring GetLastErrorText();

    // Clones not yet released (tests).
    int OutstandingClones();

private:
    void SetErrorText(std::wstring text);
    bool CreateDatabase(const std::string& path, const std::wstring& shownPath);

    std::mutex mutex_;                          // guards every field below
    QorOleDbConnection* connection_ = nullptr;  // owned
    std::wstring provider_;
    std::wstring init_;
    std::wstring dataSource_;
    std::wstring connectString_;
    std::wstring catalog_;  // the database on a server
    bool server_ = false;   // the provider is a database server's
    std::wstring errorText_;
    int clones_ = 0;
};
