/*
 * Records drawing calls as a list of steps, each with up to five numbers, and computes no curve
 * points itself. Calls append in order, and that order matters: a line or an arc continues from
 * wherever the step before it ended.
 */
#include "Tarnwick/Render/Raster/CanvasPath.h"

#include <algorithm>
#include <numbers>

void CanvasPath::moveTo(CanvasPoint p) { steps_.push_back({Step::Kind::move, {p.x, p.y}}); }
void CanvasPath::lineTo(CanvasPoint p) { steps_.push_back({Step::Kind::line, {p.x, p.y}}); }
void CanvasPath::addArc(CanvasPoint center, double radius, double startAngle, double endAngle, bool clockwise) {
    // In y-up user space a growing angle turns counter-clockwise: a positive arc.
    steps_.push_back(
        {clockwise ? Step::Kind::arcNegative : Step::Kind::arc, {center.x, center.y, radius, startAngle, endAngle}});
}
void CanvasPath::addEllipse(CanvasRect r) { steps_.push_back({Step::Kind::ellipse, {r.x, r.y, r.width, r.height}}); }
void CanvasPath::closeSubpath() { steps_.push_back({Step::Kind::close, {}}); }
void CanvasPath::addRoundedRect(CanvasRect r, double radius) {
    // Keeps opposite corners from overlapping: a 10 by 4 rectangle with radius 5 gets 2, and a
    // negative radius gets 0. The straight sides need no lineTo, since each arc joins the previous
    // one's end.
    radius = std::max(0.0, std::min({radius, r.width / 2, r.height / 2}));
    constexpr double pi = std::numbers::pi;
    moveTo({r.minX() + radius, r.minY()});
    addArc({r.maxX() - radius, r.minY() + radius}, radius, -pi / 2, 0, false);
    addArc({r.maxX() - radius, r.maxY() - radius}, radius, 0, pi / 2, false);
    addArc({r.minX() + radius, r.maxY() - radius}, radius, pi / 2, pi, false);
    addArc({r.minX() + radius, r.minY() + radius}, radius, pi, 3 * pi / 2, false);
    closeSubpath();
}
