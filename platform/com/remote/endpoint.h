// The per-user runtime folder and the Unix-socket endpoints in it (Linux).
//
// Promised behaviour:
// - The folder: SetRuntimeFolder's when set, else $QOR_RUNTIME_DIR, else
//   $XDG_RUNTIME_DIR/qor when XDG_RUNTIME_DIR is set, else /tmp/qor-rpc-<uid>.
//   EnsureRuntimeFolder makes it (mode 0700, parents as needed) and refuses a folder that is
//   a symbolic link, not a folder, owned by another user or open to group or others
//   (EACCES), so no other user can reach or plant an endpoint in it.
// - Names in it: "proc-<pid>" is the endpoint socket of process <pid>; "class-{CLSID}" a
//   symbolic link to the endpoint of the process that serves the class; "class-{CLSID}.lock"
//   the lock file of its activation.
// - Every descriptor is close-on-exec. Functions answer 0 or a positive errno value.
#pragma once

#include <string>

#include "platform/com/guid.h"
#include "platform/win/types.h"

namespace com::remote {

struct PeerInfo {
    DWORD processId = 0;
    DWORD userId = 0;
};

void SetRuntimeFolder(const std::string& folder);  // empty: back to the default lookup
std::string RuntimeFolder();
int EnsureRuntimeFolder(std::string* folder);

std::string ProcessEndpoint(const std::string& folder, DWORD processId);
std::string ClassLink(const std::string& folder, REFCLSID clsid);
std::string ClassLock(const std::string& folder, REFCLSID clsid);

// A listening socket at path (an old socket file there is removed first); *fd on success.
int ListenAt(const std::string& path, int* fd);
// A connected socket to the endpoint at path (symbolic links followed).
int ConnectTo(const std::string& path, int* fd);
// Accepts one connection; EINTR and ECONNABORTED are retried.
int AcceptOn(int listenFd, int* fd);
// The peer's process and user id (SO_PEERCRED).
int PeerOf(int fd, PeerInfo* peer);

// Makes `link` a symbolic link to `target`, replacing what is there in one rename.
int PublishLink(const std::string& link, const std::string& target);
// Removes `link` when it is a symbolic link to `target`.
void RemoveLinkTo(const std::string& link, const std::string& target);

// Takes the exclusive lock on the lock file at path, polling until timeoutMs (win::clock)
// passed: *fd holds it until closed. ETIMEDOUT when the time ran out.
int LockFile(const std::string& path, DWORD timeoutMs, int* fd);

// Full blocking I/O: false on an error or the peer's end.
bool SendAll(int fd, const void* data, size_t size);
bool RecvAll(int fd, void* data, size_t size);
void CloseFd(int fd);
void RemoveFile(const std::string& path);

DWORD CurrentUserId();

}  // namespace com::remote
