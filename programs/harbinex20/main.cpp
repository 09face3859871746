// harbinex20: the project server. Started by activation (with "-Embedding") or by hand; the
// switches RegServer, UnregServer, RegServerPerUser and UnregServerPerUser (with "-" or "/")
// register or unregister it. Whole-system tests may run its clock at another pace with
// QOR_TIME_SCALE (virtual milliseconds per real millisecond).
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/strings.h"
#include "project/project.h"
#include "server/module.h"

namespace {

// Calls run on many RPC threads that come and go; unbounded, the allocator gives threads arenas
// of their own (up to eight per core) and the memory freed in each stays with the process, so
// the resident size climbs under steady use. Two arenas keep it level. Bursts (many hosts
// registering again at once) leave free pages inside the arenas; once a minute they go back to
// the system, so the resident size follows what is in use.
void KeepServingMemoryLevel() {
    mallopt(M_ARENA_MAX, 2);
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::minutes(1));
            malloc_trim(0);
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* scale = std::getenv("QOR_TIME_SCALE"); scale != nullptr && *scale != '\0') {
        double value = std::strtod(scale, nullptr);
        if (value > 0) win::clock::SetTimeScale(value);
    }
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(win::FromUtf8(argv[i]));
    const QorPmCommand command = QorPmModule::ParseCommandLine(args);
    if (command == QorPmCommand::RunServer || command == QorPmCommand::Embedding)
        KeepServingMemoryLevel();
    // The project class, served by this process for the server's AddProject.
    QorPmClassObject project{CLSID_QorPrProject, [](IClassFactory** factory) {
                                 return com::ClassFactory<QorPrProject>::Create(factory);
                             }};
    return QorPmModule::Main(args, {project});
}
