// The raster painter draws the pictures both renderers share; the software renderer draws
// everything else with its cairo canvas. The two must agree, or a name tag or bubble would not
// match the field around it: each case is painted with both and compared pixel by pixel.
#include "Tarnwick/Render/Software/Canvas.h"
#include "Tarnwick/Render/Raster/PixelPainter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double pi = std::numbers::pi;

// Both stay 0 only when the two pictures are identical. worst is the largest gap in a single
// channel, not a sum over channels.
struct Difference {
    int worst = 0;
    int pixels = 0;  // differing at all
};

// Loops over the canvas's size, so the painter must have been made with the same one.
Difference compare(const Canvas& canvas, const PixelPainter& painter) {
    Difference d;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const std::uint32_t a = canvas.pixel(x, y), b = painter.pixel(x, y);
            int worst = 0;
            // Compares byte by byte, so the order of the channels does not matter: 0xFF102030
            // against 0xFF112035 differs by 0, 1, 0 and 5, which makes 5 the worst.
            for (int shift = 0; shift < 32; shift += 8)
                worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
            d.worst = std::max(d.worst, worst);
            if (worst) ++d.pixels;
        }
    return d;
}

CanvasPath triangle(CanvasPoint a, CanvasPoint b, CanvasPoint c) {
    CanvasPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    return path;
}

// Each arc starts where the last one ended: 0, 50 to 100, 50, back to the middle, then back to 0,
// 50, so the outline closes without closeSubpath. The two small arcs turn opposite ways, which
// puts one bulge on each side of the middle line.
CanvasPath swirl() {
    CanvasPath path;
    path.addArc({50, 50}, 50, pi, 0, true);
    path.addArc({75, 50}, 25, 0, pi, true);
    path.addArc({25, 50}, 25, 0, pi, false);
    return path;
}

PixelImage glyph() {
    auto bitmap = BitmapContext::create(5, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 5; ++x) {
            const std::uint32_t alpha = (x * 53 + y * 31) % 256;
            // Uneven alpha with holes where x + y divides by 3, so a flipped or shifted mask does
            // not match itself. At 4, 6 the sum is 212 + 186 = 398, which wraps to alpha 142.
            // Color stays 0 because a mask needs only alpha.
            bitmap->row(y)[x] = (x + y) % 3 == 0 ? 0 : makeArgb(std::uint8_t(alpha), 0, 0, 0);
        }
    // makeImage is called on the moved bitmap, which must not be used afterwards.
    return std::move(*bitmap).makeImage();
}

}  // namespace

TEST(PixelPainter, AliasedShapesPaintTheSamePixelsAsTheCanvas) {
    struct Case {
        std::string what;
        CanvasPath path;
        FillRule rule = FillRule::winding;
    };
    CanvasPath rects;
    for (const CanvasRect r : {CanvasRect{0, 0, 40, 30}, CanvasRect{3, 4, 1, 20}, CanvasRect{2.5, 3.5, 7, 2.25},
                               CanvasRect{10.49, 11.51, 3.02, 4.98}}) {
        rects.moveTo({r.minX(), r.minY()});
        rects.lineTo({r.maxX(), r.minY()});
        rects.lineTo({r.maxX(), r.maxY()});
        rects.lineTo({r.minX(), r.maxY()});
        rects.closeSubpath();
    }
    // The inner outline is inset by 2 on each side and its radius is smaller by the same 2, so the
    // band keeps its width around the corners. Even-odd leaves the inside open; winding fills it,
    // since both outlines run the same way.
    CanvasPath ring;
    ring.addRoundedRect({5, 4, 30, 20}, 7.5);
    ring.addRoundedRect({7, 6, 26, 16}, 5.5);
    // The sliver is 0.6 of a pixel tall at its left end and tapers to a point 38 columns on, so
    // the pixels it takes depend on how edges are rounded.
    const Case cases[] = {
        {"rectangles on and off the pixel grid", rects},
        {"the chevron, with half-pixel corners", triangle({20, 26}, {27, 26}, {23.5, 22.5})},
        {"a thin sliver", triangle({1, 1}, {39, 2}, {1, 1.6})},
        {"a ring, even-odd", ring, FillRule::evenOdd},
        {"a ring, winding", ring},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Canvas canvas(40, 30, CanvasFormat::rgba);
        PixelPainter painter(40, 30);
        const CanvasColor color = CanvasColor::rgb(0.4, 1.0, 0.4);
        canvas.setFillColor(color);
        canvas.fillPath(c.path, c.rule);
        // The painter is told not to smooth edges, while the canvas is left at its default. The
        // exact match asked for below relies on that default being aliased too.
        painter.fillPath(c.path, color, c.rule, false);
        const Difference d = compare(canvas, painter);
        EXPECT_EQ(d.pixels, 0) << "worst " << d.worst;
    }
}

// Anti-aliased edges are measured on 15 sub-rows as the canvas measures them, but the two do not
// round each sub-row alike: an edge pixel may differ by a few levels, never by more than the
// renderers' own comparison allows (24), and the shapes inside the edges are the same.
TEST(PixelPainter, AntialiasedShapesStayCloseToTheCanvas) {
    struct Case {
        std::string what;
        std::function<void(Canvas&)> onCanvas;
        std::function<void(PixelPainter&)> onPainter;
    };
    const CanvasColor lore = CanvasColor::rgb(64 / 255.0, 32 / 255.0, 224 / 255.0);
    CanvasPath ring;
    ring.addRoundedRect({11, 4, 78, 42}, 7.5);
    ring.addRoundedRect({13, 6, 74, 38}, 5.5);
    std::vector<Case> cases;
    // The lambdas run after this loop has ended, so they copy upsideDown; ring and lore are held
    // by reference because they live until the test returns.
    for (const bool upsideDown : {false, true})
        cases.push_back({std::string("a language ring") + (upsideDown ? " upside down" : ""),
                         [&, upsideDown](Canvas& c) {
                             // Half a turn about 50, 25, the middle of the ring. The commas keep
                             // the three calls one statement under the if; with semicolons the
                             // last two would run for the upright case as well.
                             if (upsideDown) c.translateBy(50, 25), c.rotateBy(pi), c.translateBy(-50, -25);
                             c.setShouldAntialias(true);
                             c.setFillColor(lore);
                             c.fillPath(ring, FillRule::evenOdd);
                         },
                         [&, upsideDown](PixelPainter& p) {
                             if (upsideDown) p.translateBy(50, 25), p.rotateBy(pi), p.translateBy(-50, -25);
                             p.fillPath(ring, lore, FillRule::evenOdd, true);
                         }});
    for (const double phase : {0.0, 0.1, 0.25, 0.37, 0.5, 0.83})
        cases.push_back({"the selection disc at phase " + std::to_string(phase),
                         [phase](Canvas& c) {
                             c.setShouldAntialias(true);
                             c.setFillColor(CanvasColor::rgb(0, 0, 1));
                             c.fillEllipse({0, 0, 100, 100});
                             // The turn comes after the blue disc and so moves only the swirl,
                             // about the middle at 50, 50. Phase 0.25 gives a quarter turn; 0.1 or
                             // 0.37 put its edges at slanted angles.
                             c.translateBy(50, 50), c.rotateBy(-2 * pi * phase), c.translateBy(-50, -50);
                             c.setFillColor(CanvasColor::rgb(1, 1, 0));
                             c.fillPath(swirl(), FillRule::winding);
                         },
                         [phase](PixelPainter& p) {
                             CanvasPath disc;
                             disc.addEllipse({0, 0, 100, 100});
                             p.fillPath(disc, CanvasColor::rgb(0, 0, 1), FillRule::winding, true);
                             p.translateBy(50, 50), p.rotateBy(-2 * pi * phase), p.translateBy(-50, -50);
                             p.fillPath(swirl(), CanvasColor::rgb(1, 1, 0), FillRule::winding, true);
                         }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new canvas and painter per case, so no turn or smoothing setting carries over to the
        // next.
        Canvas canvas(100, 100, CanvasFormat::rgba);
        PixelPainter painter(100, 100);
        c.onCanvas(canvas);
        c.onPainter(painter);
        const Difference d = compare(canvas, painter);
        EXPECT_LE(d.worst, 24) << d.pixels << " pixels differ";
    }
}

TEST(PixelPainter, GlyphsInkAndImagesComposeAsOnTheCanvas) {
    const PixelImage mask = glyph();
    for (const bool upsideDown : {false, true}) {
        SCOPED_TRACE(upsideDown ? "upside down" : "upright");
        Canvas canvas(20, 16, CanvasFormat::rgba);
        PixelPainter painter(20, 16);
        // Half a turn about the middle of a 20 by 16 bitmap lays the pixel grid back onto itself,
        // so an exact match can still be asked for.
        if (upsideDown) {
            canvas.translateBy(10, 8), canvas.rotateBy(pi), canvas.translateBy(-10, -8);
            painter.translateBy(10, 8), painter.rotateBy(pi), painter.translateBy(-10, -8);
        }
        // The grey is 238 / 255, a whole channel level, so the plate itself should bring in no
        // rounding.
        const CanvasColor plate = CanvasColor::grey(0.9333333333333333), ink = CanvasColor::rgb(0, 0, 1);
        canvas.setFillColor(plate);
        canvas.fillRect({0, 0, 20, 16});
        painter.fillRect({0, 0, 20, 16}, plate);
        for (const CanvasRect cell : {CanvasRect{2, 3, 5, 7}, CanvasRect{8, 5, 5, 7}}) {
            // The clip must be undone before the next cell: the cells cover columns 2 to 7 and 8
            // to 13, so a clip left over from the first would shut out the second. fillMasked does
            // the same work in one call.
            canvas.saveGState();
            canvas.clipToMask(cell, mask);
            canvas.setFillColor(ink);
            canvas.fillRect(cell);
            canvas.restoreGState();
            painter.fillMasked(cell, mask, ink);
        }
        // The picture is drawn at its own 5 by 7 size, and without interpolation its pixels are
        // taken as they are instead of being mixed with their neighbours.
        canvas.setInterpolationQuality(InterpolationQuality::none);
        canvas.drawImage(mask, {13, 2, 5, 7});
        painter.drawImage({13, 2, 5, 7}, mask);
        const Difference d = compare(canvas, painter);
        EXPECT_EQ(d.pixels, 0) << "worst " << d.worst;
    }
}
