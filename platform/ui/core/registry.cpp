/*
 * Keeps the process-wide table from window handles to window state, and the walks up the parent
 * chain that other code builds on. Insert records the calling thread as the owner, and Find hands
 * that thread a raw pointer, while Contains, ThreadOf and ThreadIdOf may be asked from any thread.
 * The table's lock covers the lookup and not the later use of the pointer. A separate per-thread
 * stack tracks the modal windows.
 */
#include "platform/ui/core/registry.h"

#include <algorithm>

#include "platform/ui/core/sheet.h"
#include "platform/win/kernel.h"

namespace ui::detail {

Window::Window() = default;
Window::~Window() = default;

// Runs once, on the first Get(), so the bridge is in place before any window is inserted.
Registry::Registry() { InstallWinBridge(); }

Registry& Registry::Get() {
    static Registry* registry = new Registry;  // never destroyed: windows may outlive statics
    return *registry;
}

HWND Registry::Insert(std::unique_ptr<Window> window) {
    // Handles come from platform/win's series, so its calls can tell them from its own.
    HWND hwnd = win::ReserveWindowHandle();
    win::CheckedLock lock(mu_);
    window->hwnd = hwnd;
    window->thread = std::this_thread::get_id();
    window->threadId = GetCurrentThreadId();
    map_[hwnd] = std::move(window);
    return hwnd;
}

Window* Registry::Find(HWND hwnd) {
    win::CheckedLock lock(mu_);
    auto it = map_.find(hwnd);
    if (it == map_.end()) return nullptr;
#if QOR_LOCK_CHECKS
    if (it->second->thread != std::this_thread::get_id())
        win::WrongThread("the window's own thread", "ui::detail::Registry::Find");
#endif
    return it->second.get();
}

bool Registry::Contains(HWND hwnd) {
    win::CheckedLock lock(mu_);
    return map_.count(hwnd) != 0;
}

std::unique_ptr<Window> Registry::Remove(HWND hwnd) {
    win::CheckedLock lock(mu_);
    auto it = map_.find(hwnd);
    if (it == map_.end()) return nullptr;
    // Ownership goes to the caller, so the Window is destroyed after the lock is released.
    std::unique_ptr<Window> window = std::move(it->second);
    map_.erase(it);
    return window;
}

bool Registry::ThreadOf(HWND hwnd, std::thread::id& thread) {
    win::CheckedLock lock(mu_);
    auto it = map_.find(hwnd);
    if (it == map_.end()) return false;
    thread = it->second->thread;
    return true;
}

DWORD Registry::ThreadIdOf(HWND hwnd) {
    win::CheckedLock lock(mu_);
    auto it = map_.find(hwnd);
    return it == map_.end() ? 0 : it->second->threadId;
}

std::vector<HWND> Registry::OwnedBy(HWND owner) {
    win::CheckedLock lock(mu_);
    std::vector<HWND> out;
    for (auto& [hwnd, window] : map_) {
        if (window->owner == owner && window->parent == nullptr) out.push_back(hwnd);
    }
    // The hash map's order is arbitrary; sorting makes the order in which owned windows are
    // destroyed repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

size_t Registry::Count() {
    win::CheckedLock lock(mu_);
    return map_.size();
}

Window* FindOrFail(HWND hwnd) {
    Window* window = hwnd == nullptr ? nullptr : Registry::Get().Find(hwnd);
    if (window == nullptr) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return window;
}

void Mirror(HWND hwnd, Change what) {
    Window* window = Registry::Get().Find(hwnd);
    if (window == nullptr) return;
    // A control is mirrored once its dialog has a native form.
    HWND dialog = DialogOf(hwnd);
    Window* d = Registry::Get().Find(dialog);
    if (d == nullptr || d->native == nullptr) return;
    CurrentBackend().Update(hwnd, what);
}

// With no dialog above it, a window yields its topmost ancestor. A parent missing from the table
// yields null.
HWND DialogOf(HWND hwnd) {
    Window* window = Registry::Get().Find(hwnd);
    while (window != nullptr && window->kind != Kind::kDialog && window->parent != nullptr) {
        window = Registry::Get().Find(window->parent);
    }
    return window == nullptr ? nullptr : window->hwnd;
}

HWND TopLevelOf(HWND hwnd) {
    Window* window = Registry::Get().Find(hwnd);
    while (window != nullptr && window->parent != nullptr) {
        window = Registry::Get().Find(window->parent);
    }
    return window == nullptr ? nullptr : window->hwnd;
}

// Follows parents and not owners, so a popup owned by a dialog does not count as inside it.
bool IsInside(HWND hwnd, HWND ancestor) {
    Window* window = Registry::Get().Find(hwnd);
    while (window != nullptr) {
        if (window->hwnd == ancestor) return true;
        window = window->parent == nullptr ? nullptr : Registry::Get().Find(window->parent);
    }
    return false;
}

namespace {
thread_local std::vector<HWND> t_modal;
}

void PushModal(HWND hwnd) { t_modal.push_back(hwnd); }

void PopModal(HWND hwnd) {
    // Takes out the innermost entry: {A, B, A} becomes {A, B}. next(it).base() is the forward
    // iterator to the element that `it` names. An absent handle changes nothing, so RunModalLoop
    // may pop a dialog that DestroyWindow has already popped.
    auto it = std::find(t_modal.rbegin(), t_modal.rend(), hwnd);
    if (it != t_modal.rend()) t_modal.erase(std::next(it).base());
}

}  // namespace ui::detail

namespace ui {

HWND ActiveModalWindow() {
    for (auto it = detail::t_modal.rbegin(); it != detail::t_modal.rend(); ++it) {
        if (detail::Registry::Get().Find(*it) != nullptr) return *it;
    }
    return nullptr;
}

}  // namespace ui
