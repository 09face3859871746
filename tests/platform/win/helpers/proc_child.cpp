// Child program of the process tests. Usage: proc_child <mode> [arguments]
//   exit <code>              ends with the code from main
//   exitprocess <code>       ends through ExitProcess
//   terminate <code>         ends through TerminateProcess on itself
//   abort                    ends by abort()
//   wait                     waits until it is killed
//   args <file>              writes every argument, each followed by a NUL byte
//   cwd <file>               writes its current folder
//   env <name> <file>        writes the value of an environment variable ("<unset>" if none)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/win/process.h"

namespace {

int writeFile(const char* path, const std::string& text) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return 90;
    std::fwrite(text.data(), 1, text.size(), f);
    return std::fclose(f) == 0 ? 0 : 91;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 99;
    const std::string mode = argv[1];
    if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
    if (mode == "exitprocess" && argc == 3) ExitProcess(UINT(std::atoi(argv[2])));
    if (mode == "terminate" && argc == 3) {
        TerminateProcess(GetCurrentProcess(), UINT(std::atoi(argv[2])));
        return 98;
    }
    if (mode == "abort") std::abort();
    if (mode == "wait") {
        for (;;) pause();
    }
    if (mode == "args" && argc >= 3) {
        std::string text;
        for (int i = 0; i < argc; ++i) {
            text += argv[i];
            text += '\0';
        }
        return writeFile(argv[2], text);
    }
    if (mode == "cwd" && argc == 3) {
        char buffer[4096];
        if (!getcwd(buffer, sizeof buffer)) return 92;
        return writeFile(argv[2], buffer);
    }
    if (mode == "env" && argc == 4) {
        const char* value = std::getenv(argv[2]);
        return writeFile(argv[3], value ? value : "<unset>");
    }
    return 99;
}
