/*
 * Paints paths and stretched pictures into a buffer of premultiplied 32-bit pixels. A path fill
 * replays the recorded steps through the Flattener into closed polygons, turns these into edges,
 * and walks the rows, sorting the edge crossings of each and blending the spans between them.
 * Masks and images skip the polygons: paintRect maps pixel centres back into user space and asks a
 * callback for the new pixel. Both ways read transform_ at the moment of the call, so it has to be
 * set before painting, and changing it later moves nothing already painted.
 */
#include "Tarnwick/Render/Raster/PixelPainter.h"

#include "Platform/Core/FatalError.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace {

constexpr double kTolerance = 0.1;  // how far a flattened curve may stray from it, in pixels
constexpr int kSubRows = 15;        // anti-aliasing samples per pixel row
constexpr std::int64_t kFixedOne = 256;

// The transform that applies `first`, then `then`.
CanvasTransform compose(const CanvasTransform& first, const CanvasTransform& then) {
    // The order of the arguments matters, because the offset of `first` is carried through `then`:
    // a move by 3 followed by a scaling by 2 moves by 6.
    CanvasTransform r;
    r.a = first.a * then.a + first.b * then.c;
    r.b = first.a * then.b + first.b * then.d;
    r.c = first.c * then.a + first.d * then.c;
    r.d = first.c * then.b + first.d * then.d;
    r.tx = first.tx * then.a + first.ty * then.c + then.tx;
    r.ty = first.tx * then.b + first.ty * then.d + then.ty;
    return r;
}

// x·y/255 rounded, for 8-bit channels.
inline std::uint32_t mul255(std::uint32_t x, std::uint32_t y) {
    // Shifts stand in for the division: 255 × 255 gives t = 65153, then (254 + 65153) >> 8 = 255,
    // so full times full stays full.
    const std::uint32_t t = x * y + 0x80;
    return ((t >> 8) + t) >> 8;
}
// The same with the half rounded down, as an opaque colour is blended into what lies under it.
inline std::uint32_t mul255Lerp(std::uint32_t x, std::uint32_t y) {
    // A product of 128 shows the difference: it gives 0 here and 1 in mul255.
    const std::uint32_t t = x * y + 0x7f;
    return ((t >> 8) + t) >> 8;
}

// Every channel of a premultiplied pixel times a / 255.
inline std::uint32_t scaled(std::uint32_t pixel, std::uint32_t a) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) out |= mul255((pixel >> shift) & 0xFF, a) << shift;
    return out;
}

// Premultiplied `source` over `dest`.
inline std::uint32_t sourceOver(std::uint32_t source, std::uint32_t dest) {
    // In a premultiplied source no channel exceeds its alpha, so the sum stays within 255. The
    // clamp below keeps a channel that does exceed it from carrying into its neighbour.
    const std::uint32_t inverse = 255 - (source >> 24);
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= std::min<std::uint32_t>(255, ((source >> shift) & 0xFF) + mul255((dest >> shift) & 0xFF, inverse))
               << shift;
    return out;
}

// `source` (premultiplied) over `dest` through coverage `a` (0 to 255).
inline std::uint32_t over(std::uint32_t source, std::uint32_t dest, std::uint32_t a) {
    if (a == 0) return dest;
    // An opaque source is mixed with weights a and 255 - a. Each rounded product is at most its
    // own weight, so the sum can't pass 255 and needs no clamp. A translucent source is first
    // scaled by the coverage and then laid over.
    if ((source >> 24) == 255) {
        if (a == 255) return source;
        std::uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8)
            out |= (mul255Lerp((source >> shift) & 0xFF, a) + mul255Lerp((dest >> shift) & 0xFF, 255 - a)) << shift;
        return out;
    }
    return sourceOver(a == 255 ? source : scaled(source, a), dest);
}

// A colour as a premultiplied pixel, each channel through 16 bits as the software canvas makes it.
std::uint32_t premultiplied(CanvasColor c) {
    const double alpha = std::clamp(c.alpha, 0.0, 1.0);
    const auto channel = [](double v) {
        // Half alpha becomes 32768 in 16 bits and 128 after the shift. The clamp comes first so
        // that the conversion to 16 bits can't wrap.
        return std::uint32_t(static_cast<std::uint16_t>(std::clamp(v, 0.0, 1.0) * 65535.0 + 0.5)) >> 8;
    };
    return channel(alpha) << 24 | channel(c.red * alpha) << 16 | channel(c.green * alpha) << 8 |
           channel(c.blue * alpha);
}

// Floor division for a positive divisor.
inline std::int64_t floorDiv(std::int64_t n, std::int64_t d) {
    // Integer division rounds towards zero, which would put -1 / 256 in column 0; the correction
    // makes it -1. Coordinates left of or above the picture depend on this.
    std::int64_t q = n / d;
    if ((n % d != 0) && (n < 0)) --q;
    return q;
}

// y1 < y2 holds for each edge that edgesOf builds, so the scans can divide by y2 - y1.
struct Edge {
    std::int64_t x1, y1, x2, y2;  // from top to bottom; y in whatever rows the scan uses
    int direction;                // +1 where the path runs down, -1 where it runs up
};

// Where two nested outlines run the same way the winding is 2, which is filled under `winding` and
// a hole under `evenOdd`. The bit test also holds for negative windings.
bool inside(int winding, FillRule rule) { return rule == FillRule::evenOdd ? (winding & 1) != 0 : winding != 0; }

// The polygon's edges from top to bottom, y turned into the scan's rows by `rows`; edges that
// stay within one row are left out (they cross no row's sampling line).
template <typename Polygon, typename Rows> std::vector<Edge> edgesOf(const Polygon& polygon, Rows rows) {
    std::vector<Edge> edges;
    for (const auto& points : polygon)
        for (std::size_t i = 0; i < points.size(); ++i) {
            // The modulo joins the last point to the first, so a subpath that was never closed is
            // still filled as a closed shape.
            const auto p = points[i], q = points[(i + 1) % points.size()];
            const std::int64_t py = rows(p.y), qy = rows(q.y);
            if (py == qy) continue;
            edges.push_back(py < qy ? Edge{p.x, py, q.x, qy, 1} : Edge{q.x, qy, p.x, py, -1});
        }
    return edges;
}

}  // namespace

// ---- flattening ----

// Turns the steps of a path into closed polygons of picture points, as the canvas turns them
// into its own path: arcs into Béziers, Béziers into chords.
class PixelPainter::Flattener {
public:
    explicit Flattener(CanvasTransform transform) : transform_(transform) {}

    // The previous subpath is stored before the new point is added; otherwise the two outlines
    // would run together.
    void moveTo(double x, double y) {
        finishSubpath();
        current_ = toPicture(x, y);
        subpathStart_ = *current_;
        points_.push_back(*current_);
    }
    void lineTo(double x, double y) { lineToFixed(toPicture(x, y)); }
    void curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
        const FixedPoint b = toPicture(x1, y1), c = toPicture(x2, y2), d = toPicture(x3, y3);
        // Without a current point the curve starts at its first control point.
        if (!current_) moveToFixed(b);
        const FixedPoint a = *current_;
        // Both control points sit on the ends, so the curve is a straight line and needs no
        // halving.
        if (a == b && c == d) {
            lineToFixed(d);
            return;
        }
        Knots knots{a, b, c, d};
        // decompose adds the start of each piece but not the end of the last one, hence the
        // lineToFixed after it. The tolerance is squared (0.1 becomes 0.01) to match errorSquared.
        decompose(knots, kTolerance * kTolerance);
        lineToFixed(d);
    }
    void arc(double xc, double yc, double radius, double angle1, double angle2, bool forward) {
        constexpr double twoPi = 2 * std::numbers::pi;
        if (forward) {
            if (angle2 < angle1) {
                // Brings the end angle to less than one turn past the start. From π to 0 the
                // difference -π becomes π, so the arc runs from π to 2π.
                angle2 = std::fmod(angle2 - angle1, twoPi);
                if (angle2 < 0) angle2 += twoPi;
                angle2 += angle1;
            }
        } else if (angle2 > angle1) {
            // The mirror case: clockwise from 0 to π/2 becomes 0 to -3π/2, three quarters of a
            // turn the other way.
            angle2 = std::fmod(angle2 - angle1, twoPi);
            if (angle2 > 0) angle2 -= twoPi;
            angle2 += angle1;
        }
        // With no radius only the centre is left. This gives a rounded rectangle of radius 0 its
        // sharp corners.
        if (radius <= 0) {
            lineTo(xc, yc);
            return;
        }
        // Joins the current point to the start of the arc, or starts a subpath there if none is
        // open. The backward call below passes the angles swapped, because arcInDirection expects
        // the smaller one first.
        lineTo(xc + radius * std::cos(angle1), yc + radius * std::sin(angle1));
        if (forward)
            arcInDirection(xc, yc, radius, angle1, angle2, true);
        else
            arcInDirection(xc, yc, radius, angle2, angle1, false);
    }
    // The next arc starts a subpath of its own instead of joining the current point.
    void newSubpath() {
        finishSubpath();
        current_.reset();
    }
    void close() {
        // With no current point there is nothing to close, and subpathStart_ may be left from an
        // earlier subpath.
        if (!current_) return;
        lineToFixed(subpathStart_);
        finishSubpath();
        // A line after a close starts a new subpath where the closed one started.
        current_ = subpathStart_;
        points_.push_back(subpathStart_);
    }
    // Handed out for changing in place. Points are converted as they are added, so a change
    // affects only later ones.
    CanvasTransform& transform() { return transform_; }

    // Stores the last open subpath too, then gives the polygon away; the flattener is used up
    // after this.
    Polygon finish() {
        finishSubpath();
        return std::move(polygon_);
    }

private:
    struct Knots {
        FixedPoint a, b, c, d;
    };

    // Rounds to the nearest 1/256, so 1.5 pixels becomes 384. The 32-bit result has room for about
    // 8.3 million pixels either way from the origin.
    FixedPoint toPicture(double x, double y) const {
        const CanvasPoint p = transform_.apply({x, y});
        return {static_cast<std::int32_t>(std::nearbyint(p.x * kFixedOne)),
                static_cast<std::int32_t>(std::nearbyint(p.y * kFixedOne))};
    }
    void moveToFixed(FixedPoint p) {
        finishSubpath();
        current_ = p;
        subpathStart_ = p;
        points_.push_back(p);
    }
    void lineToFixed(FixedPoint p) {
        if (!current_) {
            moveToFixed(p);
            return;
        }
        // Points that fall together after rounding are kept once. Arcs rely on this, since they
        // repeat the point where pieces meet.
        if (!points_.empty() && points_.back() == p) return;
        if (points_.empty()) points_.push_back(*current_);
        points_.push_back(p);
        current_ = p;
    }
    void finishSubpath() {
        // One or two points enclose no area. The clear is needed after the move as well, because a
        // moved-from vector has no promised content.
        if (points_.size() > 2) polygon_.push_back(std::move(points_));
        points_.clear();
    }

    // The shift rounds down, so the result doesn't depend on the order of the points: 3 and 8 give
    // 5, and so do 8 and 3.
    static FixedPoint half(FixedPoint a, FixedPoint b) { return {a.x + ((b.x - a.x) >> 1), a.y + ((b.y - a.y) >> 1)}; }

    // How far the inner control points lie from the chord, squared.
    static double errorSquared(const Knots& k) {
        double bdx = double(k.b.x - k.a.x) / kFixedOne, bdy = double(k.b.y - k.a.y) / kFixedOne;
        double cdx = double(k.c.x - k.a.x) / kFixedOne, cdy = double(k.c.y - k.a.y) / kFixedOne;
        // Subtracts from each control point the nearest point of the chord: an end if it lies
        // beyond that end, otherwise its foot on the chord. With a chord from (0, 0) to (10, 0),
        // the point (3, 4) has u = 30 and v = 100, leaves (0, 4) and gives 16. When both ends
        // coincide, the distance to that one point counts.
        if (k.a.x != k.d.x || k.a.y != k.d.y) {
            const double dx = double(k.d.x - k.a.x) / kFixedOne, dy = double(k.d.y - k.a.y) / kFixedOne;
            const double v = dx * dx + dy * dy;
            const auto project = [&](double& px, double& py) {
                const double u = px * dx + py * dy;
                if (u <= 0) return;
                if (u >= v) {
                    px -= dx;
                    py -= dy;
                } else {
                    px -= u / v * dx;
                    py -= u / v * dy;
                }
            };
            project(bdx, bdy);
            project(cdx, cdy);
        }
        return std::max(bdx * bdx + bdy * bdy, cdx * cdx + cdy * cdy);
    }

    // Halves the curve until each piece is flat enough; adds the start of each piece.
    void decompose(Knots& first, double toleranceSquared) {
        if (errorSquared(first) < toleranceSquared) {
            lineToFixed(first.a);
            return;
        }
        // Repeated midpoints split the curve into two that together trace the same shape; `middle`
        // lies on the curve and is shared by both.
        const FixedPoint ab = half(first.a, first.b), bc = half(first.b, first.c), cd = half(first.c, first.d);
        const FixedPoint abbc = half(ab, bc), bccd = half(bc, cd), middle = half(abbc, bccd);
        // Has to be built before `first` is overwritten, as it takes the old end point from it.
        Knots second{middle, bccd, cd, first.d};
        first = {first.a, ab, abbc, middle};
        // The first half goes before the second so that the points come out in the order of the
        // curve.
        decompose(first, toleranceSquared);
        decompose(second, toleranceSquared);
    }

    // How many Bézier pieces an arc of `angle` needs to stay within the tolerance.
    int segmentsNeeded(double angle, double radius) const {
        const CanvasTransform& m = transform_;
        double majorAxis = radius;
        // A transform that only turns or mirrors keeps the radius. Otherwise the circle becomes an
        // ellipse, and its longer half axis sets the precision: a scaling by 3 and 1 gives f = 5,
        // g = 4, h = 0 and a factor of √9 = 3.
        if (!(m.a * m.a + m.b * m.b == 1 && m.c * m.c + m.d * m.d == 1 && m.a * m.c + m.b * m.d == 0)) {
            const double i = m.a * m.a + m.b * m.b, j = m.c * m.c + m.d * m.d;
            const double f = 0.5 * (i + j), g = 0.5 * (i - j), h = m.a * m.c + m.b * m.d;
            majorAxis = radius * std::sqrt(f + std::hypot(g, h));
        }
        // Rescales the tolerance to the unit circle of the table. At 50 pixels it is 0.002, which
        // the second entry is the first to meet, so a piece may span π/2. Below about 5.4 pixels
        // the first entry is enough and one piece spans π.
        const double tolerance = kTolerance / majorAxis;
        // The error of one Bézier piece for an arc of π/n on a unit circle.
        static constexpr double errors[] = {
            0.0185185185185185036127,   0.000272567143730179811158, 2.38647043651461047433e-05,
            4.2455377443222443279e-06,  1.11281001494389081528e-06, 3.72662000942734705475e-07,
            1.47783685574284411325e-07, 6.63240432022601149057e-08, 3.2715520137536980553e-08,
            1.73863223499021216974e-08, 9.81410988043554039085e-09};
        // Used when none of the eleven entries is small enough: one step finer than the last of
        // them, π/11.
        double maxAngle = std::numbers::pi / 12;
        for (int n = 0; n < int(std::size(errors)); ++n)
            if (errors[n] < tolerance) {
                maxAngle = std::numbers::pi / (n + 1);
                break;
            }
        return static_cast<int>(std::ceil(std::fabs(angle) / maxAngle));
    }

    void arcSegment(double xc, double yc, double radius, double angleA, double angleB) {
        const double sinA = radius * std::sin(angleA), cosA = radius * std::cos(angleA);
        const double sinB = radius * std::sin(angleB), cosB = radius * std::cos(angleB);
        // Length of the control handles relative to the radius, about 0.552 for a quarter turn. It
        // turns negative for a clockwise piece, so both directions share the formula. The start
        // point isn't passed on: curveTo begins at the current point, which has to be at angleA
        // already.
        const double h = 4.0 / 3.0 * std::tan((angleB - angleA) / 4.0);
        curveTo(xc + cosA - h * sinA, yc + sinA + h * cosA, xc + cosB + h * sinB, yc + sinB - h * cosB, xc + cosB,
                yc + sinB);
    }

    void arcInDirection(double xc, double yc, double radius, double angleMin, double angleMax, bool forward) {
        constexpr double pi = std::numbers::pi;
        // The error table covers pieces of up to π, so larger sweeps are halved first. Going
        // backward, the upper half comes first, which keeps the outline connected.
        if (angleMax - angleMin > pi) {
            const double middle = angleMin + (angleMax - angleMin) / 2.0;
            if (forward) {
                arcInDirection(xc, yc, radius, angleMin, middle, forward);
                arcInDirection(xc, yc, radius, middle, angleMax, forward);
            } else {
                arcInDirection(xc, yc, radius, middle, angleMax, forward);
                arcInDirection(xc, yc, radius, angleMin, middle, forward);
            }
            return;
        }
        // A zero sweep would need zero segments, and the step below would divide by zero.
        if (angleMax == angleMin) {
            lineTo(xc + radius * std::cos(angleMin), yc + radius * std::sin(angleMin));
            return;
        }
        int segments = segmentsNeeded(angleMax - angleMin, radius);
        double step = (angleMax - angleMin) / segments;
        // The last piece is drawn apart, straight to angleMax, so that rounding in the repeated
        // additions can't leave the arc short of its end.
        --segments;
        if (!forward) {
            std::swap(angleMin, angleMax);
            step = -step;
        }
        lineTo(xc + radius * std::cos(angleMin), yc + radius * std::sin(angleMin));
        for (int i = 0; i < segments; ++i, angleMin += step) arcSegment(xc, yc, radius, angleMin, angleMin + step);
        arcSegment(xc, yc, radius, angleMin, angleMax);
    }

    CanvasTransform transform_;
    // Empty until the first point and after newSubpath; the next line, arc or curve then starts a
    // subpath instead of joining.
    std::optional<FixedPoint> current_;
    FixedPoint subpathStart_{0, 0};
    // The subpath still being built; finishSubpath moves it into polygon_.
    std::vector<FixedPoint> points_;
    Polygon polygon_;
};

PixelPainter::Polygon PixelPainter::flatten(const CanvasPath& path) const {
    Flattener flattener(transform_);
    for (const CanvasPath::Step& step : path.steps()) {
        const double* v = step.v;
        switch (step.kind) {
        case CanvasPath::Step::Kind::move: flattener.moveTo(v[0], v[1]); break;
        case CanvasPath::Step::Kind::line: flattener.lineTo(v[0], v[1]); break;
        case CanvasPath::Step::Kind::arc: flattener.arc(v[0], v[1], v[2], v[3], v[4], true); break;
        case CanvasPath::Step::Kind::arcNegative: flattener.arc(v[0], v[1], v[2], v[3], v[4], false); break;
        case CanvasPath::Step::Kind::ellipse:
            if (v[2] > 0 && v[3] > 0) {
                // A unit circle scaled into the rectangle.
                const CanvasTransform saved = flattener.transform();
                // The circle is scaled first and the drawing's transform follows. A rectangle at x
                // = 10 of width 20 gives a scale of 10 and a shift of 20, so the circle spans 10
                // to 30.
                flattener.transform() = compose({v[2] / 2, 0, 0, v[3] / 2, v[0] + v[2] / 2, v[1] + v[3] / 2}, saved);
                // Without this a line would run from the last point to the ellipse.
                flattener.newSubpath();
                flattener.arc(0, 0, 1, 0, 2 * std::numbers::pi, true);
                flattener.close();
                // Later steps of the path are in the drawing's own space again.
                flattener.transform() = saved;
            }
            break;
        case CanvasPath::Step::Kind::close: flattener.close(); break;
        }
    }
    return flattener.finish();
}

// ---- the painter ----

PixelPainter::PixelPainter(int width, int height) : width_(width), height_(height) {
    // The signs are tested before the casts, which would turn a negative size into a huge one.
    if (width <= 0 || height <= 0 || std::size_t(width) * std::size_t(height) > BitmapContext::maxPixelCount)
        fatalError("Couldn't create graphics context");
    pixels_.assign(std::size_t(width) * std::size_t(height), 0);
    // Flips y: in a picture 100 pixels high, user y = 0 maps to the bottom edge at 100 and y = 100
    // to the top edge at 0.
    transform_ = {1, 0, 0, -1, 0, double(height)};
}

// The move is applied before the transform already set, so it runs along the current user axes:
// after a rotation it follows the turned x axis.
void PixelPainter::translateBy(double dx, double dy) { transform_ = compose({1, 0, 0, 1, dx, dy}, transform_); }

void PixelPainter::rotateBy(double radians) {
    // An infinite or NaN angle would fill the matrix with NaN and spoil all later painting, so the
    // transform stays as it is.
    if (!std::isfinite(radians)) return;
    const double s = std::sin(radians), c = std::cos(radians);
    transform_ = compose({c, s, -s, c, 0, 0}, transform_);
}

void PixelPainter::fillPath(const CanvasPath& path, CanvasColor color, FillRule rule, bool antialias) {
    const std::uint32_t pixel = premultiplied(color);
    // A zero pixel laid over another changes nothing, so flattening is skipped.
    if (pixel == 0 || path.isEmpty()) return;
    const Polygon polygon = flatten(path);
    if (antialias)
        fillAntialiased(polygon, rule, pixel);
    else
        fillAliased(polygon, rule, pixel);
}

void PixelPainter::fillRect(CanvasRect rect, CanvasColor color) {
    if (rect.isEmpty()) return;
    CanvasPath path;
    path.moveTo({rect.minX(), rect.minY()});
    path.lineTo({rect.maxX(), rect.minY()});
    path.lineTo({rect.maxX(), rect.maxY()});
    path.lineTo({rect.minX(), rect.maxY()});
    path.closeSubpath();
    fillPath(path, color, FillRule::winding, false);
}

void PixelPainter::fillAliased(const Polygon& polygon, FillRule rule, std::uint32_t color) {
    const std::vector<Edge> edges = edgesOf(polygon, [](std::int32_t y) { return std::int64_t(y); });
    std::vector<std::pair<std::int64_t, int>> crossings;
    for (int row = 0; row < height_; ++row) {
        // The row takes the edges that cross its centre line; each edge's x is read just above that
        // line (1/256 of a pixel), and a pixel is painted from the column whose centre the left
        // crossing reaches to the one the right crossing reaches, ties going to the lower column.
        const std::int64_t centre = row * kFixedOne + kFixedOne / 2;
        crossings.clear();
        for (const Edge& e : edges)
            if (e.y1 <= centre && centre < e.y2)
                crossings.emplace_back(e.x1 + floorDiv((centre - 1 - e.y1) * (e.x2 - e.x1), e.y2 - e.y1), e.direction);
        if (crossings.empty()) continue;
        // Spans are formed between neighbours, so crossings have to run from left to right.
        std::sort(crossings.begin(), crossings.end());
        std::uint32_t* line = &pixels_[std::size_t(row) * width_];
        int winding = 0;
        for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
            // The winding after crossing i holds up to crossing i + 1. The last crossing opens no
            // span, as the winding of closed outlines is back to 0 there.
            winding += crossings[i].second;
            if (!inside(winding, rule)) continue;
            // A crossing at 128, the centre of column 0, gives 0, while 129 gives 1. Since `right`
            // is exclusive, two shapes sharing an edge neither overlap nor leave a gap along it.
            const std::int64_t left = floorDiv(crossings[i].first + kFixedOne / 2 - 1, kFixedOne);
            const std::int64_t right = floorDiv(crossings[i + 1].first + kFixedOne / 2 - 1, kFixedOne);
            const int from = int(std::clamp<std::int64_t>(left, 0, width_));
            const int to = int(std::clamp<std::int64_t>(right, 0, width_));
            for (int x = from; x < to; ++x) line[x] = over(color, line[x], 255);
        }
    }
}

void PixelPainter::fillAntialiased(const Polygon& polygon, FillRule rule, std::uint32_t color) {
    // Edges with y in sub-rows (15 to a pixel row, rounded down) and x in 1/256 of a pixel. Each
    // sub-row is measured along the line at its top, exactly in x.
    const std::vector<Edge> edges =
        edgesOf(polygon, [](std::int32_t y) { return floorDiv(std::int64_t(y) * kSubRows, kFixedOne); });
    // The front() calls below need at least one edge; a shape lying within a single sub-row has
    // none.
    if (edges.empty()) return;
    std::int64_t top = edges.front().y1, bottom = edges.front().y2;
    for (const Edge& e : edges) {
        top = std::min(top, e.y1);
        bottom = std::max(bottom, e.y2);
    }
    const int firstRow = int(std::max<std::int64_t>(0, floorDiv(top, kSubRows)));
    // `bottom` is exclusive: an edge ending at sub-row 30 last touches sub-row 29, in pixel row 1.
    // A shape wholly above or below the picture leaves firstRow greater than lastRow, and the loop
    // doesn't run.
    const int lastRow = int(std::min<std::int64_t>(height_ - 1, floorDiv(bottom - 1, kSubRows)));

    const std::int64_t limit = std::int64_t(width_) * kFixedOne;
    // One entry more than there are columns, because a span ending at the right border adds its
    // zero remainder at index width_.
    std::vector<std::int64_t> coverage(std::size_t(width_) + 1);
    std::vector<std::pair<std::int64_t, int>> crossings;
    // Points into `edges`, which must not change during the scan. Narrowing the list once per
    // pixel row spares the 15 sub-rows from testing edges that can't reach them.
    std::vector<const Edge*> inRow;
    for (int row = firstRow; row <= lastRow; ++row) {
        const std::int64_t rowTop = std::int64_t(row) * kSubRows, rowBottom = rowTop + kSubRows;
        inRow.clear();
        for (const Edge& e : edges)
            if (e.y1 < rowBottom && e.y2 > rowTop) inRow.push_back(&e);
        if (inRow.empty()) continue;
        std::fill(coverage.begin(), coverage.end(), 0);
        bool any = false;
        for (std::int64_t y = rowTop; y < rowBottom; ++y) {
            crossings.clear();
            // The end row is excluded, so a corner where one edge ends and the next begins counts
            // once, not twice.
            for (const Edge* edge : inRow)
                if (const Edge& e = *edge; y >= e.y1 && y < e.y2)
                    crossings.emplace_back(e.x1 + floorDiv((y - e.y1) * (e.x2 - e.x1), e.y2 - e.y1), e.direction);
            if (crossings.empty()) continue;
            std::sort(crossings.begin(), crossings.end());
            int winding = 0;
            for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
                winding += crossings[i].second;
                if (!inside(winding, rule)) continue;
                const std::int64_t from = std::clamp<std::int64_t>(crossings[i].first, 0, limit);
                const std::int64_t to = std::clamp<std::int64_t>(crossings[i + 1].first, 0, limit);
                if (from >= to) continue;
                any = true;
                // Splits the span over its columns: 100 to 700 adds 156 to column 0, 256 to column
                // 1 and 188 to column 2, together 600.
                const std::int64_t a = from / kFixedOne, b = to / kFixedOne;
                if (a == b) {
                    coverage[a] += to - from;
                    continue;
                }
                coverage[a] += kFixedOne - from % kFixedOne;
                for (std::int64_t x = a + 1; x < b; ++x) coverage[x] += kFixedOne;
                coverage[b] += to % kFixedOne;
            }
        }
        if (!any) continue;
        std::uint32_t* line = &pixels_[std::size_t(row) * width_];
        for (int x = 0; x < width_; ++x) {
            // Covered sub-row length (at most 256 × 15) to 0 ... 255, rounded.
            const std::int64_t covered = coverage[x];
            if (covered == 0) continue;
            // 34 / 512 equals 255 / 3840 exactly. Full coverage of 3840 gives 255, and half of it,
            // 1920, gives 128.
            const auto alpha = std::uint32_t(std::min<std::int64_t>(255, (34 * covered + 256) >> 9));
            line[x] = over(color, line[x], alpha);
        }
    }
}

template <typename Sample> void PixelPainter::paintRect(CanvasRect rect, Sample&& sample) {
    if (rect.isEmpty()) return;
    // The pixels whose centres the rectangle covers, found by mapping each centre back into it.
    const CanvasTransform& m = transform_;
    // A transform that flattens the plane to a line or a point can't be inverted, and the
    // divisions below would fail.
    const double determinant = m.a * m.d - m.b * m.c;
    if (determinant == 0 || !std::isfinite(determinant)) return;
    // The four mapped corners bound the search, also when the rectangle is turned. The box may
    // hold pixels outside the shape, which the test of u and v drops.
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const CanvasPoint corner : {CanvasPoint{rect.minX(), rect.minY()}, CanvasPoint{rect.maxX(), rect.minY()},
                                     CanvasPoint{rect.minX(), rect.maxY()}, CanvasPoint{rect.maxX(), rect.maxY()}}) {
        const CanvasPoint p = m.apply(corner);
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    const int x0 = std::max(0, int(std::floor(minX))), x1 = std::min(width_, int(std::ceil(maxX)));
    const int y0 = std::max(0, int(std::floor(minY))), y1 = std::min(height_, int(std::ceil(maxY)));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const double px = x + 0.5 - m.tx, py = y + 0.5 - m.ty;
            // Undoes the transform: the offset was taken off above, and this applies the inverse
            // of the 2 × 2 part.
            const double ux = (m.d * px - m.c * py) / determinant;
            const double uy = (m.a * py - m.b * px) / determinant;
            const double u = (ux - rect.minX()) / rect.width;
            const double v = (rect.maxY() - uy) / rect.height;  // from the rectangle's top
            // Leaving out 1 gives a centre on a shared border to one rectangle only, and keeps
            // int(u * width) in the callers below the picture's width.
            if (u < 0 || u >= 1 || v < 0 || v >= 1) continue;
            std::uint32_t& pixel = pixels_[std::size_t(y) * width_ + x];
            pixel = sample(u, v, pixel);
        }
}

void PixelPainter::fillMasked(CanvasRect rect, const PixelImage& mask, CanvasColor color) {
    const std::uint32_t ink = premultiplied(color);
    if (mask.isNull() || ink == 0) return;
    paintRect(rect, [&](double u, double v, std::uint32_t under) {
        // Takes the mask's alpha only; its colours play no part. With a mask 8 wide, u = 0.5 reads
        // column 4.
        const std::uint32_t coverage = mask.pixel(int(u * mask.width()), int(v * mask.height())) >> 24;
        if (coverage == 0) return under;
        // The ink through the mask, then over what lies under it.
        return sourceOver(coverage == 255 ? ink : scaled(ink, coverage), under);
    });
}

void PixelPainter::drawImage(CanvasRect rect, const PixelImage& image) {
    if (image.isNull()) return;
    paintRect(rect, [&](double u, double v, std::uint32_t under) {
        // The picture's pixels go in unscaled, so they have to be premultiplied already; a fully
        // transparent one leaves `under` exactly as it was.
        return sourceOver(image.pixel(int(u * image.width()), int(v * image.height())), under);
    });
}

PixelImage PixelPainter::image() const {
    auto context = BitmapContext::createForOverwrite(width_, height_);
    // A context that can't be made gives a null image, which callers have to expect.
    if (!context) return {};
    // Copies each row in full, so no pixel of the new context keeps its earlier content.
    for (int y = 0; y < height_; ++y) std::copy_n(&pixels_[std::size_t(y) * width_], width_, context->row(y));
    return std::move(*context).makeImage();
}

std::uint32_t PixelPainter::pixel(int x, int yFromTop) const {
    if (x < 0 || yFromTop < 0 || x >= width_ || yFromTop >= height_) return 0;
    // Rows are stored from the top, so user y has to be flipped by the caller before it is used
    // here.
    return pixels_[std::size_t(yFromTop) * width_ + x];
}
