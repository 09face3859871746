// Gravmere's commands: QorOleDbCommand runs one Access SQL statement on a connection and
// gives its rows; QorOleDbDDLCommand builds its own DELETE, INSERT and UPDATE statements
// with bound values.
//
// Status values: 1 success (kStatusOk), 0 failure (kStatusFailed); FetchNext answers 1 while a
// row is current and kStatusNoRow (2) after the last row; IsNull answers 1 for NULL, 0 for a
// value and kStatusBadColumn (-1) for a column that does not exist or no current row.
//
// Rows: Execute reads a query's whole result at once and releases the statement, so the
// database file is not held by a reader while the caller works through the rows (and a
// writer on another connection can commit meanwhile). Columns count from 1.
//
// Values as text (FieldAsString, FieldAsStringEx): text as stored; whole numbers in decimal;
// other numbers with up to 15 significant digits; a blob as its bytes in hexadecimal; NULL
// as the empty text. Both read values of any length (long text included), so they give the
// same text here. FieldAsLong: whole numbers cut to the 32-bit range (clamped), other numbers
// truncated toward zero, text read as _wtol reads it, NULL 0.
//
// A command is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libs/gravmere/connection.h"

constexpr int kStatusOk = 1;
constexpr int kStatusFailed = 0;
constexpr int kStatusNoRow = 2;
constexpr int kStatusBadColumn = -1;

class QorOleDbCommand : public QorOleDbErrorInfo {
public:
    QorOleDbCommand() = default;
    ~QorOleDbCommand() override = default;
    QorOleDbCommand(const QorOleDbCommand&) = delete;
    QorOleDbCommand& operator=(const QorOleDbCommand&) = delete;

    // The connection is not owned; it must outlive the command's statements.
    void SetConnection(QorOleDbConnection* connection) { connection_ = connection; }
    QorOleDbConnection* GetConnection() const { return connection_; }
    void SetCommandText(const std::wstring& text) { text_ = text; }
    const std::wstring& GetCommandText() const { return text_; }

    // Runs the command text (Access SQL, one statement). 1 on success.
    int Execute();
    int FetchNext();
    int GetColumnCount() const;
    int IsNull(int column) const;
    std::wstring FieldAsString(int column) const;
    std::wstring FieldAsStringEx(int column) const;
    int32_t FieldAsLong(int column) const;
    // Rows changed by the last statement that changed rows.
    int64_t RowsAffected() const { return rowsAffected_; }
    // Ends the statement: its rows go; the connection and the command text stay.
    virtual void Close();

protected:
    const sql::Value* Cell(int column) const;
    void ResetRows();

    QorOleDbConnection* connection_ = nullptr;
    std::wstring text_;
    std::vector<std::string> columns_;
    std::vector<sql::Statement::Row> rows_;
    size_t next_ = 0;      // the row FetchNext makes current
    bool hasRow_ = false;  // rows_[next_ - 1] is current
    int64_t rowsAffected_ = 0;
};

// Builds and runs DELETE, INSERT and UPDATE statements for one table.
//
// Names: a table or column name is taken with or without its brackets ("[DWGIX]" or
// "DWGIX"); a name that holds "[" or "]" inside is refused (the statement then fails).
// Values: the printf-style format (the system's wide formatter) gives the SQL literal the
// value would have: 'text' is bound as the text between the outer apostrophes, as it stands
// (no apostrophe needs doubling); an unquoted literal must be a number (or NULL) and is bound
// as one; anything else is refused. Under EmptyAsNull(true) the literal '' is bound as NULL
// ('h=' is not empty).
// Rows: key columns (AddSearchCol) stay until the table changes; value columns (AddColumn)
// belong to the next row and are cleared by every Delete, Insert, UpdateInsert and Close. A
// column given again replaces its earlier value.
class QorOleDbDDLCommand : public QorOleDbCommand {
public:
    void SetTable(const std::wstring& name);
    void AddSearchCol(const std::wstring& column, const wchar_t* format, ...);
    void AddColumn(const std::wstring& column, const wchar_t* format, ...);
    void EmptyAsNull(bool on) { emptyAsNull_ = on; }

    // Deletes the rows whose key columns all match (every row when there is no key; a NULL
    // key matches NULL).
    bool Delete();
    // Inserts one row of the key and value columns.
    bool Insert();
    // Updates the rows that match the keys with the value columns, or inserts the row when
    // none matches, in one transaction.
    bool UpdateInsert();
    void Close() override;

private:
    struct Column {
        std::string name;  // without brackets; empty when refused
        std::wstring key;  // trimmed, without brackets: what names compare on
        std::wstring given;
        std::wstring literal;
    };
    void Add(std::vector<Column>& list, const std::wstring& column, std::wstring literal);
    bool Bindable(const Column& c, sql::Value* value, std::wstring* error) const;
    bool Prepare(std::vector<sql::Value>* keyValues, std::vector<sql::Value>* values,
                 std::string* where);

    std::string table_;  // without brackets; empty when refused or not set
    std::wstring tableGiven_;
    std::vector<Column> keys_;
    std::vector<Column> values_;
    bool emptyAsNull_ = false;
};
