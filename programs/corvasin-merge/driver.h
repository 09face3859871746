// corvasin-merge: the merge engine from the command line (docs/corvasin-merge.md).
//
//   corvasin-merge merge SOURCE [--catalog DB] [--plc DB] [--footprint DB] [--panel FOLDER]
//                        [--map FILE] [--mfg NAME] [options]
//   corvasin-merge validate -C|-F|-P DATABASE [--destination]
//   corvasin-merge remove -C|-F|-P DATABASE MANUFACTURER
//   corvasin-merge --help
//
// Exit statuses: 0 done (a merge in which every table merged, a valid database, a removal),
// 1 failed (a merge that could not open, read or validate a database or was refused, a
// missing --map file, an invalid database, a refused or failed removal), 2 a command line
// that is not understood, 3 merged with failures (some tables failed or kept failed rows;
// standard error says "merged with failures: N tables"), 130 cancelled (Ctrl-C, or Cancel
// in the progress window).
//
// The status window's progress is drawn on standard error when it is a terminal (or as
// lines with --progress lines); Ctrl-C presses its Cancel, a second Ctrl-C ends the program
// at once.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace corvasin_merge {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFailures = 3;
constexpr int kExitCancelled = 130;

// The exit status of a merge result (1 done, 0 failed, -1 cancelled).
int ExitStatus(int mergeResult);

// The --help text.
std::string Help();

// Runs one command (the arguments after the program name). Results, report paths, --help and
// --version go to `out`; usage errors and the driver's own messages (a failure, a report that
// took another name) to `err`; progress and the engine's message boxes to standard error.
// When `reports` is given it receives the paths (Linux form) of the reports the command wrote.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        std::vector<std::string>* reports = nullptr);

}  // namespace corvasin_merge
