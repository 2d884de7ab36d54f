// The software frame's own pixel loops beside the cairo drawing they stand for: on every case a
// loop special-cases (edges of the bitmap, no, partial and full alpha and coverage, odd sizes),
// both must leave the same bytes.

#include "Tarnwick/Render/Software/Canvas.h"
#include "Tarnwick/Render/Software/SoftwareFramePlayer.h"
#include "tests/Tarnwick/Render/CairoRenderContextProbe.h"
#include "Tarnwick/Render/Raster/SelectionSpinner.h"
#include "tests/Tarnwick/Render/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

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
// Where the tested pictures go on a 29 × 15 bitmap: inside, cut by each edge and a corner, and
// outside it.
const std::vector<CanvasPoint> kPlaces{{3, 4}, {-4, 2}, {13, 5}, {22, 5}, {5, -3}, {6, 12}, {-8, -6}, {0, 0}, {40, 2}};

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
    // Widths that leave every kind of rest: 8 at a time, then 4, then single pixels.
    for (const PixelImage& mask :
         {rendertest::scatteredPicture(15, 7, 3), opaque(13, 7), rendertest::scatteredPicture(3, 5, 9)}) {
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
                        for (const CanvasPoint& place : kPlaces) {
                            const CanvasRect rect{place.x, place.y, double(mask.width()), double(mask.height())};
                            Canvas fast(29, 15, format), plain(29, 15, format);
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

// A picture put down as it is: what cairo's drawing of it at full alpha leaves.
TEST(FastPaths, PictureBlitIsCairosDrawing) {
    for (const PixelImage& picture :
         {rendertest::scatteredPicture(15, 7, 5), opaque(13, 7), rendertest::scatteredPicture(3, 5, 6)})
        for (const CanvasPoint& place : kPlaces) {
            const CanvasRect rect{place.x, place.y, double(picture.width()), double(picture.height())};
            Canvas fast(29, 15, CanvasFormat::rgba), plain(29, 15, CanvasFormat::rgba);
            underlay(fast);
            underlay(plain);
            ASSERT_TRUE(blitPictureOver(fast, picture, rect));
            plain.drawImage(picture, rect);
            expectSameBytes(fast, plain,
                            std::to_string(picture.width()) + " wide at " + std::to_string(place.x) + "," +
                                std::to_string(place.y));
        }
}

TEST(FastPaths, CoverageFillLeavesOtherCasesToCairo) {
    const PixelImage mask = rendertest::scatteredPicture(9, 7, 4);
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

// Light and tint discs through coverage kept from the first time: the same bytes as cairo
// drawing each disc, wherever the disc lies on the bitmap, however large, at any alpha.
TEST(FastPaths, KeptDiscCoverageIsCairosDisc) {
    const CanvasImage lightGradient = CairoRenderContextProbe::makeRadialGradient(0.5);
    const CanvasImage tintGradient = CairoRenderContextProbe::makeRadialGradient(0.6);
    SelectionSpinner spinner(100);
    // Room for a few discs only: what was kept makes way again and again.
    DiscCoverageCache kept(20000);
    struct Disc {
        CanvasPoint center;
        double radius;
    };
    const std::vector<Disc> discs{{{30, 25}, 13.5}, {{2, 20}, 9},   {{58, 3}, 17.25}, {{31, 49}, 6},
                                  {{-5, -4}, 8},    {{30, 25}, 70}, {{100, 100}, 5},  {{12.5, 33.75}, 4.2}};
    for (DrawPaint paint : {DrawPaint::lightDisc, DrawPaint::tintDisc})
        for (BlendMode blend : {BlendMode::normal, BlendMode::copy})
            for (double alpha : {0.0, 0.45, 1.0})
                for (const Disc& disc : discs)
                    for (bool smooth : {false, true}) {
                        DrawRecord record;
                        record.role = DrawRole::light;
                        record.target = paint == DrawPaint::lightDisc ? DrawTarget::darkness : DrawTarget::tint;
                        record.paint = paint;
                        record.center = disc.center;
                        record.radius = disc.radius;
                        record.rect = {disc.center.x - disc.radius, disc.center.y - disc.radius, 2 * disc.radius,
                                       2 * disc.radius};
                        record.color =
                            paint == DrawPaint::lightDisc ? CanvasColor::black() : CanvasColor::rgb(1, 0.6, 0.2, 0.9);
                        record.alpha = alpha;
                        record.blend = blend;
                        record.smooth = smooth;
                        if (smooth) record.transform.offset = {1, -2};
                        const auto draw = [&](DiscCoverageCache* cache, Canvas& darkness, Canvas& tint) {
                            Canvas picture(61, 52, CanvasFormat::rgba);
                            underlay(darkness);
                            underlay(tint);
                            SoftwareFramePlayer player(
                                {picture, darkness, tint, lightGradient, tintGradient, spinner, {}, cache});
                            player.play(record);
                            player.play(record);  // the second time from what was kept
                        };
                        Canvas fastDarkness(61, 52, CanvasFormat::grey), fastTint(61, 52, CanvasFormat::rgba);
                        Canvas plainDarkness(61, 52, CanvasFormat::grey), plainTint(61, 52, CanvasFormat::rgba);
                        draw(&kept, fastDarkness, fastTint);
                        draw(nullptr, plainDarkness, plainTint);
                        const std::string what = "paint " + std::to_string(int(paint)) + " blend " +
                                                 std::to_string(int(blend)) + " alpha " + std::to_string(alpha) +
                                                 " at " + std::to_string(disc.center.x) + "," +
                                                 std::to_string(disc.center.y) + " r " + std::to_string(disc.radius) +
                                                 (smooth ? " smooth, moved" : "");
                        expectSameBytes(fastDarkness, plainDarkness, what);
                        expectSameBytes(fastTint, plainTint, what);
                    }
}
