// OLE DB connection strings and the providers of this platform.
//
// Syntax (as OLE DB reads it): "key=value" pairs separated by ";". Keys compare without
// regard to case and surrounding blanks; "==" in a key stands for "=". A value is trimmed of
// surrounding blanks; a value that starts with ' or " runs to the matching quote, in which
// the quote written twice stands for itself. A later pair of the same key replaces an
// earlier one. Empty pairs (";;") are skipped.
//
// Providers: "Microsoft.ACE.OLEDB.12.0" and "Microsoft.Jet.OLEDB.4.0" (any case) open a
// database file with the SQLite engine (platform/sql). "PostgreSQL" opens a database on a
// PostgreSQL server (platform/sql/pg_connection.h): Data Source is the server, "host",
// "host:port", "[v6 address]:port" or the folder of its socket ("/var/run/postgresql"),
// Initial Catalog (or Database) the database, User ID (or UID) the role, Password (or PWD)
// its password when libpq's password or service file does not give it. Any other provider,
// or none, fails with a text naming the three that this platform has.
//
// Keys read: Provider, Data Source (the database file, a Windows path), Mode (read-only when
// it holds "Read" and not "Write"), "Jet OLEDB:Engine Type" (a number; the file format to
// make, accepted and not needed here), "Jet OLEDB:Database Password" and Password (accepted;
// the engine keeps no passwords, so any password opens the file), User ID, Persist Security
// Info, Extended Properties and the other "Jet OLEDB:" keys (accepted, not used).
//
// Secrets: no error text of Gravmere holds a value of the connection string other than the
// provider name and the data source. MaskConnectString hides every password for texts that
// must show a whole string.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct QorOleDbConnectInfo {
    std::wstring provider;    // as written
    std::wstring dataSource;  // as written (Windows path, or the server)
    std::wstring catalog;     // the database on a server
    std::wstring user;
    std::wstring password;  // for the server's session only; never shown
    bool readOnly = false;
    bool hasPassword = false;
};

class QorOleDbHelper {
public:
    // Builds "Provider=...;Data Source=...[;User ID=...][;Password=...][;extended][;other]".
    // Values that need it are quoted. False when the database path or the provider is null
    // or empty.
    static bool FormatConnectString(std::wstring& out, const wchar_t* database, const wchar_t* user,
                                    const wchar_t* password, const wchar_t* provider,
                                    const wchar_t* extended, const wchar_t* other);

    // Splits a connection string into (key, value) pairs in order. False with a message that
    // names the position of the fault but quotes no value.
    static bool ParsePairs(std::wstring_view text,
                           std::vector<std::pair<std::wstring, std::wstring>>* pairs,
                           std::wstring* error);

    // Reads the keys above. False with a message (no secret in it).
    static bool ParseConnectString(std::wstring_view text, QorOleDbConnectInfo* info,
                                   std::wstring* error);

    // "key=value" as the syntax above writes it: "=" in the key doubled, the value quoted
    // when it needs it.
    static std::wstring FormatPair(std::wstring_view key, std::wstring_view value);

    // True for the providers this platform has.
    static bool IsSupportedProvider(std::wstring_view provider);
    // True for the provider of a database server ("PostgreSQL").
    static bool IsServerProvider(std::wstring_view provider);
    // The providers, as error texts name them.
    static const wchar_t* ProviderList();
    // True when both strings name one database on one server (provider, data source and
    // catalog alike, without regard to case; the role, the password and the order of the
    // keys do not count).
    static bool SameServerDatabase(std::wstring_view a, std::wstring_view b);

    // The string with the value of every key that holds "password" or is "pwd" replaced by
    // "*****". A string that cannot be parsed comes back as "*****" whole.
    static std::wstring MaskConnectString(std::wstring_view text);
};
