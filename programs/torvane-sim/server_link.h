// The add-on's link to the server: activation of the server class, RegisterClient with the
// application object and the client window, the events sink, and late-bound calls for the
// control input. The server is reached by IDispatch and names only, so any server class that
// has RegisterClient (the server of this system, or a test server) will do.
#pragma once

#include <string>
#include <vector>

#include "platform/com/com.h"
#include "programs/torvane-sim/host.h"

namespace torvane {

class ServerLink {
public:
    struct Keys {
        std::wstring user = L"Software\\Torvane\\Sim";
        std::wstring machine = L"Software\\Torvane\\Sim";
    };
    ServerLink(Host& host, Keys keys) : host_(host), keys_(std::move(keys)) {}
    ~ServerLink() { Disconnect(); }

    // progId: a ProgID or a braced CLSID. Activates the class (local server), calls
    // RegisterClient(pid, application, TRUE, 0, client window, keys, version, &visible) and
    // connects the events sink to _IQorPmServerEvents.
    HRESULT Connect(const std::wstring& progId, std::wstring* detail);
    // RegisterClient(pid, application, FALSE, ...) and the sink's Unadvise; then releases it.
    HRESULT Disconnect();
    bool Connected() const { return static_cast<bool>(server_); }
    // A late-bound call of the server's method `name`; arguments in their order.
    HRESULT Call(const std::wstring& name, std::vector<com::Variant> args, com::Variant* result,
                 std::wstring* detail);

private:
    HRESULT RegisterClient(bool add, VARIANT_BOOL* visible, std::wstring* detail);

    Host& host_;
    const Keys keys_;
    com::ComPtr<IDispatch> server_;
    com::ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

}  // namespace torvane
