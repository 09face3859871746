// Console control events: Ctrl-C reaches a program through the handlers it installs.
//
// Promised behaviour:
// - SetConsoleCtrlHandler(handler, TRUE) adds a handler, FALSE removes it (FALSE for a handler
//   not installed: ERROR_INVALID_PARAMETER). SetConsoleCtrlHandler(nullptr, TRUE) makes the
//   process ignore Ctrl-C, FALSE gives it back to the handlers.
// - Ctrl-C (SIGINT) calls the handlers with CTRL_C_EVENT on a thread of their own (never in
//   the signal's context, so a handler may lock, allocate and post), the last added first,
//   until one returns TRUE. When none does, or none is installed, the process ends as an
//   unhandled Ctrl-C ends it (by SIGINT, so its parent sees the signal).
// - Ctrl-C events are handled one after another, in the order they came.
// - Until the first call, SIGINT keeps its default action.
#pragma once

#include "platform/win/types.h"

constexpr DWORD CTRL_C_EVENT = 0;

using PHANDLER_ROUTINE = BOOL (*)(DWORD ctrlType);

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);
