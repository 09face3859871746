#include "worker/primitives.h"

#include <new>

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

bool QorWtHandle::IsValid() const {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
}

void QorWtHandle::Close() {
    if (!IsValid()) return;
    CloseHandle(handle_);
    Reset();
}

void QorWtHandle::Reset() { handle_ = INVALID_HANDLE_VALUE; }

QorWtMutex::QorWtMutex(HANDLE mutex)
    : mutex_(mutex != nullptr ? mutex : CreateMutexW(nullptr, FALSE, nullptr)) {}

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

QorWtThreadLock::QorWtThreadLock(HANDLE mutex, DWORD timeoutMs, HANDLE* extras,
                                 DWORD extraCount)
    : mutex_(mutex),
      waitArray_(new (std::nothrow) void*[size_t(extraCount) + 1]),
      extras_(extras),
      extraCount_(extraCount),
      locked_(false) {
    if (waitArray_.Get() != nullptr) {
        waitArray_[0] = mutex_;
        // A missing extras array leaves null handles, which make the wait fail.
        for (DWORD i = 0; i < extraCount_; ++i)
            waitArray_[i + 1] = extras_ != nullptr ? extras_[i] : nullptr;
    }
    Lock(timeoutMs);
}

QorWtThreadLock::~QorWtThreadLock() { Unlock(); }

bool QorWtThreadLock::Lock(DWORD timeoutMs) {
    if (mutex_ == nullptr || waitArray_.Get() == nullptr) return false;
    if (locked_) return true;
    DWORD r = WaitForMultipleObjects(extraCount_ + 1, waitArray_, FALSE, timeoutMs);
    locked_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0;
    return locked_;
}

bool QorWtThreadLock::IsLocked() const { return locked_; }

void QorWtThreadLock::Unlock() {
    if (!locked_) return;
    locked_ = false;
    ReleaseMutex(mutex_);
}
