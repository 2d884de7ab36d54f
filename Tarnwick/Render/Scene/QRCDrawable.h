#pragma once
// One thing a frame draws, the order in which a frame draws them, and the recorder they draw
// into. A drawable does not paint: it appends value records to the frame's description
// (FrameDescription.h), which each renderer then plays on its own pictures.

#include "Tarnwick/DataFiles/TWImageFile.h"
#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/RenderGeometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DrawConfigState;
class TWImageCache;

// A uniform random integer in 0 ..< bound (bound ≥ 1). Injected so that flicker and random
// animation frames are repeatable in tests.
using RandomSource = std::function<std::uint32_t(std::uint32_t bound)>;
// The default: a random engine seeded from the system's random device.
RandomSource systemRandomSource();

// The pass a drawable belongs to within its picture layer.
enum class LayerType : int { light = 1, shadow = 2, image = 3 };

// Only 1, 2 and 3 name a pass.
std::optional<LayerType> layerTypeFromRawValue(std::int64_t rawValue);

// Where drawables put their records while a frame is described.
class FrameRecorder {
public:
    // width and height: the frame's pictures. `random` empty: systemRandomSource().
    FrameRecorder(int width, int height, RandomSource random = {}, bool rotatingShadows = false);

    int width() const { return width_; }
    int height() const { return height_; }
    // A uniform integer in 0 ..< bound; 0 for a bound of 0 or 1.
    std::uint32_t randomBelow(std::uint32_t bound);
    // "ExperimentalRotatingShadowsEnabled", read once per frame.
    bool rotatingShadows() const { return rotatingShadows_; }

    // The keys stamped on the records that follow (the drawable being recorded).
    void setKeys(DrawSortKeys keys) { keys_ = keys; }
    // Appends a record with the current keys.
    void add(DrawRecord record);
    // The alpha the picture was last drawn with. A picture, tag or bubble leaves it set, and the
    // outlines and backdrops that follow are painted with it.
    double pictureAlpha() const { return pictureAlpha_; }
    void setPictureAlpha(double alpha) { pictureAlpha_ = alpha; }

    const std::vector<DrawRecord>& records() const { return records_; }
    std::vector<DrawRecord> takeRecords() { return std::move(records_); }

private:
    int width_;
    int height_;
    RandomSource random_;
    bool rotatingShadows_;
    DrawSortKeys keys_;
    double pictureAlpha_ = 1;
    std::vector<DrawRecord> records_;
};

class QRCDrawable {
public:
    QRCDrawable(int layer, LayerType layerType, int layerBias, int x, int y)
        : layer_(layer), layerType_(layerType), layerBias_(layerBias), x_(x), y_(y) {}
    virtual ~QRCDrawable() = default;

    int layer() const { return layer_; }
    LayerType layerType() const { return layerType_; }
    int layerBias() const { return layerBias_; }
    int x() const { return x_; }  // game position, from the centre of the play field
    int y() const { return y_; }  // growing downwards
    DrawSortKeys sortKeys() const { return {layer_, int(layerType_), layerBias_, y_, x_}; }

    // Records what it paints into the frame's pictures; returns the rectangle covered, in
    // bitmap coordinates (origin bottom left, y up).
    virtual CanvasRect draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache& imageCache) = 0;

    // The character this drawable shows, for the frame's hit-test list, given the rectangle
    // draw() returned; nothing for drawables that are no character (only mobiles and name tags are).
    virtual std::optional<VisibleCharacter> visibleCharacter(CanvasRect) const { return std::nullopt; }

private:
    int layer_;
    LayerType layerType_;
    int layerBias_;
    int x_;
    int y_;
};

using DrawableList = std::vector<std::unique_ptr<QRCDrawable>>;

// True when `a` is drawn before `b`: by layer, pass (light, shadow, image), bias, y, then x, each
// smaller first.
bool drawsBefore(const QRCDrawable& a, const QRCDrawable& b);

// Sorts into drawing order; drawables with equal keys keep the order in which they were added.
void sortIntoDrawingOrder(DrawableList& drawables);

// The recording patterns the mobile, static, tag and selection drawables share.
namespace drawing {
// The colour through `frame`'s coverage at `rect` into `target`.
DrawRecord silhouette(DrawRole role, DrawTarget target, const PixelImage& frame, CanvasRect rect, CanvasColor color,
                      BlendMode blend = BlendMode::normal, double alpha = 1);
// `picture` stretched into `rect` of the picture target at `alpha`; the picture's alpha stays.
void recordPicture(FrameRecorder& frame, const PixelImage& picture, CanvasRect rect, double alpha);
// A white outline: the frame's silhouette at every offset of −spread … spread in steps of
// `step` both ways, at `alpha`.
void recordOutline(FrameRecorder& frame, const PixelImage& picture, CanvasRect rect, int spread, int step,
                   double alpha);
// The lit treatment of a light-emitting picture: no darkness on it and, in the tint, its own
// frame (white light) or the light's colour.
void recordLitPicture(FrameRecorder& frame, const PixelImage& picture, CanvasRect rect, CanvasColor darkness,
                      const TWLightingInfo& light);
// The ambient treatment of an unlit opaque picture under "Intense", "Normal" or "Reduced": its
// silhouette in `shade` on the darkness and in the tint on the tint picture. "Intense" samples
// both from what lies under the picture at game position (x, y).
void recordAmbientSilhouettes(FrameRecorder& frame, const PixelImage& picture, CanvasRect rect, LightingMode mode,
                              CanvasColor shade, CanvasColor tint, int x, int y);
// A light disc of radius r about (cx, cy), squashed to 3/4 height; none for a radius that is not
// positive and finite.
void recordLightDisc(FrameRecorder& frame, DrawTarget target, DrawPaint gradient, double cx, double cy, double r,
                     CanvasColor color, double alpha, BlendMode mode);
bool isWhiteLight(const TWLightingInfo& light);
CanvasColor colorOf(const TWLightingInfo& light);
}  // namespace drawing
