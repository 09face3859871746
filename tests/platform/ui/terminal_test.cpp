// The terminal backend: what it draws for a dialog, in lines and in place, its message boxes,
// and Interrupt as the close box of the topmost dialog.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ui/common_dialogs.h"
#include "platform/ui/core/registry.h"
#include "platform/ui/messages.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/terminal.h"
#include "platform/win/module.h"
#include "platform/win/strings.h"

namespace {

// Checks the text that ui::terminal::Backend writes by giving it one end of a pipe and reading the
// other. The fixture's constructor makes the test library the source of dialog templates, Install
// swaps the backend in, and Show opens template 100 with its bar at 50. Drawing happens when
// messages are pumped, so tests change something, pump, and compare Output. The destructor puts
// the former backend and resource handle back.
constexpr int kBar = 15;

// OnCancel does not call the base, so a close request is counted and the dialog stays open for the
// next one.
class Recording : public CDialog {
public:
    Recording() : CDialog(100) {}
    int cancels = 0;

protected:
    void OnCancel() override { ++cancels; }
};

class TerminalTest : public ::testing::Test {
protected:
    void Install(ui::terminal::Progress progress) {
        // O_NONBLOCK lets Output stop at an empty pipe instead of hanging there.
        ASSERT_EQ(::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC), 0);
        ui::terminal::Options o;
        o.fd = pipe_[1];
        o.progress = progress;
        // With no interval and no delay, a pump may draw at once, so the results do not depend on
        // timing.
        o.intervalMs = 0;
        o.delayMs = 0;
        o.columns = 60;
        auto b = std::make_unique<ui::terminal::Backend>(o);
        // SetBackend takes over the unique_ptr, so this raw pointer is kept for calling the
        // backend. It is valid until the destructor swaps the former one back.
        backend_ = b.get();
        previous_ = ui::SetBackend(std::move(b));
    }
    TerminalTest() {
        resources_ = LoadLibraryW(win::FromUtf8(QOR_UI_TEST_RESOURCES).c_str());
        previousResources_ = AfxGetResourceHandle();
        AfxSetResourceHandle(resources_);
    }
    ~TerminalTest() override {
        ::MSG msg;
        // Empties the queue so that messages left by one test do not reach the windows of the
        // next.
        while (ui::PeekMessageW(&msg, nullptr, 0, 0, ui::PM_REMOVE)) {
        }
        // Done only if a backend was installed, and before the pipe it writes to is closed.
        if (backend_ != nullptr) ui::SetBackend(std::move(previous_));
        AfxSetResourceHandle(previousResources_);
        if (resources_ != nullptr) FreeLibrary(resources_);
        for (int fd : pipe_) {
            if (fd >= 0) ::close(fd);
        }
    }
    // Takes everything written since the last call, so each comparison covers new output only. At
    // an empty pipe read returns -1, which ends the loop.
    std::string Output() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipe_[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        return out;
    }
    void Show(CDialog& dlg) {
        ASSERT_TRUE(dlg.Create(100));
        dlg.ShowWindow(ui::SW_SHOW);
        dlg.GetDlgItem(kBar)->SendMessage(ui::PBM_SETPOS, 50, 0);
    }

    int pipe_[2] = {-1, -1};
    ui::terminal::Backend* backend_ = nullptr;
    std::unique_ptr<ui::Backend> previous_;
    HMODULE resources_ = nullptr;
    HINSTANCE previousResources_ = nullptr;
};

// The bar has 40 cells, so position 50 of 100 fills 20 of them.
const std::string kBarAtHalf = "[" + std::string(20, '#') + std::string(20, '.') + "] 50%";

TEST_F(TerminalTest, ADialogIsItsCaptionItsTextsAndItsBars) {
    Install(ui::terminal::Progress::kLines);
    Recording dlg;
    Show(dlg);
    // Template 100 also has an edit, check boxes, radio buttons and push buttons; none of them
    // gets a line.
    EXPECT_EQ(backend_->Lines(), (std::vector<std::string>{"Main", "Label", kBarAtHalf}));
    ui::PumpPendingMessages(nullptr);
    EXPECT_EQ(Output(), "Main\nLabel\n" + kBarAtHalf + "\n");
    // Unchanged: nothing new in a log. A new text: the lines again.
    ui::PumpPendingMessages(nullptr);
    EXPECT_EQ(Output(), "");
    // The tab must come out as a single space.
    dlg.GetDlgItem(10)->SetWindowText(L"Tab\there");
    ui::PumpPendingMessages(nullptr);
    EXPECT_EQ(Output(), "Main\nTab here\n" + kBarAtHalf + "\n");
    dlg.DestroyWindow();
    EXPECT_TRUE(backend_->Lines().empty());
}

TEST_F(TerminalTest, InPlaceDrawingsOverwriteTheLastOne) {
    Install(ui::terminal::Progress::kInPlace);
    Recording dlg;
    Show(dlg);
    ui::PumpPendingMessages(nullptr);
    EXPECT_EQ(Output(), "\x1b[2KMain\n\x1b[2KLabel\n\x1b[2K" + kBarAtHalf + "\n");
    dlg.GetDlgItem(kBar)->SendMessage(ui::PBM_SETPOS, 100, 0);
    ui::PumpPendingMessages(nullptr);
    // The cursor goes to the line start and up three lines, the height of the last drawing, and
    // each line is erased before it is written again.
    EXPECT_EQ(Output(),
              "\r\x1b[3A\x1b[2KMain\n\x1b[2KLabel\n\x1b[2K[" + std::string(40, '#') + "] 100%\n");
    // A message box clears the drawing first; the next pump draws it again below.
    EXPECT_EQ(ui::MessageBoxW(nullptr, L"Cannot open.\n", L"Error", ui::MB_YESNO), ui::IDYES);
    // Only the end is compared, because the codes that clear the drawing come first. The text
    // already ends in a newline and must not get a second one.
    const std::string box = Output();
    EXPECT_EQ(box.substr(box.size() - std::string("Error: Cannot open.\n").size()),
              "Error: Cannot open.\n");
    ui::PumpPendingMessages(nullptr);
    // The output has to begin with the first line itself, with no cursor movement: the box cleared
    // the old drawing, so there is nothing to go back over.
    EXPECT_EQ(Output().rfind("\x1b[2KMain\n", 0), 0u);
    dlg.DestroyWindow();
}

TEST_F(TerminalTest, InterruptClosesTheTopmostDialogAtTheNextPumpAndWaitsForOne) {
    Install(ui::terminal::Progress::kNone);
    backend_->Interrupt();
    ui::PumpPendingMessages(nullptr);
    EXPECT_TRUE(backend_->InterruptPending()) << "no dialog yet";
    Recording first;
    Recording second;
    Show(first);
    // Shown last, so second is the topmost dialog and gets the interrupt that was waiting.
    Show(second);
    ui::PumpPendingMessages(nullptr);
    EXPECT_FALSE(backend_->InterruptPending());
    EXPECT_EQ(second.cancels, 1);
    EXPECT_EQ(first.cancels, 0);
    // A disabled dialog is passed over.
    second.EnableWindow(FALSE);
    backend_->Interrupt();
    ui::PumpPendingMessages(nullptr);
    EXPECT_EQ(first.cancels, 1);
    EXPECT_EQ(Output(), "") << "kNone draws nothing";
    second.DestroyWindow();
    first.DestroyWindow();
}

TEST_F(TerminalTest, ADialogShowsNothingBeforeItsDelay) {
    // Sets the backend up by hand because Install fixes the delay at 0.
    ASSERT_EQ(::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC), 0);
    ui::terminal::Options o;
    o.fd = pipe_[1];
    o.progress = ui::terminal::Progress::kLines;
    // One hour, so the delay cannot run out during the test.
    o.delayMs = 3600 * 1000;
    auto b = std::make_unique<ui::terminal::Backend>(o);
    backend_ = b.get();
    previous_ = ui::SetBackend(std::move(b));
    Recording dlg;
    Show(dlg);
    ui::PumpPendingMessages(nullptr);
    EXPECT_EQ(Output(), "") << "short work shows no progress";
    // A direct Draw does not wait for the delay, which shows that the dialog was held back and not
    // lost.
    backend_->Draw();
    EXPECT_NE(Output(), "");
    dlg.DestroyWindow();
}

}  // namespace
