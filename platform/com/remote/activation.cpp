// Local-server activation: reach the published server of a class, or start its registered
// program under the class's lock file and wait for its class object (see remote.h).
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/com/errorinfo.h"
#include "platform/com/remote/endpoint.h"
#include "platform/com/remote/process_state.h"
#include "platform/com/remote/registration.h"
#include "platform/win/clock.h"
#include "platform/win/format.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/strings.h"

extern char** environ;

namespace com::remote::detail {

namespace {

constexpr DWORD kPollMs = 20;

// Asks the server behind link for the class object, waiting at most waitMs; *server is the
// process that was asked.
HRESULT TryClass(const std::string& link, REFCLSID clsid, REFIID riid, void** ppv, DWORD waitMs,
                 DWORD* server) {
    std::shared_ptr<Connection> c;
    HRESULT hr = ConnectEndpoint(link, &c);
    if (FAILED(hr)) return hr;
    *server = c->Peer().processId;
    return c->GetClassObject(clsid, riid, ppv, waitMs);
}

// A server that is there but does not answer (hung, or stopped): the activation fails and
// says which one.
HRESULT NoAnswer(DWORD server, REFCLSID clsid, DWORD waitedMs) {
    std::wstring text =
        win::FormatW(L"the server process %lu of class %s did not answer the activation within %lu ms",
                     static_cast<unsigned long>(server), GuidToString(clsid).c_str(),
                     static_cast<unsigned long>(waitedMs));
    return com::ReportError(CO_E_SERVER_EXEC_FAILURE, text.c_str());
}

// A server that refused the connection: it serves as many as it may.
HRESULT Refused(DWORD server) {
    std::wstring text =
        win::FormatW(L"the server process %lu refused the connection: it serves as many as it may",
                     static_cast<unsigned long>(server));
    return com::ReportError(RPC_E_SERVERCALL_REJECTED, text.c_str());
}

// The caller's environment with the registry and runtime folders of this process, as a
// block of wide "NAME=value" strings.
std::vector<wchar_t> ChildEnvironment(const std::string& runtimeFolder) {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("QOR_REGISTRY_DIR=", 0) == 0 || entry.rfind("QOR_RUNTIME_DIR=", 0) == 0)
            continue;
        entries.push_back(std::move(entry));
    }
    entries.push_back("QOR_REGISTRY_DIR=" + win::RegistryFolder());
    entries.push_back("QOR_RUNTIME_DIR=" + runtimeFolder);
    std::vector<wchar_t> block;
    for (const std::string& entry : entries) {
        std::wstring wide = win::FromUtf8(entry);
        block.insert(block.end(), wide.begin(), wide.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

void RemoveStaleLink(const std::string& link) {
    struct stat st;
    if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
}

}  // namespace

HRESULT Activate(REFCLSID clsid, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    std::string folder = StartedFolder();
    if (folder.empty()) return REGDB_E_CLASSNOTREG;
    const Options options = CurrentOptions();
    const uint64_t deadline = win::clock::NowMs() + options.activationTimeoutMs;
    const std::string link = ClassLink(folder, clsid);
    auto left = [&] {
        uint64_t now = win::clock::NowMs();
        return static_cast<DWORD>(now >= deadline ? 1 : deadline - now);
    };
    DWORD server = 0;

    // Every attempt runs under the class's lock: an attempt outside it could take the class
    // object of a single-use server that another activation has just started for itself.
    int lock = -1;
    if (LockFile(ClassLock(folder, clsid), options.activationTimeoutMs, &lock) != 0)
        return CO_E_SERVER_EXEC_FAILURE;
    struct Unlock {
        int fd;
        ~Unlock() { CloseFd(fd); }
    } unlock{lock};

    // A client that held the lock before us may have started the server meanwhile.
    HRESULT hr = TryClass(link, clsid, riid, ppv, left(), &server);
    if (SUCCEEDED(hr) || hr == E_NOINTERFACE) return hr;
    if (hr == RPC_E_TIMEOUT) return NoAnswer(server, clsid, options.activationTimeoutMs);
    if (hr == RPC_E_SERVERCALL_REJECTED) return Refused(server);

    // Nobody serves the class: a link left behind by a server that died goes.
    RemoveStaleLink(link);
    std::wstring command;
    hr = LocalServerCommand(clsid, &command);
    if (FAILED(hr)) return hr;
    command += L" -Embedding";
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    std::vector<wchar_t> environment = ChildEnvironment(folder);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        environment.data(), nullptr, &si, &pi))
        return HRESULT_FROM_WIN32(GetLastError());
    hr = CO_E_SERVER_EXEC_FAILURE;
    for (;;) {
        HRESULT attempt = TryClass(link, clsid, riid, ppv, left(), &server);
        if (SUCCEEDED(attempt) || attempt == E_NOINTERFACE) {
            hr = attempt;
            break;
        }
        if (attempt == RPC_E_TIMEOUT) {
            hr = NoAnswer(server, clsid, options.activationTimeoutMs);
            break;
        }
        if (WaitForSingleObject(pi.hProcess, kPollMs) == WAIT_OBJECT_0) break;  // it ended first
        if (win::clock::NowMs() >= deadline) break;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return hr;
}

}  // namespace com::remote::detail
