// A program that runs in the background for its user: detaching from the terminal that
// started it, and ending cleanly on a stop signal.
//
// Promised behaviour:
// - DetachFromTerminal makes the calling process the leader of a session of its own (so the
//   terminal's Ctrl-C, hang-up and job control no longer reach it), puts its standard input
//   and output on /dev/null, appends its standard error to `errorLog` (a path in either form;
//   /dev/null when empty or when it cannot be opened), and makes "/" its current folder.
//   Every step is tried; the result is ERROR_SUCCESS or the error code of the first step that
//   failed. A process that already leads its process group cannot start a session
//   (ERROR_ACCESS_DENIED); the other steps are still done.
// - RedirectStandardError appends standard error to `path` from now on (after the log it
//   went to was moved away).
// - WatchStopSignals catches SIGTERM, SIGINT and SIGHUP from then on and calls `onSignal`
//   with the signal number on a thread of its own, once, for the first one that arrives; the
//   ones after it are ignored. It can be called once per process (false after that, or when
//   the thread cannot start). The handler itself only writes to a pipe, so it is safe
//   whichever thread the signal hits.
#pragma once

#include <functional>
#include <string_view>

#include "platform/win/types.h"

namespace win {

DWORD DetachFromTerminal(std::wstring_view errorLog);
DWORD RedirectStandardError(std::wstring_view path);
bool WatchStopSignals(std::function<void(int)> onSignal);

}  // namespace win
