#include <cstdio>
#include <cstdlib>

#include "platform/win/thread_annotations.h"

void win::LockNotHeld(const char* lock, const char* function) {
    std::fprintf(stderr, "lock check failed: %s requires %s, which this thread does not hold\n",
                 function, lock);
    std::fflush(stderr);
    std::abort();
}

void win::LockHeld(const char* lock, const char* function) {
    std::fprintf(stderr, "lock check failed: %s must not be called under %s, which this thread holds\n",
                 function, lock);
    std::fflush(stderr);
    std::abort();
}

void win::WrongThread(const char* thread, const char* function) {
    std::fprintf(stderr, "lock check failed: %s must run on %s, which this thread is not\n",
                 function, thread);
    std::fflush(stderr);
    std::abort();
}
