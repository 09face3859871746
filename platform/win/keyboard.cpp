/*
 * Answers key queries from one process-wide table of 256 atomic flags, all up at first, which
 * readers and the test setter share without a lock.
 */
#include "platform/win/keyboard.h"

#include <array>
#include <atomic>

namespace {

std::array<std::atomic<bool>, 256>& held() {
    static std::array<std::atomic<bool>, 256> keys{};
    return keys;
}

}  // namespace

SHORT GetKeyState(int virtKey) {
    if (virtKey < 0 || virtKey > 255) return 0;
    return held()[size_t(virtKey)].load() ? SHORT(0x8000) : SHORT(0);
}

namespace win {

void SetKeyStateForTest(int virtKey, bool down) {
    if (virtKey >= 0 && virtKey <= 255) held()[size_t(virtKey)].store(down);
}

}  // namespace win
