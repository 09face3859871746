// QorOleDbInsertCommand: inserts rows into one table with the values bound as they are given
// (no SQL literals), for writers that insert many rows of the same columns.
//
// Names: a table or column name is taken with or without its brackets ("[DWGIX]" or
// "DWGIX") and compares without regard to case; a name that holds "[" or "]" inside is
// refused: a row that uses it fails with an error text that names it.
// Columns: key columns (AddKey) belong to every row until the table changes; value columns
// (AddText, AddUtf8, AddInteger, AddNull) belong to the next row and are forgotten by every
// Insert, successful or not, and by Close. A column given again replaces its earlier value.
// A column the row does not give is left out of the INSERT (the table's default applies). A
// value for a key column makes the row fail (the key keeps its value).
// Values: AddText binds the text up to its first null character as UTF-8; under
// EmptyAsNull(true) an empty text (wide or UTF-8) given after it is bound as NULL.
// Statements: the INSERT of one set of columns is built once and kept prepared by the
// connection, so rows that give the same columns run the same statement again.
// On a database server inside a transaction, Insert queues the row (sent without waiting for
// its answer) and is true once it is sent; a refused row then fails the next statement of the
// connection or the transaction's commit, with the row's error, and the whole transaction is
// rolled back.
//
// With a row queue (SetRowQueue) on a file, Insert queues the row to run on the queue's thread
// and is true once it is queued; a refused row fails the next Insert through the queue, with
// the refused row's error, and the queue's Wait (row_queue.h).
//
// A command is used by one thread at a time; its connection (and its queue) must outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "libs/gravmere/connection.h"
#include "libs/gravmere/row_queue.h"

class QorOleDbInsertCommand : public QorOleDbErrorInfo {
public:
    void SetConnection(QorOleDbConnection* connection) {
        connection_ = connection;
        prepared_ = nullptr;
    }
    // Rows through `queue` (null: run at once); a queue of another connection is not used.
    void SetRowQueue(QorOleDbRowQueue* queue) {
        queue_ = queue;
        queuedText_ = nullptr;
    }
    // Names the table; a new table forgets the columns, keys included.
    void SetTable(std::wstring_view name);
    void EmptyAsNull(bool on) { emptyAsNull_ = on; }

    void AddKey(std::wstring_view column, std::wstring_view text);
    void AddText(std::wstring_view column, std::wstring_view text);
    void AddUtf8(std::wstring_view column, std::string_view text);
    void AddInteger(std::wstring_view column, int64_t value);
    void AddNull(std::wstring_view column);

    // Inserts one row of the key columns and the value columns given since the last Insert.
    bool Insert();
    // Rows changed by the last Insert.
    int64_t RowsAffected() const { return rowsAffected_; }
    // Forgets the value columns of the next row; the table and the keys stay.
    void Close();

private:
    struct Column {
        std::wstring given;  // as first given
        std::wstring key;    // trimmed, without brackets: what names compare on
        std::string name;    // UTF-8 without brackets; empty when refused
    };
    enum class State : uint8_t { kAbsent, kValue, kKey };

    // The index of a column, added when new.
    size_t Slot(std::wstring_view column);
    sql::Value& Give(std::wstring_view column, State state);
    // The value's text to fill, or null when it became NULL (an empty text under EmptyAsNull).
    std::string* TextOf(sql::Value& value, bool empty) const;
    void SetText(sql::Value& value, std::wstring_view text);
    void ClearRow();
    const std::string* Statement(std::wstring* error);
    // Insert on a database server (insert_command_server.cpp).
    bool InsertOnServer(const std::string& statement);
    // Insert through the row queue.
    bool InsertQueued(const std::string& statement);

    QorOleDbConnection* connection_ = nullptr;
    std::string table_;  // without brackets; empty when refused or not set
    std::wstring tableGiven_;
    bool emptyAsNull_ = false;
    std::vector<Column> columns_;
    std::vector<sql::Value> values_;  // by column
    std::vector<State> states_;       // by column
    size_t cursor_ = 0;               // the column a row in the usual order gives next
    size_t clash_ = 0;                // 1 + a key column the row gave a value for; 0: none
    sql::Value clashValue_;           // takes that value
    // The INSERT of each set of columns ('1' for a column the row gives, '0' for one it
    // leaves out), by that set.
    std::map<std::string, std::string> statements_;
    std::string lastSet_;
    std::string set_;  // the set of the row being inserted
    const std::string* lastStatement_ = nullptr;
    // The connection's prepared statement of preparedText_, valid while the connection's
    // serial is preparedSerial_ (read under the connection's lock).
    sql::Statement* prepared_ = nullptr;
    const std::string* preparedText_ = nullptr;
    uint64_t preparedSerial_ = 0;
    int64_t rowsAffected_ = 0;
    QorOleDbRowQueue* queue_ = nullptr;
    const std::string* queuedText_ = nullptr;  // the statement of queuedId_
    uint32_t queuedId_ = 0;
};
