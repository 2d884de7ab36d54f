/*
 * Turns raw numbers into passes and sorts a frame's drawables by one lexicographic key.
 */
#include "Tarnwick/Render/Software/QRCDrawable.h"

#include <algorithm>
#include <tuple>

std::optional<LayerType> layerTypeFromRawValue(std::int64_t rawValue) {
    switch (rawValue) {
    case 1: return LayerType::light;
    case 2: return LayerType::shadow;
    case 3: return LayerType::image;
    default: return std::nullopt;
    }
}

bool drawsBefore(const QRCDrawable& a, const QRCDrawable& b) {
    // The pass is compared ahead of the bias: within a layer, a shadow with bias 5 still goes
    // before an image with bias -2.
    return std::make_tuple(a.layer(), int(a.layerType()), a.layerBias(), a.y(), a.x()) <
           std::make_tuple(b.layer(), int(b.layerType()), b.layerBias(), b.y(), b.x());
}

void sortIntoDrawingOrder(DrawableList& drawables) {
    std::stable_sort(drawables.begin(), drawables.end(),
                     [](const std::unique_ptr<QRCDrawable>& a, const std::unique_ptr<QRCDrawable>& b) {
                         return drawsBefore(*a, *b);
                     });
}
