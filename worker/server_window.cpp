#include "worker/server_window.h"

#include <atomic>

namespace {

std::atomic<HWND> g_window{nullptr};

}  // namespace

void QorWtServerWindow::Set(HWND window) { g_window.store(window); }

HWND QorWtServerWindow::Get() { return g_window.load(); }
