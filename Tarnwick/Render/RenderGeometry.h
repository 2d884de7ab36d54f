#pragma once
// The geometry and colour values every renderer and the scene description share: points, sizes,
// rectangles and affine transforms in y-up bitmap space (origin at the bottom left, as Core
// Graphics counts), straight-alpha colours, and the blend modes and sampling qualities a drawing
// step asks for. Backend-neutral: the software canvas and the GPU renderer each translate them.

struct CanvasPoint {
    double x = 0;
    double y = 0;
    bool operator==(const CanvasPoint&) const = default;
};

struct CanvasSize {
    double width = 0;
    double height = 0;
    bool operator==(const CanvasSize&) const = default;
};

// A rectangle kept as its origin (the corner of least x and y) and its size. Rectangles built by
// the drawing code always have a non-negative size.
struct CanvasRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    CanvasRect offsetBy(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
    bool contains(CanvasPoint p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    bool operator==(const CanvasRect&) const = default;
};

// A colour with straight (not premultiplied) components in 0 … 1.
struct CanvasColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static constexpr CanvasColor rgb(double red, double green, double blue, double alpha = 1) {
        return {red, green, blue, alpha};
    }
    static constexpr CanvasColor grey(double level, double alpha = 1) { return {level, level, level, alpha}; }
    static constexpr CanvasColor black() { return grey(0); }
    static constexpr CanvasColor white() { return grey(1); }
    static constexpr CanvasColor clear() { return grey(0, 0); }
    bool operator==(const CanvasColor&) const = default;
};

enum class BlendMode {
    normal,  // source over
    copy,    // source replaces destination inside the shape and clip
    darken,
    color,       // hue and saturation of the source, luminosity of the destination
    luminosity,  // luminosity of the source, hue and saturation of the destination
    multiply,
    screen,
    sourceIn,
    sourceAtop,
    destinationIn,
    destinationOut,
    destinationOver,
    plusLighter,  // saturating add
    clear,
};

enum class InterpolationQuality { none, low, medium, high, defaultQuality };

// An affine transform: x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct CanvasTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    static CanvasTransform identity() { return {}; }
    CanvasPoint apply(CanvasPoint p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    bool operator==(const CanvasTransform&) const = default;
};
