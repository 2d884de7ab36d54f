#pragma once
// The software renderer's player of a frame description (FrameDescription.h): each record
// becomes a few canvas steps on the frame's three bitmaps, inside a saved drawing state.

#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/Software/Canvas.h"

#include <functional>
#include <vector>

class SelectionSpinner;

struct SoftwareFrameTargets {
    Canvas& picture;
    Canvas& darkness;
    Canvas& tint;
    const CanvasImage& lightingGradient;
    const CanvasImage& tintGradient;
    SelectionSpinner& spinner;
    // The mean darkness under a coverage image placed at a rectangle (see DrawColorSource).
    std::function<CanvasColor(const CanvasImage& mask, CanvasRect rect, CanvasColor fallback)> sampleDarkness;
};

class SoftwareFramePlayer {
public:
    explicit SoftwareFramePlayer(SoftwareFrameTargets targets) : targets_(std::move(targets)) {}

    void play(const DrawRecord& record);
    void play(const std::vector<DrawRecord>& records) {
        for (const DrawRecord& record : records) play(record);
    }

private:
    Canvas& canvasOf(DrawTarget target);

    SoftwareFrameTargets targets_;
    CanvasImage snapshot_;  // the picture as the last snapshot record found it
};

// Draws `image` into `rect` of `canvas` (y up) with the normal blend mode at full alpha, pixel by
// pixel as cairo would: only for an rgba canvas on its plain grid (Canvas::isPlainGrid) and a
// rectangle of the picture's size on whole pixels. False, and nothing drawn, otherwise.
bool blitPictureOver(Canvas& canvas, const PixelImage& image, CanvasRect rect);

// The tint at a game position: the tint bitmap's pixel there, opaque, or `fallback` outside it.
CanvasColor tintAt(Canvas& tint, int x, int y, CanvasColor fallback);
