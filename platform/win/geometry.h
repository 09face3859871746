// Points, sizes and rectangles in pixels, as window and drawing calls pass them.
#pragma once

#include "platform/win/types.h"
#include "platform/win/window.h"  // POINT

struct SIZE {
    LONG cx;
    LONG cy;
};

// Right and bottom are exclusive.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
