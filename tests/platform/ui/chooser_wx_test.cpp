// The file and folder choosers in real windows fit a small screen: the X server is asked where
// each chooser is while it shows, then the chooser is closed as a window manager closes a
// window. Skipped without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/ui/backend.h"
#include "platform/win/strings.h"
#include "tests/platform/win/file_test_util.h"

// Last: Xlib's macros (None, Bool, Status) would change the headers above.
#include <X11/Xlib.h>

namespace {

struct Shown {
    bool found = false;
    int x = 0, y = 0, width = 0, height = 0;  // on the root window
    int screenWidth = 0, screenHeight = 0;
    bool fits() const {
        return x >= 0 && y >= 0 && x + width <= screenWidth && y + height <= screenHeight;
    }
};

std::string Describe(const Shown& s) {
    std::ostringstream o;
    o << s.width << "x" << s.height << "+" << s.x << "+" << s.y << " on " << s.screenWidth << "x"
      << s.screenHeight;
    return o.str();
}

// The viewable top-level window titled `title`, or 0.
Window FindTitled(Display* d, const std::string& title) {
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, root, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) == 0 || a.map_state != IsViewable) continue;
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
            if (title == name) found = children[i];
            XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Watches the display from a connection of its own until the window titled `title` shows and
// fits the screen (or 30 s have gone), notes where it was last, then asks it to close.
Shown WatchAndClose(const std::string& title) {
    Shown shown;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return shown;
    shown.screenWidth = DisplayWidth(d, DefaultScreen(d));
    shown.screenHeight = DisplayHeight(d, DefaultScreen(d));
    Window w = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (w == 0) w = FindTitled(d, title);
        XWindowAttributes a;
        Window child = 0;
        if (w != 0 && XGetWindowAttributes(d, w, &a) != 0 &&
            XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &shown.x, &shown.y, &child) != 0) {
            shown.found = true;
            shown.width = a.width;
            shown.height = a.height;
            if (shown.fits()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (w != 0) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        XFlush(d);
    }
    XCloseDisplay(d);
    return shown;
}

TEST(ChooserOnScreen, FileAndFolderChoosersFitTheScreen) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0) GTEST_SKIP() << "no X server could be started";
    std::unique_ptr<ui::Backend> wx = ui::MakeBackend("wx");
    if (!wx) GTEST_SKIP() << "the display " << display << " cannot be opened";
    qortest::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    dir.Write("plant catalog.mdb", "");
    // A chooser of files, opening or saving, from `initial`.
    auto file = [&](bool open, std::wstring initial) {
        return [&wx, open, initial](const std::wstring& title) {
            ui::FileChooserRequest r;
            r.open = open;
            r.title = title;
            r.initialPath = initial;
            r.filters = {{L"Catalogs", L"*.mdb"}};
            const bool chosen = wx->ChooseFile(r);
            return chosen || !r.chosenPath.empty();
        };
    };
    struct Case {
        const char* title;
        std::function<bool(const std::wstring& title)> choose;
    } cases[] = {
        {"Open a catalog for the screen test", file(true, dir.Win(L"plant catalog.mdb"))},
        {"Save a catalog for the screen test", file(false, dir.Win())},
        {"Pick a panel folder for the screen test",
         [&](const std::wstring& title) {
             ui::FolderChooserRequest r;
             r.title = title;
             r.initialPath = dir.Win();
             const bool chosen = wx->ChooseFolder(r);
             return chosen || !r.chosenPath.empty();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Shown shown;
        std::thread watcher([&] { shown = WatchAndClose(c.title); });
        const bool chosen = c.choose(win::FromUtf8(c.title));
        watcher.join();
        EXPECT_FALSE(chosen) << "closing the chooser chooses nothing";
        ASSERT_TRUE(shown.found) << "the chooser never showed";
        EXPECT_TRUE(shown.fits()) << Describe(shown);
        // Fitted, not shrunk to nothing.
        EXPECT_GE(shown.width, shown.screenWidth / 2) << Describe(shown);
        EXPECT_GE(shown.height, shown.screenHeight / 2) << Describe(shown);
    }
}

}  // namespace
