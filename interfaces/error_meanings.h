// What the codes of the server's Error event mean, in the words of docs/projects.md and
// docs/script-files.md, with the next step where there is one: for the server's log and the
// clients that show an event to a person. The event itself carries only the code and its text.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/types.h"

// The meaning of an Error event's code, or null for a code without one.
const wchar_t* QorPmErrorMeaning(LONG code);

// The code's text is a path (a drawing's key, a script, segment or database file): a display
// adds its Linux form (win::ShownPathsIn) beside a text that came in Windows form.
bool QorPmErrorTextIsPath(LONG code);

// "<meaning>[: <Linux path>]" for a display beside the event, or "" for a code without meaning.
// A refusal's text ("\n'<drawing>'\n<reason>", codes 128 and 131) gives the drawing's path; the
// path is added only when the text names it in Windows form (the server sends Linux paths).
std::wstring QorPmErrorExplanation(LONG code, std::wstring_view text);
