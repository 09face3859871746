/*
 * Turns the process's arguments into one command and carries it out: it registers or unregisters
 * the classes, prints help or version, or serves COM clients until a stop is asked for. The
 * serving path starts the log, detaches when started by activation, registers the class objects
 * suspended, opens them together and then pumps messages on the main thread. One shut-down event
 * joins the ways to stop: the COM release hook, a stop signal and the idle watch each set it, and
 * a monitor thread answers by posting WM_QUIT. Two process-wide flags carry the reason for the end
 * from those threads to the closing log line.
 */
#include "server/module.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "interfaces/proxies.h"
#include "platform/com/com.h"
#include "platform/com/remote/remote.h"
#include "platform/win/clock.h"
#include "platform/win/crt.h"
#include "platform/win/daemon.h"
#include "platform/win/format.h"
#include "platform/win/kernel.h"
#include "platform/win/message_text.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/shown_path.h"
#include "platform/win/strings.h"
#include "platform/win/window.h"
#include "qor_version.h"
#include "interfaces/messages.h"
#include "server/registration.h"
#include "server/server.h"
#include "worker/log.h"
#include "worker/primitives.h"

namespace {

// Lives on the stack of RunServerLoop, which waits for the monitor thread before the block ends,
// so the pointer given to the thread stays good. The event handle is borrowed; the thread does not
// close it.
struct Monitor {
    HANDLE shutdownEvent;
    DWORD mainThreadId;
};

// Waits for the module's shut-down event and ends the main thread's loop.
DWORD WINAPI MonitorThread(LPVOID param) {
    auto* monitor = static_cast<Monitor*>(param);
    WaitForSingleObject(monitor->shutdownEvent, INFINITE);
    // WM_QUIT makes GetMessageW return 0 in RunServerLoop. The post reaches only a thread that
    // already has a message queue, which is why the loop function makes one first.
    PostThreadMessageW(monitor->mainThreadId, WM_QUIT, 0, 0);
    return 0;
}

// GetModuleFileNameW fills the whole buffer and returns its size when the path is cut, so only a
// result below the size is complete. A path of 300 characters fails with 260, then fits after the
// doubling to 520. An empty string means the call failed.
std::wstring ModulePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::wstring();
        if (n < buffer.size()) return win::ShownPath(std::wstring_view(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

// Scans all words before settling on help, version or a bad option, but returns at the first
// registration switch. So "--help /regserver" yields RegServer, and no words at all yield
// RunServer.
QorPmCommand QorPmModule::ParseCommandLine(const std::vector<std::wstring>& args) {
    static const struct {
        const wchar_t* name;
        QorPmCommand command;
    } kSwitches[] = {
        {L"RegServer", QorPmCommand::RegServer},
        {L"UnregServer", QorPmCommand::UnregServer},
        {L"RegServerPerUser", QorPmCommand::RegServerPerUser},
        {L"UnregServerPerUser", QorPmCommand::UnregServerPerUser},
    };
    // A registration switch wins wherever it stands; then help and version; then any word
    // that is not -Embedding makes the command line wrong.
    QorPmCommand other = args.empty() ? QorPmCommand::RunServer : QorPmCommand::Embedding;
    for (const std::wstring& arg : args) {
        if (arg.size() >= 2 && (arg[0] == L'-' || arg[0] == L'/')) {
            // Drops exactly one leading character: "/regserver" matches RegServer, while
            // "--RegServer" leaves "-RegServer", matches nothing and ends as BadOption.
            std::wstring_view name(arg.c_str() + 1, arg.size() - 1);
            for (const auto& s : kSwitches)
                if (win::EqualNoCase(name, s.name)) return s.command;
        }
        if (arg == L"--help" || arg == L"-h") {
            other = QorPmCommand::Help;
        } else if (arg == L"--version") {
            // Help outranks version and version outranks a bad option, in either order: "bogus
            // --version" and "--version bogus" both give Version.
            if (other != QorPmCommand::Help) other = QorPmCommand::Version;
        } else if (!(arg.size() >= 2 && (arg[0] == L'-' || arg[0] == L'/') &&
                     win::EqualNoCase(std::wstring_view(arg).substr(1), L"Embedding"))) {
            // Records the bad word instead of returning, because a later word may still be a
            // registration switch, help or version.
            if (other != QorPmCommand::Help && other != QorPmCommand::Version)
                other = QorPmCommand::BadOption;
        }
    }
    return other;
}

std::wstring QorPmModule::Usage() {
    return win::FormatW(
        L"Usage: harbinex20 [-RegServer | -UnregServer | -RegServerPerUser | -UnregServerPerUser]\n"
        L"       harbinex20 [-Embedding]\n"
        L"       harbinex20 --help | --version\n"
        L"\n"
        L"The project server of the CAD hosts. Register it once (RegServerPerUser for you alone,\n"
        L"RegServer for every user of the registry); clients then start it themselves, with\n"
        L"-Embedding, and it ends when its last client has left. Switches take \"-\" or \"/\" and\n"
        L"any case. Started by a client, it detaches from the terminal; SIGTERM or Ctrl-C ends\n"
        L"it cleanly. Started by hand, it ends soon when no client reaches it.\n"
        L"\n"
        L"Environment:\n"
        L"  QOR_REGISTRY_DIR  the registry's folder (default $XDG_CONFIG_HOME/qor/registry)\n"
        L"  QOR_RUNTIME_DIR   the folder of the sockets (default $XDG_RUNTIME_DIR/qor)\n"
        L"  XDG_STATE_HOME    the log: $XDG_STATE_HOME/qor/harbinex20.log (default ~/.local/state)\n"
        L"  QOR_TIME_SCALE    tests only: virtual milliseconds per real millisecond\n"
        L"\n"
        L"Log now: %ls\n"
        L"Exit status: 0 done, 1 failed, 2 a command line that is not understood.\n",
        QorWtLog::File().c_str());
}

namespace {

void Print(FILE* to, const std::wstring& text) {
    std::fputs(win::ToUtf8(text).c_str(), to);
    std::fflush(to);
}

// The trailing line breaks of the system text are cut so that it can stand inside a message line.
// A code without a text gives the bare number, with no space after it.
std::wstring ErrorText(HRESULT hr) {
    std::wstring text = win::SystemErrorText(static_cast<DWORD>(hr));
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    return win::FormatW(L"0x%08X%ls%ls", static_cast<unsigned>(hr), text.empty() ? L"" : L" ",
                        text.c_str());
}

// Where the registry keeps a hive, for the messages of the registration.
std::wstring HiveFile(bool perUser) {
    return win::FromUtf8(win::RegistryFolder()) +
           (perUser ? L"/HKEY_CURRENT_USER.txt" : L"/HKEY_LOCAL_MACHINE.txt");
}

// Handles the four commands that Main leaves to its default case. Two flags, the hive and the
// direction, select the call and the wording; UnregServerPerUser, for example, gives perUser true
// and add false. The result goes to the terminal and to the log, and the return value is the
// process's exit status.
int Registration(QorPmCommand command) {
    const bool perUser = command == QorPmCommand::RegServerPerUser ||
                         command == QorPmCommand::UnregServerPerUser;
    const bool add = command == QorPmCommand::RegServer || command == QorPmCommand::RegServerPerUser;
    const std::wstring program = ModulePath();
    HRESULT hr = add ? QorPmRegistration::Register(perUser, program)
                     : QorPmRegistration::Unregister(perUser);
    const wchar_t* whom = perUser ? L"for this user" : L"for every user of the registry";
    const std::wstring where = perUser ? L"HKEY_CURRENT_USER\\Software\\Classes"
                                       : L"HKEY_LOCAL_MACHINE\\Software\\Classes";
    if (FAILED(hr)) {
        const std::wstring text = win::FormatW(L"harbinex20: %ls failed in %ls (%ls): %ls\n",
                                               add ? L"registration" : L"unregistration",
                                               where.c_str(), HiveFile(perUser).c_str(),
                                               ErrorText(hr).c_str());
        Print(stderr, text);
        QorWtLog::Write(text);
        return 1;
    }
    const std::wstring text =
        add ? win::FormatW(
                  L"harbinex20: registered %ls the classes Harbinex20.QorPmServer and "
                  L"Harbinex20.QorPrProject, served by %ls -Embedding, and their type "
                  L"library, in %ls (%ls)\n",
                  whom, program.c_str(), where.c_str(), HiveFile(perUser).c_str())
            : win::FormatW(L"harbinex20: removed the registration %ls from %ls (%ls)\n", whom,
                           where.c_str(), HiveFile(perUser).c_str());
    Print(stdout, text);
    QorWtLog::Write(text);
    return 0;
}

}  // namespace

int QorPmModule::Main(const std::vector<std::wstring>& args,
                      const std::vector<QorPmClassObject>& extraClasses) {
    const QorPmCommand command = ParseCommandLine(args);
    switch (command) {
        case QorPmCommand::RunServer:
        case QorPmCommand::Embedding:
            return RunServer(extraClasses, command == QorPmCommand::Embedding);
        case QorPmCommand::Help:
            Print(stdout, Usage());
            return 0;
        case QorPmCommand::Version:
            Print(stdout, L"harbinex20 " + win::FromUtf8(QOR_VERSION) + L"\n");
            return 0;
        case QorPmCommand::BadOption:
            // Parses each word by itself to find the one to name. The whole line gave BadOption,
            // so it held no word of higher rank and at least one word is bad alone; the first such
            // word is reported.
            for (const std::wstring& arg : args)
                if (ParseCommandLine({arg}) == QorPmCommand::BadOption) {
                    Print(stderr, L"harbinex20: unknown option \"" + arg +
                                      L"\" (harbinex20 --help tells how to call it)\n");
                    break;
                }
            return 2;
        default:
            return Registration(command);
    }
}

namespace {

// Why the main loop ended; written to the log at the end.
std::atomic<int> g_stopSignal{0};
// Set on the idle thread and read by RunServer after the loop, hence atomic. It matters only when
// no stop signal was recorded.
std::atomic<bool> g_idleStop{false};

// Shared with the idle thread by pointer. It stays on RunServerLoop's stack until that thread has
// been waited for.
struct IdleWatch {
    HANDLE shutdownEvent;
    HANDLE cancel;
};

// A server started by hand that no client reaches within the shut-down delay ends as one
// whose last client left.
DWORD WINAPI IdleThread(LPVOID param) {
    auto* watch = static_cast<IdleWatch*>(param);
    for (;;) {
        // This wait is both the delay and the way to cancel: a timeout means the delay has passed,
        // and any other result ends the thread without touching the server.
        if (WaitForSingleObject(watch->cancel, kQorPmShutdownDelayMs) != WAIT_TIMEOUT) return 0;
        if (com::ServerProcessLockCount() != 0)
            return 0;  // a client came; its last release ends the process
        // Closes the gap between counting and stopping. A client could arrive just after the first
        // count, so new activations are held back and the count is taken again; only a second zero
        // stops the server.
        CoSuspendClassObjects();
        if (com::ServerProcessLockCount() == 0) {
            // Set before the event, so that the flag is already there when the main thread wakes
            // and picks its closing message.
            g_idleStop = true;
            SetEvent(watch->shutdownEvent);
            return 0;
        }
        // A client got in between the two counts, so the classes open again and the watch ends;
        // from here the last release stops the process.
        CoResumeClassObjects();
        return 0;
    }
}

}  // namespace

int QorPmModule::RunServer(const std::vector<QorPmClassObject>& extraClasses, bool embedding) {
    // The first line makes the log's folders, so standard error can go to the file.
    QorWtLog::Printf(L"harbinex20 %hs started%ls, program %ls", QOR_VERSION,
                     embedding ? L" by activation" : L" by hand", ModulePath().c_str());
    if (embedding) {
        // Keeps the log's rotation from leaving standard error in the moved file.
        QorWtLog::SetRotationHook([](const std::wstring& file) { win::RedirectStandardError(file); });
        // A failure to detach is only logged; the server still runs.
        if (DWORD err = win::DetachFromTerminal(QorWtLog::File()); err != ERROR_SUCCESS)
            QorWtLog::Printf(L"detaching from the terminal: error %lu (%ls)", err,
                             win::SystemErrorText(err).c_str());
    }
    int exitCode = RunServerLoop(extraClasses, embedding);
    const int signal = g_stopSignal.load();
    // A signal is tested first, so it names the reason even if the idle watch fired too. SIGTERM
    // during a normal run logs "ended by signal 15 (TERM), exit code 0".
    if (signal != 0)
        QorWtLog::Printf(L"ended by signal %d (%hs), exit code %d", signal, sigabbrev_np(signal),
                         exitCode);
    else if (g_idleStop) {
        QorWtLog::Printf(L"ended: no client came, exit code %d", exitCode);
        Print(stderr,
              L"harbinex20: no client came, so the server ended. Clients start it themselves "
              L"once it is registered (harbinex20 -RegServerPerUser); see harbinex20 --help.\n");
    } else
        QorWtLog::Printf(exitCode == 0 ? L"ended: the last client left, exit code %d"
                                       : L"ended: the server could not start, exit code %d",
                         exitCode);
    return exitCode;
}

// Sets up in a fixed order (apartment, proxies, socket, queue, event, stop sources, classes) and
// undoes it at the end. The early failures undo just what was opened before them. Returns 0 once
// the message loop has run, 1 if the server could not get that far.
int QorPmModule::RunServerLoop(const std::vector<QorPmClassObject>& extraClasses, bool embedding) {
    if (HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED); FAILED(hr)) {
        QorWtLog::Printf(L"joining the apartment failed: %ls", ErrorText(hr).c_str());
        return 1;
    }
    // The clients are other processes: their calls, sinks, host objects and windows cross over.
    proxies::Harbinex20();
    proxies::Torvane();
    if (HRESULT hr = com::remote::Start(); FAILED(hr)) {
        QorWtLog::Printf(L"opening the server's socket failed: %ls", ErrorText(hr).c_str());
        CoUninitialize();
        return 1;
    }

    // The main thread's queue must exist before the monitor can end its loop.
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    // Manual reset, so the event stays set: a stop that comes before the monitor thread exists is
    // still seen, and setting it twice does no harm.
    QorWtHandle shutdownEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!shutdownEvent.IsValid()) {
        com::remote::Stop();
        CoUninitialize();
        return 1;
    }
    HANDLE event = shutdownEvent.Get();
    com::SetServerReleasedHook([event] { SetEvent(event); });
    // A stop signal ends the loop as the last release does; the event outlives the watcher's
    // single call because the process ends after this function.
    win::WatchStopSignals([event](int signal) {
        // Stored before the event is set, so that RunServer finds the number once the loop has
        // ended.
        g_stopSignal = signal;
        SetEvent(event);
    });
    std::vector<DWORD> cookies;
    // Takes over the caller's reference to the factory, whether or not the registration succeeds;
    // null is skipped. Only successful registrations leave a cookie. They are made suspended, so
    // no client is served until all classes are in place.
    auto registerClass = [&](REFCLSID clsid, IClassFactory* factory) {
        DWORD cookie = 0;
        if (factory != nullptr &&
            SUCCEEDED(CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER,
                                            REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie)))
            cookies.push_back(cookie);
        if (factory != nullptr) factory->Release();  // the registration holds its own reference
    };
    IClassFactory* serverFactory = nullptr;
    com::SingletonFactory<QorPmServer>::Create(&serverFactory);
    registerClass(CLSID_QorPmServer, serverFactory);
    for (const QorPmClassObject& c : extraClasses) {
        IClassFactory* factory = nullptr;
        // An extra class that cannot be created is left out and the others still go on; startup
        // fails only when no class at all was registered.
        if (c.create && SUCCEEDED(c.create(&factory))) registerClass(c.clsid, factory);
    }
    int exitCode = 0;
    QorWtHandle idleCancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    IdleWatch idle{event, idleCancel.Get()};
    QorWtHandle idleThread(INVALID_HANDLE_VALUE);
    if (cookies.empty()) {
        QorWtLog::Write(L"registering the class objects failed");
        exitCode = 1;
    } else {
        CoResumeClassObjects();
        // Only a server started by hand gets the idle watch.
        if (!embedding && idleCancel.IsValid())
            idleThread.Attach(CreateThread(nullptr, 0, &IdleThread, &idle, 0, nullptr));
        Monitor monitor{event, GetCurrentThreadId()};
        QorWtHandle monitorThread(CreateThread(nullptr, 0, &MonitorThread, &monitor, 0, nullptr));
        if (monitorThread.IsValid()) {
            // The comparison with 0 ends the loop both on WM_QUIT (0) and on an error (-1).
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            SetEvent(event);  // a loop that ended otherwise lets the monitor go too
            WaitForSingleObject(monitorThread.Get(), INFINITE);
        } else {
            exitCode = 1;
        }
    }
    // The idle thread is cancelled and waited for before the teardown, because it could otherwise
    // suspend or resume class objects while they are being revoked, and it still uses the
    // structure on this stack.
    if (idleThread.IsValid()) {
        SetEvent(idleCancel.Get());
        WaitForSingleObject(idleThread.Get(), INFINITE);
    }
    // Revoking comes first, so no new client can get a class object. The hook goes next, since it
    // holds the raw event handle that closes when this function returns. The socket stays open
    // through the pause and closes before the apartment is left.
    for (DWORD cookie : cookies) CoRevokeClassObject(cookie);
    com::SetServerReleasedHook(nullptr);
    Sleep(kEndPauseMs);
    com::remote::Stop();
    CoUninitialize();
    return exitCode;
}
