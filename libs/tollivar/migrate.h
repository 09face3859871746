// Migrate: brings a PLC database up to the layout this system writes, after a PLC merge.
//
// Promised behaviour (docs/tollivar.md):
// - Migrate(database, mode, overwrite, flags, input, output, combo, language): the merge run
//   calls it once after a completed PLC block with the destination database, 0, the
//   category overwrite flag, 0, the three category texts and the manager's language.
// - The PLC databases of this system have one layout, the one the merge engine writes, so
//   there is nothing to convert: Migrate checks its arguments and leaves the database as it
//   is. It answers kMigrateDone (1) for an existing database file, kMigrateNoDatabase (0)
//   when the path is empty or names no file (GetLastError tells why), and
//   kMigrateUnsupported (-1) for a mode or flags other than 0, which name conversions this
//   build does not have.
// - Every call is handed to the observer (SetMigrateObserver) before the checks, so a test
//   can see what the run passed.
#pragma once

#include <functional>

#include "platform/mfc/cstring.h"

constexpr int kMigrateUnsupported = -1;
constexpr int kMigrateNoDatabase = 0;
constexpr int kMigrateDone = 1;

int Migrate(CString database, int mode, bool overwrite, int flags, CString input, CString output,
            CString combo, CString language);

namespace tollivar {

struct MigrateCall {
    CString database;
    int mode = 0;
    bool overwrite = false;
    int flags = 0;
    CString input, output, combo, language;
};

// Installs an observer of Migrate's calls (empty removes it); returns the previous one.
std::function<void(const MigrateCall&)> SetMigrateObserver(std::function<void(const MigrateCall&)> observer);

}  // namespace tollivar
