// The keyboard state that a thread reads with GetKeyState.
//
// Promised behaviour:
// - GetKeyState(key) answers a SHORT whose high bit (0x8000) is set while the key is held and
//   whose low bit is its toggle state. This platform has no keyboard: every key reads as up
//   and untoggled (0) unless a test set it with win::SetKeyStateForTest. Keys outside 0..255
//   read 0.
// - The state is process-wide; reads and test settings may come from any thread.
#pragma once

#include "platform/win/types.h"

constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;

SHORT GetKeyState(int virtKey);

namespace win {

// Test only: holds (down) or lets go of a key for every later GetKeyState.
void SetKeyStateForTest(int virtKey, bool down);

}  // namespace win
