// The software frame's own pixel loops beside the cairo drawing they stand for: on every case a
// loop special-cases (edges of the bitmap, no, partial and full alpha and coverage, odd sizes),
// both must leave the same bytes.

#include "Tarnwick/Render/Software/Canvas.h"
#include "Tarnwick/Render/Software/FramePlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A picture with opaque, clear and partly covered pixels in a fixed scatter.
PixelImage coverage(int width, int height, std::uint32_t seed) {
    auto bitmap = BitmapContext::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = (std::uint32_t(x) * 73 + std::uint32_t(y) * 151 + seed) * 2654435761u;
            const std::uint8_t a = (v >> 28) < 5 ? 0 : (v >> 28) < 10 ? 255 : std::uint8_t(v >> 8);
            const auto part = [a](std::uint32_t c) { return std::uint8_t((c & 0xFF) * a / 255); };
            bitmap->row(y)[x] = makeArgb(a, part(v >> 16), part(v >> 4), part(v));
        }
    return std::move(*bitmap).makeImage();
}

// The bitmap as the frame leaves it before a drawing: filled by cairo, then painted over in parts.
void underlay(Canvas& canvas) {
    canvas.setFillColor(canvas.format() == CanvasFormat::grey ? CanvasColor::grey(0.7)
                                                              : CanvasColor::rgb(0.5, 0.6, 0.2, 0.8));
    canvas.fillRect({0, 0, double(canvas.width()), double(canvas.height())});
    canvas.setFillColor(canvas.format() == CanvasFormat::grey ? CanvasColor::grey(0.25)
                                                              : CanvasColor::rgb(0.9, 0.1, 0.4));
    canvas.fillRect({2, 3, 7, 9});
    if (canvas.format() == CanvasFormat::rgba) canvas.clearRect({12, 1, 4, 6});
}

void expectSameBytes(const Canvas& fast, const Canvas& plain, const std::string& what) {
    int wrong = 0;
    for (int y = 0; y < fast.height(); ++y)
        for (int x = 0; x < fast.width(); ++x)
            if (fast.pixel(x, y) != plain.pixel(x, y) && wrong++ < 3)
                ADD_FAILURE() << what << " at " << x << "," << y << std::hex << ": " << fast.pixel(x, y) << " vs "
                              << plain.pixel(x, y);
    EXPECT_EQ(wrong, 0) << what;
}

// The silhouette: a colour through a picture's alpha, over or in place of what lies there.
// A picture covering all of itself.
PixelImage opaque(int width, int height) {
    auto bitmap = BitmapContext::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap->row(y)[x] = makeArgb(255, std::uint8_t(x * 20), 40, std::uint8_t(y * 30));
    return std::move(*bitmap).makeImage();
}

}  // namespace

TEST(FastPaths, CoverageFillIsCairosMaskedFill) {
    for (const PixelImage& mask : {coverage(9, 7, 3), opaque(9, 7)}) {
        const std::vector<CanvasRect> places{{3, 4, 9, 7},  {-4, 2, 9, 7},  {13, 5, 9, 7}, {5, -3, 9, 7},
                                             {6, 12, 9, 7}, {-8, -6, 9, 7}, {0, 0, 9, 7},  {30, 2, 9, 7}};
        const std::vector<CanvasColor> colors{CanvasColor::white(),
                                              CanvasColor::black(),
                                              CanvasColor::grey(0.37),
                                              CanvasColor::rgb(0.9, 0.5, 0.13),
                                              CanvasColor::rgb(0.2, 0.7, 1, 0.45),
                                              CanvasColor::rgb(1.3, -0.2, 0.5, 1.4)};
        for (CanvasFormat format : {CanvasFormat::rgba, CanvasFormat::grey})
            for (BlendMode blend : {BlendMode::normal, BlendMode::copy})
                for (double alpha : {0.0, 0.3, 0.61, 1.0})
                    for (const CanvasColor& color : colors) {
                        if (format == CanvasFormat::grey && (color.red != color.green || color.green != color.blue))
                            continue;  // a grey bitmap takes grey colours only
                        for (const CanvasRect& rect : places) {
                            Canvas fast(17, 15, format), plain(17, 15, format);
                            underlay(fast);
                            underlay(plain);
                            ASSERT_TRUE(fillThroughCoverage(fast, mask, rect, color, alpha, blend));
                            plain.saveGState();
                            plain.setAlpha(alpha);
                            plain.setBlendMode(blend);
                            plain.setFillColor(color);
                            plain.clipToMask(rect, CanvasImage(mask));
                            plain.fillRect(rect);
                            plain.restoreGState();
                            expectSameBytes(fast, plain,
                                            std::string(format == CanvasFormat::grey ? "grey" : "rgba") + " blend " +
                                                std::to_string(int(blend)) + " alpha " + std::to_string(alpha) +
                                                " colour " + std::to_string(color.red) + " at " +
                                                std::to_string(rect.x) + "," + std::to_string(rect.y));
                        }
                    }
    }
}

TEST(FastPaths, CoverageFillLeavesOtherCasesToCairo) {
    const PixelImage mask = coverage(9, 7, 4);
    Canvas canvas(17, 15, CanvasFormat::rgba);
    const CanvasColor white = CanvasColor::white();
    EXPECT_FALSE(fillThroughCoverage(canvas, mask, {1.5, 2, 9, 7}, white, 1, BlendMode::normal));  // between pixels
    EXPECT_FALSE(fillThroughCoverage(canvas, mask, {1, 2, 18, 7}, white, 1, BlendMode::normal));   // stretched
    EXPECT_FALSE(fillThroughCoverage(canvas, mask, {1, 2, 9, 7}, white, 1, BlendMode::multiply));
    EXPECT_FALSE(fillThroughCoverage(canvas, mask, {1, 2, 9, 7}, white, std::nan(""), BlendMode::normal));
    EXPECT_FALSE(fillThroughCoverage(canvas, PixelImage(), {1, 2, 9, 7}, white, 1, BlendMode::normal));
    canvas.saveGState();
    canvas.clipToRect({0, 0, 5, 5});
    EXPECT_FALSE(fillThroughCoverage(canvas, mask, {1, 2, 9, 7}, white, 1, BlendMode::normal));  // clipped
    canvas.restoreGState();
    Canvas stencil(17, 15, CanvasFormat::alpha8);
    EXPECT_FALSE(fillThroughCoverage(stencil, mask, {1, 2, 9, 7}, white, 1, BlendMode::normal));
}
