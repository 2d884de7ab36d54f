#pragma once
// One thing a frame draws and the order in which a frame draws them. A drawable does not paint:
// it appends value records to the frame's description (FrameDescription.h) through the frame's
// FrameRecorder, and each renderer then plays the description on its own pictures.

#include "Tarnwick/DataFiles/TWImageFile.h"
#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/RenderGeometry.h"
#include "Tarnwick/Render/Scene/FrameRecorder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DrawConfigState;
class TWImageCache;

// The pass a drawable belongs to within its picture layer.
enum class LayerType : int { light = 1, shadow = 2, image = 3 };

// Only 1, 2 and 3 name a pass.
std::optional<LayerType> layerTypeFromRawValue(std::int64_t rawValue);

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
