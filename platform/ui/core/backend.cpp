/*
 * Holds the one backend of the process and hands it out by reference. The first CurrentBackend
 * call makes it under g_mu, through pickDefault and MakeBackend; later calls return the same
 * object until SetBackend swaps it. SetBackend passes ownership of the old backend to its caller,
 * so a reference taken earlier dies with that returned pointer.
 */
#include "platform/ui/backend.h"

#include <cstdlib>
#include <mutex>

#include "platform/ui/core/registry.h"
#include "platform/ui/headless.h"
#include "platform/ui/terminal.h"
#include "platform/ui/wx_backend.h"
#include "platform/win/sync.h"

namespace ui {

namespace {

win::CheckedMutex g_mu{"the backend's g_mu"};
// The pointer is swapped under g_mu; the backend it points to is owned (leaked at exit on
// purpose) and used without the lock.
Backend* g_backend QOR_GUARDED_BY(g_mu) = nullptr;

// Runs with g_mu held by CurrentBackend.
std::unique_ptr<Backend> pickDefault() {
    if (const char* name = std::getenv("QOR_UI_BACKEND"); name != nullptr && *name != 0) {
        // An unknown name, or a backend that cannot start, falls through to the display check
        // instead of failing.
        if (auto backend = MakeBackend(name)) return backend;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display != nullptr && *display != 0) || (wayland != nullptr && *wayland != 0)) {
        if (auto backend = MakeBackend("wx")) return backend;
    }
    return MakeBackend("headless");
}

}  // namespace

std::unique_ptr<Backend> MakeBackend(const std::string& name) {
    if (name == "headless") return std::make_unique<headless::Backend>();
    if (name == "wx") return MakeWxBackend();
    if (name == "terminal") return std::make_unique<terminal::Backend>(terminal::DefaultOptions(2));
    return nullptr;
}

Backend& CurrentBackend() {
    win::CheckedLock lock(g_mu);
    if (g_backend == nullptr) g_backend = pickDefault().release();
    return *g_backend;
}

std::unique_ptr<Backend> SetBackend(std::unique_ptr<Backend> backend) {
    win::CheckedLock lock(g_mu);
    // Null when none was set. Installing null makes the next CurrentBackend pick a default again.
    std::unique_ptr<Backend> previous(g_backend);
    g_backend = backend.release();
    return previous;
}

int DefaultAnswer(UINT type) {
    // The icon bits are masked off first; MB_OK and MB_OKCANCEL reach the default.
    switch (type & MB_TYPEMASK) {
        case MB_ABORTRETRYIGNORE:
            return IDABORT;
        case MB_YESNOCANCEL:
        case MB_YESNO:
            return IDYES;
        case MB_RETRYCANCEL:
            return IDRETRY;
        default:
            return IDOK;
    }
}

}  // namespace ui
