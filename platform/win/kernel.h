// Kernel objects behind HANDLE: mutexes, events, threads, and the waits on them.
//
// Promised behaviour (the subset the system relies on):
// - A mutex is owned by one thread and recursive; ReleaseMutex by another thread fails with
//   ERROR_NOT_OWNER. When its owner thread ends without releasing it, the mutex is abandoned:
//   the next wait takes it and reports WAIT_ABANDONED_0 + index.
// - Events are manual-reset or auto-reset; an auto-reset event is consumed only by the wait
//   that returns it, and wakes exactly one waiter.
// - A thread handle is signalled when the thread ends; GetExitCodeThread reads STILL_ACTIVE
//   until then. There is no TerminateThread.
// - WaitForMultipleObjects: 1 to 64 handles; wait-any returns the lowest signalled index;
//   wait-all takes all at once. A null, closed or unwaitable handle, or too many handles,
//   gives WAIT_FAILED with GetLastError set, never a crash. Time-outs run on win::clock.
#pragma once

#include "platform/win/types.h"

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7fffffff;

BOOL CloseHandle(HANDLE h);
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD access, BOOL inherit, DWORD options);

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

DWORD WaitForSingleObject(HANDLE h, DWORD timeoutMs);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs);

HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID param, DWORD flags, LPDWORD threadId);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
HANDLE GetCurrentThread();  // pseudo handle of the calling thread
DWORD GetCurrentThreadId();
DWORD GetThreadId(HANDLE thread);

namespace win {

// Whether the calling thread owns the mutex: false for a free or abandoned mutex, one owned
// by another thread, and a handle that is no mutex. For the lock checks of
// platform/win/thread_annotations.h.
bool MutexHeldByCurrentThread(HANDLE mutex);

}  // namespace win
