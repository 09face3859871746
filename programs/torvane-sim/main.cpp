// torvane-sim: the stand-in of the CAD host Torvane with the add-on's part of the system
// (docs/torvane-sim.md). It serves the host's automation model, registers with a server,
// logs every call, event and window message, and is driven by control commands from its
// standard input or a control file.
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/harbinex20.h"
#include "interfaces/proxies.h"
#include "interfaces/torvane.h"
#include "platform/com/com.h"
#include "platform/com/remote/registration.h"
#include "platform/com/remote/remote.h"
#include "platform/win/clock.h"
#include "platform/win/crt.h"
#include "platform/win/file.h"
#include "platform/win/format.h"
#include "platform/win/process.h"
#include "platform/win/shown_path.h"
#include "platform/win/strings.h"
#include "platform/win/window.h"
#include "programs/cli.h"
#include "programs/torvane-sim/call_log.h"
#include "programs/torvane-sim/host.h"
#include "programs/torvane-sim/server_link.h"
#include "programs/torvane-sim/windows.h"

namespace {

using torvane::CallLog;

// Everything the command line can set, with the defaults that hold when an option is absent. A
// zero in busyMs or retryLaterMs means the switch is left alone at the start, and an empty connect
// means no server is contacted until a connect command asks for it.
struct Options {
    std::wstring log;
    std::wstring control;  // empty: standard input
    std::vector<std::wstring> open;
    std::wstring connect;
    torvane::Host::Options host;
    torvane::ServerLink::Keys keys;
    DWORD busyMs = 0;
    DWORD retryLaterMs = 0;
    bool embedding = false;
    bool regServer = false;
    bool unregServer = false;
    bool quiet = false;  // nothing on standard output but errors
};

// Splits a control line into words; "..." is one word (with \" and \\ escapes).
std::vector<std::wstring> Words(const std::wstring& line, std::vector<bool>* quoted) {
    // Words and quoted grow in step, so quoted[i] tells whether words[i] stood in quotes. The line
    // call Foo "a \"b\"" 5 gives call, Foo, a "b" and 5, with only the third flagged. Callers need
    // the flag to tell the text "5" from the number 5.
    std::vector<std::wstring> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
        if (i >= line.size()) break;
        std::wstring word;
        bool q = line[i] == L'"';
        if (q) {
            ++i;
            while (i < line.size() && line[i] != L'"') {
                // Inside quotes a backslash is dropped and the character after it is taken as it
                // is, whatever it is. A path in quotes therefore needs its backslashes doubled:
                // "C:\\a" gives C:\a. Words without quotes keep their backslashes.
                if (line[i] == L'\\' && i + 1 < line.size()) ++i;
                word += line[i++];
            }
            // Steps over the closing quote. When the quote was never closed, i ends one past the
            // size, which the loop conditions take as the end of the line, and the word keeps what
            // was collected.
            ++i;
        } else {
            while (i < line.size() && line[i] != L' ' && line[i] != L'\t') word += line[i++];
        }
        words.push_back(word);
        quoted->push_back(q);
    }
    return words;
}

// Turns one line of text into calls on the host or the server link, and their result into one line
// of answer. It holds references only, so the host and the link must outlive it; main declares it
// after both.
class Control {
public:
    Control(torvane::Host& host, torvane::ServerLink& link) : host_(host), link_(link) {}

    // Runs one control line and answers "OK ..." or "ERROR ...".
    std::wstring Run(const std::wstring& line) {
        std::vector<bool> quoted;
        std::vector<std::wstring> w = Words(line, &quoted);
        // A blank line is answered but not logged, as the CONTROL entry is written below this
        // check.
        if (w.empty()) return L"OK";
        host_.Log().Line(L"CONTROL " + line);
        std::wstring cmd = win::ToLower(w[0]);
        // A missing word reads as an empty string, so the commands below need no count checks.
        // Through _wtoi it becomes 0: busy without a number is SetBusy(0).
        auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::wstring(); };
        // An empty name stands for the active drawing. That lets a later argument be given without
        // naming one: close "" save closes the active drawing and saves it. The result is null
        // when no drawing matches or none is active.
        auto doc = [&](size_t i) {
            com::Variant name = com::Variant::Str(arg(i));
            return arg(i).empty() ? host_.Active() : host_.Find(name);
        };
        std::wstring error;
        // Echo answers from the raw line rather than from the words, so quotes and inner spaces
        // come back unchanged. The 1 skips the single separator after the command, and is added
        // only when something follows it.
        if (cmd == L"echo")
            return L"OK " + line.substr(line.find(w[0]) + w[0].size() + (w.size() > 1 ? 1 : 0));
        if (cmd == L"open") {
            com::ComPtr<torvane::Document> d;
            HRESULT hr = host_.OpenDocument(arg(1), win::EqualNoCase(arg(2), L"readonly"), &d, &error);
            if (FAILED(hr)) return Error(hr, error);
            bool readOnly;
            {
                // The file state of a document is read under the host's mutex. The lock ends with
                // this block, before the answer is put together.
                std::lock_guard lock(host_.mutex);
                readOnly = d->file.ReadOnly();
            }
            return L"OK " + d->SafeName() + (readOnly ? L" readonly" : L"");
        }
        if (cmd == L"close" || cmd == L"activate" || cmd == L"modify" || cmd == L"command" ||
            cmd == L"minimize") {
            com::ComPtr<torvane::Document> d = doc(1);
            if (!d) return Error(E_INVALIDARG, L"no such document");
            // Only close and activate can change this; modify, command and minimize leave it at
            // S_OK and so answer OK once the document was found.
            HRESULT hr = S_OK;
            if (cmd == L"close")
                hr = host_.CloseDocument(d.Get(), win::EqualNoCase(arg(2), L"save") ? 1 : 0, &error);
            if (cmd == L"activate") hr = host_.ActivateDocument(d.Get());
            if (cmd == L"modify") host_.MarkModified(d.Get());
            if (cmd == L"command") host_.SendCommand(d.Get(), arg(2));
            if (cmd == L"minimize") {
                // The handle is copied under the mutex and used after its release. ShowWindow
                // waits for the thread that owns the window, so holding the mutex across it would
                // block both threads if that one wanted the mutex as well.
                HWND window = nullptr;
                {
                    std::lock_guard lock(host_.mutex);
                    window = d->window;
                }
                win::ShowWindow(window, win::SW_MINIMIZE);  // sends WM_SIZE to the window thread: outside the mutex
            }
            return FAILED(hr) ? Error(hr, error) : L"OK";
        }
        if (cmd == L"sdi") {
            HRESULT hr = host_.SetVariable(nullptr, L"SDI",
                                           com::Variant::I2(static_cast<SHORT>(_wtoi(arg(1).c_str()))));
            return FAILED(hr) ? Error(hr, L"SDI not changed") : L"OK";
        }
        if (cmd == L"busy") {
            host_.SetBusy(static_cast<DWORD>(_wtoi(arg(1).c_str())));
            return L"OK";
        }
        if (cmd == L"retrylater") {
            host_.SetRetryLater(static_cast<DWORD>(_wtoi(arg(1).c_str())));
            return L"OK";
        }
        if (cmd == L"idle") {
            host_.ClearSwitches();
            return L"OK";
        }
        if (cmd == L"wait-quiescent") {
            return host_.WaitQuiescent(static_cast<DWORD>(_wtoi(arg(1).c_str())))
                       ? L"OK"
                       : Error(RPC_E_TIMEOUT, L"busy");
        }
        if (cmd == L"state") {
            com::ComPtr<torvane::Document> active = host_.Active();
            return win::FormatW(L"OK quiescent=%d documents=%u active=%s", host_.Quiescent() ? 1 : 0,
                                static_cast<unsigned>(host_.OpenDocuments().size()),
                                active ? CallLog::Quote(active->SafeName()).c_str() : L"<none>");
        }
        if (cmd == L"connect") {
            HRESULT hr = link_.Connect(arg(1), &error);
            // On success the error string carries the link's details instead, giving for example
            // OK visible=-1 events=yes, where -1 is VARIANT_TRUE.
            return FAILED(hr) ? Error(hr, error) : L"OK " + error;
        }
        if (cmd == L"disconnect") {
            HRESULT hr = link_.Disconnect();
            // Disconnecting without a connection yields S_FALSE, which is a success code, so the
            // answer is still OK.
            return FAILED(hr) ? Error(hr, L"") : L"OK";
        }
        if (cmd == L"call") {
            std::vector<com::Variant> args;
            // Each [out] value has its own heap allocation because the argument keeps a raw
            // pointer to it. Growing this vector moves the owners but not the variants, so
            // pointers taken for earlier $out words stay valid.
            std::vector<std::unique_ptr<com::Variant>> outs;  // what the [out] arguments received
            for (size_t i = 2; i < w.size(); ++i) {
                // Only a bare $out makes an output slot; "$out" in quotes is passed as plain text.
                // After the call the answer lists the return value first and then the slots in the
                // order they were written.
                if (!quoted[i] && w[i] == L"$out") {
                    outs.push_back(std::make_unique<com::Variant>());
                    com::Variant ref;
                    ref.vt = VT_BYREF | VT_VARIANT;
                    ref.pvarVal = outs.back().get();
                    args.push_back(ref);
                } else {
                    args.push_back(Argument(w[i], quoted[i]));
                }
            }
            com::Variant result;
            HRESULT hr = link_.Call(arg(1), std::move(args), &result, &error);
            if (FAILED(hr)) return Error(hr, error);
            std::wstring answer = L"OK " + CallLog::Value(result);
            for (const auto& out : outs) answer += L" " + CallLog::Value(*out);
            return answer;
        }
        return Error(E_INVALIDARG, L"unknown command " + w[0]);
    }

private:
    static std::wstring Error(HRESULT hr, const std::wstring& text) {
        return L"ERROR " + CallLog::Hr(hr) + (text.empty() ? L"" : L" " + text);
    }
    // Picks the variant type from the spelling of the word. Quoted words are strings, even "true"
    // and "5"; bare $ words stand for values of this process; true and false become booleans.
    // Anything else goes through _wtol, so 12 is a 32-bit integer 12 and a bare word that does not
    // start with a number becomes 0.
    com::Variant Argument(const std::wstring& word, bool quoted) {
        if (quoted) return com::Variant::Str(word);
        if (word == L"$pid") return com::Variant::UI4(GetCurrentProcessId());
        if (word == L"$app") return com::Variant::Dispatch(host_.App());
        if (word == L"$client" || word == L"$main") {
            com::Variant v;
            // Window handles travel as signed 64-bit integers, which holds them whatever the
            // pointer size of this process.
            v.vt = VT_I8;
            v.llVal = static_cast<LONGLONG>(reinterpret_cast<intptr_t>(
                word == L"$client" ? host_.Win().Client() : host_.Win().Main()));
            return v;
        }
        if (win::EqualNoCase(word, L"true")) return com::Variant::Bool(true);
        if (win::EqualNoCase(word, L"false")) return com::Variant::Bool(false);
        return com::Variant::I4(_wtol(word.c_str()));
    }

    torvane::Host& host_;
    torvane::ServerLink& link_;
};

// Blocks until a line or the end of the input arrives. The end of the input returns false, which
// ends the session just as quit does. A trailing carriage return is dropped so that input with
// Windows line ends gives the same commands.
bool ReadStdinLine(std::wstring* line) {
    std::string bytes;
    if (!std::getline(std::cin, bytes)) return false;
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    *line = win::FromUtf8(bytes);
    return true;
}

// Follows a control file as it grows; false when it cannot be read.
class ControlFile {
public:
    bool Open(const std::wstring& path) {
        // OPEN_ALWAYS creates the file when it does not exist yet, so this program may start
        // before whoever writes the commands. The sharing flags let others append to, or delete,
        // the file while it is held open here. Reading starts at the beginning, so lines already
        // in the file are run too.
        file_ = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, 0, nullptr);
        return file_ != INVALID_HANDLE_VALUE;
    }
    ~ControlFile() {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }
    // The next whole line; waits for it, checking `stop` between reads.
    bool Next(std::wstring* line, torvane::Host& host) {
        for (;;) {
            // Only text up to a line feed counts as a command. A half-written line stays in
            // pending_ until its end arrives, so a last line without a line feed is not run.
            size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string bytes = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
                *line = win::FromUtf8(bytes);
                return true;
            }
            // Asked only once no whole line is left in the buffer, so commands that were already
            // read are still handed out before a quit request ends the loop.
            if (host.QuitRequested()) return false;
            char buffer[4096];
            DWORD got = 0;
            if (!ReadFile(file_, buffer, sizeof(buffer), &got, nullptr)) return false;
            // A successful read of zero bytes means the end of the file for now. The file may
            // still grow, so this waits a moment and reads on from the same position.
            if (got == 0) {
                Sleep(50);
                continue;
            }
            pending_.append(buffer, got);
        }
    }

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    // Bytes read but not yet returned. They stay undecoded until the line is whole, because a read
    // of 4096 bytes can end in the middle of a UTF-8 character.
    std::string pending_;
};

// Serves the application object to activation as a local server (-Embedding).
class AppFactory final : public com::ClassFactoryBase {
public:
    explicit AppFactory(IDispatch* app) : app_(app) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return app_->QueryInterface(riid, ppv);
    }

private:
    com::ComPtr<IDispatch> app_;
};

const char kUsage[] =
    "Usage: torvane-sim [--log FILE] [--control FILE] [--open DRAWING]... [--connect PROGID]\n"
    "                   [--sdi 0|1] [--host-version TEXT] [--regkey-user KEY]\n"
    "                   [--regkey-machine KEY] [--busy MS] [--retrylater MS] [--quiet]\n"
    "       torvane-sim --regserver | --unregserver\n"
    "       torvane-sim -Embedding\n"
    "       torvane-sim --help | --version\n"
    "\n"
    "A stand-in for the CAD host with its add-on: serves the host's automation model, registers\n"
    "with the project server and logs every call, event and window message. Commands come one\n"
    "per line from standard input (or the control file); each answers \"OK ...\" or\n"
    "\"ERROR 0x<code> <text>\". Try: connect Harbinex20.QorPmServer, then call METHOD ARG...,\n"
    "then quit. docs/torvane-sim.md lists every command and option.\n";

// False when the program ends at once; *exitCode says how.
bool ParseOptions(int argc, char** argv, Options* o, int* exitCode) {
    *exitCode = qor_cli::kExitUsage;
    // Help and version are answered only as the sole argument. The exit code was preset to the
    // usage error, so the other paths that return false need not set it; this one replaces it with
    // 0.
    if (argc == 2 && qor_cli::AnswerStandardOption(argv[1], "torvane-sim", kUsage)) {
        *exitCode = 0;
        return false;
    }
    for (int i = 1; i < argc; ++i) {
        std::wstring a = win::FromUtf8(argv[i]);
        // Takes the next argument as the value and moves i past it, so the loop does not read it
        // as an option. The value is not examined: --log --quiet logs to a file called --quiet.
        auto value = [&](std::wstring* out) {
            if (i + 1 >= argc) {
                std::cerr << "torvane-sim: " << argv[i]
                          << " needs a value (torvane-sim --help tells how to call it)\n";
                return false;
            }
            *out = win::FromUtf8(argv[++i]);
            return true;
        };
        std::wstring v;
        if (a == L"--log") {
            if (!value(&o->log)) return false;
        } else if (a == L"--control") {
            if (!value(&o->control)) return false;
        } else if (a == L"--open") {
            if (!value(&v)) return false;
            o->open.push_back(v);
        } else if (a == L"--connect") {
            if (!value(&o->connect)) return false;
        } else if (a == L"--host-version") {
            if (!value(&o->host.version)) return false;
        } else if (a == L"--sdi") {
            if (!value(&v)) return false;
            o->host.sdi = static_cast<SHORT>(_wtoi(v.c_str()));
        } else if (a == L"--regkey-user") {
            if (!value(&o->keys.user)) return false;
        } else if (a == L"--regkey-machine") {
            if (!value(&o->keys.machine)) return false;
        } else if (a == L"--busy") {
            if (!value(&v)) return false;
            o->busyMs = static_cast<DWORD>(_wtoi(v.c_str()));
        } else if (a == L"--retrylater") {
            if (!value(&v)) return false;
            o->retryLaterMs = static_cast<DWORD>(_wtoi(v.c_str()));
        } else if (a == L"--quiet") {
            o->quiet = true;
        } else if (win::EqualNoCase(a, L"-Embedding") || win::EqualNoCase(a, L"/Embedding")) {
            o->embedding = true;
        } else if (win::EqualNoCase(a, L"--regserver") || win::EqualNoCase(a, L"/RegServer")) {
            o->regServer = true;
        } else if (win::EqualNoCase(a, L"--unregserver") || win::EqualNoCase(a, L"/UnregServer")) {
            o->unregServer = true;
        } else {
            qor_cli::UnknownOption("torvane-sim", argv[i]);
            return false;
        }
    }
    return true;
}

// Set once from the options, before the first call of Say.
bool g_quiet = false;

// A line on standard output; with --quiet only the errors (on standard error).
void Say(const std::wstring& text) {
    // The endl flushes each line, so a program reading through a pipe gets every answer at once.
    // In quiet mode the test is for text that begins with ERROR; READY, OK and BYE lines are
    // dropped.
    if (!g_quiet) {
        std::cout << win::ToUtf8(text) << std::endl;
    } else if (text.rfind(L"ERROR", 0) == 0) {
        std::cerr << "torvane-sim: " << win::ToUtf8(text) << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (int code = 0; !ParseOptions(argc, argv, &options, &code)) return code;
    g_quiet = options.quiet;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    proxies::Harbinex20();
    proxies::Torvane();

    // Registration ends the program before the log, the remoting and the windows are started. The
    // path of the running executable is what gets registered, so moving the program calls for
    // registering again. If both switches are given, registering wins.
    if (options.regServer || options.unregServer) {
        wchar_t program[4096];
        GetModuleFileNameW(nullptr, program, 4096);
        auto cls = com::remote::ClassFromCoclass(coclass::TorvApplication(), LIBID_Torvane, program);
        HRESULT hr = options.regServer ? com::remote::RegisterLocalServer(cls, true)
                                       : com::remote::UnregisterLocalServer(cls, true);
        Say(SUCCEEDED(hr) ? L"OK" : L"ERROR " + CallLog::Hr(hr));
        return SUCCEEDED(hr) ? 0 : 1;
    }

    // The order of these objects matters: the windows use the log, the host uses both, and the
    // link uses the host. Being destroyed in reverse, none of them outlives what it refers to.
    CallLog log;
    if (!log.Open(options.log)) {
        std::cerr << "torvane-sim: cannot open the log " << win::ShownPathUtf8(options.log) << "\n";
        return 3;
    }
    if (HRESULT hr = com::remote::Start(); FAILED(hr)) {
        Say(L"ERROR " + CallLog::Hr(hr) + L" remoting");
        return 4;
    }
    torvane::Windows windows(log);
    torvane::Host host(log, windows, options.host);
    windows.SetEscapeHandler([&host] { host.ClearSwitches(); });
    if (!windows.Start() || FAILED(host.Start())) {
        Say(L"ERROR windows");
        return 5;
    }
    if (options.busyMs) host.SetBusy(options.busyMs);
    if (options.retryLaterMs) host.SetRetryLater(options.retryLaterMs);
    // A drawing that cannot be opened is reported and skipped; the others are still opened and the
    // program goes on. A failed --connect below is treated the same way.
    for (const std::wstring& path : options.open) {
        com::ComPtr<torvane::Document> doc;
        std::wstring error;
        if (HRESULT hr = host.OpenDocument(path, false, &doc, &error); FAILED(hr))
            Say(L"ERROR " + CallLog::Hr(hr) + L" " + error);
    }
    torvane::ServerLink link(host, options.keys);
    DWORD cookie = 0;
    if (options.embedding) {
        auto* factory = new AppFactory(host.App());
        // Comes after the drawings are open, so a client activating the application finds them
        // there. With REGCLS_SINGLEUSE the registration serves one activation, and a further one
        // starts another process. COM holds its own reference to the factory, so the local one is
        // released right after.
        CoRegisterClassObject(CLSID_TorvApplication, factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE,
                              &cookie);
        factory->Release();
    }
    if (!options.connect.empty()) {
        std::wstring detail;
        HRESULT hr = link.Connect(options.connect, &detail);
        if (FAILED(hr)) Say(L"ERROR " + CallLog::Hr(hr) + L" " + detail);
    }
    Say(win::FormatW(L"READY %u client=0x%llX main=0x%llX", GetCurrentProcessId(),
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(windows.Client())),
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(windows.Main()))));

    Control control(host, link);
    std::wstring line;
    int exitCode = 0;
    // A control file takes precedence over -Embedding, and with either of them standard input is
    // not read. If the file cannot be opened, exitCode skips the loop but the orderly shutdown
    // below still runs.
    if (!options.control.empty()) {
        ControlFile file;
        if (!file.Open(options.control)) {
            Say(L"ERROR cannot open the control file " + win::ShownPath(options.control));
            exitCode = 3;
        }
        while (exitCode == 0 && file.Next(&line, host)) {
            // Quit is handled here and not in Control, so it gets neither a CONTROL entry nor an
            // answer of its own.
            if (win::EqualNoCase(line, L"quit")) break;
            const std::wstring answer = control.Run(line);
            log.Line(L"ANSWER " + answer);  // the driver of the file reads its answers here
            Say(answer);
        }
    } else if (options.embedding) {
        while (!host.QuitRequested()) Sleep(50);
    } else {
        while (!host.QuitRequested() && ReadStdinLine(&line)) {
            if (win::EqualNoCase(line, L"quit")) break;
            Say(control.Run(line));
        }
    }

    // Shutdown runs against the order of the start. New activations are cut off first; then the
    // link says goodbye, which still passes the application object and the client window and so
    // must come before the host and the windows stop. Remoting ends last, as the goodbye is a
    // remote call.
    if (cookie) CoRevokeClassObject(cookie);
    link.Disconnect();
    host.Stop();
    windows.Stop();
    com::remote::Stop();
    log.Line(L"EXIT");
    Say(L"BYE");
    return exitCode;
}
