// MFC-style window classes over the toolkit: CWnd, the control wrappers, data exchange, and the
// application-wide resource handle.
//
// Promised behaviour (as the dialogs of the system rely on it):
// - A CWnd that makes its window (CDialog::Create, DoModal, the sheets) receives the window's
//   messages through WindowProc; the messages and commands a class registers in its
//   constructor (MapMessage, MapCommand) are its message map: a derived class's entry replaces
//   its base's. What no entry takes goes to the default procedure (Default()).
// - WM_NCDESTROY is the last message: m_hWnd becomes null and PostNcDestroy runs.
// - A control wrapper bound by DDX_Control (Attach) only names the control; when the control
//   window goes, the wrapper's m_hWnd becomes null. Calls on a CWnd without a window do
//   nothing and answer 0/FALSE/null.
// - GetSafeOwner(parent): the top-level window of `parent`, or of the main window when parent
//   is null; null when there is none.
// - The resource handle (AfxGetResourceHandle) is where dialogs load their templates and
//   strings; null means the program itself.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/mfc/message_box.h"
#include "platform/mfc/object.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/window.h"

class CWnd;
class CDataExchange;

// The device context of a window, for measuring text.
class CDC {
public:
    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }
};

class CWnd : public CObject, public ui::WindowHandler {
    DECLARE_DYNAMIC(CWnd)
public:
    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The CWnd of a window: its own object when it has one, else a wrapper that lives as long
    // as the window. Null for a null or unknown handle.
    static CWnd* FromHandle(HWND hwnd);
    // Only the window's own object (or a wrapper bound by Attach); null otherwise.
    static CWnd* FromHandlePermanent(HWND hwnd);
    static CWnd* GetSafeOwner(CWnd* parent = nullptr, HWND* topLevel = nullptr);

    BOOL Attach(HWND hwnd);
    HWND Detach();

    virtual BOOL DestroyWindow();
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const { return FALSE; }
    void SetWindowText(LPCWSTR text);
    void SetWindowText(const std::wstring& text) { SetWindowText(text.c_str()); }
    std::wstring GetWindowText() const;
    // Fills any string type that can be assigned a const wchar_t*.
    template <class String>
    void GetWindowText(String& out) const {
        out = GetWindowText().c_str();
    }
    int GetWindowTextLength() const;
    CWnd* GetDlgItem(int id) const;
    int GetDlgCtrlID() const;
    CWnd* GetParent() const;
    CWnd* GetOwner() const;
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    void CenterWindow(CWnd* alternateOwner = nullptr);
    void GetClientRect(RECT* rect) const;
    void GetWindowRect(RECT* rect) const;
    CDC* GetDC();
    int ReleaseDC(CDC* dc);
    int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = ui::MB_OK);
    CWnd* SetFocus();
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // Drawing is the backend's: these only exist for the callers' sake.
    void Invalidate(BOOL = TRUE) {}
    void UpdateWindow() {}
    BOOL RedrawWindow() { return m_hWnd != nullptr; }

protected:
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual void DoDataExchange(CDataExchange* dx);
    virtual void PostNcDestroy() {}
    // The default procedure for the message being handled.
    LRESULT Default();

    void MapMessage(UINT msg, std::function<LRESULT(WPARAM, LPARAM)> handler);
    void MapCommand(UINT id, WORD code, std::function<void()> handler);
    // Makes this object the handler of a window made for it.
    void BindToWindow(HWND hwnd);

private:
    LRESULT OnMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

    std::unordered_map<UINT, std::function<LRESULT(WPARAM, LPARAM)>> messageMap_;
    std::map<std::pair<UINT, WORD>, std::function<void()>> commandMap_;
    struct Current {
        UINT msg = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
    } current_;
    std::unique_ptr<CDC> dc_;
    friend class CWndMaps;
};

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
};

// Binds a wrapper to the dialog's control with that id (once).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

class CStatic : public CWnd {
    DECLARE_DYNAMIC(CStatic)
};

class CEdit : public CWnd {
    DECLARE_DYNAMIC(CEdit)
};

class CButton : public CWnd {
    DECLARE_DYNAMIC(CButton)
public:
    int GetCheck() const;
    void SetCheck(int check);
};

class CProgressCtrl : public CWnd {
    DECLARE_DYNAMIC(CProgressCtrl)
public:
    void SetRange32(int low, int high);
    int SetPos(int position);
    int GetPos() const;
};

HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);
CWnd* AfxGetMainWnd();
void AfxSetMainWnd(CWnd* window);
LPCWSTR AfxGetAppName();
void AfxSetAppName(LPCWSTR name);
// Routes AfxMessageBox (platform/mfc/message_box.h) to the toolkit: a message box owned by the
// main window's top-level window, captioned with the application's name. Returns the hook it
// replaced.
mfc::MessageBoxHook AfxInstallToolkitMessageBox();
