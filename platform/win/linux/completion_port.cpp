// I/O completion ports.
#include "platform/win/change_notify.h"
#include "platform/win/clock.h"
#include "platform/win/kernel.h"
#include "platform/win/linux/file_internal.h"

namespace win::detail {

// The mutex is never freed, so detached threads can still lock it while static objects are
// destroyed at exit.
CheckedMutex& IoLock() {
    static CheckedMutex* mu = new CheckedMutex("IoLock()");
    return *mu;
}

// Wakes every blocked Get, which then answers ERROR_ABANDONED_WAIT_0. Packets still queued are
// discarded, and later posts are dropped.
void CompletionPort::OnLastHandleClosed() {
    CheckedLock g(mu_);
    closed_ = true;
    packets_.clear();
    cv_.notify_all();
}

void CompletionPort::Post(const CompletionPacket& packet) {
    CheckedLock g(mu_);
    if (closed_) return;
    packets_.push_back(packet);
    cv_.notify_one();
}

DWORD CompletionPort::Get(DWORD timeoutMs, CompletionPacket* packet) {
    win::CheckedUniqueLock lk(mu_);
    auto ready = [this] {
        mu_.AssertHeld();  // the wait calls it under the lock
        return closed_ || !packets_.empty();
    };
    // INFINITE is no length of time, so it never reaches DeadlineAfter. The timed wait tests ready
    // before it gives up: with a time-out of 0, a packet already queued is still returned.
    if (timeoutMs == INFINITE) {
        cv_.wait(lk, ready);
    } else if (!cv_.wait_until(lk, clock::DeadlineAfter(timeoutMs), ready)) {
        return WAIT_TIMEOUT;
    }
    // Must come before front(): closing empties the queue and also satisfies ready.
    if (closed_) return ERROR_ABANDONED_WAIT_0;
    *packet = packets_.front();
    packets_.pop_front();
    return ERROR_SUCCESS;
}

// Finishes an overlapped operation whose result is already known. The result goes into the
// OVERLAPPED before the packet is posted or the event set, because a woken waiter may reuse or
// free that memory at once.
void CompleteAtOnce(FileObject& file, LPOVERLAPPED overlapped, DWORD bytes, DWORD error) {
    IoLock().AssertNotHeld();
    HANDLE event = overlapped->hEvent;  // the OVERLAPPED is its owner's once queued
    overlapped->Internal = error;
    overlapped->InternalHigh = bytes;
    if (!file.overlapped()) return;
    std::shared_ptr<CompletionPort> port;
    ULONG_PTR key = 0;
    {
        // Port and key are copied as a pair, under the lock that CreateIoCompletionPort sets them
        // under. The counted reference keeps the port alive for Post after the lock is released.
        win::CheckedLock g(IoLock());
        port = file.port;
        key = file.key;
    }
    if (port) port->Post(CompletionPacket{bytes, key, overlapped, error});
    if (event != nullptr) SetEvent(event);
}

}  // namespace win::detail

using namespace win::detail;

// INVALID_HANDLE_VALUE without a port makes an unbound port; a file with a port binds the two and
// returns the handle passed in; a file alone gets a new port.
HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingPort, ULONG_PTR completionKey, DWORD) {
    std::shared_ptr<CompletionPort> port;
    if (existingPort != nullptr) {
        port = LookupAs<CompletionPort>(existingPort);
        if (!port) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    if (fileHandle == INVALID_HANDLE_VALUE) {
        if (port) {  // a port needs a file to bind to it
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        SetLastError(ERROR_SUCCESS);
        return InsertHandle(std::make_shared<CompletionPort>());
    }
    auto file = LookupAs<FileObject>(fileHandle);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HANDLE result = existingPort;
    {
        win::CheckedLock g(IoLock());
        // A bound file refuses a second binding, even to the same port.
        if (file->port) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (!port) port = std::make_shared<CompletionPort>();
        file->port = port;
        file->key = completionKey;
    }
    // The handle is made only after the binding succeeded, so a refused file leaves no stray
    // handle behind.
    if (result == nullptr) result = InsertHandle(port);
    SetLastError(ERROR_SUCCESS);
    return result;
}

// FALSE has two meanings, told apart by *overlapped: null means no packet was taken (time-out,
// closed port, bad argument); otherwise the packet of a failed operation was taken, with its bytes
// and key filled in and its error as the last error.
BOOL GetQueuedCompletionStatus(HANDLE portHandle, LPDWORD bytes, ULONG_PTR* completionKey,
                               LPOVERLAPPED* overlapped, DWORD timeoutMs) {
    auto port = LookupAs<CompletionPort>(portHandle);
    if (!port || bytes == nullptr || completionKey == nullptr || overlapped == nullptr) {
        if (overlapped) *overlapped = nullptr;
        SetLastError(port ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    CompletionPacket packet;
    DWORD status = port->Get(timeoutMs, &packet);
    if (status != ERROR_SUCCESS) {
        *overlapped = nullptr;
        SetLastError(status);
        return FALSE;
    }
    *bytes = packet.bytes;
    *completionKey = packet.key;
    *overlapped = packet.overlapped;
    SetLastError(packet.error);
    return packet.error == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL PostQueuedCompletionStatus(HANDLE portHandle, DWORD bytes, ULONG_PTR completionKey,
                                LPOVERLAPPED overlapped) {
    auto port = LookupAs<CompletionPort>(portHandle);
    if (!port) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The overlapped pointer is passed through without being read, so null or any other value
    // reaches the receiver unchanged.
    port->Post(CompletionPacket{bytes, completionKey, overlapped, ERROR_SUCCESS});
    return TRUE;
}
