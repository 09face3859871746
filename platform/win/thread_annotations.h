// Lock rules the compiler and the running code check.
//
// The QOR_* macros below are clang's thread-safety attributes (checked with -Wthread-safety,
// on wherever clang compiles the tree); other compilers see nothing. A lock type is a
// QOR_CAPABILITY, a field names its lock with QOR_GUARDED_BY, and a function that must be
// called with a lock held says QOR_REQUIRES(lock) and, as its first statement, asks the lock
// to check it at run time (AssertHeld), which also tells the analysis the lock is held.
//
// The run-time checks are on when QOR_LOCK_CHECKS is 1: by default in builds without NDEBUG
// (debug and the sanitizer builds), off in release builds, where AssertHeld compiles to
// nothing. A failed check writes the lock's name and the function to standard error and
// aborts.
#pragma once

#if defined(__clang__)
#define QOR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QOR_THREAD_ANNOTATION(x)
#endif

#define QOR_CAPABILITY(name) QOR_THREAD_ANNOTATION(capability(name))
#define QOR_SCOPED_CAPABILITY QOR_THREAD_ANNOTATION(scoped_lockable)
#define QOR_GUARDED_BY(lock) QOR_THREAD_ANNOTATION(guarded_by(lock))
#define QOR_PT_GUARDED_BY(lock) QOR_THREAD_ANNOTATION(pt_guarded_by(lock))
#define QOR_REQUIRES(...) QOR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QOR_EXCLUDES(...) QOR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QOR_ACQUIRE(...) QOR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QOR_ACQUIRE_SHARED(...) QOR_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define QOR_RELEASE_SHARED(...) QOR_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define QOR_RELEASE(...) QOR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QOR_TRY_ACQUIRE(...) QOR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QOR_ASSERT_CAPABILITY(lock) QOR_THREAD_ANNOTATION(assert_capability(lock))
#define QOR_RETURN_CAPABILITY(lock) QOR_THREAD_ANNOTATION(lock_returned(lock))
#define QOR_NO_THREAD_SAFETY_ANALYSIS QOR_THREAD_ANNOTATION(no_thread_safety_analysis)

#ifndef QOR_LOCK_CHECKS
#ifdef NDEBUG
#define QOR_LOCK_CHECKS 0
#else
#define QOR_LOCK_CHECKS 1
#endif
#endif

namespace win {

// Reports that `function` runs without the lock `lock` it requires, and aborts.
[[noreturn]] void LockNotHeld(const char* lock, const char* function);
// Reports that `function` runs under the lock `lock` it must be called without, and aborts.
[[noreturn]] void LockHeld(const char* lock, const char* function);
// Reports that `function` runs on another thread than `thread`, the one it must run on, and
// aborts.
[[noreturn]] void WrongThread(const char* thread, const char* function);

}  // namespace win
