/*
 * Shows the progress of a merge run in a window that has no modal loop of its own. create disables
 * the owner and shows the window; the run then sets a range, reports positions inside it and polls
 * isCancelled, which is also where waiting clicks and repaints get handled. A cancel is only a
 * flag that the next poll returns, so the run has to keep polling to notice it. The owner is given
 * back through restoreOwner, which a failed create, DestroyWindow and the destructor all reach.
 */
#include "merge_ui/status_dialog.h"

#include <algorithm>
#include <vector>

#include "platform/win/shown_path.h"
#include "merge/corvasin_module.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/messages.h"

IMPLEMENT_DYNAMIC(CDbMergeStatusDlg, CDialog)

namespace {
constexpr const wchar_t* kRowSeparator = L":\t";
constexpr const wchar_t* kCaptionSuffix = L":";
constexpr const wchar_t* kCounterFormat = L"%d / %d";
}  // namespace

CDbMergeStatusDlg::CDbMergeStatusDlg(CString source, CString destination, CWnd* parent)
    : CDialog(kTemplateId, parent),
      tableLabelFormat(corvasin::LoadText(5092)),
      sourcePath(std::move(source)),
      destinationPath(std::move(destination)) {
    // F1 opens no help.
    MapMessage(ui::WM_HELP, [](WPARAM, LPARAM) -> LRESULT { return TRUE; });
}

// Inside a destructor the virtual call still resolves to this class, so DestroyWindow below runs
// and the owner is enabled again. Left to the base destructor, the call could no longer reach the
// override.
CDbMergeStatusDlg::~CDbMergeStatusDlg() {
    if (m_hWnd != nullptr) DestroyWindow();
}

bool CDbMergeStatusDlg::create(CWnd* parent) {
    HWND owner = nullptr;
    CWnd::GetSafeOwner(parent, &owner);
    ownerWindow = owner;
    // An owner that is already disabled is left alone and ownerDisabled stays false, so
    // restoreOwner will not enable a window that someone else had disabled.
    if (owner != nullptr && ui::IsWindowEnabled(owner)) {
        ui::EnableWindow(owner, FALSE);
        ownerDisabled = true;
    }
    if (!Create(kTemplateId, parent)) {
        restoreOwner();
        return false;
    }
    ShowWindow(ui::SW_SHOW);
    CenterWindow(parent);
    // Handles the messages queued so far, so the window can paint before the run starts its long
    // work.
    pumpMessages();
    return true;
}

void CDbMergeStatusDlg::restoreOwner() {
    // The owner may have been destroyed during the run, hence the IsWindow test. Both fields are
    // reset afterwards, which makes a second call do nothing.
    if (ownerDisabled && ownerWindow != nullptr && ui::IsWindow(ownerWindow)) {
        ui::EnableWindow(ownerWindow, TRUE);
    }
    ownerDisabled = false;
    ownerWindow = nullptr;
}

BOOL CDbMergeStatusDlg::DestroyWindow() {
    // The owner is enabled before the window goes: Windows cannot activate a disabled owner and
    // would bring some other window to the front instead.
    restoreOwner();
    return CDialog::DestroyWindow();
}

void CDbMergeStatusDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, 5025, sourceLabel);
    DDX_Control(dx, 5026, destinationLabel);
    DDX_Control(dx, 5029, tableLabel);
    DDX_Control(dx, 5031, tableCounter);
    DDX_Control(dx, 5030, recordLabel);
    DDX_Control(dx, 5032, recordCounter);
    DDX_Control(dx, 5027, firstCaption);
    DDX_Control(dx, 5028, secondCaption);
    DDX_Control(dx, 5023, tableBar);
    DDX_Control(dx, 5024, recordBar);
}

BOOL CDbMergeStatusDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // Here the paths appear in full, as the constructor got them; setDatabaseLabels later replaces
    // both rows with shortened ones.
    sourceLabel.SetWindowText(corvasin::LoadText(5016) + kRowSeparator + sourcePath);
    destinationLabel.SetWindowText(corvasin::LoadText(5017) + kRowSeparator + destinationPath);
    for (CProgressCtrl* bar : {&tableBar, &recordBar}) {
        // The bars start with a range of 100, but tableTotal and recordTotal stay 0 until the
        // range setters run.
        bar->SendMessage(ui::PBM_SETRANGE32, 0, 100);
        bar->SendMessage(ui::PBM_SETPOS, 0, 0);
    }
    return TRUE;
}

void CDbMergeStatusDlg::OnCancel() { cancelled = true; }

void CDbMergeStatusDlg::OnOK() {}

void CDbMergeStatusDlg::pumpMessages() { ui::PumpPendingMessages(m_hWnd); }

bool CDbMergeStatusDlg::isCancelled() {
    // Pumping comes first so that a Cancel click still in the queue reaches OnCancel before the
    // flag is read.
    pumpMessages();
    return cancelled;
}

void CDbMergeStatusDlg::setDatabaseLabels(CString source, CString destination) {
    // The paths as the user finds them on disk.
    CString text = corvasin::LoadText(5016) + kRowSeparator +
                   CString(win::ShownPath(source.str()).c_str());
    compactPathToLabel(text, &sourceLabel);
    sourceLabel.SetWindowText(text);
    text = corvasin::LoadText(5017) + kRowSeparator +
           CString(win::ShownPath(destination.str()).c_str());
    compactPathToLabel(text, &destinationLabel);
    destinationLabel.SetWindowText(text);
}

void CDbMergeStatusDlg::compactPathToLabel(CString& text, CWnd* label) {
    // With no label window or no text the caller's string stays as it is, and the caller still
    // shows it unshortened.
    if (label == nullptr || label->m_hWnd == nullptr || text.IsEmpty()) return;
    RECT client{};
    label->GetClientRect(&client);
    CDC* dc = label->GetDC();
    if (dc == nullptr) return;
    // A buffer that holds the whole text, however long: the compaction works in place and
    // never makes the text longer.
    std::vector<wchar_t> buffer(std::max<size_t>(ui::MAX_PATH, size_t(text.GetLength()) + 1), L'\0');
    std::copy(text.GetString(), text.GetString() + text.GetLength(), buffer.begin());
    // The width is the label's client width in pixels, held at 0 or more because the parameter is
    // unsigned. If the call fails, text keeps its full length.
    if (ui::PathCompactPathW(dc->m_hDC, buffer.data(), UINT(std::max<LONG>(0, client.right)))) {
        text = buffer.data();
    }
    label->ReleaseDC(dc);
}

void CDbMergeStatusDlg::setFolderCopyLabels() {
    firstCaption.SetWindowText(corvasin::LoadText(5106) + kCaptionSuffix);
    secondCaption.SetWindowText(corvasin::LoadText(5107) + kCaptionSuffix);
}

int CDbMergeStatusDlg::resetProgress(int position) {
    // The position counts in units of each bar's current range, so one value can stand for
    // different shares of the two bars.
    tableBar.SendMessage(ui::PBM_SETPOS, WPARAM(position), 0);
    recordBar.SendMessage(ui::PBM_SETPOS, WPARAM(position), 0);
    return position;
}

void CDbMergeStatusDlg::setTableRange(int total) {
    // The total is kept beside the bar's range because setTableProgress checks against it and
    // prints it.
    tableTotal = total;
    tableBar.SendMessage(ui::PBM_SETRANGE32, 0, LPARAM(total));
}

void CDbMergeStatusDlg::setRecordRange(int total) {
    recordTotal = total;
    recordBar.SendMessage(ui::PBM_SETRANGE32, 0, LPARAM(total));
}

void CDbMergeStatusDlg::setTableProgress(int index, const CString& sourceTable,
                                         const CString& destinationTable) {
    // The total itself is accepted: with a total of 12, indexes 0 to 12 pass while -1 and 13 are
    // ignored. Before setTableRange only 0 passes.
    if (index < 0 || index > tableTotal) return;
    // Equal names are shown once; different ones are joined by the format loaded from string 5092.
    if (sourceTable == destinationTable) {
        tableLabel.SetWindowText(sourceTable);
    } else {
        CString pair;
        pair.Format(tableLabelFormat, sourceTable, destinationTable);
        tableLabel.SetWindowText(pair);
    }
    CString counter;
    // Index 3 of 12 reads "3 / 12".
    counter.Format(kCounterFormat, index, tableTotal);
    tableCounter.SetWindowText(counter);
    tableBar.SendMessage(ui::PBM_SETPOS, WPARAM(index), 0);
}

void CDbMergeStatusDlg::setRecordProgress(int index, const CString& text) {
    // The same bounds as in setTableProgress, but against recordTotal, so setRecordRange has to
    // come before the first record of each table with a different count.
    if (index < 0 || index > recordTotal) return;
    recordLabel.SetWindowText(text);
    CString counter;
    counter.Format(kCounterFormat, index, recordTotal);
    recordCounter.SetWindowText(counter);
    recordBar.SendMessage(ui::PBM_SETPOS, WPARAM(index), 0);
}
