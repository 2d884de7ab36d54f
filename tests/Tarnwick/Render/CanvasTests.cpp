/*
 * Pins down the drawing surface at pixel level: coordinates, premultiplied colours, blend modes,
 * clipping masks, transforms and snapshots. Drawing calls take rectangles with y growing upwards,
 * while the pixel readers count rows from the top, so the checks convert between the two. State
 * such as the blend mode, clip and transform stays in force until it is changed or restored, which
 * makes the order of calls within a test matter. The last test covers wrapping a cropped picture
 * as a Cairo surface.
 */
#include "Tarnwick/Render/Software/Canvas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numbers>

namespace {

// A picture from rows of words, top row first.
PixelImage pictureOf(int width, int height, const std::vector<std::uint32_t>& pixels) {
    // The list must hold at least width × height words, as it is indexed without a check. The
    // words are stored unchanged, so translucent colours would have to be premultiplied already.
    auto bitmap = BitmapContext::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bitmap->row(y)[x] = pixels[std::size_t(y * width + x)];
    return std::move(*bitmap).makeImage();
}

constexpr std::uint32_t red = makeArgb(255, 255, 0, 0);
constexpr std::uint32_t green = makeArgb(255, 0, 255, 0);
constexpr std::uint32_t blue = makeArgb(255, 0, 0, 255);
constexpr std::uint32_t none = 0;

// Allows for rounding when fractions become bytes: 0.3 × 255 = 76.5 may end up as 76 or 77.
void expectNear(int actual, int expected, int tolerance, const char* what) {
    EXPECT_LE(std::abs(actual - expected), tolerance) << what << ": " << actual << " vs " << expected;
}

}  // namespace

TEST(Canvas, UserSpaceIsYUpAndImagesStandUpright) {
    Canvas canvas(6, 5, CanvasFormat::rgba);
    canvas.setFillColor(CanvasColor::rgb(0, 0, 1));
    // With a height of 5, the span y 0 to 1 is row 4 when counted from the top.
    canvas.fillRect({0, 0, 2, 1});  // the bottom row
    EXPECT_EQ(canvas.pixel(0, 4), blue);
    EXPECT_EQ(canvas.pixel(1, 4), blue);
    EXPECT_EQ(canvas.pixel(2, 4), none);
    EXPECT_EQ(canvas.pixel(0, 3), none);

    // Top row red, bottom row green.
    const PixelImage image = pictureOf(2, 2, {red, red, green, green});
    // The rectangle spans y 2 to 4, which is rows 1 and 2 from the top, so the picture's red row
    // lands in row 1 and the green one in row 2.
    canvas.drawImage(image, {3, 2, 2, 2});
    EXPECT_EQ(canvas.pixel(3, 1), red);  // rect top: y 4 from the bottom = row 1 from the top
    EXPECT_EQ(canvas.pixel(4, 2), green);
    EXPECT_EQ(canvas.pixel(3, 3), none);
    EXPECT_EQ(canvas.pixel(5, 1), none);
}

TEST(Canvas, CopyWritesThePremultipliedSourceEvenIntoGrey) {
    Canvas canvas(4, 4, CanvasFormat::grey);
    canvas.setFillColor(CanvasColor::grey(0.5));
    canvas.fillRect({0, 0, 4, 4});
    EXPECT_EQ(canvas.greyAt(1, 1), 128);

    // The saved state confines copy mode to this block. If it leaked out, the last fill would
    // store about 77 instead of mixing to 166.
    canvas.saveGState();
    canvas.setFillColor(CanvasColor::grey(1, 0.3));
    canvas.setBlendMode(BlendMode::copy);
    // Grey has no alpha channel to hold the 0.3, so copy stores the premultiplied value 1 × 0.3 ×
    // 255 ≈ 77 and the 128 beneath contributes nothing.
    canvas.fillRect({0, 0, 2, 4});
    canvas.restoreGState();
    expectNear(canvas.greyAt(0, 0), 77, 1, "copy");
    EXPECT_EQ(canvas.greyAt(3, 0), 128);

    // Normal blending mixes: 1 × 0.3 + 0.5 × 0.7 = 0.65.
    canvas.setFillColor(CanvasColor::grey(1, 0.3));
    canvas.fillRect({2, 0, 2, 4});
    expectNear(canvas.greyAt(3, 0), 166, 1, "normal");
}

TEST(Canvas, GlobalAlphaMultipliesFillsAndImages) {
    Canvas canvas(2, 1, CanvasFormat::rgba);
    // The global alpha multiplies the colour's own: 0.5 × 0.5 = 0.25, or about 64. The opaque red
    // picture ends with alpha and red both near 128 because stored colours are premultiplied.
    canvas.setAlpha(0.5);
    canvas.setFillColor(CanvasColor::rgb(1, 1, 1, 0.5));
    canvas.fillRect({0, 0, 1, 1});
    expectNear(alphaOf(canvas.pixel(0, 0)), 64, 1, "fill");
    canvas.drawImage(pictureOf(1, 1, {red}), {1, 0, 1, 1});
    expectNear(alphaOf(canvas.pixel(1, 0)), 128, 1, "image alpha");
    expectNear(redOf(canvas.pixel(1, 0)), 128, 1, "image red");
}

// The fill covers the whole canvas, so the pixels left at 0 show the clip at work, including those
// outside the mask's rectangle. The two covered mask pixels differ in colour but both let the fill
// through fully, since a colour picture clips by its alpha.
TEST(Canvas, ClipToMaskFollowsTheSilhouetteAndSaveRestoresIt) {
    Canvas canvas(4, 4, CanvasFormat::grey);
    // A 2×2 silhouette: only the top-left and bottom-right pixels are covered.
    const PixelImage mask = pictureOf(2, 2, {red, none, none, blue});
    canvas.saveGState();
    canvas.clipToMask({1, 1, 2, 2}, mask);
    canvas.setFillColor(CanvasColor::white());
    canvas.fillRect({0, 0, 4, 4});
    canvas.restoreGState();
    EXPECT_EQ(canvas.greyAt(1, 1), 255);
    EXPECT_EQ(canvas.greyAt(2, 1), 0);
    EXPECT_EQ(canvas.greyAt(1, 2), 0);
    EXPECT_EQ(canvas.greyAt(2, 2), 255);
    EXPECT_EQ(canvas.greyAt(0, 0), 0);

    // The clip is gone after the restore.
    canvas.setFillColor(CanvasColor::white());
    canvas.fillRect({0, 0, 4, 4});
    EXPECT_EQ(canvas.greyAt(2, 1), 255);
    EXPECT_EQ(canvas.greyAt(0, 0), 255);
}

// Mask coverage acts differently from the source's own alpha in copy mode. At half coverage the
// old pixel keeps the other half, so red over blue gives about 128 and 127 with alpha still 255,
// rather than a half-transparent red.
TEST(Canvas, GreyMaskClipsByLevelAndCopyBlendsByCoverage) {
    Canvas maskCanvas(2, 1, CanvasFormat::grey);
    maskCanvas.setFillColor(CanvasColor::white());
    maskCanvas.fillRect({0, 0, 1, 1});
    maskCanvas.setFillColor(CanvasColor::grey(0.5));
    maskCanvas.fillRect({1, 0, 1, 1});
    const CanvasImage mask = maskCanvas.makeImage();

    Canvas canvas(2, 1, CanvasFormat::rgba);
    canvas.setFillColor(CanvasColor::rgb(0, 0, 1));
    canvas.fillRect({0, 0, 2, 1});
    canvas.clipToMask({0, 0, 2, 1}, mask);
    canvas.setBlendMode(BlendMode::copy);
    canvas.setFillColor(CanvasColor::rgb(1, 0, 0));
    canvas.fillRect({0, 0, 2, 1});
    EXPECT_EQ(canvas.pixel(0, 0), red);
    const std::uint32_t half = canvas.pixel(1, 0);
    EXPECT_EQ(alphaOf(half), 255);
    expectNear(redOf(half), 128, 1, "red");
    expectNear(blueOf(half), 127, 1, "blue");
}

// Coverages multiply, so a second mask can narrow the clip but never widen it: 1, 1, 0 with 0, 1,
// 1 leaves just the middle pixel.
TEST(Canvas, TwoMasksIntersect) {
    Canvas canvas(3, 1, CanvasFormat::alpha8);
    canvas.clipToMask({0, 0, 3, 1}, pictureOf(3, 1, {red, red, none}));
    canvas.clipToMask({0, 0, 3, 1}, pictureOf(3, 1, {none, red, red}));
    canvas.setFillColor(CanvasColor::white());
    canvas.fill();
    EXPECT_EQ(canvas.greyAt(0, 0), 0);
    EXPECT_EQ(canvas.greyAt(1, 0), 255);
    EXPECT_EQ(canvas.greyAt(2, 0), 0);
}

TEST(Canvas, BlendModes) {
    struct Case {
        BlendMode mode;
        std::uint32_t expected;
    };
    // Destination opaque (200, 100, 50); source opaque (100, 150, 0).
    const Case cases[] = {
        {BlendMode::normal, makeArgb(255, 100, 150, 0)},
        {BlendMode::copy, makeArgb(255, 100, 150, 0)},
        {BlendMode::darken, makeArgb(255, 100, 100, 0)},
        {BlendMode::multiply, makeArgb(255, 78, 59, 0)},
    };
    for (const Case& c : cases) {
        Canvas canvas(1, 1, CanvasFormat::rgba);
        canvas.setFillColor(CanvasColor::rgb(200 / 255.0, 100 / 255.0, 50 / 255.0));
        canvas.fill();
        canvas.setBlendMode(c.mode);
        canvas.setFillColor(CanvasColor::rgb(100 / 255.0, 150 / 255.0, 0));
        canvas.fill();
        const std::uint32_t p = canvas.pixel(0, 0);
        expectNear(redOf(p), redOf(c.expected), 1, "red");
        expectNear(greenOf(p), greenOf(c.expected), 1, "green");
        expectNear(blueOf(p), blueOf(c.expected), 1, "blue");
    }

    // Color keeps the destination's luminosity: a grey destination painted red turns reddish
    // but keeps its brightness; luminosity of a grey source over red gives a grey-bright red.
    Canvas canvas(1, 1, CanvasFormat::rgba);
    canvas.setFillColor(CanvasColor::grey(0.5));
    canvas.fill();
    // Pure red has luminosity 0.3, so 0.2 is added to each channel to reach the grey's 0.5, giving
    // 1.2, 0.2, 0.2. Pulling that back into range around 0.5 gives about 1, 0.29, 0.29, whose
    // weighted sum is 0.5 again.
    canvas.setBlendMode(BlendMode::color);
    canvas.setFillColor(CanvasColor::rgb(1, 0, 0));
    canvas.fill();
    const std::uint32_t p = canvas.pixel(0, 0);
    EXPECT_GT(redOf(p), greenOf(p));
    EXPECT_EQ(greenOf(p), blueOf(p));
    const double luminosity = 0.3 * redOf(p) + 0.59 * greenOf(p) + 0.11 * blueOf(p);
    EXPECT_NEAR(luminosity, 128, 2);
}

// Later transforms act inside earlier ones: the point (2, 0) is first turned to (0, 2) and then
// moved by (5, 5) to (5, 7). In the opposite order it would land at (−5, 7).
TEST(Canvas, TransformsComposeInYUpSpace) {
    Canvas canvas(10, 10, CanvasFormat::alpha8);
    canvas.translateBy(5, 5);
    canvas.rotateBy(std::numbers::pi / 2);  // x axis now points up
    const CanvasTransform t = canvas.transform();
    const CanvasPoint p = t.apply({2, 0});
    EXPECT_NEAR(p.x, 5, 1e-9);
    EXPECT_NEAR(p.y, 7, 1e-9);
    canvas.setFillColor(CanvasColor::white());
    canvas.fillRect({0, 0, 2, 1});        // now covers x 4..5, y 5..7 in canvas space
    EXPECT_EQ(canvas.greyAt(4, 3), 255);  // y-up 6 → row 3 from the top
    EXPECT_EQ(canvas.greyAt(6, 3), 0);
    // A zero scale draws nothing rather than breaking the context.
    canvas.saveGState();
    canvas.scaleBy(1, 0);
    canvas.fill();
    canvas.restoreGState();
    EXPECT_EQ(canvas.greyAt(0, 0), 0);
    canvas.fill();
    EXPECT_EQ(canvas.greyAt(0, 0), 255);
}

// Both kinds of snapshot are taken before clearAll and read after it, so a snapshot sharing the
// canvas's live pixels would show up as blank.
TEST(Canvas, SnapshotsArePixelImagesAndIndependentOfLaterDrawing) {
    Canvas canvas(2, 2, CanvasFormat::rgba);
    canvas.setFillColor(CanvasColor::rgb(1, 0, 0));
    canvas.fillRect({0, 1, 2, 1});
    const CanvasImage snapshot = canvas.makeImage();
    const PixelImage picture = canvas.makePixelImage();
    canvas.clearAll();
    EXPECT_EQ(snapshot.pixel(0, 0), red);
    EXPECT_EQ(snapshot.pixel(0, 1), none);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.pixel(1, 0), red);
    EXPECT_EQ(canvas.pixel(0, 0), none);
    // A zero dimension yields null, which callers of tryCreate have to check for.
    EXPECT_TRUE(Canvas::tryCreate(0, 5, CanvasFormat::rgba) == nullptr);
}

TEST(Canvas, CairoSurfaceOfACutOutShowsItsPixelsAndOutlivesThePicture) {
    std::vector<std::uint32_t> pixels;
    // With i up to 29 the channels stay between 0 and 255 (29 × 8 = 232), and each pixel differs,
    // so a wrong offset or row width cannot pass by chance.
    for (int i = 0; i < 30; ++i) pixels.push_back(makeArgb(255, std::uint8_t(i * 8), std::uint8_t(255 - i * 8), 7));
    std::optional<PixelImage> frame = pictureOf(6, 5, pixels).cropped(2, 1, 3, 3);
    ASSERT_TRUE(frame);
    CairoSurfacePtr source = makeCairoSurface(*frame);
    ASSERT_TRUE(source);
    frame.reset();  // the surface keeps the pixels alive
    CairoSurfacePtr target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 3));
    cairo_t* cr = cairo_create(target.get());
    cairo_set_source_surface(cr, source.get(), 0, 0);
    // The source operator copies the pixels as they are, alpha included, instead of blending them
    // over the target.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The target owns a copy by now, so the source may go before the pixels are read.
    source.reset();
    // Cairo requires a flush before the surface's memory is read directly, as drawing may still be
    // pending.
    cairo_surface_flush(target.get());
    const auto* data = cairo_image_surface_get_data(target.get());
    const int stride = cairo_image_surface_get_stride(target.get());
    // Rows are stepped by the stride in bytes, which may exceed the width. Target pixel (0, 0)
    // must equal entry (0 + 1) × 6 + 0 + 2 = 8, the cut-out's corner at column 2, row 1.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(data + y * stride)[x],
                      pixels[std::size_t((y + 1) * 6 + x + 2)]);
    EXPECT_FALSE(makeCairoSurface(PixelImage()));
}
