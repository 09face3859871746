// Local-server activation: reach the published server of a class, or start its registered
// program under the class's lock file and wait for its class object (see remote.h).
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/com/remote/endpoint.h"
#include "platform/com/remote/process_state.h"
#include "platform/com/remote/registration.h"
#include "platform/win/clock.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/strings.h"

extern char** environ;

namespace com::remote::detail {

namespace {

constexpr DWORD kPollMs = 20;

HRESULT TryClass(const std::string& link, REFCLSID clsid, REFIID riid, void** ppv) {
    std::shared_ptr<Connection> c;
    HRESULT hr = ConnectEndpoint(link, &c);
    if (FAILED(hr)) return hr;
    return c->GetClassObject(clsid, riid, ppv);
}

// The caller's environment with the registry and runtime folders of this process, as a
// block of wide "NAME=value" strings.
std::vector<wchar_t> ChildEnvironment(const std::string& runtimeFolder) {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("QOR_REGISTRY_DIR=", 0) == 0 || entry.rfind("QOR_RUNTIME_DIR=", 0) == 0) continue;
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

    // Every attempt runs under the class's lock: an attempt outside it could take the class
    // object of a single-use server that another activation has just started for itself.
    int lock = -1;
    if (LockFile(ClassLock(folder, clsid), options.activationTimeoutMs, &lock) != 0) return CO_E_SERVER_EXEC_FAILURE;
    struct Unlock {
        int fd;
        ~Unlock() { CloseFd(fd); }
    } unlock{lock};

    // A client that held the lock before us may have started the server meanwhile.
    HRESULT hr = TryClass(link, clsid, riid, ppv);
    if (SUCCEEDED(hr) || hr == E_NOINTERFACE) return hr;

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
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, environment.data(),
                        nullptr, &si, &pi))
        return HRESULT_FROM_WIN32(GetLastError());
    hr = CO_E_SERVER_EXEC_FAILURE;
    for (;;) {
        HRESULT attempt = TryClass(link, clsid, riid, ppv);
        if (SUCCEEDED(attempt) || attempt == E_NOINTERFACE) {
            hr = attempt;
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
