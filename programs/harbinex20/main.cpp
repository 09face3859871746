// harbinex20: the project server. Started by activation (with "-Embedding") or by hand; the
// switches RegServer, UnregServer, RegServerPerUser and UnregServerPerUser (with "-" or "/")
// register or unregister it.
#include <string>
#include <vector>

#include "platform/win/strings.h"
#include "server/module.h"

int main(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(win::FromUtf8(argv[i]));
    return QorPmModule::Main(args, {});
}
