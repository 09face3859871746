#include "libs/ostlin/zyk_event.h"

#include "platform/win/kernel.h"

QorZykEvent::QorZykEvent() = default;

QorZykEvent::~QorZykEvent() {
    for (HANDLE h : handles_) CloseHandle(h);
}

bool QorZykEvent::add(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE || handles_.size() >= MAXIMUM_WAIT_OBJECTS) {
        return false;
    }
    HANDLE copy = nullptr;
    if (!DuplicateHandle(nullptr, h, nullptr, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return false;
    }
    handles_.push_back(copy);
    return true;
}

bool QorZykEvent::isSignalled() const {
    if (handles_.empty()) return false;
    DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles_.size()), handles_.data(), FALSE, 0);
    // A failed wait means the set can no longer be watched: stop rather than run on blind.
    return r != WAIT_TIMEOUT;
}
