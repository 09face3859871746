// CPropertySheet and CPropertyPage in wizard mode (platform/ui/property_sheet.h has the
// behaviour). Only wizard mode is built: DoModal of a sheet without SetWizardMode answers -1.
//
// - Pages added before DoModal make up the sheet; AddPage and RemovePage work while it shows.
// - The sheet's frame is sized for the largest page template of the resource handle.
// - DoModal disables the owner as CDialog::DoModal does and answers ID_WIZFINISH or IDCANCEL.
// - A page's caption (captionId, loaded from the resource handle when the page is made) is the
//   sheet's title while the page is active.
// - SetWizardButtons posts PSM_SETWIZBUTTONS to the sheet.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/mfc/dialog.h"
#include "platform/ui/property_sheet.h"

class CPropertySheet;

class CPropertyPage : public CDialog, public ui::SheetPage {
    DECLARE_DYNAMIC(CPropertyPage)
public:
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);

    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    virtual LRESULT OnWizardBack();
    virtual LRESULT OnWizardNext();
    virtual BOOL OnWizardFinish();
    virtual BOOL OnQueryCancel();
    virtual void OnReset() {}
    void SetModified(BOOL = TRUE) {}

protected:
    // A page never ends the sheet itself.
    void OnOK() override {}
    void OnCancel() override {}

private:
    HWND CreatePageWindow(HWND sheet) override;
    HWND PageWindow() const override { return m_hWnd; }
    UINT PageTemplateId() const override { return m_nIDTemplate; }
    std::wstring PageCaption() const override { return caption_; }
    BOOL PageSetActive() override { return OnSetActive(); }
    BOOL PageKillActive() override { return OnKillActive(); }
    LRESULT PageWizardBack() override { return OnWizardBack(); }
    LRESULT PageWizardNext() override { return OnWizardNext(); }
    BOOL PageWizardFinish() override { return OnWizardFinish(); }
    BOOL PageQueryCancel() override { return OnQueryCancel(); }
    void PageCancel() override {
        OnCancel();
        OnReset();
    }

    std::wstring caption_;
};

struct PROPSHEETHEADERW {
    DWORD dwFlags = 0;
};

class CPropertySheet : public CWnd {
    DECLARE_DYNAMIC(CPropertySheet)
public:
    explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
    explicit CPropertySheet(LPCWSTR caption, CWnd* parent = nullptr, UINT selectPage = 0);

    void AddPage(CPropertyPage* page);
    void RemovePage(CPropertyPage* page);
    void RemovePage(int index);
    int GetPageCount() const;
    CPropertyPage* GetPage(int index) const;
    int GetPageIndex(CPropertyPage* page) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const;
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page);
    void SetWizardMode() { m_psh.dwFlags |= ui::PSH_WIZARD; }
    bool IsWizard() const { return (m_psh.dwFlags & ui::PSH_WIZARD) != 0; }
    void SetWizardButtons(DWORD flags);
    BOOL PressButton(int button);
    void EndDialog(int result);
    void SetTitle(LPCWSTR title) { caption_ = title != nullptr ? title : L""; }

    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();

    PROPSHEETHEADERW m_psh;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    std::vector<CPropertyPage*> pages_;  // the pages while no window shows
    std::wstring caption_;
    CWnd* parent_;
    UINT startPage_;
};
