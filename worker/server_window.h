// QorWtServerWindow: where the server's window handle is published for the projects, which
// post WM_PM_PROJECT_CALLBACK to it when their last client left. The server window sets it
// when its window exists and clears it before the window goes.
//
// Thread-safe: Set and Get may be called from any thread.
#pragma once

#include "platform/win/types.h"

class QorWtServerWindow {
public:
    static void Set(HWND window);
    // The window, or null when there is none.
    static HWND Get();
};
