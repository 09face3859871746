// Window calls for HWNDs of other processes, over the connection to the owning process.
#include "platform/com/remote/process_state.h"

namespace com::remote::detail {

namespace {

class Router final : public win::ForeignWindowRouter {
public:
    BOOL IsWindow(HWND hwnd) override {
        wire::WindowRep rep;
        if (!Ask(wire::Op::IsWindow, hwnd, 0, 0, 0, 0, 0, INFINITE, &rep)) return FALSE;
        return rep.ok ? TRUE : FALSE;
    }
    BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        wire::WindowRep rep;
        if (!Ask(wire::Op::PostMessage, hwnd, msg, wParam, lParam, 0, 0, INFINITE, &rep))
            return FALSE;
        if (!rep.ok) SetLastError(rep.error);
        return rep.ok;
    }
    BOOL SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs,
                     LRESULT* result) override {
        DWORD wait = timeoutMs == INFINITE ? INFINITE : timeoutMs + kSendMargin;
        wire::WindowRep rep;
        if (!Ask(wire::Op::SendMessage, hwnd, msg, wParam, lParam, flags, timeoutMs, wait, &rep))
            return FALSE;
        if (!rep.ok) {
            SetLastError(rep.error);
            return FALSE;
        }
        if (result) *result = static_cast<LRESULT>(rep.result);
        return TRUE;
    }
    DWORD GetWindowThreadId(HWND hwnd) override {
        wire::WindowRep rep;
        if (!Ask(wire::Op::GetWindowThreadId, hwnd, 0, 0, 0, 0, 0, INFINITE, &rep)) return 0;
        return static_cast<DWORD>(rep.result);
    }

private:
    // False (with the last error set) when the owning process cannot be reached.
    static bool Ask(wire::Op op, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                    DWORD timeoutMs, DWORD waitMs, wire::WindowRep* rep) {
        std::shared_ptr<Connection> c = ConnectionToProcess(win::WindowProcessId(hwnd));
        if (!c) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        wire::WindowReq q;
        q.hwnd = reinterpret_cast<uint64_t>(hwnd);
        q.message = msg;
        q.wParam = static_cast<uint64_t>(wParam);
        q.lParam = static_cast<int64_t>(lParam);
        q.flags = flags;
        q.timeoutMs = timeoutMs;
        HRESULT hr = c->WindowCall(op, q, waitMs, rep);
        if (FAILED(hr)) {
            SetLastError(hr == RPC_E_TIMEOUT ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        return true;
    }
};

}  // namespace

std::shared_ptr<win::ForeignWindowRouter> MakeWindowRouter() { return std::make_shared<Router>(); }

}  // namespace com::remote::detail
