// The options every program of the system answers the same way: "--help" (or "-h") prints
// the program's usage, "--version" its name and version, both on standard output with exit
// status 0; a word the program does not know is an error with exit status 2.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "qor_version.h"

namespace qor_cli {

constexpr int kExitUsage = 2;

// When `arg` is --help, -h or --version, prints the answer and gives true.
inline bool AnswerStandardOption(std::string_view arg, const char* program, const char* usage) {
    if (arg == "--help" || arg == "-h") {
        std::fputs(usage, stdout);
        return true;
    }
    if (arg == "--version") {
        std::printf("%s %s\n", program, QOR_VERSION);
        return true;
    }
    return false;
}

// Says on standard error that `arg` is not understood; gives the exit status.
inline int UnknownOption(const char* program, std::string_view arg) {
    std::fprintf(stderr, "%s: unknown option \"%.*s\" (%s --help tells how to call it)\n", program,
                 static_cast<int>(arg.size()), arg.data(), program);
    return kExitUsage;
}

// For a program that takes no arguments: the exit status when it must end at once, or -1.
inline int NoArguments(int argc, char** argv, const char* program, const char* usage) {
    if (argc < 2) return -1;
    if (argc == 2 && AnswerStandardOption(argv[1], program, usage)) return 0;
    return UnknownOption(program, argv[1]);
}

}  // namespace qor_cli
