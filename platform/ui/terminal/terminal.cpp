// The terminal backend (terminal.h).
#include "platform/ui/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/ui/core/registry.h"
#include "platform/ui/user_input.h"
#include "platform/win/clock.h"
#include "platform/win/strings.h"

namespace ui::terminal {

using detail::Kind;
using detail::Registry;
using detail::Window;

namespace {

// One static text or progress bar, placed by its offset from the top-level dialog so that items
// from nested pages can be sorted together. For a bar, `text` holds the percentage in digits,
// which Lines() turns into the drawing.
struct Item {
    long top;
    long left;
    bool bar;
    std::wstring text;
};

// Gathers the visible items below a window, depth first. `dx` and `dy` are the parent's offset
// from the top-level dialog, because each rect is relative to its own parent: a page at top 40
// with a text at top 10 gives 50. A hidden page hides all it contains, as the walk does not enter
// it.
void collect(HWND parent, long dx, long dy, std::vector<Item>& items) {
    Window* w = Registry::Get().Find(parent);
    if (w == nullptr) return;
    for (HWND kid : w->children) {
        Window* k = Registry::Get().Find(kid);
        if (k == nullptr || !k->visible) continue;
        const long top = dy + k->rect.top;
        const long left = dx + k->rect.left;
        if (k->kind == Kind::kDialog) {
            collect(kid, left, top, items);
        } else if (k->kind == Kind::kStatic && !k->text.empty()) {
            // A tab would take an unknown number of columns and upset the width that cut() counts
            // on.
            std::wstring text = k->text;
            std::replace(text.begin(), text.end(), L'\t', L' ');
            items.push_back({top, left, false, text});
        } else if (k->kind == Kind::kProgress) {
            // With the range 0 to 200 and position 50 this gives 25. An empty range counts as 0
            // percent and avoids a division by zero.
            const long span = long(k->rangeHigh) - long(k->rangeLow);
            long percent = span > 0 ? (long(k->position) - long(k->rangeLow)) * 100 / span : 0;
            percent = std::clamp(percent, 0L, 100L);
            items.push_back({top, left, true, std::to_wstring(percent)});
        }
    }
}

// Keeps one column free, so 80 columns leave 79 characters. A line that wrapped would take two
// rows, and Draw() would then move the cursor up too few. It cuts before the conversion to UTF-8,
// so no character is split.
std::string cut(const std::wstring& text, int columns) {
    const size_t room = size_t(std::max(1, columns - 1));
    return win::ToUtf8(text.size() > room ? text.substr(0, room) : text);
}

}  // namespace

Options DefaultOptions(int fd) {
    Options o;
    o.fd = fd;
    o.progress = ::isatty(fd) ? Progress::kInPlace : Progress::kNone;
    return o;
}

Backend::Backend(Options options) : options_(options) {}

Backend::~Backend() = default;

int Backend::columns() {
    // A fixed width wins. Otherwise the terminal is asked on every call, so a resized window takes
    // effect at the next drawing.
    if (options_.columns > 0) return options_.columns;
    struct winsize size {};
    if (::ioctl(options_.fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void Backend::write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // A short write goes on from where it stopped; an error ends the output without telling
        // the caller.
        const ssize_t n = ::write(options_.fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

bool Backend::CreateNative(HWND dialog) {
    Window* w = Registry::Get().Find(dialog);
    if (w == nullptr) return false;
    // There is no native object here; the address of this tag only makes `native` non-null. Child
    // dialogs get it too but are not listed, since collect() reaches them through their parent.
    static int nativeTag = 0;
    w->native = &nativeTag;
    if (!w->child) dialogs_.push_back({dialog, w->visible ? win::clock::NowMs() + 1 : 0});
    dirty_ = true;
    return true;
}

void Backend::DestroyNative(HWND dialog) {
    auto it = std::find_if(dialogs_.begin(), dialogs_.end(),
                           [&](const Shown& s) { return s.dialog == dialog; });
    if (it != dialogs_.end()) {
        if (!written_.empty()) Draw();  // its last state stays on the terminal
        dialogs_.erase(it);
        // The cursor stands below the finished drawing. Forgetting its line count makes the next
        // Draw() start there instead of moving up over it.
        drawnLines_ = 0;
        written_.clear();
    }
    if (Window* w = Registry::Get().Find(dialog)) w->native = nullptr;
}

void Backend::visibleChanged(HWND dialog) {
    Window* w = Registry::Get().Find(dialog);
    for (Shown& s : dialogs_) {
        if (s.dialog != dialog) continue;
        if (w != nullptr && w->visible) {
            // The added 1 keeps a clock value of 0 apart from "hidden". Showing a dialog that is
            // already visible keeps its first time, so the delay does not start again.
            if (s.visibleSince == 0) s.visibleSince = win::clock::NowMs() + 1;
        } else {
            s.visibleSince = 0;
        }
    }
}

void Backend::Update(HWND window, Change what) {
    dirty_ = true;
    if (what == Change::kVisible) visibleChanged(window);
}

std::vector<std::string> Backend::Lines() {
    std::vector<std::string> lines;
    const int width = columns();
    for (const Shown& s : dialogs_) {
        Window* w = Registry::Get().Find(s.dialog);
        if (w == nullptr || !w->visible) continue;
        if (!w->text.empty()) lines.push_back(cut(w->text, width));
        std::vector<Item> items;
        collect(s.dialog, 0, 0, items);
        // Orders the items by row, then from left to right. The loop below relies on equal tops
        // being neighbours to join them into one line.
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            return a.top != b.top ? a.top < b.top : a.left < b.left;
        });
        // The 8 columns are the two brackets, the blank, up to four characters of "100%" and the
        // one cut() keeps free. A width of 30 gives a bar of 22, and at 50 percent 11 of them are
        // filled.
        const int barWidth = std::clamp(width - 8, 10, 40);
        for (size_t i = 0; i < items.size();) {
            std::wstring line;
            size_t j = i;
            for (; j < items.size() && items[j].top == items[i].top; ++j) {
                std::wstring part = items[j].text;
                if (items[j].bar) {
                    const int percent = std::stoi(items[j].text);
                    const int filled = barWidth * percent / 100;
                    part = L"[" + std::wstring(size_t(filled), L'#') +
                           std::wstring(size_t(barWidth - filled), L'.') + L"] " +
                           std::to_wstring(percent) + L"%";
                }
                line += (line.empty() ? L"" : L"  ") + part;
            }
            lines.push_back(cut(line, width));
            i = j;
        }
    }
    return lines;
}

void Backend::Draw() {
    dirty_ = false;
    lastDraw_ = win::clock::NowMs();
    if (options_.progress == Progress::kNone) return;
    std::vector<std::string> lines = Lines();
    if (options_.progress == Progress::kLines) {
        // For a log, one differing line writes the whole block again, and an unchanged block
        // writes nothing.
        if (lines != written_) {
            std::string out;
            for (const auto& l : lines) out += l + "\n";
            write(out);
        }
        written_ = std::move(lines);
        return;
    }
    std::string out;
    // Goes back to the first line of the last drawing; each line is then cleared before it is
    // written, so no tail of a longer one remains.
    if (drawnLines_ > 0) out += "\r\x1b[" + std::to_string(drawnLines_) + "A";
    for (const auto& l : lines) out += "\x1b[2K" + l + "\n";
    // After 5 lines, a drawing of 3 blanks the 2 left over and moves up 2, so the cursor ends
    // right below the new text, where the next drawing expects it.
    const int extra = drawnLines_ - int(lines.size());
    for (int i = 0; i < extra; ++i) out += "\x1b[2K\n";
    if (extra > 0) out += "\x1b[" + std::to_string(extra) + "A";
    write(out);
    drawnLines_ = int(lines.size());
    written_ = std::move(lines);
}

// Blanks the in-place drawing and leaves the cursor at its first line, so that a message box's
// text takes its place and the dialogs are drawn anew below.
void Backend::erase() {
    if (options_.progress != Progress::kInPlace || drawnLines_ == 0) return;
    std::string out = "\r\x1b[" + std::to_string(drawnLines_) + "A";
    for (int i = 0; i < drawnLines_; ++i) out += "\x1b[2K\n";
    out += "\x1b[" + std::to_string(drawnLines_) + "A";
    write(out);
    drawnLines_ = 0;
    written_.clear();
}

void Backend::maybeDraw() {
    if (!dirty_ || options_.progress == Progress::kNone) return;
    const uint64_t now = win::clock::NowMs();
    // Returning here leaves `dirty_` set, so a later poll draws the change. The first drawing has
    // no earlier one to wait for.
    if (lastDraw_ != 0 && now - lastDraw_ < options_.intervalMs) return;
    bool due = false;
    for (const Shown& s : dialogs_) {
        // Takes back the 1 added to `visibleSince`: shown at 1000 it holds 1001, and at 1500 the
        // result is 500.
        if (s.visibleSince != 0 && now + 1 - s.visibleSince >= options_.delayMs) due = true;
    }
    if (due) Draw();
}

void Backend::PollNative() {
    if (interrupted_.load()) {
        // Newest dialog first. The flag is cleared only once a dialog can take the close, so a
        // request made while none is up or enabled stays pending, and one request closes one
        // dialog at most.
        for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it) {
            Window* w = Registry::Get().Find(it->dialog);
            if (w != nullptr && w->visible && w->enabled) {
                interrupted_.store(false);
                input::Close(it->dialog);
                break;
            }
        }
    }
    maybeDraw();
}

void Backend::WaitForInput() {
    PollNative();
    ::Sleep(20);
}

int Backend::MessageBox(const MessageBoxRequest& request) {
    erase();
    std::wstring text = request.caption.empty() ? request.text : request.caption + L": " + request.text;
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    write(win::ToUtf8(text) + "\n");
    dirty_ = true;
    return DefaultAnswer(request.type);
}

}  // namespace ui::terminal
