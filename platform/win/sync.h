// Critical sections and interlocked operations.
// A critical section is recursive for its owner thread, like the Windows one; it is not a
// kernel object and cannot be waited on with WaitForMultipleObjects.
#pragma once

#include <mutex>

#include "platform/win/types.h"

struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

inline void InitializeCriticalSection(LPCRITICAL_SECTION) {}
inline void DeleteCriticalSection(LPCRITICAL_SECTION) {}
inline void EnterCriticalSection(LPCRITICAL_SECTION cs) { cs->mutex.lock(); }
inline void LeaveCriticalSection(LPCRITICAL_SECTION cs) { cs->mutex.unlock(); }
inline BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return cs->mutex.try_lock(); }

// Interlocked operations return the new value, except Exchange and CompareExchange, which
// return the previous one.
inline LONG InterlockedIncrement(volatile LONG* v) { return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(volatile LONG* v) { return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(volatile LONG* v, LONG value) {
    return __atomic_exchange_n(v, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(volatile LONG* v, LONG add) {
    return __atomic_fetch_add(v, add, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* v, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(v, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline LONGLONG InterlockedIncrement64(volatile LONGLONG* v) {
    return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedDecrement64(volatile LONGLONG* v) {
    return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST);
}
inline ULONG InterlockedIncrement(volatile ULONG* v) { return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST); }
inline ULONG InterlockedDecrement(volatile ULONG* v) { return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST); }
