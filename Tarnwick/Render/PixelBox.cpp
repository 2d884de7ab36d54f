/*
 * Turns a draw record's shape, given with y upwards, into the box of bitmap pixels it may change,
 * with rows counted from the top. The corners are squashed for discs and transformed, then their
 * extremes are flipped, rounded outwards and cut to the frame. Numbers that are not finite give
 * the whole frame, since too large a box only costs work while too small a one leaves old pixels
 * standing.
 */
#include "Tarnwick/Render/PixelBox.h"

#include <cmath>

PixelBox recordBounds(const DrawRecord& record, int width, int height) {
    const PixelBox whole{0, 0, width, height};
    if (record.paint == DrawPaint::snapshot) return {};
    const bool disc = record.paint == DrawPaint::lightDisc || record.paint == DrawPaint::tintDisc;
    CanvasRect shape = record.rect;
    double squash = 1;
    double lift = 0;
    if (disc) {
        const double r = record.radius;
        squash = discSquash(r);
        // The lift keeps the centre in place under the squash: with centre y 100 and squash 0.75
        // it is 25, so a radius of 40 puts the top at 0.75 * 140 + 25 = 130.
        lift = record.center.y - squash * record.center.y;
        shape = {record.center.x - r, record.center.y - r, 2 * r, 2 * r};
    }
    // Tested before the loop, because std::min and std::max there would silently pass over a
    // corner that is not a number.
    if (!std::isfinite(shape.x) || !std::isfinite(shape.y) || !std::isfinite(shape.width) ||
        !std::isfinite(shape.height) || !std::isfinite(squash) || !std::isfinite(lift))
        return whole;
    if (shape.isEmpty()) return {};
    const bool moved = !record.transform.isIdentity();
    const CanvasTransform move = moved ? record.transform.matrix() : CanvasTransform{};
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    for (const CanvasPoint corner :
         {CanvasPoint{shape.minX(), shape.minY()}, CanvasPoint{shape.maxX(), shape.minY()},
          CanvasPoint{shape.minX(), shape.maxY()}, CanvasPoint{shape.maxX(), shape.maxY()}}) {
        CanvasPoint p{corner.x, squash * corner.y + lift};
        if (moved) p = move.apply(p);
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY)) return whole;
    // A pixel to spare on each side: smoothing and cairo's rounding of the edges stay inside.
    const auto column = [width](double x) { return int(std::clamp(x, -1.0, double(width) + 1)); };
    // Clamped before the conversion, as a double beyond int's range has no defined result. With
    // height 480, a shape from y 20 to 31 covers rows 449 to 459 and gets the box 448 ..< 461.
    const auto row = [height](double y) { return int(std::clamp(double(height) - y, -1.0, double(height) + 1)); };
    const PixelBox box{column(std::floor(minX)) - 1, row(std::ceil(maxY)) - 1, column(std::ceil(maxX)) + 1,
                       row(std::floor(minY)) + 1};
    const PixelBox visible = box.intersection(whole);
    return visible.isEmpty() ? PixelBox{} : visible;
}

bool drawnAtOwnSize(const DrawRecord& record) {
    const DrawTransform& move = record.transform;
    // Only sizes are compared, so a rectangle at a fractional position passes too.
    return move.rotation == 0 && move.scaleX == 1 && move.scaleY == 1 && record.rect.width == record.image.width() &&
           record.rect.height == record.image.height();
}
