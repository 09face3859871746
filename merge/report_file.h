// CDbMergeReportFile: the text report of a merge block or of a database validation.
//
// Every label is a text of the resource module (by string id); the validation report's fixed
// texts are the engine's own. Each writer puts its line breaks in front of the lines it opens
// ("\n%-50s: %s", and "\n\n%-50s: %s" for the first line of a group) and hands each string to
// writeString; a failed write is not noticed. Rules are a line break and 80 "=" (thick) or 80
// "-" (thin).
//
// Elapsed times are written as hours, minutes and seconds, two digits at least each; the hours
// are all of them, so a run of a day and an hour shows 25:00:00.
#pragma once

#include <array>

#include "libs/tollivar/stdio_file.h"
#include "merge/merge_options.h"
#include "merge/merge_statistics.h"
#include "merge/table_type.h"
#include "merge/validate_report_data.h"
#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"

class CDbMergeReportFile : public QorStdioFile {
public:
    // The open mode (text, write, create: an existing report is replaced) and the encoding
    // (UTF-8), as docs/tollivar.md gives them.
    static constexpr unsigned kOpenMode = 274;
    static constexpr unsigned kEncoding = 2;

    // Loads the labels from the resource module.
    CDbMergeReportFile();
    ~CDbMergeReportFile() override;

    using QorStdioFile::open;
    bool open(const CString& path);

    // The text as it stands.
    void writeText(const CString& text);
    // kind 1 PLC, 2 catalog, 3 footprint, 4 panel folder; another kind writes the rule only.
    void writeHeader(const CDbMergeOptions& options, int kind);
    void writeSummary(const BlockStatistics& statistics, long long elapsedSeconds);
    void writeFolderSummary(const BlockStatistics& statistics, long long elapsedSeconds);
    void writeTableHeader(const CString& sourceTable, const CString& destinationTable,
                          DbMerge::TableType kind);
    void writeFolderHeader(const CString& folder);
    void writeTableSummary(const TableStatistics& statistics);
    void writeFolderTableSummary(const TableStatistics& statistics);
    void writeMapListing(const CString& mapFile, const CStringArray& lines);
    void writeCancelled();
    // which: 0 the source, 1 the destination, else unnamed.
    void writeValidationReport(CDbValidateReportData& data, int which);

    // Entries "\n<label>: <text>".
    void writeError(UINT id);
    void writeErrorFormat(UINT id, const CString& value);
    void writeEntryText(const CString& text);
    void writeEntry(UINT id, const CString& value);
    void writeRecordError(long first, long second, const CString& table);
    // Writers of the same family that the engine does not call.
    void writeErrorText(const CString& text);
    void writeErrorNumber(UINT id, long number);
    void writeEntryId(UINT id);
    void writeWarningText(const CString& text);
    void writeNoteText(const CString& text);
    // String 5049 filled by FormatMessage with two numbers and two texts.
    void writeRecordMessage(long first, long second, const CString& table, const CString& reason);
    void writeLine(const CString& text);
    void writeParagraph(const CString& text);

    // "%H:%M:%S" with the hours not cut at a day.
    static CString elapsedText(long long seconds);

private:
    // The labels, in the order of their ids in kLabelIds.
    enum Label {
        kCatalogTitle,
        kTablePairFormat,
        kTableLabel,
        kFolderLabel,
        kKindLabel,
        kErrorLabel,
        kMessageLabel,
        kSecondFileListLabel,
        kFirstFileListLabel,
        kKind1,
        kKind2,
        kKind13,
        kKind3,
        kKind4,
        kKind5,
        kKind6,
        kKind7,
        kPlcTitle,
        kPanelTitle,
        kFootprintTitle,
        kKind8,
        kKind9,
        kKind11,
        kKind12,
        kKind14,
        kTableSourceRecords,
        kTableDestinationRecords,
        kTableDestinationAfter,
        kUpdated,
        kAdded,
        kSkipped,
        kFailed,
        kWarningLabel,
        kNoteLabel,
        kLabelCount
    };
    static const std::array<UINT, kLabelCount> kLabelIds;

    void writeRule(int count, const CString& character);
    CString tableKindLabel(DbMerge::TableType kind) const;
    void writeLabelText(const wchar_t* format, UINT id, const CString& value);
    void writeLabelNumber(const wchar_t* format, UINT id, long long number);
    void writeLabelText(const wchar_t* format, Label label, const CString& value);
    void writeLabelNumber(const wchar_t* format, Label label, long long number);
    void writeEntryLine(const CString& label, const CString& text);
    void writeList(Label heading, const CStringArray& entries);

    CString line;     // the line being written
    CString scratch;  // a text loaded for the line being written
    std::array<CString, kLabelCount> labels;
};
