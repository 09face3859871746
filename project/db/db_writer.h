// QorPrDbWriter: copies the electrical model of one extracted drawing into the project
// database, table by table, through the drawing's connection.
//
// Promised behaviour:
// - Write() is false at once without a connection, without a model or when the connection is
//   down. Otherwise Init() copies the title and panel blocks and takes the project's
//   combined-tag flag; with the flag on and block inserts in the model it makes the handle
//   table (sized by the insert count). Then the tables are written in the fixed order of
//   kTableOrder; the first table that fails ends Write() with false and the later ones are
//   not touched.
// - Every table but [FILETIME] first deletes all rows of the drawing ([DWGIX] = dwgIx), then
//   inserts one row per model record of its kind, in the model's order; an empty text is
//   stored as NULL. [FILETIME] updates the drawing's one row, or inserts it.
// - Values enter the SQL as bound parameters, never spliced into the statement: the rows go
//   through one insert command per table (QorOleDbInsertCommand, one prepared INSERT per set
//   of columns, [DWGIX] given once), the deletes and [FILETIME] through QorOleDbDDLCommand.
//   On a file the rows run on a row queue's thread while the next ones are made
//   (QorOleDbRowQueue), in the order given; each delete and the commit wait for the rows
//   queued before them, so the database sees the statements in the same order as without it.
//   Column names taken from a drawing (the (name, value) pairs of terminal levels) must name
//   a column of the table other than [DWGIX]; a value under any other name is left out of its
//   row (the row and the drawing are still written) and the name is noted in
//   GetSkippedText().
// - The whole write runs in one transaction on the connection, which is committed also when a
//   table fails: the database then holds what a statement-by-statement write would have left
//   (the tables before the failure with their new rows, the failing table without its old
//   rows and with the rows inserted before the failure, the later tables as they were). A
//   process that dies during the write leaves the database as it was before the write.
// - Write(beforeCommit): when every table was written, beforeCommit runs inside the same
//   transaction before it is committed (the caller's last statements of the drawing share its
//   commit); it is not run when a table failed.
// - GetErrorText() after a false Write(): the database's error text of the refused row (or of
//   the transaction), or empty when the failure had no row (no connection or model, no memory
//   for the handle table, a record the model's iterator refused).
//
// A writer serves one Write() of one drawing on the project's file-task thread and is then
// destroyed; it keeps nothing between drawings. The model and the connection are not owned
// and must outlive it. The writer upper-cases the block names of components, panel components
// and panel terminals in the model itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "libs/gravmere/command.h"
#include "libs/gravmere/insert_command.h"
#include "libs/gravmere/row_queue.h"
#include "libs/ostlin/model.h"
#include "libs/quenby/iec_parser.h"
#include "project/db/db_handle_table.h"

class QorPrDbWriter {
public:
    // The tables in the order of writing (a group of two names is written as one table).
    static const wchar_t* const kTableOrder[];
    static const size_t kTableCount;

    // `projectCombinedTags` is the project's combined-tag logic flag ("COMB_TAG_LOGIC"); Init
    // takes it. REQUIRES: connection and model outlive the writer.
    QorPrDbWriter(bool projectCombinedTags, QorOleDbConnection* connection, QorEcDatabase* model,
                  const std::wstring& path, int32_t dwgIx);
    virtual ~QorPrDbWriter();
    QorPrDbWriter(const QorPrDbWriter&) = delete;
    QorPrDbWriter& operator=(const QorPrDbWriter&) = delete;

    bool Write(const std::function<void()>& beforeCommit = nullptr);
    const std::wstring& GetErrorText() const { return errorText_; }
    // After Write(): one line per value left out because its name is no column, or empty.
    const std::wstring& GetSkippedText() const { return skippedText_; }

    // The [STAMP] text of a FILETIME count: local time as "%Y%m%d.%H%M%S"; empty for 0.
    static std::wstring FormatStamp(int64_t fileTime);
    // The first `limit` UTF-16 code units of a text (a pair cut in two is dropped whole).
    static std::wstring Truncate(const std::wstring& text, size_t limit);

    // On a database server, the first key of the transaction lock each write takes on its
    // DWGIX (the second key), so that two servers never interleave one drawing's rows.
    static constexpr int32_t kDrawingLockSpace = 0x51505231;

private:
    bool Init();
    // Takes the drawing's lock for the write's transaction (a server's only).
    template <typename Engine>
    bool LockDrawing(Engine& e, std::string* error);
    bool WriteTables();

    // Tables of the drawing's devices (db_device_tables.cpp).
    bool WriteFileTime();
    bool WriteWireNumbers();
    bool WriteTerminals();
    bool WriteSignals();
    bool WriteComponents();
    bool WritePanelComponents();
    bool WritePanelTerminals();
    bool WriteComponentPins();
    bool WritePinLists();
    bool WriteSwitchPositions();
    bool WriteConduits();
    bool WritePanelLevels();
    bool WritePlcConnections();
    // The [ZRLCOMP] rows of a record, through the command of its kind.
    bool Write3dRows(QorOleDbInsertCommand& command, const QorEcObject& record,
                     const std::wstring& nodHdl, const QorEcPairs& attPairs,
                     const QorEcPairs& propPairs);
    // The level and jumper rows of a terminal, through the command of its main row.
    bool WriteLevelRows(QorOleDbInsertCommand& command, const wchar_t* table,
                        const QorEcObject& record, const QorEcTerminalParts& parts,
                        const std::wstring& tag, const std::wstring& inst, const std::wstring& loc,
                        const std::wstring& hdlPtr, const std::wstring& linkTerm,
                        const std::wstring* xqType, const std::wstring* category, int flags);
    // The columns a jumper row repeats from its terminal; xqType null for a panel terminal.
    struct JumperShared {
        const std::wstring& tag;
        const std::wstring& inst;
        const std::wstring& loc;
        const std::wstring& term;
        const std::wstring& wireno;
        const std::wstring& ref;
        const std::wstring* xqType;
        int flags;
    };
    bool WriteJumperRows(QorOleDbInsertCommand& command, const QorEcObject& record,
                         const QorEcTerminalParts& parts, const JumperShared& shared);

    // Tables of wiring, blocks and definitions (db_wiring_tables.cpp).
    bool WriteLadders();
    bool WriteUsers();
    bool WriteTableReports();
    bool WriteCircuits();
    bool WriteLinks();
    bool WriteWireData();
    bool WriteWireDataRecord(QorOleDbInsertCommand& command, const QorEcWdataRecord* record);
    bool WriteWireFrames();
    bool WriteBlocks();
    bool WriteTitleAttributes();
    bool WriteWireErrors();
    bool WriteWireTypes();
    bool WriteDefinitions();
    bool WriteWireNets();

    // Shared steps (db_writer.cpp).
    // Waits for the queued rows; false (error text set) when one was refused.
    bool WaitForRows();
    // Deletes the drawing's rows of a table (and, with a second key, only those that match it),
    // after the rows queued before.
    bool DeleteRows(const wchar_t* table, const wchar_t* keyColumn = nullptr, int keyValue = 0);
    // Gives a command the connection, the table, EmptyAsNull(true) and the key [DWGIX].
    void StartTable(QorOleDbInsertCommand& command, const wchar_t* table);
    // Inserts the command's row; keeps the command's error text when it is refused.
    bool InsertRow(QorOleDbInsertCommand& command);
    // The tag of a record by the tag rule, variant A (with its own installation and location)
    // and variant B (through the handle table).
    std::wstring TagA(const std::wstring& tag, bool ownTag, const std::wstring& inst,
                      const std::wstring& loc, bool* parsed = nullptr) const;
    std::wstring TagB(const std::wstring& tag, bool ownTag, const std::wstring& hdl) const;
    // Whether `column` (as a drawing names it) is a value column of the table: 1 it is, 0 it is
    // not (noted in the skipped text), -1 the table's columns cannot be read (error text set).
    int CheckDrawingColumn(const wchar_t* table, const std::wstring& column);

    // Runs f(record) for each record of a list kind; a missing iterator is an empty list, a
    // refused record ends the walk with false.
    template <class T, class F>
    bool ForEachRecord(int kind, F&& f) {
        std::unique_ptr<QorEcTypeIterator> it(model_->newTypeIterator(kind));
        if (!it) return true;
        for (it->start(); !it->done(); it->step()) {
            T* record = nullptr;
            if (!it->get(record)) return false;
            if (!f(*record)) return false;
        }
        return true;
    }

    // Constant after construction.
    const bool projectCombinedTags_;  // read by Init
    QorEcDatabase* const model_;
    QorOleDbConnection* const connection_;
    const std::wstring path_;
    const int32_t dwgIx_;

    // Set by Init.
    std::unique_ptr<QorOleDbRowQueue> rowQueue_;  // during Write on a file; null without a thread
    std::unique_ptr<QorPrDbHandleTable> handleTable_;  // null unless combined tags and inserts
    QorEcMblk titleBlock_;
    QorEcPblk panelBlock_;
    bool combinedTags_ = false;

    std::wstring errorText_;
    std::wstring skippedText_;
    QorEcIECParser iecParser_;
    std::wstring dwgIxText_;  // dwgIx_ as the text [DWGIX] is bound as
    // Upper-cased column names of [TERMS] and [PNLTERM], read when a level row needs them.
    std::map<std::wstring, std::set<std::wstring>> tableColumns_;
};
