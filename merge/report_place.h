// Where the report of a database (or of a panel folder) is written, and how it replaces the
// report of an earlier run.
//
// Design notes.
//   1. The usual name is the subject's path with its extension (the text after the last "."
//      of its file name) replaced by ".log"; a name without extension gets ".log" appended
//      ("cat.mdb" gives "cat.log", "x1.db" "x1.log", the folder "panels" "panels.log").
//   2. A report file of ours begins with the line "Corvasin report for <subject>" (the
//      subject's Linux path) and, once its run has ended, closes with a line "Result: <what>".
//      An existing file is replaced only when it is a report of ours for the same subject;
//      anything else (a database, a report of another database, any other file) is never
//      touched: the next free name is taken instead: the subject's whole file name followed
//      by ".log", then "-2.log", "-3.log", ... up to kMaxNames names.
//   3. While a run writes, the report goes to a new hidden file beside its place; the end of
//      the block moves it there with one rename. A killed run leaves the earlier report as it
//      was.
//   4. A run that did not end as "merged" or "valid" does not replace a report that did: that
//      one is first moved to "<place without .log>.last-good.log" (itself chosen by rule 2).
//   States: chosen (choose) --> writing (the caller opens tempPath) --> placed (commit) |
//   abandoned (abandon: the hidden file is deleted).
#pragma once

#include "platform/mfc/cstring.h"

class CDbMergeReportFile;

class ReportPlace {
public:
    static constexpr int kMaxNames = 20;

    // The usual report path of a subject (rule 1).
    static CString usualPath(const CString& subject);
    // A path as a person reads it: its full Linux form.
    static CString shown(const CString& path);
    // The first line of every report of ours about the subject.
    static CString firstLine(const CString& subject);
    // The closing line of a report: "Result: " and the outcome, with its line break.
    static CString resultLine(const CString& outcome);

    ~ReportPlace();

    // Picks the report's place (rule 2) and makes the hidden file it is written to. False
    // when no name is free or the folder takes no new file: then there is no report.
    bool choose(const CString& subject);
    // Opens `file` on the hidden file and writes the first line (and, when the usual name was
    // taken, a note naming it).
    bool open(CDbMergeReportFile& file);
    // After the report was closed: moves it to its place (rule 4 first, when `good` is false).
    // Answers the path it now has (the hidden file's when a rename failed).
    CString commit(bool good);
    // Deletes the hidden file (no report after all).
    void abandon();

    const CString& path() const { return path_; }
    const CString& usual() const { return usual_; }
    const CString& tempPath() const { return temp_; }

private:
    CString subject_;
    CString usual_;
    CString path_;
    CString temp_;
};

// Whether `path` names a report of ours about `subject`; `good` tells whether its run ended
// as "merged" or "valid".
bool isReportOf(const CString& path, const CString& subject, bool* good = nullptr);
