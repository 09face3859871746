// A table of lock-check death cases: each call must abort with a message that matches its
// pattern (a gtest regular expression). Skipped where the lock checks are compiled out.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "platform/win/thread_annotations.h"

namespace qortest {

struct LockDeathCase {
    const char* name;
    std::function<void()> call;
    const char* message;
};

// Call as the last statement of a test: it skips the test in builds without the checks.
inline void ExpectLockDeaths(std::initializer_list<LockDeathCase> cases) {
    if (!QOR_LOCK_CHECKS) GTEST_SKIP() << "the lock checks are compiled out in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const LockDeathCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.call(), c.message);
    }
}

}  // namespace qortest
