// Message boxes, choosers, help and path compaction.
#include "platform/ui/common_dialogs.h"

#include <cstring>

#include "platform/ui/core/registry.h"
#include "platform/win/file.h"

namespace ui {

using detail::Kind;
using detail::Registry;
using detail::Window;

namespace {

// Disables the owner's top-level window for the life of a modal chooser or box.
class ModalOwner {
public:
    // Remembers whether this object did the disabling. When boxes nest over one owner, the inner
    // one finds it disabled already and leaves it so; only the outer one enables it again.
    explicit ModalOwner(HWND owner) : top_(owner != nullptr ? detail::TopLevelOf(owner) : nullptr) {
        if (top_ != nullptr && IsWindowEnabled(top_)) {
            EnableWindow(top_, FALSE);
            disabled_ = true;
        }
    }
    ~ModalOwner() {
        // The owner may have been destroyed while the box was showing.
        if (disabled_ && ui::IsWindow(top_)) EnableWindow(top_, TRUE);
    }
    ModalOwner(const ModalOwner&) = delete;
    ModalOwner& operator=(const ModalOwner&) = delete;

private:
    HWND top_;
    bool disabled_ = false;
};

// The window that stands for a chooser while it shows.
HWND makeChooserWindow(HWND owner, const std::wstring& title, WindowHandler* handler) {
    // The window exists only in the registry; no native form is made for it here. The handler is
    // kept as a raw pointer, so it must outlive the window or be detached first.
    auto w = std::make_unique<Window>();
    w->kind = Kind::kChooser;
    w->owner = owner != nullptr ? detail::TopLevelOf(owner) : nullptr;
    w->text = title;
    w->handler = handler;
    w->visible = true;
    return Registry::Get().Insert(std::move(w));
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    ModalOwner modal(owner);
    MessageBoxRequest request;
    request.owner = owner;
    request.text = text != nullptr ? text : L"";
    request.caption = caption != nullptr ? caption : L"Error";
    request.type = type;
    // The answer is computed before `modal` is destroyed, so the owner stays disabled for the
    // whole call.
    return CurrentBackend().MessageBox(request);
}

bool FileExistsForChooser(const std::wstring& path) {
    if (path.empty()) return false;
    // A path whose attributes cannot be read counts as missing, and a folder is no file.
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

INT_PTR RunFileChooser(FileChooserRequest& request, const std::function<BOOL()>& veto,
                       const std::function<void(HWND)>& onShow) {
    // A stale handle is treated like none and replaced. Only a window made here is destroyed at
    // the end and cleared from the request; a caller's own window is left alone.
    bool ownWindow = request.window == nullptr || !ui::IsWindow(request.window);
    if (ownWindow) request.window = makeChooserWindow(request.owner, request.title, nullptr);
    HWND window = request.window;
    detail::PushModal(window);
    INT_PTR answer = IDCANCEL;
    {
        // This block ends before PopModal, so the owner is enabled again before the chooser leaves
        // the modal stack and its window goes away.
        ModalOwner modal(request.owner);
        if (onShow) onShow(window);
        if (ui::IsWindow(window)) {
            // `onShow` may have changed the window's text, which then becomes the title; an empty
            // text leaves the requested title in place.
            std::wstring title = GetWindowTextW(window);
            if (!title.empty()) request.title = title;
        }
        // Checked on every round because `onShow` or the veto can destroy the window, which ends
        // the loop as a cancel.
        while (ui::IsWindow(window)) {
            request.chosenPath.clear();
            if (!CurrentBackend().ChooseFile(request)) break;
            // Tested before the veto, so with fileMustExist the veto is never asked about a name
            // that failed this check.
            if (request.fileMustExist && !FileExistsForChooser(request.chosenPath)) {
                std::wstring text = request.chosenPath +
                                    L"\nFile not found.\nCheck the file name "
                                    L"and try again.";
                MessageBoxW(window, text.c_str(), request.title.c_str(), MB_OK | MB_ICONEXCLAMATION);
                request.initialPath = request.chosenPath;
                continue;
            }
            if (veto && veto() != 0) {
                request.initialPath = request.chosenPath;
                continue;
            }
            answer = IDOK;
            break;
        }
    }
    detail::PopModal(window);
    if (ownWindow && ui::IsWindow(window)) ui::DestroyWindow(window);
    if (ownWindow) request.window = nullptr;
    // A refused or cancelled name must not reach the caller: chosenPath is filled only together
    // with IDOK.
    if (answer != IDOK) request.chosenPath.clear();
    return answer;
}

struct ITEMIDLIST_ABSOLUTE {
    // An item list here is just the folder's path. SHBrowseForFolderW allocates it with new and
    // ILFree deletes it, so a pointer from elsewhere must not be passed in.
    std::wstring path;
};

namespace {

// Receives BFFM_SETSELECTIONW while the folder chooser is set up.
class FolderChooserHandler : public WindowHandler {
public:
    std::wstring selection;
    LRESULT OnMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        // The path is copied, so the sender's buffer need only last for the send. A zero lParam
        // keeps the earlier selection but still answers TRUE.
        if (msg == BFFM_SETSELECTIONW) {
            // wParam TRUE: lParam is a path (FALSE would be an item list).
            if (wParam && lParam != 0)
                selection = reinterpret_cast<LPCWSTR>(lParam);
            else if (!wParam && lParam != 0)
                selection = reinterpret_cast<const ITEMIDLIST_ABSOLUTE*>(lParam)->path;
            return TRUE;
        }
        return ui::DefWindowProcW(hwnd, msg, wParam, lParam);
    }
};

// Trailing separators are skipped: "C:\data\logs\" gives "logs" and "C:\" gives "C:". A path of
// nothing but separators comes back whole.
std::wstring lastComponent(const std::wstring& path) {
    size_t end = path.find_last_not_of(L"\\/");
    if (end == std::wstring::npos) return path;
    size_t start = path.find_last_of(L"\\/", end);
    return path.substr(start == std::wstring::npos ? 0 : start + 1,
                       end - (start == std::wstring::npos ? 0 : start + 1) + 1);
}

}  // namespace

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
    if (info == nullptr) return nullptr;
    FolderChooserHandler handler;
    std::wstring title = info->lpszTitle != nullptr ? info->lpszTitle : L"";
    HWND window = makeChooserWindow(info->hwndOwner, title, &handler);
    detail::PushModal(window);
    PIDLIST_ABSOLUTE answer = nullptr;
    {
        ModalOwner modal(info->hwndOwner);
        // Must run before the request is filled: the callback sends BFFM_SETSELECTIONW from inside
        // this call, and initialPath is read from the handler afterwards. A callback that destroys
        // the window makes the answer null.
        if (info->lpfn != nullptr) info->lpfn(window, BFFM_INITIALIZED, 0, info->lParam);
        FolderChooserRequest request;
        request.window = window;
        request.owner = info->hwndOwner;
        request.title = title;
        request.initialPath = handler.selection;
        if (ui::IsWindow(window) && CurrentBackend().ChooseFolder(request)) {
            answer = new ITEMIDLIST_ABSOLUTE{request.chosenPath};
            if (info->pszDisplayName != nullptr) {
                std::wstring name = lastComponent(request.chosenPath);
                // Cut to MAX_PATH - 1 characters to leave room for the terminator; the full path
                // stays in the item list.
                size_t n = std::min(name.size(), size_t(MAX_PATH - 1));
                name.copy(info->pszDisplayName, n);
                info->pszDisplayName[n] = 0;
            }
        }
    }
    detail::PopModal(window);
    if (ui::IsWindow(window)) {
        // The handler is a local of this function, so it is detached before the window is
        // destroyed and gets none of the messages of that.
        SetWindowHandler(window, nullptr);
        ui::DestroyWindow(window);
    }
    return answer;
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
    if (path == nullptr) return FALSE;
    // Emptied first, so each failure below leaves an empty string. With MAX_PATH at 260, a path of
    // 259 characters still fits with its terminator and one of 260 is refused.
    path[0] = 0;
    if (list == nullptr || list->path.empty() || list->path.size() >= MAX_PATH) return FALSE;
    list->path.copy(path, list->path.size());
    path[list->path.size()] = 0;
    return TRUE;
}

void ILFree(PIDLIST_ABSOLUTE list) { delete list; }

HWND HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR) {
    if (command != HH_DISPLAY_TOPIC || file == nullptr) return nullptr;
    std::wstring text(file);
    size_t split = text.find(L"::");
    // "a.chm::/x.htm" splits into "a.chm" and "/x.htm", slash kept. Without "::" the whole text is
    // the file and the topic is empty.
    std::wstring helpFile = text.substr(0, split);
    std::wstring topic = split == std::wstring::npos ? std::wstring() : text.substr(split + 2);
    if (!CurrentBackend().ShowHelp(helpFile, topic)) return nullptr;
    // One help window serves repeated calls; a new one is made once the old one has been
    // destroyed.
    static HWND viewer = nullptr;
    if (viewer == nullptr || !ui::IsWindow(viewer)) {
        auto w = std::make_unique<Window>();
        w->kind = Kind::kHelp;
        w->owner = caller != nullptr ? detail::TopLevelOf(caller) : nullptr;
        w->text = helpFile;
        w->visible = true;
        viewer = Registry::Get().Insert(std::move(w));
    }
    return viewer;
}

std::wstring CompactPath(std::wstring_view path, int width,
                         const std::function<int(std::wstring_view)>& measure) {
    // With a measure of one unit per character, "C:\data\logs\a.txt" at width 12 becomes
    // "C:\...\a.txt": the tail "...\a.txt" takes 9 and leaves 3 for the start. At width 7 the tail
    // no longer fits and the name is cut to "a.tx...".
    if (measure(path) <= width) return std::wstring(path);
    static constexpr std::wstring_view kDots = L"...";
    const size_t limit = path.size();  // the result is never longer than the path
    // Longest prefix of `text` that fits with `suffix` behind it, within `limit` characters;
    // -1 when none does.
    auto fit = [&](std::wstring_view text, std::wstring_view suffix) -> long {
        if (suffix.size() > limit) return -1;
        std::wstring probe(suffix);
        if (measure(probe) > width) return -1;
        // Capping the prefix by length as well as width keeps the result no longer than the path
        // even where dots are narrower than the letters they replace. PathCompactPathW relies on
        // this to write in place.
        size_t lo = 0, hi = std::min(text.size(), limit - suffix.size());
        while (lo < hi) {
            // Rounded up so that `lo = mid` always advances; rounded down, lo 3 and hi 4 would
            // repeat forever. The search assumes that a longer prefix never measures narrower.
            size_t mid = lo + (hi - lo + 1) / 2;
            probe.assign(text.substr(0, mid));
            probe.append(suffix);
            if (measure(probe) <= width)
                lo = mid;
            else
                hi = mid - 1;
        }
        return long(lo);
    };
    std::wstring_view name = path;
    size_t sep = path.find_last_of(L"\\/");
    // A path without a separator, or ending in one, has no last component to keep and is cut as
    // one name.
    if (sep != std::wstring_view::npos && sep + 1 < path.size()) {
        std::wstring tail = std::wstring(kDots) + std::wstring(path.substr(sep));
        long keep = fit(path.substr(0, sep), tail);
        if (keep >= 0) return std::wstring(path.substr(0, size_t(keep))) + tail;
        name = path.substr(sep + 1);
    }
    long keep = fit(name, kDots);
    if (keep >= 0) return std::wstring(name.substr(0, size_t(keep))) + std::wstring(kDots);
    // Not even the dots fit: as much of the name as does.
    keep = fit(name, L"");
    // `keep` is -1 when even an empty text measures wider than the width; the result is then
    // empty.
    return std::wstring(name.substr(0, size_t(std::max(0L, keep))));
}

BOOL PathCompactPathW(HDC dc, LPWSTR path, UINT width) {
    if (dc == nullptr || path == nullptr) return FALSE;
    size_t length = std::wcslen(path);
    std::wstring result = CompactPath(std::wstring_view(path, length), int(width),
                                      [dc](std::wstring_view text) { return GetTextWidth(dc, text); });
    // Never longer than the input: it fits in place.
    size_t n = std::min(result.size(), length);
    // `path` must be null-terminated on entry; the new terminator lands at or before the old one.
    result.copy(path, n);
    path[n] = 0;
    return TRUE;
}

}  // namespace ui
