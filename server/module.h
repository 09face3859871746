// The server program: its command line, its class objects and its main loop.
//
// Promised behaviour:
// - One of the switches "RegServer", "UnregServer", "RegServerPerUser" or
//   "UnregServerPerUser", introduced by "-" or "/" (compared without regard to case),
//   registers or unregisters the program (registration.h), says on standard output what it
//   registered and where, and ends it: exit code 0 on success, 1 on failure (with the
//   reason on standard error).
// - "--help" or "-h" prints the usage and "--version" the version on standard output (exit
//   code 0); any other word prints an error on standard error and ends with exit code 2,
//   starting nothing. "-Embedding" (or "/Embedding") runs the local server as activation
//   starts it; no argument runs it by hand.
// - Started by activation, the server detaches from the terminal of the client that started
//   it (win::DetachFromTerminal, standard error appended to the server log). Either way,
//   SIGTERM, SIGINT and SIGHUP end it as the last release does: its main loop ends, its
//   classes are revoked and its socket and class links are removed.
// - Started by hand, a server that no client has reached within kQorPmShutdownDelayMs ends
//   as one does whose last client left.
// - The log (worker/log.h) records the start, the registration, the end and its cause.
// - The local server joins the multithreaded apartment, registers the class object of
//   QorPmServer (a singleton: every activation answers the one server object; aggregation
//   is refused) and the extra class objects it is given, for local-server multiple use,
//   suspended, and resumes them together; then it runs the main thread's message loop.
// - When the last reference to an object of the process is released, the runtime suspends
//   the class objects and the module's shut-down event is set; the shut-down monitor thread
//   then ends the main loop. The class objects are revoked (which destroys the server
//   object), the process pauses 1000 ms, leaves the apartment and answers exit code 0.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/com/unknown.h"

struct QorPmClassObject {
    CLSID clsid;
    std::function<HRESULT(IClassFactory**)> create;
};

enum class QorPmCommand {
    RunServer,  // started by hand
    Embedding,  // started by activation
    RegServer,
    UnregServer,
    RegServerPerUser,
    UnregServerPerUser,
    Help,
    Version,
    BadOption,
};

class QorPmModule {
public:
    static QorPmCommand ParseCommandLine(const std::vector<std::wstring>& args);
    // The program: args without the program name.
    static int Main(const std::vector<std::wstring>& args,
                    const std::vector<QorPmClassObject>& extraClasses);
    static int RunServer(const std::vector<QorPmClassObject>& extraClasses, bool embedding = false);
    static std::wstring Usage();

private:
    static int RunServerLoop(const std::vector<QorPmClassObject>& extraClasses, bool embedding);

public:
    static constexpr DWORD kEndPauseMs = 1000;
};
