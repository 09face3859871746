// wxWidgets backend.
#include "platform/ui/wx_backend.h"

#include <wx/wx.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/html/helpctrl.h>
#include <wx/uiaction.h>

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/ui/core/registry.h"
#include "platform/ui/user_input.h"
#include "platform/win/file.h"
#include "platform/win/resource.h"

namespace ui {

using detail::Kind;
using detail::Registry;
using detail::Window;

namespace {

// Reads up to the first null character, so text after an embedded one is not shown.
wxString toWx(const std::wstring& text) { return wxString(text.c_str()); }
std::wstring fromWx(const wxString& text) { return text.ToStdWstring(); }

// System paths use "\"; the display shows the host's "/".
wxString hostPath(const std::wstring& path) {
    std::wstring p = path;
    std::replace(p.begin(), p.end(), L'\\', L'/');
    return toWx(p);
}

// The way back from hostPath(), for paths a chooser returns.
std::wstring systemPath(const wxString& path) {
    std::wstring p = fromWx(path);
    std::replace(p.begin(), p.end(), L'/', L'\\');
    return p;
}

// Null for a null or unknown handle and for a window without a native object, so callers need a
// single test.
wxWindow* nativeOf(HWND hwnd) {
    Window* w = hwnd != nullptr ? Registry::Get().Find(hwnd) : nullptr;
    return w != nullptr ? static_cast<wxWindow*>(w->native) : nullptr;
}

// For a control or page this finds the dialog around it, which is what wx needs as the parent of
// another dialog.
wxWindow* nativeTopOf(HWND hwnd) {
    return hwnd != nullptr ? nativeOf(detail::TopLevelOf(hwnd)) : nullptr;
}

wxPoint pos(const RECT& r) { return wxPoint(r.left, r.top); }
// A rect from (10, 20) to (110, 45) becomes 100 x 25.
wxSize size(const RECT& r) { return wxSize(r.right - r.left, r.bottom - r.top); }

// GTK's file and folder choosers take a size of their own when they show (larger than a
// 1024x768 screen) and ignore wx's SetSize. Once the chooser shows, one that does not fit the
// client area of its owner's screen is made to fit, centred, through GTK's own calls: wx
// links GTK, whose headers this build does not need, so they are looked up at run time.
void fitChooserToScreen(wxDialog& chooser, wxWindow* owner) {
    using GetSize = void (*)(void*, int*, int*);
    using SetPair = void (*)(void*, int, int);
    // Looked up once, among the libraries already loaded. If one of the functions is missing, the
    // chooser just keeps its size.
    static const auto getSize = reinterpret_cast<GetSize>(dlsym(RTLD_DEFAULT, "gtk_window_get_size"));
    static const auto resize = reinterpret_cast<SetPair>(dlsym(RTLD_DEFAULT, "gtk_window_resize"));
    static const auto move = reinterpret_cast<SetPair>(dlsym(RTLD_DEFAULT, "gtk_window_move"));
    void* native = chooser.GetHandle();
    if (getSize == nullptr || resize == nullptr || move == nullptr || native == nullptr) return;
    // Without an owner, or with one that is on no display, the first screen is used.
    int screen = owner != nullptr ? wxDisplay::GetFromWindow(owner) : wxNOT_FOUND;
    if (screen == wxNOT_FOUND) screen = 0;
    const wxRect area = wxDisplay(unsigned(screen)).GetClientArea();
    // Room for the frame a window manager adds.
    const int maxWidth = area.width * 9 / 10, maxHeight = area.height * 9 / 10;
    int width = 0, height = 0;
    getSize(native, &width, &height);
    // On a 1024 x 768 client area the limits are 921 x 691. A chooser of 1000 x 600 becomes 921 x
    // 600 and moves to 51, 84 within the area; one within both limits is left where it is.
    if (maxWidth <= 0 || maxHeight <= 0 || (width <= maxWidth && height <= maxHeight)) return;
    width = std::min(width, maxWidth);
    height = std::min(height, maxHeight);
    resize(native, width, height);
    move(native, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// Shows a chooser modally, fitted to the screen as soon as it shows.
int showChooser(wxDialog& chooser, wxWindow* owner) {
    // Queued before ShowModal because that call blocks until the chooser closes; the modal loop
    // runs the queued function once it handles pending events. The references hold, as the chooser
    // lives in the caller's frame for all that time.
    chooser.CallAfter([&chooser, owner] { fitChooserToScreen(chooser, owner); });
    return chooser.ShowModal();
}

// Builds a bitmap from an icon given as rows of characters and a palette that maps each character
// to a colour. A missing or empty icon gives an invalid wxBitmap.
wxBitmap iconBitmap(HINSTANCE module, UINT id) {
    const RES_ICON_IMAGE* icon = FindIconResource(module, id);
    if (icon == nullptr || icon->width == 0 || icon->height == 0) return wxBitmap();
    wxImage image(int(icon->width), int(icon->height));
    // The image needs an alpha channel before SetAlpha can set single pixels.
    image.InitAlpha();
    struct Entry {
        char c;
        unsigned char r, g, b;
    };
    std::vector<Entry> palette;
    for (const char* p = icon->palette; p != nullptr && *p != 0;) {
        // "c#rrggbb" entries separated by blanks.
        while (*p == ' ') ++p;
        if (*p == 0) break;
        char c = *p++;
        unsigned v = 0;
        if (*p == '#') {
            ++p;
            for (int i = 0; i < 6 && *p != 0; ++i, ++p) {
                // Gathers the hex digits into one number: "#ff8000" gives 0xff8000, which splits
                // into red 255, green 128 and blue 0 below. An entry without "#" stays black.
                v = v * 16 + unsigned(std::isdigit(*p) ? *p - '0' : (std::tolower(*p) - 'a' + 10));
            }
        }
        palette.push_back(
            Entry{c, (unsigned char)(v >> 16), (unsigned char)(v >> 8), (unsigned char)v});
    }
    for (UINT y = 0; y < icon->height; ++y) {
        const char* row = icon->rows[y];
        for (UINT x = 0; x < icon->width; ++x) {
            // A missing or short row is filled up with blanks. The parser skips blanks before it
            // reads a key, so a blank is never in the palette and these pixels come out
            // transparent.
            char c = row != nullptr && std::strlen(row) > x ? row[x] : ' ';
            auto it = std::find_if(palette.begin(), palette.end(),
                                   [c](const Entry& e) { return e.c == c; });
            if (it == palette.end()) {
                image.SetAlpha(int(x), int(y), 0);
            } else {
                image.SetRGB(int(x), int(y), it->r, it->g, it->b);
                image.SetAlpha(int(x), int(y), 255);
            }
        }
    }
    return wxBitmap(image);
}

class WxBackend : public Backend {
public:
    WxBackend() = default;
    ~WxBackend() override = default;

    const char* Name() const override { return "wx"; }

    // Measured once and kept. Both values are at least 1, so a width of 0 can stand for "not
    // measured yet".
    SIZE BaseUnits() override {
        if (base_.cx == 0) {
            wxScreenDC dc;
            dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
            wxSize extent = dc.GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
            // The average width of the 52 letters, rounded: an extent of 390 gives 390 / 26 = 15,
            // and (15 + 1) / 2 = 8 for an average of 7.5.
            base_ = SIZE{std::max(1, (extent.x / 26 + 1) / 2), std::max(1, dc.GetCharHeight())};
        }
        return base_;
    }

    // Makes the wx window of a dialog and then its controls. A child dialog becomes a panel inside
    // its parent's window, so the parent must have been made first; without it the call fails.
    bool CreateNative(HWND dialog) override {
        Window* w = Registry::Get().Find(dialog);
        if (w == nullptr) return false;
        wxWindow* frame = nullptr;
        if (w->child) {
            wxWindow* parent = nativeOf(w->parent);
            if (parent == nullptr) return false;
            frame = new wxPanel(parent, wxID_ANY, pos(w->rect), size(w->rect));
            // A panel is visible as soon as it is made, while a wxDialog starts hidden. Hiding it
            // makes both wait for Update() with kVisible.
            frame->Hide();
        } else {
            auto* d = new wxDialog(nativeTopOf(w->owner), wxID_ANY, toWx(w->text), wxDefaultPosition,
                                   wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
            d->SetClientSize(size(w->rect));
            // The hook sees a key before the focused control does, so Enter, Escape, F1 and Tab
            // reach the toolkit from any control.
            d->Bind(wxEVT_CHAR_HOOK, [dialog](wxKeyEvent& e) { onKey(dialog, e); });
            d->Bind(wxEVT_CLOSE_WINDOW, [dialog](wxCloseEvent& e) {
                // The veto keeps wx from closing the window by itself. The program gets the posted
                // close and decides; the window goes only through DestroyNative.
                if (e.CanVeto()) e.Veto();
                input::Close(dialog);
            });
            frame = d;
        }
        w->native = frame;
        for (HWND kid : w->children) {
            Window* k = Registry::Get().Find(kid);
            // Nested dialogs are left out here, as they need a panel and controls of their own
            // from a separate CreateNative call.
            if (k != nullptr && k->kind != Kind::kDialog) makeControl(frame, *k);
        }
        return true;
    }

    void DestroyNative(HWND dialog) override {
        Window* w = Registry::Get().Find(dialog);
        if (w == nullptr || w->native == nullptr) return;
        auto* native = static_cast<wxWindow*>(w->native);
        // Must come before the window goes: wx deletes the controls and panels inside it too, and
        // their entries would keep dangling pointers. Afterwards Update() on any of them does
        // nothing, and DestroyNative for a nested dialog returns early.
        clearNative(dialog);
        native->Hide();
        if (native->IsTopLevel()) {
            native->Destroy();  // deleted when idle processing runs (PollNative)
        } else {
            delete native;
        }
    }

    void Update(HWND hwnd, Change what) override {
        Window* w = Registry::Get().Find(hwnd);
        wxWindow* native = w != nullptr ? static_cast<wxWindow*>(w->native) : nullptr;
        if (native == nullptr) return;
        switch (what) {
            case Change::kText:
                if (w->kind == Kind::kDialog && !w->child) {
                    static_cast<wxDialog*>(native)->SetTitle(toWx(w->text));
                } else if (w->kind == Kind::kEdit) {
                    // ChangeValue, unlike SetValue, sends no wxEVT_TEXT. Text set by the program
                    // would otherwise come back through EditChanged as if the user had typed it.
                    static_cast<wxTextCtrl*>(native)->ChangeValue(toWx(w->text));
                } else {
                    native->SetLabel(toWx(w->text));
                }
                break;
            case Change::kEnabled:
                native->Enable(w->enabled);
                break;
            case Change::kVisible:
                native->Show(w->visible);
                if (w->visible && native->IsTopLevel()) native->Raise();
                break;
            case Change::kCheck:
                if (w->kind == Kind::kCheckBox) {
                    static_cast<wxCheckBox*>(native)->SetValue(w->check == BST_CHECKED);
                } else if (w->kind == Kind::kRadio && w->check == BST_CHECKED) {
                    static_cast<wxRadioButton*>(native)->SetValue(true);
                }
                break;
            case Change::kProgress: {
                auto* gauge = static_cast<wxGauge*>(native);
                // A gauge counts from 0, so the range is shifted: limits 20 and 120 with position
                // 70 give range 100 and value 50. An empty range becomes 1. The range is set
                // first, so that the value fits into it.
                gauge->SetRange(std::max(1, w->rangeHigh - w->rangeLow));
                gauge->SetValue(w->position - w->rangeLow);
                break;
            }
            case Change::kRect:
                // For a dialog the rect gives only the size of its client area; its position on
                // the screen is not touched here.
                if (native->IsTopLevel()) {
                    native->SetClientSize(size(w->rect));
                } else {
                    native->SetSize(w->rect.left, w->rect.top, w->rect.right - w->rect.left,
                                    w->rect.bottom - w->rect.top);
                }
                break;
            case Change::kFocus:
                // Setting the focus again could raise another focus event, which would be posted
                // back to the toolkit through Focused.
                if (wxWindow::FindFocus() != native) native->SetFocus();
                break;
        }
    }

    void Center(HWND hwnd, HWND relativeTo) override {
        wxWindow* native = nativeOf(hwnd);
        if (native == nullptr) return;
        wxWindow* over = nativeTopOf(relativeTo);
        // Null for a panel, so a page inside a dialog is not moved.
        auto* top = wxDynamicCast(native, wxTopLevelWindow);
        if (top == nullptr) return;
        if (over != nullptr && over->IsShown()) {
            top->CentreOnParent();
        } else {
            top->CentreOnScreen();
        }
    }

    int MeasureText(HWND hwnd, std::wstring_view text) override {
        wxWindow* native = nativeOf(hwnd);
        // Before the native window exists, text is measured in the default GUI font, the same one
        // BaseUnits() uses.
        if (native == nullptr) {
            wxScreenDC dc;
            dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
            return dc.GetTextExtent(toWx(std::wstring(text))).x;
        }
        wxClientDC dc(native);
        dc.SetFont(native->GetFont());
        return dc.GetTextExtent(toWx(std::wstring(text))).x;
    }

    // Handles everything that is waiting and returns without blocking. Pending events include
    // functions queued with CallAfter, and the idle step deletes the dialogs that DestroyNative
    // only marked.
    void PollNative() override {
        wxEventLoopBase* loop = activeLoop();
        while (loop->Pending()) loop->Dispatch();
        if (wxTheApp != nullptr) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->ProcessIdle();
        }
    }

    void WaitForInput() override {
        wxEventLoopBase* loop = activeLoop();
        // Idle work comes first because Dispatch may block until an event arrives, and dialogs
        // marked for deletion would linger until then. Wake() ends such a wait.
        if (wxTheApp != nullptr) wxTheApp->ProcessIdle();
        loop->Dispatch();
    }

    void Wake() override { wxWakeUpIdle(); }

    int MessageBox(const MessageBoxRequest& request) override {
        long style = 0;
        switch (request.type & MB_TYPEMASK) {
            case MB_OKCANCEL:
                style = wxOK | wxCANCEL;
                break;
            case MB_YESNO:
                style = wxYES_NO;
                break;
            case MB_YESNOCANCEL:
                style = wxYES_NO | wxCANCEL;
                break;
            case MB_RETRYCANCEL:
                style = wxOK | wxCANCEL;
                break;
            default:
                style = wxOK;
                break;
        }
        switch (request.type & MB_ICONMASK) {
            case MB_ICONERROR:
                style |= wxICON_ERROR;
                break;
            case MB_ICONQUESTION:
                style |= wxICON_QUESTION;
                break;
            case MB_ICONEXCLAMATION:
                style |= wxICON_WARNING;
                break;
            case MB_ICONINFORMATION:
                style |= wxICON_INFORMATION;
                break;
            default:
                break;
        }
        wxMessageDialog box(nativeTopOf(request.owner), toWx(request.text), toWx(request.caption),
                            style);
        // wx has no Retry button, so the OK button gets that label, and its answer is turned back
        // into IDRETRY below.
        if ((request.type & MB_TYPEMASK) == MB_RETRYCANCEL)
            box.SetOKCancelLabels("&Retry", "Cancel");
        switch (box.ShowModal()) {
            case wxID_OK:
                return (request.type & MB_TYPEMASK) == MB_RETRYCANCEL ? IDRETRY : IDOK;
            case wxID_YES:
                return IDYES;
            case wxID_NO:
                return IDNO;
            default:
                return IDCANCEL;
        }
    }

    bool ChooseFile(FileChooserRequest& request) override {
        wxString wildcard;
        for (const FileFilter& f : request.filters) {
            // Builds the list wx expects, descriptions and patterns in turn: two filters give
            // "Text|*.txt|Data|*.dat". Without filters all files show.
            if (!wildcard.empty()) wildcard += "|";
            wildcard += toWx(f.description) + "|" + toWx(f.patterns);
        }
        if (wildcard.empty()) wildcard = "*";
        wxFileName initial(hostPath(request.initialPath));
        wxString dir = initial.DirExists() ? initial.GetFullPath() : initial.GetPath();
        wxString file = initial.DirExists() ? wxString() : initial.GetFullName();
        long style = request.open ? wxFD_OPEN : wxFD_SAVE;
        if (request.fileMustExist) style |= wxFD_FILE_MUST_EXIST;
        if (request.overwritePrompt && !request.open) style |= wxFD_OVERWRITE_PROMPT;
        wxWindow* owner = nativeTopOf(request.owner);
        wxFileDialog chooser(owner, toWx(request.title), dir, file, wildcard, style);
        if (showChooser(chooser, owner) != wxID_OK) return false;
        wxFileName chosen(chooser.GetPath());
        // Adds the default extension only to a name typed without one: "report" with "txt" becomes
        // "report.txt". If a file called just "report" exists, the user meant that one and the
        // name stays.
        if (chosen.GetExt().empty() && !request.defaultExtension.empty() && !chosen.FileExists()) {
            chosen.SetExt(toWx(request.defaultExtension));
        }
        request.chosenPath = systemPath(chosen.GetFullPath());
        return true;
    }

    bool ChooseFolder(FolderChooserRequest& request) override {
        wxWindow* owner = nativeTopOf(request.owner);
        wxDirDialog chooser(owner, toWx(request.title), hostPath(request.initialPath),
                            wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        // On cancel the request stays as it was; `chosenPath` is written only for a confirmed
        // choice.
        if (showChooser(chooser, owner) != wxID_OK) return false;
        request.chosenPath = systemPath(chooser.GetPath());
        return true;
    }

    bool ShowHelp(const std::wstring& file, const std::wstring& topic) override {
        if (file.empty()) return false;
        wxFileName book(hostPath(file));
        if (!book.FileExists()) return false;
        // Made at the first request and kept in the backend, since the help window must outlive
        // this call.
        if (!help_) help_ = std::make_unique<wxHtmlHelpController>();
        if (!help_->AddBook(book)) return false;
        // Topics may come with leading slashes, while pages are named relative to the book:
        // "/intro.htm" becomes "intro.htm". A topic that is empty after this opens the contents.
        std::wstring page = topic;
        while (!page.empty() && (page[0] == L'/' || page[0] == L'\\')) page.erase(0, 1);
        return page.empty() ? help_->DisplayContents() : help_->Display(toWx(page));
    }

    // Copies the window's pixels as they are drawn, so the window must be shown.
    bool SaveImage(HWND hwnd, const std::string& pngPath) override {
        wxWindow* native = nativeOf(hwnd);
        if (native == nullptr || !native->IsShown()) return false;
        // Paints what is due and lets the waiting events run, so that the copy shows the current
        // state. The size is read only after that, as an event may change it.
        native->Update();
        PollNative();
        wxSize client = native->GetClientSize();
        if (client.x <= 0 || client.y <= 0) return false;
        // wx starts with the BMP handler only. The check keeps a second image from adding the PNG
        // handler again; wx owns the one added.
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
            wxImage::AddHandler(new wxPNGHandler);
        wxClientDC source(native);
        wxBitmap bitmap(client.x, client.y);
        {
            // The block ends the memory DC before SaveFile, because a bitmap should not be used
            // elsewhere while a DC still has it selected.
            wxMemoryDC target(bitmap);
            target.Blit(0, 0, client.x, client.y, &source, 0, 0);
        }
        return bitmap.SaveFile(wxString::FromUTF8(pngPath.c_str()), wxBITMAP_TYPE_PNG);
    }

private:
    // The program pumps its own messages and never enters wx's main loop, so outside a wx modal
    // dialog no loop may be active. One is then made, set active and kept for the life of the
    // process; its Pending and Dispatch are called by hand.
    static wxEventLoopBase* activeLoop() {
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        if (loop == nullptr) {
            static wxGUIEventLoop* ours = new wxGUIEventLoop;
            wxEventLoopBase::SetActive(ours);
            loop = ours;
        }
        return loop;
    }

    static void onKey(HWND dialog, wxKeyEvent& e) {
        WPARAM vk = 0;
        switch (e.GetKeyCode()) {
            case WXK_RETURN:
            case WXK_NUMPAD_ENTER:
                vk = VK_RETURN;
                break;
            case WXK_ESCAPE:
                vk = VK_ESCAPE;
                break;
            case WXK_F1:
                vk = VK_F1;
                break;
            case WXK_TAB:
                vk = VK_TAB;
                break;
            default:
                // Skip lets wx handle the key as usual; without it no text could be typed. The
                // keys above are not skipped, so wx does not act on them a second time.
                e.Skip();
                return;
        }
        // The key goes to the toolkit's focused control, or to the dialog itself when none has the
        // focus.
        HWND target = GetFocusIn(dialog);
        input::Key(target != nullptr ? target : dialog, vk);
    }

    // Walks the whole subtree, nested dialogs included, as they share the fate of the outer native
    // window.
    static void clearNative(HWND hwnd) {
        Window* w = Registry::Get().Find(hwnd);
        if (w == nullptr) return;
        w->native = nullptr;
        for (HWND kid : w->children) clearNative(kid);
    }

    // Makes the wx control for one entry, copies the entry's state to it and connects its events.
    // The handlers keep the handle rather than the entry: handles are never reused, so a late
    // event for a destroyed window fails cleanly.
    void makeControl(wxWindow* frame, Window& k) {
        HWND hwnd = k.hwnd;
        wxWindow* c = nullptr;
        // Centring wins when both style bits are set; only static texts use the result.
        long align = (k.style & RES_CENTER)  ? wxALIGN_CENTRE_HORIZONTAL
                     : (k.style & RES_RIGHT) ? wxALIGN_RIGHT
                                             : wxALIGN_LEFT;
        switch (k.kind) {
            case Kind::kStatic:
                // Without the no-autoresize flag a new label would change the control's size, and
                // the template's rect and alignment would be lost.
                c = new wxStaticText(frame, wxID_ANY, toWx(k.text), pos(k.rect), size(k.rect),
                                     align | wxST_NO_AUTORESIZE);
                break;
            case Kind::kEdit: {
                auto* e = new wxTextCtrl(frame, wxID_ANY, toWx(k.text), pos(k.rect), size(k.rect),
                                         (k.style & RES_READONLY) ? wxTE_READONLY : 0);
                // Bound after the control has its first text, so only later changes are reported.
                e->Bind(wxEVT_TEXT, [hwnd, e](wxCommandEvent&) {
                    input::EditChanged(hwnd, fromWx(e->GetValue()));
                });
                c = e;
                break;
            }
            case Kind::kButton: {
                auto* b = new wxButton(frame, wxID_ANY, toWx(k.text), pos(k.rect), size(k.rect));
                b->Bind(wxEVT_BUTTON, [hwnd](wxCommandEvent&) { input::Click(hwnd); });
                c = b;
                break;
            }
            case Kind::kCheckBox: {
                auto* b = new wxCheckBox(frame, wxID_ANY, toWx(k.text), pos(k.rect), size(k.rect));
                b->SetValue(k.check == BST_CHECKED);
                // wx has already flipped the box when this runs; the posted click makes the
                // toolkit flip its own state to match.
                b->Bind(wxEVT_CHECKBOX, [hwnd](wxCommandEvent&) { input::Click(hwnd); });
                c = b;
                break;
            }
            case Kind::kRadio: {
                // A button with RES_GROUP starts a new wx group, and the ones made after it join
                // that group. The controls must therefore be made in the order of the children, or
                // the wrong buttons would exclude each other.
                auto* b = new wxRadioButton(frame, wxID_ANY, toWx(k.text), pos(k.rect),
                                            size(k.rect), (k.style & RES_GROUP) ? wxRB_GROUP : 0);
                if (k.check == BST_CHECKED) b->SetValue(true);
                b->Bind(wxEVT_RADIOBUTTON, [hwnd](wxCommandEvent&) { input::Click(hwnd); });
                c = b;
                break;
            }
            case Kind::kGroupBox:
                c = new wxStaticBox(frame, wxID_ANY, toWx(k.text), pos(k.rect), size(k.rect));
                break;
            case Kind::kProgress: {
                auto* g = new wxGauge(frame, wxID_ANY, std::max(1, k.rangeHigh - k.rangeLow),
                                      pos(k.rect), size(k.rect), wxGA_HORIZONTAL | wxGA_SMOOTH);
                g->SetValue(k.position - k.rangeLow);
                c = g;
                break;
            }
            case Kind::kIcon:
                c = new wxStaticBitmap(frame, wxID_ANY, iconBitmap(k.module, k.iconId), pos(k.rect),
                                       size(k.rect));
                break;
            default:
                // Other kinds get no native control; their `native` is left alone, and Update()
                // ignores them while it is null.
                return;
        }
        c->Bind(wxEVT_SET_FOCUS, [hwnd](wxFocusEvent& e) {
            input::Focused(hwnd);
            // Lets the control do its own focus handling too, such as showing the caret.
            e.Skip();
        });
        c->Enable(k.enabled);
        c->Show(k.visible);
        k.native = c;
    }

    SIZE base_{0, 0};
    std::unique_ptr<wxHtmlHelpController> help_;
};

// Starts wx at the first call and remembers the outcome. A failed start, for example without a
// display, is not tried again, and MakeWxBackend() keeps answering null. When the process already
// has a wx application, that one is used.
bool startWx() {
    static bool started = false;
    static bool tried = false;
    if (tried) return started;
    tried = true;
    if (wxTheApp == nullptr) {
        wxApp::SetInstance(new wxApp);
        // Static because wx may keep pointing to the arguments after this function returns.
        static int argc = 1;
        static char name[] = "qor";
        static char* argv[] = {name, nullptr};
        if (!wxEntryStart(argc, argv)) return false;
        if (!wxTheApp->CallOnInit()) return false;
    }
    // Otherwise wx would end the application when its last top-level window is deleted, although
    // the program may open another dialog later.
    wxTheApp->SetExitOnFrameDelete(false);
    started = true;
    return true;
}

}  // namespace

std::unique_ptr<Backend> MakeWxBackend() {
    if (!startWx()) return nullptr;
    return std::make_unique<WxBackend>();
}

namespace wx {

// Moves the real mouse pointer to the middle of the control and clicks. True means only that the
// click was sent: its event still has to pass through wx and then the toolkit's message queue, so
// the caller must pump before looking for an effect.
bool SimulateClick(HWND control) {
    if (std::string(CurrentBackend().Name()) != "wx") return false;
    wxWindow* native = nativeOf(control);
    if (native == nullptr || !native->IsShownOnScreen()) return false;
    wxSize s = native->GetSize();
    wxPoint centre = native->ClientToScreen(wxPoint(s.x / 2, s.y / 2));
    wxUIActionSimulator sim;
    if (!sim.MouseMove(centre)) return false;
    // Lets the control see the pointer arrive before the button goes down.
    Flush();
    return sim.MouseClick();
}

// The value counts from the low limit, not from 0: with limits 20 and 120 and position 70 it is
// 50. A control that is not a gauge, or has no native window, gives -1.
int NativeProgressValue(HWND control) {
    if (std::string(CurrentBackend().Name()) != "wx") return -1;
    auto* gauge = wxDynamicCast(nativeOf(control), wxGauge);
    return gauge != nullptr ? gauge->GetValue() : -1;
}

// Runs the waiting wx events once. Toolkit messages they post stay queued until the program pumps
// them.
void Flush() {
    if (std::string(CurrentBackend().Name()) != "wx") return;
    CurrentBackend().PollNative();
}

}  // namespace wx
}  // namespace ui
