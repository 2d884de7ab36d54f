#pragma once
// The software renderer's player of a frame description (FrameDescription.h): each record
// becomes a few canvas steps on the frame's three bitmaps, inside a saved drawing state; the night
// is composed on them and the picture copied, scaled, into the output canvas.
//
// The same scene under the same light paints the same three bitmaps: the darkness and tint
// bitmaps still hold it (bubbles and bars paint only the picture), and the picture is put back as
// the night left it. A scene that differs in a few records is painted again only around them.

#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/KeptPicture.h"
#include "Tarnwick/Render/PixelBox.h"
#include "Tarnwick/Render/Software/Canvas.h"

#include <algorithm>
#include <chrono>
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

// Where the time of one drawn frame went, pass by pass (for measurements).
struct FramePassTimes {
    std::chrono::nanoseconds scene{};      // describing the frame (the bubble pass included), clearing
    std::chrono::nanoseconds drawables{};  // playing the scene's records
    std::chrono::nanoseconds lighting{};   // night and light colour, or the contrast
    std::chrono::nanoseconds overlay{};    // playing the bubbles and power bars
    std::chrono::nanoseconds output{};     // the copy into the target, scaled
};

class SoftwareFramePlayer final {
public:
    explicit SoftwareFramePlayer(SoftwareFrameTargets targets) : targets_(std::move(targets)) {}

    // ---- a frame ----
    // Plays `frame`: paints its scene, composes the night over it, paints the overlay. The
    // picture is drawn at the bitmaps' size and scaled to cover the whole of `output`, whose
    // pixel size stands for the layer's frame. An output this player filled last, with a picture
    // that has not changed since, already shows the frame: the scaled copy is left out.
    void playFrame(const FrameDescription& frame, Canvas& output) {
        playFrame(frame.lighting, frame.scene, frame.overlay, output);
    }
    // The same, taking the frame's records instead of copying them.
    void playFrame(FrameDescription&& frame, Canvas& output) {
        playFrame(frame.lighting, std::move(frame.scene), std::move(frame.overlay), output);
    }
    // Where the last playFrame() drew into its output, in output pixels with rows from the top:
    // the whole output, only the places that changed, or none. Outside it the output holds what it
    // held before.
    PixelBox lastOutputChange() const { return outputChange_; }

    // Where the time of the next frames goes (null: nobody is measuring).
    void setPassTimes(FramePassTimes* times) { times_ = times; }
    // Drops the kept picture of the last scene, so the next frame paints the bitmaps afresh (for
    // whoever draws into them besides the frames).
    void forgetLitPicture();
    // Whether the last frame painted its scene (false: it put back the picture of the same scene
    // drawn before).
    bool lastFramePaintedScene() const { return lastFramePaintedScene_; }
    // Whether the last frame copied its picture into the output.
    bool lastFrameWroteOutput() const { return lastFrameWroteOutput_; }
    // The boxes of the frame bitmaps the last frame painted: the whole of them, the parts its scene
    // changed, or none.
    const std::vector<PixelBox>& lastPaintedAreas() const { return lastPaintedAreas_; }
    // The integer-upscaled copy of smooth scaling; null until a frame needed one.
    const Canvas* resizeContext() const { return resizeContext_.get(); }

    // ---- single records (outside a frame: tests and measurements of single drawables) ----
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
    void playFrame(const FrameLighting& lighting, std::vector<DrawRecord> scene, std::vector<DrawRecord> overlay,
                   Canvas& output);
    // Keeps the scene and the picture as the night left it (the boxes painted; all of it the first time).
    void keepLitPicture(std::vector<DrawRecord> scene, const FrameLighting& lighting,
                        const std::vector<PixelBox>& painted);

    SoftwareFrameTargets targets_;
    CanvasImage snapshot_;  // the picture as the last snapshot record found it
    FramePassTimes* times_ = nullptr;
    std::unique_ptr<Canvas> resizeContext_;
    // What the pictures show (the last frame's scene, light and overlay, and the output last
    // written): a frame under the same light starts from the lit picture and paints again only
    // where its scene differs; the same picture again is not copied into an output that holds it
    // (KeptPicture, the policy both players share). An output is taken to hold what it was given
    // until it is handed in again.
    KeptPicture kept_;
    // The picture as the last frame's night left it (before bubbles and bars); empty until a
    // frame was painted.
    std::vector<std::uint8_t> litPicture_;
    double litPictureAlpha_ = 1;
    // Where the last frame's bubbles and bars were painted over it.
    std::vector<PixelBox> overlaidAreas_;
    bool lastFrameWroteOutput_ = false;
    bool lastFramePaintedScene_ = false;
    std::vector<PixelBox> lastPaintedAreas_;
    PixelBox outputChange_;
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
