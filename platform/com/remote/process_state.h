// What the parts of the remoting layer share inside one process (remote.cpp): the runtime
// folder in use, the options, and the connections by peer process.
#pragma once

#include <memory>
#include <string>

#include "platform/com/remote/connection.h"
#include "platform/com/remote/remote.h"
#include "platform/win/window.h"

namespace com::remote::detail {

// The folder Start made; empty while the layer is not started.
std::string StartedFolder();
Options CurrentOptions();

// Connects to the endpoint at path (links followed), refusing a peer of another user; an open
// connection to the same process is used instead of a second one. S_OK, or
// HRESULT_FROM_WIN32 of the socket error (E_ACCESSDENIED for another user's peer).
HRESULT ConnectEndpoint(const std::string& path, std::shared_ptr<Connection>* out);
// The open connection to process pid, or a new one to its endpoint; null when neither.
std::shared_ptr<Connection> ConnectionToProcess(DWORD pid);

// activation.cpp
HRESULT Activate(REFCLSID clsid, REFIID riid, void** ppv);
// window_router.cpp
std::shared_ptr<win::ForeignWindowRouter> MakeWindowRouter();

}  // namespace com::remote::detail
