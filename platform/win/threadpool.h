// The process's thread pool: QueueUserWorkItem.
//
// Promised behaviour:
// - Every accepted item runs exactly once, on a pool thread, in no particular order.
// - No item waits behind a WT_EXECUTELONGFUNCTION item: a long item, and any item queued while
//   no pool thread is free, gets a thread of its own (an idle one or a new one). Items without
//   the flag run on at most win::kDefaultWorkLimit threads at a time and wait in order beyond
//   that; long items do not count against the limit.
// - An exception leaving an item is caught on the pool thread and dropped; the item's return
//   value is not used.
// - Pool threads that stay idle for 30000 ms (win::clock) end.
// - Flags other than WT_EXECUTELONGFUNCTION are accepted and run like WT_EXECUTEDEFAULT.
//   QueueUserWorkItem answers FALSE with ERROR_INVALID_PARAMETER for a null function and with
//   ERROR_NOT_ENOUGH_MEMORY when a long item finds no thread.
#pragma once

#include "platform/win/kernel.h"

constexpr ULONG WT_EXECUTEDEFAULT = 0x00000000;
constexpr ULONG WT_EXECUTELONGFUNCTION = 0x00000010;

BOOL QueueUserWorkItem(LPTHREAD_START_ROUTINE function, LPVOID context, ULONG flags);

namespace win {
constexpr int kDefaultWorkLimit = 16;
}  // namespace win
