// Paths and files: the Windows path model mapped onto the Linux file system, and the file
// functions of the Windows API that the system calls.
//
// Path model (MapPathToLinux is the one place where a Windows path becomes a Linux path):
// - "\" and "/" both separate components on input; runs of separators count as one.
// - A rooted path without drive ("\home\ann\plant\A.DWG") names "/home/ann/plant/A.DWG".
// - "X:\rest" maps through the drive table: the drive's Linux root, then rest. Z: is "/" by
//   default; the environment variable QOR_DRIVES ("C=/srv/c;D=/data") and SetDriveRoot add
//   or move drives. "X:rest" (drive-relative) is taken as "X:\rest". A letter that is not in
//   the table fails with ERROR_INVALID_DRIVE.
// - A relative path is resolved against the current directory (the process's cwd).
// - "." and ".." are resolved lexically, as GetFullPathNameW does; ".." never climbs above
//   the root of the path (the drive root or "/").
// - Each component is looked up in its folder exactly, then without regard to case; when
//   neither exists the component keeps its own spelling (so a file can be created) and the
//   components after it are not looked up. Names that differ only in case in one folder are a
//   known limit: the exact match wins, otherwise the smallest name in byte order. The answer of
//   a folder scan is kept while the folder keeps its device, inode, modification and change
//   time (any entry added, removed or renamed changes them), so a later lookup of the same name
//   reads the folder again only after it changed.
// - "\\?\" in front of a path is dropped. UNC paths ("\\server\share") fail with
//   ERROR_BAD_NETPATH.
// - Failures: a NUL inside the path, a component holding a control character or one of
//   < > : " | ? *, or a wide character that is no Unicode scalar value: ERROR_INVALID_NAME;
//   a component longer than 255 bytes or a path longer than 4095 bytes in UTF-8:
//   ERROR_FILENAME_EXCED_RANGE; an empty path: ERROR_PATH_NOT_FOUND.
// - Linux paths come back to the Windows form (current directory, temporary path, search
//   results) rooted without drive, with "\" separators.
//
// Files:
// - A file is the same file as another when device and inode are equal
//   (GetFileInformationByHandle gives them as volume serial number and file index).
// - Read-only means the owner's write permission bit is clear, not access(2) (tests run as
//   root): GetFileAttributesW reports FILE_ATTRIBUTE_READONLY then, a write open, DeleteFileW
//   and a replacing MoveFileExW fail with ERROR_ACCESS_DENIED. SetFileAttributesW with
//   FILE_ATTRIBUTE_READONLY clears the write bits (owner, group, others); without it, it
//   sets the owner's write bit. Other attributes are accepted and not kept.
// - FILETIME counts 100 ns intervals since 1601-01-01 UTC; the system reads it as a signed
//   64-bit value (FileTimeToInt64).
// - CreateFileW ignores security attributes, template files and the caching hints
//   (write-through, no buffering, random or sequential access). FILE_FLAG_DELETE_ON_CLOSE
//   asks for delete access and deletes the file when the open's last handle is closed.
// - An OVERLAPPED given to ReadFile or WriteFile of a file supplies the offset; the call
//   completes at once (see change_notify.h for handles bound to a completion port).
// - A file HANDLE cannot be waited on (WaitForSingleObject answers WAIT_FAILED).
//
// Share modes (every opener in the system goes through CreateFileW or _wsopen_s, and so
// takes these locks; the CAD host stand-in does the same for the drawings it holds):
// - An open with access A and share mode S succeeds when for every other open (A', S') of
//   the same file A is within S' and A' is within S, counted for read (FILE_READ_DATA,
//   FILE_EXECUTE, GENERIC_READ), write (FILE_WRITE_DATA, FILE_APPEND_DATA, GENERIC_WRITE) and
//   delete (DELETE); otherwise it fails with ERROR_SHARING_VIOLATION. An open with none of
//   these accesses (attributes only) never conflicts.
// - Emulation with open-file-description locks (fcntl F_OFD_SETLK) held by the open's own
//   file description, so they go when the last handle is closed or the process ends. Six
//   one-byte slots at offset kShareLockBase (2^62, far beyond data and the ranges databases
//   lock) + n:
//       n = 0 read access     n = 3 read denied   (FILE_SHARE_READ missing)
//       n = 1 write access    n = 4 write denied  (FILE_SHARE_WRITE missing)
//       n = 2 delete access   n = 5 delete denied (FILE_SHARE_DELETE missing)
//   An open takes a shared lock (F_RDLCK) on the slot of each access it asks for and of each
//   share it withholds. Before, it tests (F_OFD_GETLK) that no other description holds the
//   "denied" slot of an access it asks for, nor the "access" slot of a share it withholds.
//   Test and take run under flock(LOCK_EX) on the same file, held only for those few calls,
//   so two openers never both pass (on local file systems; flock over network file systems
//   is a known limit). Truncation (CREATE_ALWAYS, TRUNCATE_EXISTING) happens
//   after the locks are taken, so a refused open leaves the file untouched.
// - DeleteFileW and MoveFileExW open the file (read only) and fail with
//   ERROR_SHARING_VIOLATION when another open withholds FILE_SHARE_DELETE.
// - Directories take no share locks. A file that cannot be opened for reading (owner without
//   read permission) cannot hold share locks: its opens neither deny nor get denied.
// - Processes that do not go through this layer are not bound by these locks.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/kernel.h"
#include "platform/win/types.h"

// Error codes of the file layer, in addition to those in types.h.
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

constexpr DWORD MAX_PATH = 260;

// Access rights.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD DELETE = 0x00010000u;
constexpr DWORD SYNCHRONIZE = 0x00100000u;
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_LIST_DIRECTORY = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_READ_EA = 0x0008;
constexpr DWORD FILE_WRITE_EA = 0x0010;
constexpr DWORD FILE_EXECUTE = 0x0020;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;

// Share modes.
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

// Creation dispositions.
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

// Attributes and flags.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;

// Seek origins.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// MoveFileExW flags.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        } s;
        LPVOID Pointer;
    } u;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;  // low 32 bits of the device number
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;  // inode, high 32 bits
    DWORD nFileIndexLow;   // inode, low 32 bits
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;

namespace win {

// Maps a Windows path to the Linux path it names (rules above). Returns ERROR_SUCCESS and
// sets *linuxPath, or returns the error code and leaves *linuxPath unchanged.
DWORD MapPathToLinux(std::wstring_view path, std::string* linuxPath);

// The Windows form of a Linux path: "/" becomes "\", rooted without drive. Bytes that are no
// UTF-8 become U+FFFD.
std::wstring LinuxPathToWindows(std::string_view linuxPath);

// The full Windows form of a path: relative paths resolved against the current directory,
// "." and ".." removed, "/" turned into "\", the drive kept ("Z:\a" stays "Z:\a"), a
// trailing separator kept. Does not look at the file system. Fails as MapPathToLinux does
// on bad input.
DWORD FullWindowsPath(std::wstring_view path, std::wstring* full);

// Adds, moves (linuxRoot non-empty) or removes (empty) the drive `letter` (A to Z, either
// case). Returns false for a letter outside A to Z or a root that is not an absolute path.
bool SetDriveRoot(wchar_t letter, std::string_view linuxRoot);

// The error code that GetLastError reports for a Linux errno value.
DWORD ErrorFromErrno(int err);

// FILETIME as the signed 64-bit count of 100 ns intervals since 1601 and back.
int64_t FileTimeToInt64(const FILETIME& ft);
FILETIME Int64ToFileTime(int64_t value);
// Unix time (seconds and nanoseconds since 1970) as a FILETIME count.
int64_t UnixTimeToFileTime(int64_t seconds, int64_t nanoseconds);

// The user's private temporary folder: GetTempPathW's folder + "qor-<uid>", made with mode
// 0700 when missing, without a trailing separator. Fails with ERROR_ACCESS_DENIED when that
// name is a symbolic link, no folder, another user's folder, or open to group or others.
DWORD GetPrivateTempFolder(std::wstring* folder);

// Creates a new empty file "<prefix><12 random letters and digits>[.<extension>]" in
// `folder` (exclusive creation, mode 0600, a new name on a collision) and gives its Windows
// path. An empty extension gives no dot. Returns ERROR_SUCCESS or the error code; prefix
// and extension must be valid in a file name (else ERROR_INVALID_NAME).
DWORD CreateUniqueFile(std::wstring_view folder, std::wstring_view prefix,
                       std::wstring_view extension, std::wstring* path);

// Offset of the first share-lock slot (see Share modes above).
constexpr int64_t kShareLockBase = int64_t(1) << 62;

}  // namespace win

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD moveMethod);
BOOL SetEndOfFile(HANDLE file);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, LPFILETIME creationTime, LPFILETIME lastAccessTime,
                 LPFILETIME lastWriteTime);
BOOL SetFileTime(HANDLE file, const FILETIME* creationTime, const FILETIME* lastAccessTime,
                 const FILETIME* lastWriteTime);
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);

DWORD GetFileAttributesW(LPCWSTR fileName);
BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID info);
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes);
BOOL DeleteFileW(LPCWSTR fileName);

// Folders. CreateDirectoryW makes one folder (mode 0777 less the umask); an existing one
// fails with ERROR_ALREADY_EXISTS, a missing parent with ERROR_PATH_NOT_FOUND.
// RemoveDirectoryW removes an empty folder (ERROR_DIR_NOT_EMPTY otherwise).
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);
BOOL RemoveDirectoryW(LPCWSTR pathName);

// The current directory is the process's working directory, in the Windows form.
// GetCurrentDirectoryW and GetTempPathW follow the Windows buffer rule: with a buffer too
// small they return the size needed including the terminating NUL and write nothing;
// otherwise the length written without it. 0 on failure.
DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR pathName);
// The temporary folder: $TMPDIR when set and absolute, else /tmp; ends with "\".
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);
// The full Windows form of a path (win::FullWindowsPath) and, when filePart is not null, a
// pointer into buffer at its last component (null when the path ends in a separator).
DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart);

// Searches. FindFirstFileW takes a folder and a last component with the wildcards "*" (any
// run) and "?" (one character), matched without regard to case; "*.*" matches every name.
// The entries, "." and ".." included (not in "/"), come in the order of their upper-cased
// names, from a snapshot taken by FindFirstFileW. Names that have no Windows form (holding
// "\", a character of < > : " | ? * or a control character, or bytes that are no UTF-8) are
// left out. No match: INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND; a missing folder:
// ERROR_PATH_NOT_FOUND. FindNextFileW after the last entry: FALSE with ERROR_NO_MORE_FILES.
// The search handle is closed with FindClose.
HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData);
BOOL FindClose(HANDLE findFile);

// Renames or moves a file or folder. An existing target fails with ERROR_ALREADY_EXISTS
// unless MOVEFILE_REPLACE_EXISTING is given (a folder or read-only file as target:
// ERROR_ACCESS_DENIED); the replacement is atomic. A move to another file system needs
// MOVEFILE_COPY_ALLOWED (else ERROR_NOT_SAME_DEVICE) and then copies and deletes.
// MOVEFILE_WRITE_THROUGH syncs the folders; MOVEFILE_DELAY_UNTIL_REBOOT: ERROR_NOT_SUPPORTED.
// A rename that changes only the case of the name is done as asked. The source (and a
// replaced target) must not be open without FILE_SHARE_DELETE: ERROR_SHARING_VIOLATION.
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName);

// Copies a file's data, its read-only attribute and its last-write time. The source is
// opened for reading sharing read only (a source open for writing elsewhere: sharing
// violation); the target is created, or replaced unless failIfExists (then
// ERROR_FILE_EXISTS). A copy that fails half way removes the partial target.
BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);

// C runtime file descriptors. _wsopen_s opens through CreateFileW, so the share flags take
// the same locks: _SH_DENYRW shares nothing, _SH_DENYWR shares reading, _SH_DENYRD shares
// writing, _SH_DENYNO shares both. The descriptor is a Linux descriptor on the open's own
// file description (its locks stay until _close). Failures answer an errno value and set
// *fd to -1: EACCES for a sharing violation or denied access, ENOENT, EEXIST, EINVAL.
// _O_TEXT and _O_BINARY are accepted; no line-end translation happens.
using errno_t = int;
constexpr int _O_RDONLY = 0x0000;
constexpr int _O_WRONLY = 0x0001;
constexpr int _O_RDWR = 0x0002;
constexpr int _O_APPEND = 0x0008;
constexpr int _O_CREAT = 0x0100;
constexpr int _O_TRUNC = 0x0200;
constexpr int _O_EXCL = 0x0400;
constexpr int _O_TEXT = 0x4000;
constexpr int _O_BINARY = 0x8000;
constexpr int _SH_DENYRW = 0x10;
constexpr int _SH_DENYWR = 0x20;
constexpr int _SH_DENYRD = 0x30;
constexpr int _SH_DENYNO = 0x40;
constexpr int _S_IREAD = 0x0100;
constexpr int _S_IWRITE = 0x0080;

errno_t _wsopen_s(int* fd, LPCWSTR fileName, int openFlag, int shareFlag, int permissionMode);
int _close(int fd);
