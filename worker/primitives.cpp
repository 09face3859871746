#include "worker/primitives.h"

QorWtHandle::QorWtHandle(HANDLE initial) : handle_(initial) {}

QorWtHandle::~QorWtHandle() { Close(); }

HANDLE QorWtHandle::Get() const { return handle_; }

QorWtHandle& QorWtHandle::Attach(HANDLE h) {
    if (h == handle_) return *this;  // the handle held already stays open
    Close();
    handle_ = h;
    return *this;
}

HANDLE* QorWtHandle::GetAddress() { return &handle_; }

bool QorWtHandle::IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

void QorWtHandle::Close() {
    if (!IsValid()) return;
    CloseHandle(handle_);
    Reset();
}

void QorWtHandle::Reset() { handle_ = INVALID_HANDLE_VALUE; }

QorWtMutex::QorWtMutex(HANDLE mutex)
    : mutex_(mutex != nullptr ? mutex : CreateMutexW(nullptr, FALSE, nullptr)) {}

QorWtMutex::QorWtMutex(const char* name, HANDLE mutex) : QorWtMutex(mutex) { name_ = name; }

QorWtMutex::~QorWtMutex() { Close(); }

HANDLE QorWtMutex::Get() const { return mutex_; }

void QorWtMutex::Attach(HANDLE h) {
    if (h == mutex_) return;
    Close();
    mutex_ = h;
}

void QorWtMutex::Close() {
    if (mutex_ == nullptr) return;
    CloseHandle(mutex_);
    mutex_ = nullptr;
}

QorWtThreadLock::QorWtThreadLock(HANDLE mutex, DWORD timeoutMs, HANDLE* extras, DWORD extraCount)
    : mutex_(mutex),
      waitCount_(extraCount < MAXIMUM_WAIT_OBJECTS ? extraCount + 1 : 0),
      locked_(false) {
    if (waitCount_ > 0) {
        waitArray_[0] = mutex_;
        // A missing extras array leaves null handles, which make the wait fail.
        for (DWORD i = 1; i < waitCount_; ++i)
            waitArray_[i] = extras != nullptr ? extras[i - 1] : nullptr;
    }
    Lock(timeoutMs);
}

QorWtThreadLock::~QorWtThreadLock() { Unlock(); }

bool QorWtThreadLock::Lock(DWORD timeoutMs) {
    if (mutex_ == nullptr || waitCount_ == 0) return false;
    if (locked_) return true;
    DWORD r = WaitForMultipleObjects(waitCount_, waitArray_, FALSE, timeoutMs);
    locked_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0;
    return locked_;
}

bool QorWtThreadLock::IsLocked() const { return locked_; }

void QorWtThreadLock::Unlock() {
    if (!locked_) return;
    locked_ = false;
    ReleaseMutex(mutex_);
}

QOR_NO_THREAD_SAFETY_ANALYSIS QorWtMutexLock::QorWtMutexLock(QorWtMutex& mutex, DWORD timeoutMs,
                                                             HANDLE* extras, DWORD extraCount)
    : QorWtThreadLock(mutex.Get(), timeoutMs, extras, extraCount) {}

QOR_NO_THREAD_SAFETY_ANALYSIS QorWtMutexLock::~QorWtMutexLock() = default;

QOR_NO_THREAD_SAFETY_ANALYSIS bool QorWtMutexLock::Lock(DWORD timeoutMs) {
    return QorWtThreadLock::Lock(timeoutMs);
}

QOR_NO_THREAD_SAFETY_ANALYSIS void QorWtMutexLock::Unlock() { QorWtThreadLock::Unlock(); }
