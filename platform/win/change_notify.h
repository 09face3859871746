// I/O completion ports and folder change notification (ReadDirectoryChangesW) on inotify and
// epoll.
//
// Completion ports:
// - CreateIoCompletionPort(INVALID_HANDLE_VALUE, null, 0, 0) makes a port. Given a file or
//   folder handle it binds that handle to the port (a new one when existingPort is null)
//   with the completion key; a handle is bound once for its life, a second binding fails
//   with ERROR_INVALID_PARAMETER (also after the first port was closed).
// - PostQueuedCompletionStatus queues a packet and wakes one waiter. Packets come out in the
//   order queued.
// - GetQueuedCompletionStatus waits on win::clock for a packet: TRUE for a successful one;
//   FALSE with *overlapped set and the operation's error for a failed one (a cancelled read:
//   ERROR_OPERATION_ABORTED); FALSE with *overlapped null and WAIT_TIMEOUT on time-out, or
//   ERROR_ABANDONED_WAIT_0 when the port's last handle is closed while waiting. Closing the
//   port drops its packets; later completions for it are lost.
// - A file opened with FILE_FLAG_OVERLAPPED and bound to a port: ReadFile/WriteFile with an
//   OVERLAPPED complete at once and also queue their packet.
//
// ReadDirectoryChangesW on a folder handle (CreateFileW with FILE_FLAG_BACKUP_SEMANTICS):
// - With FILE_FLAG_OVERLAPPED the call starts one read and returns TRUE; the read completes
//   through the bound port (packet: bytes written, the handle's key, the OVERLAPPED) and sets
//   the OVERLAPPED's hEvent when it holds one. Without, the call waits for changes. One read
//   may be pending per handle (another: ERROR_INVALID_PARAMETER). Changes that happen while
//   no read is pending are kept for the next one.
// - Records are FILE_NOTIFY_INFORMATION, DWORD aligned, chained by NextEntryOffset (0 ends).
//   FileNameLength counts bytes: characters times sizeof(WCHAR), which is 4 here, so a
//   caller takes FileNameLength / sizeof(WCHAR) characters. Names are relative to the folder
//   and not terminated.
// - Actions: FILE_ACTION_ADDED (created, or moved in from elsewhere), REMOVED (deleted, or
//   moved out), MODIFIED (data written; attributes or times changed), RENAMED_OLD_NAME then
//   RENAMED_NEW_NAME for a rename inside the folder. The two halves of a rename are paired
//   even when they reach the layer in separate inotify reads, and they always arrive in the
//   same completion. The old half of a move out of the folder waits up to
//   kUnpairedMoveMs for its new half and is then reported as REMOVED. Repeated MODIFIED
//   records for one name in a row are merged.
// - Filter: FILE_NOTIFY_CHANGE_FILE_NAME for files and DIR_NAME for folders select the name
//   actions; SIZE and LAST_WRITE select MODIFIED for written data; ATTRIBUTES, LAST_WRITE,
//   LAST_ACCESS, CREATION and SECURITY select MODIFIED for attribute and time changes.
//   watchSubtree TRUE and completion routines: ERROR_NOT_SUPPORTED.
// - Overflow: when the changes waiting for a read take more than the read's buffer length
//   (or inotify's queue overflowed), they are dropped and the next read completes with 0
//   bytes (and success).
// - The watched folder deleted: the changes before it are delivered; then the pending read
//   completes with ERROR_ACCESS_DENIED and 0 bytes, and later calls fail at once with
//   ERROR_ACCESS_DENIED. The notifier goes on serving every other folder. A renamed or moved
//   watched folder is still watched.
// - CancelIo, and closing the folder's last handle, complete a pending read with
//   ERROR_OPERATION_ABORTED (the OVERLAPPED is written in that call, never later).
#pragma once

#include "platform/win/file.h"
#include "platform/win/types.h"

constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x00000001;
constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x00000002;
constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x00000004;
constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x00000008;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x00000010;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_ACCESS = 0x00000020;
constexpr DWORD FILE_NOTIFY_CHANGE_CREATION = 0x00000040;
constexpr DWORD FILE_NOTIFY_CHANGE_SECURITY = 0x00000100;

constexpr DWORD FILE_ACTION_ADDED = 1;
constexpr DWORD FILE_ACTION_REMOVED = 2;
constexpr DWORD FILE_ACTION_MODIFIED = 3;
constexpr DWORD FILE_ACTION_RENAMED_OLD_NAME = 4;
constexpr DWORD FILE_ACTION_RENAMED_NEW_NAME = 5;

struct FILE_NOTIFY_INFORMATION {
    DWORD NextEntryOffset;
    DWORD Action;
    DWORD FileNameLength;  // bytes
    WCHAR FileName[1];
};
using PFILE_NOTIFY_INFORMATION = FILE_NOTIFY_INFORMATION*;

using LPOVERLAPPED_COMPLETION_ROUTINE = void (*)(DWORD error, DWORD bytes, LPOVERLAPPED overlapped);

namespace win {
// How long the old half of a move waits for its new half (virtual ms on win::clock).
constexpr DWORD kUnpairedMoveMs = 20;
}  // namespace win

HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingPort, ULONG_PTR completionKey,
                              DWORD concurrentThreads);
BOOL GetQueuedCompletionStatus(HANDLE port, LPDWORD bytes, ULONG_PTR* completionKey,
                               LPOVERLAPPED* overlapped, DWORD timeoutMs);
BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR completionKey,
                                LPOVERLAPPED overlapped);

BOOL ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD bufferLength, BOOL watchSubtree,
                           DWORD notifyFilter, LPDWORD bytesReturned, LPOVERLAPPED overlapped,
                           LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine);
BOOL CancelIo(HANDLE file);
