#pragma once
// The three power bars at the foot of the play field: health (green), balance (blue) and spirit
// (red), each 125 pixels wide with a white frame, the part lost to a lowered capacity in yellow.

#include "TWProtocolLib/UdpFrame.h"
#include "Tarnwick/Render/FrameDescription.h"

#include <vector>

// How one bar divides its 124 inner pixels, as fractions of the whole bar.
struct PowerBarShares {
    double lost = 0;    // capacity missing from 255
    double filled = 0;  // health within the capacity
    double rest = 0;    // capacity left unfilled
    double alpha = 1;   // half transparent once a quarter is filled, so the scene shows through
};
PowerBarShares powerBarShares(const PowerBar& bar);

// One bar with its left edge at `x` (bitmap coordinates, y up; the bar spans y 20 to 31),
// appended to `overlay`.
void describePowerBar(std::vector<DrawRecord>& overlay, const PowerBar& bar, int x, CanvasColor color);

// All three, unless every bar is full (255 of 255): then none.
void describePowerBars(std::vector<DrawRecord>& overlay, const PowerBar& health, const PowerBar& spirit,
                       const PowerBar& balance);
