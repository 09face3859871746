// A thread that keeps its object alive: it holds a shared reference for as long as it runs
// the object's member, so the object is never deleted under it.
#pragma once

#include <memory>
#include <new>

#include "platform/win/kernel.h"

// Starts a thread that runs (owner->*body)() and then drops `owner`; nothing leaves the thread.
// The thread's handle, or null when no thread started (owner then is dropped at once).
template <class T>
HANDLE QorPmStartOwnedThread(std::shared_ptr<T> owner, void (T::*body)()) {
    struct Start {
        std::shared_ptr<T> owner;
        void (T::*body)();
    };
    auto* start = new (std::nothrow) Start{std::move(owner), body};
    if (start == nullptr) return nullptr;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID param) -> DWORD {
            std::unique_ptr<Start> s(static_cast<Start*>(param));
            try {
                ((*s->owner).*(s->body))();
            } catch (...) {
                // The body handles its own failures; nothing crosses the thread's edge.
            }
            return 0;
        },
        start, 0, nullptr);
    if (thread == nullptr) delete start;
    return thread;
}
