#include "merge/report_file.h"

#include "merge/corvasin_module.h"
#include "merge/file_status.h"
#include "platform/win/message_text.h"
#include "platform/win/shown_path.h"

const std::array<UINT, CDbMergeReportFile::kLabelCount> CDbMergeReportFile::kLabelIds = {
    5027, 5092, 5018, 5106, 5032, 5082, 5084, 5126, 5123, 5028, 5029, 5131,
    5030, 5031, 5053, 5096, 5097, 5051, 5110, 5100, 5098, 5101, 5128, 5129,
    5132, 5079, 5080, 5081, 5075, 5076, 5074, 5077, 5090, 5091,
};

CDbMergeReportFile::CDbMergeReportFile() {
    for (size_t i = 0; i < labels.size(); ++i) labels[i] = corvasin::LoadText(kLabelIds[i]);
}

CDbMergeReportFile::~CDbMergeReportFile() = default;

namespace {

// A path as the person reading the report uses it (its Linux form).
CString Shown(const CString& path) { return CString(win::ShownPath(path.str()).c_str()); }

}  // namespace

bool CDbMergeReportFile::open(const CString& path) {
    return QorStdioFile::open(path.str(), kOpenMode, kEncoding);
}

void CDbMergeReportFile::writeText(const CString& text) { writeString(text); }

CString CDbMergeReportFile::elapsedText(long long seconds) {
    if (seconds < 0) seconds = 0;
    CString text;
    text.Format(L"%02lld:%02d:%02d", seconds / 3600, int(seconds / 60 % 60), int(seconds % 60));
    return text;
}

void CDbMergeReportFile::writeRule(int count, const CString& character) {
    line = L"\n";
    for (int i = 0; i < count; ++i) line += character;
    writeString(line);
}

CString CDbMergeReportFile::tableKindLabel(DbMerge::TableType kind) const {
    switch (kind) {
        case DbMerge::kComponent:
            return labels[kKind1];
        case DbMerge::kPinList:
            return labels[kKind2];
        case DbMerge::kCableWireConductors:
            return labels[kKind3];
        case DbMerge::kListBoxDefinitions:
        case DbMerge::kListBoxDefinitions2:
            return labels[kKind4];
        case DbMerge::kPlcStyles:
            return labels[kKind5];
        case DbMerge::kPlcManufacturers:
            return labels[kKind6];
        case DbMerge::kPlcData:
            return labels[kKind7];
        case DbMerge::kPlc:
            return labels[kKind8];
        case DbMerge::kFootprint:
            return labels[kKind9];
        case DbMerge::kTerminalProperties:
            return labels[kKind11];
        case DbMerge::kManufacturerAliases:
            return labels[kKind12];
        case DbMerge::kCrossReferenceGraphics:
            return labels[kKind13];
        case DbMerge::kFamilyDescriptions:
            return labels[kKind14];
        default:
            return CString();  // kinds 0 and 10 have no name
    }
}

void CDbMergeReportFile::writeLabelText(const wchar_t* format, UINT id, const CString& value) {
    scratch = corvasin::LoadText(id);
    line.Format(format, scratch, value);
    writeString(line);
}

void CDbMergeReportFile::writeLabelNumber(const wchar_t* format, UINT id, long long number) {
    scratch = corvasin::LoadText(id);
    line.Format(format, scratch, number);
    writeString(line);
}

void CDbMergeReportFile::writeLabelText(const wchar_t* format, Label label, const CString& value) {
    line.Format(format, labels[label], value);
    writeString(line);
}

void CDbMergeReportFile::writeLabelNumber(const wchar_t* format, Label label, long long number) {
    line.Format(format, labels[label], number);
    writeString(line);
}

void CDbMergeReportFile::writeHeader(const CDbMergeOptions& options, int kind) {
    writeString(L"\n");
    writeRule(80, L"=");
    if (kind < 1 || kind > 4) return;
    static const Label kTitles[] = {kPlcTitle, kCatalogTitle, kFootprintTitle, kPanelTitle};
    writeString(L"\n" + labels[kTitles[kind - 1]]);
    writeRule(80, L"=");
    switch (kind) {
        case 1:
        case 3: {
            bool plc = kind == 1;
            writeLabelText(L"\n\n%-50s: %s", 5003u,
                           Shown(plc ? options.plcSource : options.footprintSource));
            writeLabelText(L"\n\n%-50s: %s", 5004u,
                           Shown(plc ? options.plcDestination : options.footprintDestination));
            int method = plc ? options.plcMethod : options.footprintMethod;
            writeString(L"\n\n" + corvasin::LoadText(method != 0 ? 5035 : 5034));
            break;
        }
        case 2: {
            CString size, date;
            const CString* paths[] = {&options.catalogSource, &options.catalogDestination};
            for (int side = 0; side < 2; ++side) {
                fileSizeText(*paths[side], size);
                fileDateText(*paths[side], date);
                writeLabelText(L"\n\n%-50s: %s", UINT(side == 0 ? 5003 : 5004), Shown(*paths[side]));
                writeLabelText(L"\n%-50s: %s", 5014u, size);
                writeLabelText(L"\n%-50s: %s", 5015u, date);
            }
            if (options.catalogMethod == 1) {
                line = L"\n";
                if (options.maintainUserFields) line += corvasin::LoadText(5036);
                if (options.maintainTextValue) line += corvasin::LoadText(5037);
                if (options.maintainWebLink) line += corvasin::LoadText(5038);
                writeString(line);
            }
            break;
        }
        case 4:
            writeLabelText(L"\n\n%-50s: %s", 5103u, Shown(options.panelSource));
            writeLabelText(L"\n\n%-50s: %s", 5104u, Shown(options.panelDestination));
            writeString(L"\n\n" + corvasin::LoadText(options.panelMethod != 0 ? 5112 : 5111));
            break;
        default:
            break;
    }
}

void CDbMergeReportFile::writeMapListing(const CString& mapFile, const CStringArray& lines) {
    writeString(L"\n");
    writeLabelText(L"\n%-50s: %s", 5041u, Shown(mapFile));
    writeString(L"\n");
    for (INT_PTR i = 0; i < lines.GetSize(); ++i) writeString(L"  " + lines[i] + L"\n");
}

void CDbMergeReportFile::writeTableHeader(const CString& sourceTable,
                                          const CString& destinationTable, DbMerge::TableType kind) {
    writeString(L"\n");
    writeRule(80, L"-");
    if (sourceTable == destinationTable) {
        writeLabelText(L"\n\n%-50s: %s", kTableLabel, sourceTable);
    } else {
        scratch.Format(labels[kTablePairFormat], sourceTable, destinationTable);
        writeLabelText(L"\n\n%-50s: %s", kTableLabel, scratch);
    }
    writeLabelText(L"\n%-50s: %s\n", kKindLabel, tableKindLabel(kind));
}

void CDbMergeReportFile::writeList(Label heading, const CStringArray& entries) {
    if (entries.IsEmpty()) return;
    writeString(L"\n\n" + labels[heading] + L"\n");
    for (INT_PTR i = 0; i < entries.GetSize(); ++i) writeString(L"\n" + entries[i]);
}

void CDbMergeReportFile::writeTableSummary(const TableStatistics& s) {
    writeLabelNumber(L"\n\n%-50s: %d", kTableSourceRecords, s.sourceRecords);
    writeLabelNumber(L"\n%-50s: %d", kTableDestinationRecords, s.destinationRecords);
    writeLabelNumber(L"\n%-50s: %d", kTableDestinationAfter, s.destinationRecords + s.added);
    writeLabelNumber(L"\n\n%-50s: %d", kUpdated, s.updated);
    writeLabelNumber(L"\n%-50s: %d", kAdded, s.added);
    writeLabelNumber(L"\n%-50s: %d", kSkipped, s.skipped);
    writeLabelNumber(L"\n%-50s: %d", kFailed, s.failed);
    writeList(kUpdated, s.updatedList);
    writeList(kFailed, s.failedList);
}

void CDbMergeReportFile::writeSummary(const BlockStatistics& s, long long elapsedSeconds) {
    writeString(L"\n");
    writeRule(80, L"=");
    writeLabelNumber(L"\n\n%-50s: %d", 5065u, s.sourceTables);
    writeLabelNumber(L"\n%-50s: %d", 5066u, s.destinationTables);
    writeLabelNumber(L"\n%-50s: %d", 5071u, s.destinationTables + s.createdTables);
    writeLabelNumber(L"\n\n%-50s: %d", 5069u, s.createdTables);
    writeLabelNumber(L"\n%-50s: %d", 5067u, s.skippedTables);
    writeLabelNumber(L"\n%-50s: %d", 5070u, s.failedTables);
    writeLabelNumber(L"\n\n%-50s: %d", 5072u, s.sourceRecords);
    writeLabelNumber(L"\n%-50s: %d", 5073u, s.destinationRecords);
    writeLabelNumber(L"\n%-50s: %d", 5078u, s.destinationRecords + s.addedRecords);
    writeLabelNumber(L"\n\n%-50s: %d", kUpdated, s.updatedRecords);
    writeLabelNumber(L"\n%-50s: %d", kAdded, s.addedRecords);
    writeLabelNumber(L"\n%-50s: %d", kSkipped, s.skippedRecords);
    writeLabelNumber(L"\n%-50s: %d", kFailed, s.failedRecords);
    writeLabelText(L"\n\n%s: %s\n", 5039u, elapsedText(elapsedSeconds));  // the report ends its last line
}

void CDbMergeReportFile::writeFolderHeader(const CString& folder) {
    writeString(L"\n");
    writeRule(80, L"-");
    writeLabelText(L"\n\n%-50s: %s", kFolderLabel, folder);
}

void CDbMergeReportFile::writeFolderTableSummary(const TableStatistics& s) {
    writeLabelNumber(L"\n\n%-50s: %d", 5122u, s.sourceRecords);
    writeLabelNumber(L"\n%-50s: %d", 5121u, s.destinationRecords);
    writeLabelNumber(L"\n%-50s: %d", 5120u, s.destinationRecords + s.added);
    writeLabelNumber(L"\n\n%-50s: %d", 5123u, s.updated);
    writeLabelNumber(L"\n%-50s: %d", 5124u, s.added);
    writeLabelNumber(L"\n%-50s: %d", 5125u, s.skipped);
    writeLabelNumber(L"\n%-50s: %d", 5126u, s.failed);
    writeList(kFirstFileListLabel, s.updatedList);
    writeList(kSecondFileListLabel, s.failedList);
}

void CDbMergeReportFile::writeFolderSummary(const BlockStatistics& s, long long elapsedSeconds) {
    writeString(L"\n");
    writeRule(80, L"=");
    writeLabelNumber(L"\n\n%-50s: %d", 5117u, s.sourceTables);
    writeLabelNumber(L"\n%-50s: %d", 5118u, s.destinationTables);
    writeLabelNumber(L"\n%-50s: %d", 5119u, s.destinationTables + s.createdTables);
    writeLabelNumber(L"\n\n%-50s: %d", 5115u, s.mergedTables);
    writeLabelNumber(L"\n%-50s: %d", 5116u, s.createdTables);
    writeLabelNumber(L"\n\n%-50s: %d", 5122u, s.sourceRecords);
    writeLabelNumber(L"\n%-50s: %d", 5121u, s.destinationRecords);
    writeLabelNumber(L"\n%-50s: %d", 5120u, s.destinationRecords + s.addedRecords);
    writeLabelNumber(L"\n\n%-50s: %d", 5123u, s.updatedRecords);
    writeLabelNumber(L"\n%-50s: %d", 5124u, s.addedRecords);
    writeLabelNumber(L"\n%-50s: %d", 5125u, s.skippedRecords);
    writeLabelNumber(L"\n%-50s: %d", 5126u, s.failedRecords);
    writeLabelText(L"\n\n%s: %s\n", 5039u, elapsedText(elapsedSeconds));  // the report ends its last line
}

void CDbMergeReportFile::writeCancelled() {
    writeString(L"\n\n" + corvasin::LoadText(5021) + L"\n\n");
}

void CDbMergeReportFile::writeValidationReport(CDbValidateReportData& data, int which) {
    const wchar_t* name = which == 0 ? L"Source" : which == 1 ? L"Destination" : L"";
    writeString(L"\n");
    line.Format(L"Validating %s database%s", name, L"");
    writeString(line);
    writeString(L"\n");
    line.Format(L"\nDatabase file: %s", Shown(data.text).GetString());
    writeString(line);
    writeRule(80, L"-");
    bool anyInvalid = false;
    for (const auto& [table, valid] : data.valid) {
        if (valid) continue;
        anyInvalid = true;
        writeString(L"\n");
        line.Format(L"Processing %s - %s", table, L"Fail");
        writeString(line);
        writeString(L"\n");
        auto messages = data.messages.find(table);
        if (messages != data.messages.end()) {
            for (const CString& message : messages->second) writeString(message);
        }
    }
    if (!anyInvalid) {
        writeString(L"\n");
        writeString(L"\n");
        writeString(L"Validation on all tables succeeded.");
    }
    writeRule(80, L"=");
}

void CDbMergeReportFile::writeEntryLine(const CString& label, const CString& text) {
    line.Format(L"\n%s: %s", label, text);
    writeString(line);
}

void CDbMergeReportFile::writeError(UINT id) {
    scratch = corvasin::LoadText(id);
    writeEntryLine(labels[kErrorLabel], scratch);
}

void CDbMergeReportFile::writeErrorFormat(UINT id, const CString& value) {
    scratch.Format(corvasin::LoadText(id), value);
    writeEntryLine(labels[kErrorLabel], scratch);
}

void CDbMergeReportFile::writeEntryText(const CString& text) {
    writeEntryLine(labels[kMessageLabel], text);
}

void CDbMergeReportFile::writeEntry(UINT id, const CString& value) {
    scratch.Format(corvasin::LoadText(id), value);
    writeEntryLine(labels[kMessageLabel], scratch);
}

void CDbMergeReportFile::writeRecordError(long first, long second, const CString& table) {
    scratch.Format(corvasin::LoadText(5040), first, second, table);
    writeEntryLine(labels[kMessageLabel], scratch);
}

void CDbMergeReportFile::writeErrorText(const CString& text) {
    writeEntryLine(labels[kErrorLabel], text);
}

void CDbMergeReportFile::writeErrorNumber(UINT id, long number) {
    scratch.Format(corvasin::LoadText(id), number);
    writeEntryLine(labels[kErrorLabel], scratch);
}

void CDbMergeReportFile::writeEntryId(UINT id) {
    scratch = corvasin::LoadText(id);
    writeEntryLine(labels[kMessageLabel], scratch);
}

void CDbMergeReportFile::writeWarningText(const CString& text) {
    writeEntryLine(labels[kWarningLabel], text);
}

void CDbMergeReportFile::writeNoteText(const CString& text) {
    writeEntryLine(labels[kNoteLabel], text);
}

void CDbMergeReportFile::writeRecordMessage(long first, long second, const CString& table,
                                            const CString& reason) {
    CString format = corvasin::LoadText(5049);
    DWORD_PTR arguments[] = {DWORD_PTR(first), DWORD_PTR(second), DWORD_PTR(table.GetString()),
                             DWORD_PTR(reason.GetString())};
    // The message is at most as long as the format and its inserts.
    std::wstring buffer(size_t(format.GetLength() + table.GetLength() + reason.GetLength() + 64),
                        L'\0');
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             format.GetString(), 0, 0, buffer.data(), DWORD(buffer.size()), arguments);
    scratch = CString(buffer.c_str(), int(n));
    writeEntryLine(labels[kMessageLabel], scratch);
}

void CDbMergeReportFile::writeLine(const CString& text) { writeString(L"\n" + text); }

void CDbMergeReportFile::writeParagraph(const CString& text) { writeString(L"\n\n" + text); }
