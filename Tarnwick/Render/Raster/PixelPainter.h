#pragma once
// Paints the pictures both renderers share (name tags, the text and language ring of speech
// bubbles, the selection disc) straight into premultiplied ARGB pixels, with no graphics library:
// the GPU renderer uploads them as they are, the software renderer draws them like any picture.
//
// The rules are the software canvas's, so that both renderers show the same pixels:
// - user space is y-up with the origin at the picture's bottom-left corner; a transform maps it
//   to the picture (translate and rotate compose as the canvas's do);
// - a path is flattened as the canvas flattens it: arcs become cubic Béziers (a quarter turn at
//   most each), Béziers are halved until they lie within 0.1 pixel of their chords, and every
//   point is kept in 1/256 of a pixel;
// - without anti-aliasing a pixel is painted when its centre lies inside the shape;
// - with anti-aliasing a pixel's coverage is measured on 15 sub-rows, exactly along each;
// - colours are painted source-over on premultiplied pixels.

#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/Render/Raster/CanvasPath.h"
#include "Tarnwick/Render/RenderGeometry.h"

#include <cstdint>
#include <vector>

class PixelPainter {
public:
    // A picture of width × height transparent pixels. Fatal when a size is not positive or the
    // picture is larger than any picture may be.
    PixelPainter(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    // User space to the picture's pixels (x right, y down from the top row).
    const CanvasTransform& transform() const { return transform_; }
    void setTransform(const CanvasTransform& transform) { transform_ = transform; }
    void translateBy(double dx, double dy);
    // Counter-clockwise in y-up space for positive angles.
    void rotateBy(double radians);

    void fillPath(const CanvasPath& path, CanvasColor color, FillRule rule, bool antialias);
    // Without anti-aliasing.
    void fillRect(CanvasRect rect, CanvasColor color);
    // Paints `color` through the alpha of `mask` stretched into `rect` (nearest pixel): a glyph
    // in ink.
    void fillMasked(CanvasRect rect, const PixelImage& mask, CanvasColor color);
    // Draws `image` stretched into `rect` (nearest pixel), source over.
    void drawImage(CanvasRect rect, const PixelImage& image);

    // A copy of the pixels as they are now.
    PixelImage image() const;
    // The pixel at column x, row counted from the top; 0 outside the picture.
    std::uint32_t pixel(int x, int yFromTop) const;

private:
    struct FixedPoint {
        std::int32_t x, y;  // 1/256 of a pixel, y down
        bool operator==(const FixedPoint&) const = default;
    };
    using Polygon = std::vector<std::vector<FixedPoint>>;
    class Flattener;

    Polygon flatten(const CanvasPath& path) const;
    void fillAntialiased(const Polygon& polygon, FillRule rule, std::uint32_t color);
    void fillAliased(const Polygon& polygon, FillRule rule, std::uint32_t color);
    // Replaces each pixel whose centre falls in `rect` of user space by sample(u, v, pixel), u and
    // v the centre's place in the rectangle (0 ..< 1 from its top-left corner).
    template <typename Sample> void paintRect(CanvasRect rect, Sample&& sample);

    int width_;
    int height_;
    std::vector<std::uint32_t> pixels_;
    CanvasTransform transform_;
};
