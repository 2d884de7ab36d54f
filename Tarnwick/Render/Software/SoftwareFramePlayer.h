#pragma once
// The software renderer's player of a frame description (FrameDescription.h): each record
// becomes a few canvas steps on the frame's three bitmaps, inside a saved drawing state.

#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/PixelBox.h"
#include "Tarnwick/Render/Software/Canvas.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class SelectionSpinner;

// The coverage of light and tint discs as cairo samples their gradients, kept by each disc's
// place and size (the same lights stand in the same places frame after frame): a picture of the
// disc's bounds whose alpha is the coverage. Each is worked out once by cairo itself.
class DiscCoverageCache {
public:
    // Room for about a hundred flickering positions of lights of the usual sizes.
    static constexpr std::size_t defaultByteBudget = std::size_t(16) << 20;
    explicit DiscCoverageCache(std::size_t byteBudget = defaultByteBudget) : byteBudget_(byteBudget) {}

    // The coverage of disc `record` (gradient `gradient`) over `box`, its recordBounds() on a
    // `width` × `height` bitmap; the null picture when there is no memory for it.
    const PixelImage& coverage(const DrawRecord& record, const CanvasImage& gradient, int width, int height,
                               PixelBox box);

private:
    struct Entry {
        DrawPaint paint;
        CanvasPoint center;
        double radius;
        DrawTransform transform;
        bool smooth;
        int width;
        int height;
        PixelImage coverage;
        std::size_t bytes;
    };
    std::size_t byteBudget_;
    std::vector<Entry> entries_;  // the oldest first
    std::size_t keptBytes_ = 0;
    std::unique_ptr<Canvas> scratch_;  // clear between uses
};

struct SoftwareFrameTargets {
    Canvas& picture;
    Canvas& darkness;
    Canvas& tint;
    const CanvasImage& lightingGradient;
    const CanvasImage& tintGradient;
    SelectionSpinner& spinner;
    // The mean darkness under a coverage image placed at a rectangle (see DrawColorSource).
    std::function<CanvasColor(const CanvasImage& mask, CanvasRect rect, CanvasColor fallback)> sampleDarkness;
    // Where disc coverage is kept from frame to frame; none: discs are drawn by cairo each time.
    DiscCoverageCache* discs = nullptr;
};

class SoftwareFramePlayer {
public:
    explicit SoftwareFramePlayer(SoftwareFrameTargets targets) : targets_(std::move(targets)) {}

    void play(const DrawRecord& record);
    void play(const std::vector<DrawRecord>& records) {
        for (const DrawRecord& record : records) play(record);
    }
    // Plays `records` on the pixels of `area` only, leaving the rest of the three bitmaps alone:
    // each pixel inside ends as playing them all would leave it, as long as no record reads
    // pixels (a sampled colour, a moved backdrop). `bounds` holds recordBounds() of each record;
    // records outside the area are skipped but still leave the drawing state they leave.
    void play(const std::vector<DrawRecord>& records, const std::vector<PixelBox>& bounds, PixelBox area);

private:
    Canvas& canvasOf(DrawTarget target);
    // What a record leaves behind in the drawing state once painted.
    void leaveState(const DrawRecord& record);
    // A silhouette's colour, sampled where it asks (`mask`: its coverage, for the darkness under it).
    CanvasColor silhouetteColor(const DrawRecord& record, const CanvasImage& mask);
    // The gradient of a light or tint disc.
    const CanvasImage& gradientOf(const DrawRecord& record) const;

    SoftwareFrameTargets targets_;
    CanvasImage snapshot_;  // the picture as the last snapshot record found it
};

// Draws `image` into `rect` of `canvas` (y up) with the normal blend mode at full alpha, pixel by
// pixel as cairo would: only for an rgba canvas on its plain grid (Canvas::isPlainGrid) and a
// rectangle of the picture's size on whole pixels. False, and nothing drawn, otherwise.
bool blitPictureOver(Canvas& canvas, const PixelImage& image, CanvasRect rect);

// Paints `color` at `alpha` (0 … 1) through the coverage (alpha) of `mask` drawn 1:1 at `rect` of
// `canvas` (y up), under `blend` normal or copy (copy bounded by the coverage), pixel by pixel as
// cairo would: only for an rgba or grey canvas on its plain grid and a rectangle of the mask's size
// on whole pixels. False, and nothing drawn, otherwise.
bool fillThroughCoverage(Canvas& canvas, const PixelImage& mask, CanvasRect rect, CanvasColor color, double alpha,
                         BlendMode blend);

// The tint at a game position: the tint bitmap's pixel there, opaque, or `fallback` outside it.
CanvasColor tintAt(Canvas& tint, int x, int y, CanvasColor fallback);
