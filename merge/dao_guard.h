// Internal to the merge engine's access classes: the one way they call DAO.
//
// Every DAO call runs inside a handler for CDaoException: a caught exception is shown with
// its own ReportError (MB_OK, no message id) when the object reports DAO errors, and the
// operation then answers its failure value. Any other exception passes on.
//
// A full disk (DAO error 3026) is not shown here: it sets the disk-full mark, which the merge
// run clears when a block starts and reads after each table; the run then says it once and
// ends.
#pragma once

#include <atomic>
#include <utility>

#include "platform/dao/exception.h"
#include "platform/mfc/cstring.h"

namespace merge::detail {

inline constexpr long kDiskFull = 3026;

// The disk-full mark (one merge runs at a time in a process).
inline std::atomic<bool>& DiskFullMark() {
    static std::atomic<bool> mark{false};
    return mark;
}

// Shows a caught DAO error; a disk-full one sets the disk-full mark instead.
inline void ReportDaoError(const CDaoException& e) {
    if (e.m_pErrorInfo != nullptr && e.m_pErrorInfo->m_lErrorCode == kDiskFull) {
        DiskFullMark() = true;
        return;
    }
    e.ReportError(0, 0);
}

// Runs `call`; true when it returned, false when it threw a CDaoException.
template <class Call>
bool Guarded(bool reportDaoErrors, Call&& call) {
    try {
        std::forward<Call>(call)();
        return true;
    } catch (const CDaoException& e) {
        if (reportDaoErrors) {
            ReportDaoError(e);
        } else if (e.m_pErrorInfo != nullptr && e.m_pErrorInfo->m_lErrorCode == kDiskFull) {
            DiskFullMark() = true;
        }
        return false;
    }
}

// A name that may stand in square brackets in SQL: not empty, no "[", "]" or NUL. Other
// names are refused with DAO's invalid-name error (3125), through the same handler.
bool IsBracketSafe(const CString& name);
bool CheckBracketSafe(bool reportDaoErrors, const CString& name, const wchar_t* source);

}  // namespace merge::detail
