#pragma once
// The main window's zoom steps and how its zoom menu items show. The zoom is the play field's
// size over its render size (TWGameView::currentZoom); the window grows or shrinks by exactly the
// field's change, so the field keeps its margins and aspect ratio.

#include <optional>

enum class ZoomAction { zoomLarger, zoomSmaller, zoomClassicSize, zoomHalfBiggerSize, zoomDoubleSize };

// The next larger step: 1.5, then every half from 2.0 upwards (from 1.7: 2.0).
double nextLargerZoom(double zoom);
// The next smaller step: down by a half to no less than 1.0 (from 1.25: 1.0); none at 1.0.
std::optional<double> nextSmallerZoom(double zoom);
// The zoom a fixed-size item sets: 1.0, 1.5, 2.0; none for the two steps.
std::optional<double> fixedZoom(ZoomAction action);

struct ZoomItemState {
    bool enabled = true;
    // A fixed-size item's check mark; none ("mixed") while there is no play field to measure.
    std::optional<bool> checked;
    bool operator==(const ZoomItemState&) const = default;
};
// `currentZoom`: none before the playing pane exists.
ZoomItemState validateZoomItem(ZoomAction action, std::optional<double> currentZoom);
