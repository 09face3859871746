#include "platform/ui/mfc/wnd.h"
#include "platform/win/sync.h"

#include <mutex>

namespace {

win::CheckedMutex g_mu{"wnd.cpp's g_mu"};
HINSTANCE g_resources QOR_GUARDED_BY(g_mu) = nullptr;
CWnd* g_mainWnd QOR_GUARDED_BY(g_mu) = nullptr;
std::wstring g_appName QOR_GUARDED_BY(g_mu);

}  // namespace

// The handle maps: the permanent objects of windows, and wrappers made by FromHandle.
class CWndMaps {
public:
    static CWndMaps& Get() {
        static CWndMaps* maps = new CWndMaps;
        return *maps;
    }

    void SetPermanent(HWND hwnd, CWnd* wnd) {
        win::CheckedLock lock(mu_);
        permanent_[hwnd] = wnd;
    }
    void ClearPermanent(HWND hwnd, CWnd* wnd) {
        win::CheckedLock lock(mu_);
        auto it = permanent_.find(hwnd);
        if (it != permanent_.end() && it->second == wnd) permanent_.erase(it);
    }
    CWnd* Permanent(HWND hwnd) {
        win::CheckedLock lock(mu_);
        auto it = permanent_.find(hwnd);
        return it == permanent_.end() ? nullptr : it->second;
    }
    CWnd* Temporary(HWND hwnd) {
        win::CheckedLock lock(mu_);
        auto& slot = temporary_[hwnd];
        if (!slot) {
            slot = std::make_unique<CWnd>();
            slot->m_hWnd = hwnd;
        }
        return slot.get();
    }

private:
    CWndMaps() {
        ui::AddDestroyListener([this](HWND hwnd) { forget(hwnd); });
    }

    void forget(HWND hwnd) {
        std::unique_ptr<CWnd> temp;
        {
            win::CheckedLock lock(mu_);
            auto it = permanent_.find(hwnd);
            if (it != permanent_.end()) {
                // A wrapper bound to the window no longer names it.
                if (it->second->m_hWnd == hwnd && ui::GetWindowHandler(hwnd) != it->second) {
                    it->second->m_hWnd = nullptr;
                }
                permanent_.erase(it);
            }
            auto t = temporary_.find(hwnd);
            if (t != temporary_.end()) {
                temp = std::move(t->second);
                temporary_.erase(t);
            }
        }
        if (temp) temp->m_hWnd = nullptr;
    }

    win::CheckedMutex mu_{"wnd.cpp's mu_"};
    std::unordered_map<HWND, CWnd*> permanent_ QOR_GUARDED_BY(mu_);
    std::unordered_map<HWND, std::unique_ptr<CWnd>> temporary_ QOR_GUARDED_BY(mu_);
};

IMPLEMENT_DYNAMIC(CWnd, CObject)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)

CWnd::CWnd() { CWndMaps::Get(); }

CWnd::~CWnd() {
    if (m_hWnd != nullptr && ui::IsWindow(m_hWnd)) {
        if (ui::GetWindowHandler(m_hWnd) == this) {
            // The window outlives no object of ours: it goes with it.
            ui::SetWindowHandler(m_hWnd, nullptr);
            HWND hwnd = m_hWnd;
            CWndMaps::Get().ClearPermanent(hwnd, this);
            m_hWnd = nullptr;
            ui::DestroyWindow(hwnd);
        } else {
            CWndMaps::Get().ClearPermanent(m_hWnd, this);
        }
    }
}

CWnd* CWnd::FromHandle(HWND hwnd) {
    if (hwnd == nullptr || !ui::IsWindow(hwnd)) return nullptr;
    if (CWnd* wnd = CWndMaps::Get().Permanent(hwnd)) return wnd;
    return CWndMaps::Get().Temporary(hwnd);
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
    return hwnd == nullptr ? nullptr : CWndMaps::Get().Permanent(hwnd);
}

CWnd* CWnd::GetSafeOwner(CWnd* parent, HWND* topLevel) {
    HWND hwnd = parent != nullptr ? parent->m_hWnd : nullptr;
    if (hwnd == nullptr) {
        CWnd* main = AfxGetMainWnd();
        hwnd = main != nullptr ? main->m_hWnd : nullptr;
    }
    while (hwnd != nullptr && ui::IsChildWindow(hwnd)) hwnd = ui::GetParent(hwnd);
    if (hwnd != nullptr && !ui::IsWindow(hwnd)) hwnd = nullptr;
    if (topLevel != nullptr) *topLevel = hwnd;
    return FromHandle(hwnd);
}

BOOL CWnd::Attach(HWND hwnd) {
    if (hwnd == nullptr || !ui::IsWindow(hwnd)) return FALSE;
    m_hWnd = hwnd;
    if (CWndMaps::Get().Permanent(hwnd) == nullptr) CWndMaps::Get().SetPermanent(hwnd, this);
    return TRUE;
}

HWND CWnd::Detach() {
    HWND hwnd = m_hWnd;
    if (hwnd != nullptr) CWndMaps::Get().ClearPermanent(hwnd, this);
    m_hWnd = nullptr;
    return hwnd;
}

void CWnd::BindToWindow(HWND hwnd) {
    m_hWnd = hwnd;
    CWndMaps::Get().SetPermanent(hwnd, this);
    ui::SetWindowHandler(hwnd, this);
}

BOOL CWnd::DestroyWindow() {
    if (m_hWnd == nullptr) return FALSE;
    HWND hwnd = m_hWnd;
    BOOL ok = ui::DestroyWindow(hwnd);
    if (m_hWnd == hwnd) Detach();
    return ok;
}

BOOL CWnd::EnableWindow(BOOL enable) { return ui::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ui::IsWindowEnabled(m_hWnd); }
BOOL CWnd::ShowWindow(int command) { return ui::ShowWindow(m_hWnd, command); }
BOOL CWnd::IsWindowVisible() const { return ui::IsWindowVisible(m_hWnd); }
void CWnd::SetWindowText(LPCWSTR text) { ui::SetWindowTextW(m_hWnd, text); }
std::wstring CWnd::GetWindowText() const { return ui::GetWindowTextW(m_hWnd); }
int CWnd::GetWindowTextLength() const { return int(ui::GetWindowTextW(m_hWnd).size()); }
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(ui::GetDlgItem(m_hWnd, id)); }
int CWnd::GetDlgCtrlID() const { return ui::GetDlgCtrlID(m_hWnd); }
CWnd* CWnd::GetParent() const { return FromHandle(ui::GetParent(m_hWnd)); }
CWnd* CWnd::GetOwner() const { return FromHandle(ui::GetOwner(m_hWnd)); }

LRESULT CWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return ui::SendMessageW(m_hWnd, msg, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return ui::PostMessageW(m_hWnd, msg, wParam, lParam);
}

void CWnd::CenterWindow(CWnd* alternateOwner) {
    ui::CenterWindow(m_hWnd, alternateOwner != nullptr ? alternateOwner->m_hWnd : nullptr);
}

void CWnd::GetClientRect(RECT* rect) const {
    if (!ui::GetClientRect(m_hWnd, rect) && rect != nullptr) *rect = RECT{0, 0, 0, 0};
}

void CWnd::GetWindowRect(RECT* rect) const {
    if (!ui::GetWindowRect(m_hWnd, rect) && rect != nullptr) *rect = RECT{0, 0, 0, 0};
}

CDC* CWnd::GetDC() {
    HDC dc = ui::GetDC(m_hWnd);
    if (dc == nullptr) return nullptr;
    if (!dc_) dc_ = std::make_unique<CDC>();
    dc_->m_hDC = dc;
    return dc_.get();
}

int CWnd::ReleaseDC(CDC* dc) {
    if (dc == nullptr) return 0;
    int released = ui::ReleaseDC(m_hWnd, dc->m_hDC);
    dc->m_hDC = nullptr;
    return released;
}

int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
    return ui::MessageBoxW(m_hWnd, text, caption, type);
}

CWnd* CWnd::SetFocus() { return FromHandle(ui::SetFocus(m_hWnd)); }

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    if (m_hWnd == nullptr) return FALSE;
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

void CWnd::MapMessage(UINT msg, std::function<LRESULT(WPARAM, LPARAM)> handler) {
    messageMap_[msg] = std::move(handler);
}

void CWnd::MapCommand(UINT id, WORD code, std::function<void()> handler) {
    commandMap_[{id, code}] = std::move(handler);
}

LRESULT CWnd::OnMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (m_hWnd == nullptr) {
        // The first message of a window made for this object.
        m_hWnd = hwnd;
        CWndMaps::Get().SetPermanent(hwnd, this);
    }
    Current saved = current_;
    current_ = Current{msg, wParam, lParam};
    LRESULT result = WindowProc(msg, wParam, lParam);
    current_ = saved;
    if (msg == ui::WM_NCDESTROY) {
        CWndMaps::Get().ClearPermanent(hwnd, this);
        if (ui::GetWindowHandler(hwnd) == this) ui::SetWindowHandler(hwnd, nullptr);
        m_hWnd = nullptr;
        PostNcDestroy();  // may delete this
    }
    return result;
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == ui::WM_COMMAND) {
        if (OnCommand(wParam, lParam)) return 0;
        return DefWindowProc(msg, wParam, lParam);
    }
    auto it = messageMap_.find(msg);
    if (it != messageMap_.end()) return it->second(wParam, lParam);
    return DefWindowProc(msg, wParam, lParam);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    auto it = commandMap_.find({UINT(ui::LOWORD(wParam)), ui::HIWORD(wParam)});
    if (it == commandMap_.end()) return FALSE;
    auto handler = it->second;  // the handler may change the map
    handler();
    return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (m_hWnd == nullptr) return 0;
    return ui::DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

LRESULT CWnd::Default() { return DefWindowProc(current_.msg, current_.wParam, current_.lParam); }

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (dx == nullptr || dx->m_pDlgWnd == nullptr || control.m_hWnd != nullptr) return;
    HWND item = ui::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
    if (item != nullptr) control.Attach(item);
}

int CButton::GetCheck() const { return int(ui::SendMessageW(m_hWnd, ui::BM_GETCHECK, 0, 0)); }

void CButton::SetCheck(int check) { ui::SendMessageW(m_hWnd, ui::BM_SETCHECK, WPARAM(check), 0); }

void CProgressCtrl::SetRange32(int low, int high) {
    ui::SendMessageW(m_hWnd, ui::PBM_SETRANGE32, WPARAM(low), LPARAM(high));
}

int CProgressCtrl::SetPos(int position) {
    return int(ui::SendMessageW(m_hWnd, ui::PBM_SETPOS, WPARAM(position), 0));
}

int CProgressCtrl::GetPos() const { return int(ui::SendMessageW(m_hWnd, ui::PBM_GETPOS, 0, 0)); }

HINSTANCE AfxGetResourceHandle() {
    win::CheckedLock lock(g_mu);
    return g_resources;
}

void AfxSetResourceHandle(HINSTANCE module) {
    win::CheckedLock lock(g_mu);
    g_resources = module;
}

CWnd* AfxGetMainWnd() {
    win::CheckedLock lock(g_mu);
    return g_mainWnd;
}

void AfxSetMainWnd(CWnd* window) {
    win::CheckedLock lock(g_mu);
    g_mainWnd = window;
}

LPCWSTR AfxGetAppName() {
    win::CheckedLock lock(g_mu);
    return g_appName.empty() ? nullptr : g_appName.c_str();
}

void AfxSetAppName(LPCWSTR name) {
    win::CheckedLock lock(g_mu);
    g_appName = name != nullptr ? name : L"";
}

mfc::MessageBoxHook AfxInstallToolkitMessageBox() {
    return mfc::SetMessageBoxHook([](const std::wstring& text, UINT type, UINT) {
        HWND owner = nullptr;
        CWnd::GetSafeOwner(nullptr, &owner);
        return ui::MessageBoxW(owner, text.c_str(), AfxGetAppName(), type);
    });
}
