#pragma once
// Boxes of whole pixels on a frame bitmap, and the box a record of the frame description may paint:
// what both renderers need to repaint only the changed areas of a frame (SceneChanges.h).

#include "Tarnwick/Render/FrameDescription.h"

#include <algorithm>
#include <cstdint>

// A box of whole pixels on a frame bitmap: columns x0 ..< x1 and rows y0 ..< y1, rows counted from
// the top.
struct PixelBox {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    bool isEmpty() const { return x0 >= x1 || y0 >= y1; }
    std::int64_t area() const { return isEmpty() ? 0 : std::int64_t(x1 - x0) * (y1 - y0); }
    // Whether the two share a pixel.
    bool intersects(const PixelBox& other) const {
        return !isEmpty() && !other.isEmpty() && x0 < other.x1 && other.x0 < x1 && y0 < other.y1 && other.y0 < y1;
    }
    PixelBox intersection(const PixelBox& other) const {
        return {std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1), std::min(y1, other.y1)};
    }
    // The smallest box holding both (an empty one adds nothing).
    PixelBox united(const PixelBox& other) const {
        if (isEmpty()) return other;
        if (other.isEmpty()) return *this;
        return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1), std::max(y1, other.y1)};
    }
    bool operator==(const PixelBox&) const = default;
};

// The pixels of a `width` × `height` frame bitmap that playing `record` may change, with a pixel
// to spare around smoothing and rounding; the whole bitmap when the record's shape cannot be
// bounded. Empty for a record that paints nothing.
PixelBox recordBounds(const DrawRecord& record, int width, int height);

// Whether the record draws its picture upright at the picture's own size: unturned, unscaled, in
// a rectangle of the picture's size.
bool drawnAtOwnSize(const DrawRecord& record);

// The squash of a light disc's user space: the disc is 3/4 as high as wide.
inline double discSquash(double radius) { return radius / (radius / 0.75); }
