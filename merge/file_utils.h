// The merge engine's file services: backups, the panel-folder copy, the drawing scan, path
// checks and small text helpers. Paths follow platform/win's Windows path model ("\"
// separates, "/" is accepted, names compare without regard to case). The size and date texts
// of a file are in file_status.h.
//
// Members of CDbMergeManager (merge_manager.h):
// - backupFile(path, backupPath) (static): copies path to the text of path before the last
//   "." of its file name (the whole path when the name has none; a dot in a folder name does
//   not count) followed by ".bak". An existing file of that name is kept: the copy is then
//   named "<name> (2).bak", "<name> (3).bak", ..., the first name that is free, taken
//   atomically. 1 with backupPath naming the copy this call made, or 0 with backupPath
//   unchanged.
// - backupDestDatabase, backupPlcDestDatabase, backupFooDestDatabase: the same copy of
//   catalogDestination, plcDestination or footprintDestination to the path without its last
//   four characters (".mdb") followed by ".bak"; 1 or 0. A path shorter than four
//   characters is not backed up (0).
// - copyFile(from, to): CopyFileW over an existing target; 1 or 0.
// - makeDir(path): CreateDirectoryW; 1 or 0. isaDir(path): 1 when path is a folder.
// - getFileCount(folder, count): the plain files of the folder (not folders, names not
//   beginning with "."); 0 when the folder cannot be read.
// - copyDir(from, to): the panel-folder copy. Per folder with at least one plain file: the
//   record range, the folder header in the report (the display path: from, beginning where
//   folderCopyCursor.sourceRootTail first occurs in it; the whole path when the tail is empty
//   or does not occur), the table statistics reset to this folder's counts, then each plain
//   file: a new destination file is copied (added) or fails (failed); an existing one is
//   copied over (updated, or failed) when options.panelMethod is 1 and kept (skipped)
//   otherwise; copied and skipped files advance the record bar; after the files the four
//   counts are added to the block totals and the report gets the folder's file section.
//   Then each sub-folder (name not beginning with "."): one that exists in the destination
//   is a merged folder, one created there a created folder (both advance the folder
//   counter and the table bar), one that cannot be created a failed folder; each is copied
//   in turn. After every file and every sub-folder a cancel from the status dialog writes
//   the cancel line and returns (each enclosing level stops at its own next test).
//   Refused, with report entry 5134 and the destination as a failed folder, when the
//   destination is the source folder or lies inside it (by file identity, so links and
//   other spellings count). A source sub-folder that is the destination folder or one of the
//   folders being copied (a link loop) is a failed folder and is not entered.
//
// None of these change the process's current folder: the copy and the scans work on whole
// paths, so relative paths stay relative to the folder the caller had.
//
// Concurrency: none of these take locks; the folder copy works on the manager of its thread.
#pragma once

#include "platform/dao/variant.h"
#include "platform/mfc/cstring.h"

// The path is not empty and its status can be read.
bool fileExists(const CString& path);
// False for an empty path or an unreadable status; otherwise readOnly = the read-only
// attribute (the owner's write permission is missing) and true.
bool isFileReadOnly(const CString& path, bool& readOnly);
// The path ends in ".mdb", in any case.
bool hasMdbExtension(const CString& path);
// The path's attributes can be read.
bool pathExists(const wchar_t* path);
// While the last character is a backslash it is removed and the text trimmed; always 1.
int trimTrailingBackslash(CString& path);

// The drawing scan. folderCount and drawingCount are 0 first. False when the folder itself is
// read-only. Otherwise, every folder below it (names not beginning with ".") counts one
// folder, every file whose extension is exactly ".dwg" or ".DWG" one drawing, and every
// read-only one of these is added to readOnlyList (appendLine) by its full path; a folder
// that cannot be read adds nothing, and a link back to a folder being scanned is not scanned
// again. True.
bool countDrawingFiles(const CString& folder, short& folderCount, long& drawingCount,
                       CString& readOnlyList);

// The wizard's drawing search: the folder or a folder below it (names not beginning with ".")
// holds a file whose extension is exactly ".dwg" (small letters; a name without "." has
// none). A folder that cannot be read holds none; a link back to a folder being searched is
// not searched again.
bool folderHoldsDrawing(const CString& folder);

// What the panel block stores as folderCopyCursor.sourceRootTail for a source root: the text
// from its last separator ("\" or "/") on, or the whole root when it has none.
CString folderCopyRootTail(const CString& sourceRoot);

// item alone when list is empty, else list + ", " + item (appendLine: "\n").
void appendListItem(CString& list, const CString& item);
void appendLine(CString& list, const CString& item);

// "&" -> "&amp;", then ">" -> "&gt;", "<" -> "&lt;", '"' -> "&quot;". A null text is empty.
CString xmlEscape(const wchar_t* text);
// A text variant's text, anything else empty, escaped.
CString variantToXmlText(const COleVariant& value);
// A text variant when text is not empty, NULL when it is.
void variantFromText(COleVariant& value, const CString& text);
