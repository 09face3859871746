/*
 * Hands each Migrate call to a replaceable observer, then checks the arguments and the database
 * path and answers with a status, without opening the file.
 */
#include "libs/tollivar/migrate.h"

#include <mutex>

#include "platform/win/file.h"

namespace tollivar {
namespace {

std::mutex g_mu;
std::function<void(const MigrateCall&)> g_observer;  // guarded by g_mu

}  // namespace

std::function<void(const MigrateCall&)> SetMigrateObserver(std::function<void(const MigrateCall&)> observer) {
    std::lock_guard<std::mutex> lock(g_mu);
    // After the swap the parameter holds the previous observer, which is returned.
    std::swap(g_observer, observer);
    return observer;
}

}  // namespace tollivar

int Migrate(CString database, int mode, bool overwrite, int flags, CString input, CString output,
            CString combo, CString language) {
    std::function<void(const tollivar::MigrateCall&)> observer;
    {
        // The observer is copied under the lock and called outside it. Called under the lock, an
        // observer that uses SetMigrateObserver would lock g_mu twice and hang.
        std::lock_guard<std::mutex> lock(tollivar::g_mu);
        observer = tollivar::g_observer;
    }
    if (observer) {
        observer(tollivar::MigrateCall{database, mode, overwrite, flags, input, output, combo,
                                       language});
    }
    if (mode != 0 || flags != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return kMigrateUnsupported;
    }
    if (database.IsEmpty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return kMigrateNoDatabase;
    }
    DWORD attributes = GetFileAttributesW(database);
    // GetFileAttributesW has set the last error itself here; the other failures set it by hand.
    if (attributes == INVALID_FILE_ATTRIBUTES) return kMigrateNoDatabase;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return kMigrateNoDatabase;
    }
    return kMigrateDone;
}
