// The toolkit's windows seen through platform/win's window calls: a program that posts to, or
// asks about, a window handle it holds as a plain HWND (from its own records, or from another
// process) reaches a toolkit window the same way as one of platform/win's.
#include <memory>

#include "platform/ui/core/queue.h"
#include "platform/ui/core/registry.h"
#include "platform/win/kernel.h"

namespace ui::detail {

namespace {

class WinBridge : public win::ForeignWindowRouter {
public:
    BOOL IsWindow(HWND hwnd) override {
        std::thread::id thread;
        return Registry::Get().ThreadOf(hwnd, thread) ? TRUE : FALSE;
    }

    BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        std::thread::id thread;
        if (!Registry::Get().ThreadOf(hwnd, thread)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        QueueFor(thread).Post(::MSG{hwnd, msg, wParam, lParam, 0, {0, 0}});
        return TRUE;
    }

    // The toolkit's windows take sends only from their own thread.
    BOOL SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT, DWORD,
                     LRESULT* result) override {
        std::thread::id thread;
        if (!Registry::Get().ThreadOf(hwnd, thread)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (thread != std::this_thread::get_id()) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        LRESULT r = ui::SendMessageW(hwnd, msg, wParam, lParam);
        if (result != nullptr) *result = r;
        return TRUE;
    }

    DWORD GetWindowThreadId(HWND hwnd) override { return Registry::Get().ThreadIdOf(hwnd); }
};

}  // namespace

void InstallWinBridge() { win::SetLocalWindowRouter(std::make_shared<WinBridge>()); }

}  // namespace ui::detail
