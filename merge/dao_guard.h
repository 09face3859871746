// Internal to the merge engine's access classes: the one way they call DAO.
//
// Every DAO call runs inside a handler for CDaoException: a caught exception is shown with
// its own ReportError (MB_OK, no message id) when the object reports DAO errors, and the
// operation then answers its failure value. Any other exception passes on.
#pragma once

#include <utility>

#include "platform/dao/exception.h"
#include "platform/mfc/cstring.h"

namespace merge::detail {

// Runs `call`; true when it returned, false when it threw a CDaoException.
template <class Call>
bool Guarded(bool reportDaoErrors, Call&& call) {
    try {
        std::forward<Call>(call)();
        return true;
    } catch (const CDaoException& e) {
        if (reportDaoErrors) {
            e.ReportError(0, 0);
        }
        return false;
    }
}

// A name that may stand in square brackets in SQL: not empty, no "[", "]" or NUL. Other
// names are refused with DAO's invalid-name error (3125), through the same handler.
bool IsBracketSafe(const CString& name);
bool CheckBracketSafe(bool reportDaoErrors, const CString& name, const wchar_t* source);

}  // namespace merge::detail
