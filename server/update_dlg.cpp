#include "server/update_dlg.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "interfaces/harbinex20.h"
#include "platform/com/bstr.h"
#include "platform/ui/dialog_template.h"
#include "platform/win/kernel.h"
#include "platform/win/sync.h"
#include "platform/win/window.h"
#include "interfaces/messages.h"
#include "server/resources.h"
#include "worker/global_table.h"

namespace {

win::CheckedMutex g_openMu{"the update dialogs' g_openMu"};
std::condition_variable_any g_openChanged;
int g_open QOR_GUARDED_BY(g_openMu) = 0;

void CountOpen(int delta) {
    win::CheckedLock lock(g_openMu);
    g_open += delta;
    g_openChanged.notify_all();
}

}  // namespace

QorUiUpdateDlg::QorUiUpdateDlg() = default;

QorUiUpdateDlg::~QorUiUpdateDlg() = default;

void QorUiUpdateDlg::SetRange(UINT range) {
    range_ = range;
    if (progressBar_ != nullptr)
        ui::SendMessageW(progressBar_, ui::PBM_SETRANGE32, 1, static_cast<LPARAM>(range));
}

bool QorUiUpdateDlg::Start() {
    CountOpen(1);
    // Suspended until the handle is stored: once running, the thread may delete this object.
    HANDLE thread =
        CreateThread(nullptr, 0, &QorUiUpdateDlg::ThreadProc, this, CREATE_SUSPENDED, nullptr);
    if (thread == nullptr) {
        CountOpen(-1);
        return false;
    }
    thread_.Attach(thread);
    if (ResumeThread(thread) == static_cast<DWORD>(-1)) {
        thread_.Close();  // never ran: the caller still owns the object
        CountOpen(-1);
        return false;
    }
    return true;
}

DWORD WINAPI QorUiUpdateDlg::ThreadProc(LPVOID self) {
    auto* dlg = static_cast<QorUiUpdateDlg*>(self);
    if (const RES_DIALOG* resource = qorpmres::FindDialog(qorpmres::kUpdateDialog))
        ui::DialogBoxIndirectParamW(ui::TemplateFromResource(*resource, nullptr),
                                    dlg->parentWindow_, dlg);
    HWND parent = dlg->parentWindow_;
    if (parent != nullptr && IsWindow(parent)) SetForegroundWindow(parent);
    delete dlg;  // its window is gone: the modal run destroyed it
    CountOpen(-1);
    return 0;
}

int QorUiUpdateDlg::OpenCount() {
    win::CheckedLock lock(g_openMu);
    return g_open;
}

bool QorUiUpdateDlg::WaitAllClosed(DWORD timeoutMs) {
    win::CheckedUniqueLock lock(g_openMu);
    return g_openChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] {
        g_openMu.AssertHeld();  // the wait calls it under the lock
        return g_open == 0;
    });
}

void QorUiUpdateDlg::OnInitDialog(HWND hwnd) {
    window_ = hwnd;
    ui::CenterWindow(hwnd, parentWindow_);
    progressBar_ = ui::GetDlgItem(hwnd, qorpmres::kUpdateProgressBar);
    if (progressBar_ != nullptr && range_ != 0) {
        // The 32-bit form throughout: PBM_SETRANGE would cut a range beyond 65535 steps short.
        ui::SendMessageW(progressBar_, ui::PBM_SETRANGE32, 0, static_cast<LPARAM>(range_));
        ui::SendMessageW(progressBar_, ui::PBM_SETSTEP, 1, 0);
        ui::SendMessageW(progressBar_, ui::PBM_STEPIT, 0, 0);
    }
    com::ComPtr<IQorPmServer> server;
    if (FAILED(QorWtGit::Fetch(serverCookie_, &server)) || !server) return;
    BSTR title = nullptr;
    server->SetClientUpdateDlg(clientId_, reinterpret_cast<uintptr_t>(hwnd), &title);
    if (title != nullptr && SysStringLen(title) != 0) ui::SetWindowTextW(hwnd, title);
    SysFreeString(title);
}

void QorUiUpdateDlg::NotifyClosed() {
    com::ComPtr<IQorPmServer> server;
    if (FAILED(QorWtGit::Fetch(serverCookie_, &server)) || !server) return;
    BSTR title = nullptr;
    server->SetClientUpdateDlg(clientId_, 0, &title);
    SysFreeString(title);
    server->DlgCancelled(clientId_);
}

LRESULT QorUiUpdateDlg::OnMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case ui::WM_INITDIALOG:
            OnInitDialog(hwnd);
            return TRUE;
        case QOR_UI_UPDATE_RANGE:
            if (progressBar_ != nullptr) {
                ui::SendMessageW(progressBar_, ui::PBM_SETRANGE32, 1, static_cast<LPARAM>(wParam));
                ui::SendMessageW(progressBar_, ui::PBM_SETSTEP, 1, 0);
            }
            return 0;
        case QOR_UI_UPDATE_STEP:
            if (progressBar_ != nullptr) ui::SendMessageW(progressBar_, ui::PBM_STEPIT, 0, 0);
            return 0;
        case QOR_UI_UPDATE_POSITION:
            if (progressBar_ != nullptr) ui::SendMessageW(progressBar_, ui::PBM_SETPOS, wParam, 0);
            return 0;
        case QOR_UI_UPDATE_CLOSE:
            ui::EndDialog(hwnd, 1);
            return 0;
        case ui::WM_COMMAND:
            if (ui::LOWORD(wParam) == ui::IDCANCEL) {
                NotifyClosed();
                ui::EndDialog(hwnd, ui::IDCANCEL);
                return 0;
            }
            break;
        case ui::WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == ui::SC_CLOSE) {
                NotifyClosed();
                ui::EndDialog(hwnd, 2);
                return 0;
            }
            break;
        case ui::WM_NCDESTROY:
            window_ = nullptr;
            progressBar_ = nullptr;
            return 0;
        default:
            break;
    }
    return ui::DefDialogProcW(hwnd, msg, wParam, lParam);
}
