// The wxWidgets 3.2 backend: real windows on the GTK display.
//
// - Started on first use, on the calling thread, which then must be the only thread that
//   makes or touches windows (GTK's rule). MakeWxBackend answers null when no display can be
//   opened.
// - Dialogs are wxDialog, pages wxPanel, controls the matching wx controls, placed by the
//   templates' dialog units converted with the dialog font's metrics.
// - User input becomes toolkit messages (user_input.h): Enter, Escape, F1 and Tab are taken
//   from wx before its own handling, so the dialog manager's rules apply; the close box is
//   WM_CLOSE.
// - Message boxes, the file chooser and the folder chooser are wx's own modal dialogs; a
//   chooser larger than the client area of its screen is made to fit it; help files open in
//   wx's HTML help viewer.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/backend.h"

namespace ui {

std::unique_ptr<Backend> MakeWxBackend();

namespace wx {

// Test hooks. Moves the pointer to the centre of a control and clicks it (through the X test
// extension), as a user would; false when the backend in use is not wx or the control has no
// native form.
bool SimulateClick(HWND control);
// Lets the display catch up: processes native events until none is pending.
void Flush();
// What the native progress bar of a control shows (its value above the range's low end);
// -1 when it is no progress bar with a native form.
int NativeProgressValue(HWND control);

}  // namespace wx
}  // namespace ui
