/*
 * Steps the zoom by halves and works out the menu items' state from it; the steps compare almost
 * exactly, the menu within 0.001.
 */
#include "Tarnwick/Window/ZoomSteps.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double epsilon = 2.220446049250313e-16;  // 2^-52
constexpr double shownTolerance = 0.001;
}  // namespace

double nextLargerZoom(double zoom) {
    if (!std::isfinite(zoom)) return 1.0;
    if (1.5 - zoom >= epsilon) return 1.5;
    // The smallest whole k ≥ 4 with k/2 above the zoom.
    double k = std::max(4.0, std::floor(zoom * 2) + 1);
    // Four tries at most: for a huge zoom, ++k no longer changes k and the gap stays zero.
    for (int i = 0; i < 4 && k / 2 - zoom < epsilon; ++i) ++k;
    return k / 2;
}

std::optional<double> nextSmallerZoom(double zoom) {
    if (!std::isfinite(zoom)) return 1.0;
    if (std::fabs(zoom - 1) < epsilon) return std::nullopt;
    // The 0.1 counts a zoom just under a half step as on it: 1.96 gives trunc(4.02) - 1 = 3, so
    // 1.5.
    const double k = std::trunc(2 * zoom + 0.1) - 1;
    return std::max(k, 2.0) / 2;
}

std::optional<double> fixedZoom(ZoomAction action) {
    switch (action) {
    case ZoomAction::zoomClassicSize: return 1.0;
    case ZoomAction::zoomHalfBiggerSize: return 1.5;
    case ZoomAction::zoomDoubleSize: return 2.0;
    default: return std::nullopt;
    }
}

ZoomItemState validateZoomItem(ZoomAction action, std::optional<double> currentZoom) {
    if (const auto fixed = fixedZoom(action)) {
        if (!currentZoom) return {false, std::nullopt};
        // The size already shown is ticked and disabled.
        const bool on = std::fabs(*currentZoom - *fixed) < shownTolerance;
        return {!on, on};
    }
    if (action == ZoomAction::zoomSmaller)
        return {currentZoom && std::fabs(*currentZoom - 1) >= shownTolerance, std::nullopt};
    return {true, std::nullopt};
}
