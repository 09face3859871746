// What the codes of the server's Error event mean, in the words of docs/projects.md and
// docs/script-files.md, with the next step where there is one: for the server's log and the
// clients that show an event to a person. The event itself carries only the code and its text.
#pragma once

#include "platform/win/types.h"

// The meaning of an Error event's code, or null for a code without one.
const wchar_t* QorPmErrorMeaning(LONG code);
