#pragma once
// One thing the software renderer draws, and the order in which a frame draws them.

#include "Tarnwick/Render/Software/Canvas.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QuartzRenderContext;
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

    // Paints into the renderer's bitmaps; returns the rectangle covered, in bitmap coordinates
    // (origin bottom left, y up).
    virtual CanvasRect draw(QuartzRenderContext& renderer, const DrawConfigState& config, TWImageCache& imageCache) = 0;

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
