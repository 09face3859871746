// The server program: its command line, its class objects and its main loop.
//
// Promised behaviour:
// - One of the switches "RegServer", "UnregServer", "RegServerPerUser" or
//   "UnregServerPerUser", introduced by "-" or "/" (compared without regard to case),
//   registers or unregisters the program (registration.h) and ends it: exit code 0 on
//   success, 1 on failure. Any other command line ("-Embedding" from an activation, or
//   none) runs the local server.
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

enum class QorPmCommand { RunServer, RegServer, UnregServer, RegServerPerUser, UnregServerPerUser };

class QorPmModule {
public:
    static QorPmCommand ParseCommandLine(const std::vector<std::wstring>& args);
    // The program: args without the program name.
    static int Main(const std::vector<std::wstring>& args,
                    const std::vector<QorPmClassObject>& extraClasses);
    static int RunServer(const std::vector<QorPmClassObject>& extraClasses);

    static constexpr DWORD kEndPauseMs = 1000;
};
