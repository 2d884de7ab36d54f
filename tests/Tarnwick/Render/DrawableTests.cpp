/*
 * Draws single scene items (mobiles with their shadows and lights, static pictures, selection
 * marks) through a renderer probe and checks the pixels left in three canvases: the picture, the
 * darkness mask and the tint. A test makes a small renderer, often fills the darkness with one
 * grey through fillShadow(), calls drawDrawable() and reads back pixels and the returned rect.
 * Those rects count y upwards, so row() turns such a y into a bitmap row before a pixel is read.
 * The canvases keep their content from one draw to the next, which is why darkness is refilled
 * before checks that need a known start. Geometry such as shadow angles, offsets and bounds is
 * also checked directly, without drawing.
 */
#include "Tarnwick/Render/Scene/MobileDrawables.h"
#include "Tarnwick/Render/Scene/SelectionIndicatorDrawable.h"
#include "Tarnwick/Render/Raster/SelectionSpinner.h"
#include "Tarnwick/Render/Scene/StaticDrawables.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "tests/Tarnwick/Render/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace rendertest;

namespace {
// Packs a pose into one byte: column in the low four bits, row above them. The same number is the
// frame index, column + 16 × row, so pose(3, 1) is 0x13 and asks for frame 19. A column above 15
// would spill into the row.
constexpr std::uint8_t pose(int column, int row) { return std::uint8_t(column | (row << 4)); }
}  // namespace

// World y grows downwards while the rect's y grows upwards, so y changes sign.
TEST(SpriteRect, CentresThePictureOnItsPosition) {
    // x is 40/2 + 2 − 4/2 = 20; y is 30/2 + 3 − 6/2 + 1 = 16, the extra 1 being part of the
    // placement that the other expected rects here rely on too.
    EXPECT_EQ(spriteRect(2, -3, 4, 6, 40, 30), (CanvasRect{20, 16, 4, 6}));
    // Odd sizes pin the rounding: halves of the canvas are cut to 20 and 15, and the results stay
    // on whole pixels, which keeps pictures unblurred.
    EXPECT_EQ(spriteRect(0, 0, 5, 1, 41, 31), (CanvasRect{18, 15, 5, 1}));
    EXPECT_EQ(spriteRect(-7, 4, 3, 5, 40, 30), (CanvasRect{12, 9, 3, 5}));
}

// The 40 × 30 canvas puts the world's origin at x 20, so the usual position (2, −3) gives the rect
// {20, 16, 4, 6} that the pixel checks below count from.
class MobileDrawableTest : public RendererTest {
protected:
    void SetUp() override { makeRenderer(40, 30); }
};

// One draw has to reach all three canvases: the frame in the picture, a shade in the darkness and
// a colour in the tint.
TEST_F(MobileDrawableTest, PictureLandsOnItsSpriteRectWithTheRightFrameAndShade) {
    auto image = flatImage(4, 6);
    MobileDrawable mobile(image, pose(3, 1), 2, -3, "Hero", 7, MobileType::player, false);
    EXPECT_EQ(mobile.layerBias(), 0);
    // Night 50 under "Normal": the silhouette takes grey 0.5 × 0.4 in the darkness mask and the
    // night blue (0.4 × 0.5 + 0.15) in the tint.
    const CanvasRect rect = probe(*renderer).drawDrawable(mobile, config(LightingMode::normal, 50), *cache);
    EXPECT_EQ(rect, (CanvasRect{20, 16, 4, 6}));
    Canvas& picture = probe(*renderer).context();
    // Two opposite corners of the sprite must hold the frame's colour, and the four pixels just
    // outside its edges must stay empty, so a shift of one pixel in any direction fails.
    EXPECT_EQ(picture.pixel(20, row(21)), frameColor(19));
    EXPECT_EQ(picture.pixel(23, row(16)), frameColor(19));
    EXPECT_EQ(picture.pixel(19, row(18)), 0u);
    EXPECT_EQ(picture.pixel(24, row(18)), 0u);
    EXPECT_EQ(picture.pixel(20, row(22)), 0u);
    EXPECT_EQ(picture.pixel(20, row(15)), 0u);
    // 0.5 × 0.4 × 255 = 51. The pixel beside the sprite stays 0, so the shade follows the
    // silhouette and does not spread over the canvas.
    EXPECT_EQ(probe(*renderer).shadowContext().greyAt(21, row(18)), 51);
    EXPECT_EQ(probe(*renderer).shadowContext().greyAt(25, row(18)), 0);
    // 0.4 × 0.5 + 0.15 = 0.35, and 0.35 × 255 = 89.25, stored as 89.
    EXPECT_EQ(blueOf(probe(*renderer).colorAdjust().pixel(21, row(18))), 89);
    EXPECT_EQ(alphaOf(probe(*renderer).colorAdjust().pixel(21, row(18))), 255);
}

// The cases share one renderer and one position. Darkness is refilled ahead of the cases whose
// grey is checked, since the shade left by the case before would otherwise be read as this one's.
TEST_F(MobileDrawableTest, LightingTreatmentByKind) {
    const CanvasRect rect{20, 16, 4, 6};
    const int probeX = 21;
    const int probeRow = row(18);

    // Ignored: only the picture.
    fillShadow(0.6);
    probe(*renderer).drawDrawable(MobileDrawable(flatImage(4, 6), 0, 2, -3, "Pest", 1, MobileType::player, true),
                                   config(LightingMode::normal, 50), *cache);
    // 153 is the 0.6 fill untouched: the last constructor argument, true here, keeps the mobile
    // out of the darkness.
    EXPECT_EQ(probe(*renderer).shadowContext().greyAt(probeX, probeRow), 153);
    EXPECT_EQ(probe(*renderer).context().pixel(probeX, probeRow), frameColor(0));

    // "Intense": the shade sampled from the darkness under the feet (0.6 here), not the ambient one.
    fillShadow(0.6);
    probe(*renderer).drawDrawable(MobileDrawable(flatImage(4, 6), 0, 2, -3, "Hero", 1, MobileType::player, false),
                                   config(LightingMode::intense, 50), *cache);
    // The ambient shade at night 50 would have given 51, as in the test above, so 153 shows that
    // the sampled value was used.
    expectNear(probe(*renderer).shadowContext().greyAt(probeX, probeRow), 153, 1, "intense shade");
    EXPECT_NEAR(probe(*renderer)
                    .sampleShadowShade(CanvasImage(flatPicture(4, 6, frameColor(0))), rect, CanvasColor::grey(0.1))
                    .red,
                0.6, 0.01);
    // Fully off the play field: the fallback.
    EXPECT_NEAR(
        probe(*renderer)
            .sampleShadowShade(CanvasImage(flatPicture(4, 6, frameColor(0))), {200, 200, 4, 6}, CanvasColor::grey(0.1))
            .red,
        0.1, 0.005);

    // A light-emitting picture of a white light: no darkness beyond the monster shade, its own
    // frame in the tint; a coloured one: the light's colour in the tint.
    cache->lights[5] = TWLightingInfo{200, 200, 200, 255, 30, 1};
    cache->lights[6] = TWLightingInfo{255, 0, 0, 255, 30, 1};
    auto lamp = flatImage(4, 6);
    lamp->lightingId = 5;
    lamp->emitsLight = true;
    fillShadow(1);
    probe(*renderer).drawDrawable(MobileDrawable(lamp, 0, 2, -3, {}, 1, MobileType::npc, false),
                                   config(LightingMode::normal, 100), *cache);
    // The mask was full (255) before the draw and ends at 102, lighter than it was. Blending the
    // shade over the old value could not give that with black and white swapped in, so the copy
    // matters here.
    EXPECT_EQ(probe(*renderer).shadowContext().greyAt(probeX, probeRow), 102);  // grey 1 × 0.4, copied
    EXPECT_EQ(probe(*renderer).colorAdjust().pixel(probeX, probeRow), frameColor(0));
    // A separate copy of the image, so that changing its light leaves the first lamp as it was.
    // The tint is not cleared in between: the red has to replace the frame colour already lying
    // there.
    auto redLamp = std::make_shared<CachedImage>(*lamp);
    redLamp->lightingId = 6;
    probe(*renderer).drawDrawable(MobileDrawable(redLamp, 0, 2, -3, {}, 1, MobileType::npc, false),
                                   config(LightingMode::normal, 100), *cache);
    EXPECT_EQ(probe(*renderer).colorAdjust().pixel(probeX, probeRow), makeArgb(255, 255, 0, 0));

    // A dark caster paints darkness with its light's alpha (1 when the light cannot be read).
    auto caster = flatImage(4, 6);
    // Id 99 has no entry in the cache, which brings in the fallback alpha of 1. The mask starts at
    // 0 and night is 0, so the whole 255 comes from the caster.
    caster->isDarkCaster = true;
    caster->lightingId = 99;
    fillShadow(0);
    probe(*renderer).drawDrawable(MobileDrawable(caster, 0, 2, -3, {}, 1, MobileType::monster, false),
                                   config(LightingMode::normal, 0), *cache);
    EXPECT_EQ(probe(*renderer).shadowContext().greyAt(probeX, probeRow), 255);
}

// The opaque red background makes the parts separable: the halo shows as added green, the restored
// ring as pure red, and the body as a mix of red and frame colour.
TEST_F(MobileDrawableTest, SeeThroughMobileShowsTheSceneBehindWithAHaloAtNight) {
    Canvas& picture = probe(*renderer).context();
    picture.setFillColor(CanvasColor::rgb(1, 0, 0));
    picture.fill();
    auto ghost = flatImage(4, 6);
    // Comes to 127/255, just under one half.
    ghost->opacity = (255 - 64 * 2) / 255.0;
    // Full night: glow alpha 0.5 at two pixels' distance (three of the nine passes reach a pixel
    // left of the middle: 1 − 0.5³ white); one pixel away the scene is put back.
    probe(*renderer).drawDrawable(MobileDrawable(ghost, pose(1, 0), 2, -3, {}, 1, MobileType::monster, false),
                                   config(LightingMode::normal, 100), *cache);
    const std::uint32_t halo = picture.pixel(18, row(18));  // rect x 20, two left
    EXPECT_EQ(redOf(halo), 255);
    // Three passes at alpha 0.5 leave 0.5³ = 0.125 of the red scene, so green rises to 0.875 × 255
    // = 223.
    expectNear(greenOf(halo), 223, 2, "halo");
    EXPECT_EQ(picture.pixel(19, row(18)), makeArgb(255, 255, 0, 0));
    // Inside: the frame at the picture's opacity over the scene behind.
    const std::uint32_t inside = picture.pixel(21, row(18));
    // The scene keeps 1 − 127/255 of its red, which is 128; the frame itself adds none. Green
    // comes from the frame alone, at about half its strength.
    expectNear(redOf(inside), 255 - 127, 2, "red");
    expectNear(greenOf(inside), 50, 2, "green");
    // Drawing a see-through mobile changes the canvas alpha and does not restore it, so code that
    // draws afterwards must set its own alpha.
    EXPECT_DOUBLE_EQ(picture.alpha(), ghost->opacity);  // left set for what follows
}

// The outline is one pixel wide: x 19 beside the sprite is white, x 18 is still empty, and the
// sprite's own pixels are not painted over.
TEST_F(MobileDrawableTest, HighContrastOutline) {
    probe(*renderer).drawDrawable(MobileDrawable(flatImage(4, 6), 0, 2, -3, {}, 1, MobileType::player, false),
                                   config(LightingMode::highContrast, 50), *cache);
    EXPECT_EQ(probe(*renderer).context().pixel(19, row(18)), makeArgb(255, 255, 255, 255));
    EXPECT_EQ(probe(*renderer).context().pixel(18, row(18)), 0u);
    EXPECT_EQ(probe(*renderer).context().pixel(21, row(18)), frameColor(0));
}

// Input that cannot be drawn gives an empty rect or no transform instead of an error. pose(15, 2)
// is frame 47 and pose(15, 3) frame 63, both past the ten frames of this image; a null image is
// accepted as well.
TEST_F(MobileDrawableTest, ImpossiblePosesAndEmptyImagesDrawNothing) {
    auto small = flatImage(4, 6, 10);  // fewer frames than the pose asks for
    EXPECT_EQ(probe(*renderer).drawDrawable(MobileDrawable(small, pose(15, 2), 0, 0, {}, 1, MobileType::player, false),
                                             config(LightingMode::normal), *cache),
              CanvasRect{});
    EXPECT_EQ(probe(*renderer).drawDrawable(MobileShadowDrawable(small, pose(15, 3), 0, 0),
                                             config(LightingMode::normal), *cache),
              CanvasRect{});
    EXPECT_EQ(probe(*renderer).drawDrawable(MobileDrawable(nullptr, 0, 0, 0, {}, 1, MobileType::player, false),
                                             config(LightingMode::normal), *cache),
              CanvasRect{});
    // An angle outside the sun's range and a pose row of 3 each yield no transform.
    EXPECT_EQ(MobileShadowDrawable::longShadowTransform(923, 0, 0), std::nullopt);
    EXPECT_EQ(MobileShadowDrawable::longShadowTransform(90, 0, 3), std::nullopt);
}

TEST(MobileShadow, FactoryBiasAndShortOffsets) {
    auto image = flatImage(2, 2);
    // These bytes share column 0 and row 2 and differ only in their top two bits, so those bits
    // must not affect the bias. Column 1 of the same row (0x21) already falls back to −1.
    for (std::uint8_t p : {0x20, 0x60, 0xA0, 0xE0}) EXPECT_EQ(MobileShadowDrawable(image, p, 0, 0).layerBias(), -2);
    for (std::uint8_t p : {0x21, 0x10}) EXPECT_EQ(MobileShadowDrawable(image, p, 0, 0).layerBias(), -1);
    EXPECT_EQ(MobileShadowDrawable(image, 0x10, 0, 0).layerType(), LayerType::shadow);
    // The lying monster is painted before the others of its layer.
    EXPECT_EQ(MobileDrawable(image, 0x20, 0, 0, {}, 1, MobileType::monster, false).layerBias(), -1);
    EXPECT_EQ(MobileDrawable(image, 0x20, 0, 0, {}, 1, MobileType::player, false).layerBias(), 0);

    // Pairs of sun angle and shift, with negative y pointing down the screen. The angles sit on
    // the edges of the bands: 29 still belongs to the first, 119 to the one that starts at 60, and
    // 120 and 150 open new ones. 180 is the last angle with a shift; 181 and −2 give none.
    const std::pair<std::int64_t, CanvasPoint> offsets[] = {
        {0, {-4, 0}},   {29, {-4, 0}}, {45, {-2, -2}}, {60, {0, -4}}, {119, {0, -4}},
        {120, {2, -2}}, {150, {4, 0}}, {180, {4, 0}},  {181, {0, 0}}, {-2, {0, 0}}};
    for (const auto& [angle, offset] : offsets)
        EXPECT_EQ(MobileShadowDrawable::shortShadowOffset(angle), offset) << angle;
}

// The arguments are the sun angle, then the pose's column and row. Rotation follows the angle as
// (angle − 90)°, so it is −π/2 at 0, nothing at 90 and π/2 at 180.
TEST(MobileShadow, LongShadowTransform) {
    const auto at90 = MobileShadowDrawable::longShadowTransform(90, 9, 0);
    ASSERT_TRUE(at90);
    EXPECT_EQ(at90->frame, 9);
    EXPECT_DOUBLE_EQ(at90->scaleY, 0.85);
    EXPECT_NEAR(at90->rotation, 0, 1e-12);

    const auto at0 = MobileShadowDrawable::longShadowTransform(0, 5, 1);
    ASSERT_TRUE(at0);
    // The frame depends on the sun as well as the pose: column 5 of row 1 is frame 21 by itself,
    // but with the sun at 0 the shadow uses frame 13.
    EXPECT_EQ(at0->frame, 13);
    // A low sun stretches the shadow, from 0.85 at 90 to 1.42 at 45, yet the factor stays finite
    // at 0.
    EXPECT_NEAR(at0->scaleY, 10.03, 0.01);
    EXPECT_NEAR(at0->rotation, -std::numbers::pi / 2, 1e-12);
    EXPECT_NEAR(MobileShadowDrawable::longShadowTransform(45, 0, 0)->scaleY, 1.42, 0.01);
    EXPECT_NEAR(MobileShadowDrawable::longShadowTransform(180, 0, 0)->rotation, std::numbers::pi / 2, 1e-12);

    // Row 2: own frame for columns 0, 2, 3, 9; otherwise 16 (sun direction 0) or 0 (direction 4).
    EXPECT_EQ(MobileShadowDrawable::longShadowTransform(90, 2, 2)->frame, 34);
    EXPECT_EQ(MobileShadowDrawable::longShadowTransform(0, 5, 2)->frame, 0);     // s = 4
    EXPECT_EQ(MobileShadowDrawable::longShadowTransform(180, 5, 2)->frame, 16);  // q = 4, s = 0
    // Column 5 is not among the listed columns, yet with the sun at 90 it still gets its own
    // frame, 2 × 16 + 5 = 37.
    EXPECT_EQ(MobileShadowDrawable::longShadowTransform(90, 5, 2)->frame, 37);
}

TEST_F(MobileDrawableTest, ShortAndLongShadowPixels) {
    // Short shadow at 45°: the silhouette moved (−2, −2), copied at the shadow strength 0.7.
    fillShadow(0.5);
    const CanvasRect rect = probe(*renderer).drawDrawable(MobileShadowDrawable(flatImage(4, 6), pose(1, 0), 2, -3),
                                                           config(LightingMode::normal, 0, 45), *cache);
    // The returned rect is the sprite's own place, without the (−2, −2) shift; only the pixels
    // move.
    EXPECT_EQ(rect, (CanvasRect{20, 16, 4, 6}));
    // The moved silhouette covers x 18 to 21 and y 14 to 19. Both tested corners hold 0.7 × 255 =
    // 178.5, while the pixels just right of it and just above it keep the 0.5 fill, 128. Blending
    // over the old value instead of copying would have given a different grey.
    expectNear(probe(*renderer).shadowContext().greyAt(18, row(14)), 179, 1, "shadow");
    expectNear(probe(*renderer).shadowContext().greyAt(21, row(19)), 179, 1, "shadow");
    EXPECT_EQ(probe(*renderer).shadowContext().greyAt(22, row(18)), 128);
    EXPECT_EQ(probe(*renderer).shadowContext().greyAt(21, row(20)), 128);

    // No shadow under a roof, at angle −1 or at night.
    fillShadow(0.5);
    probe(*renderer).drawDrawable(MobileShadowDrawable(flatImage(4, 6), 0, 2, -3),
                                   config(LightingMode::normal, 0, 45, 0, LightSequence::day(), 16), *cache);
    probe(*renderer).drawDrawable(MobileShadowDrawable(flatImage(4, 6), 0, 2, -3),
                                   config(LightingMode::normal, 60, 45), *cache);
    // One check serves both draws: either shadow would have turned this pixel from 128 to 179.
    EXPECT_EQ(probe(*renderer).shadowContext().greyAt(18, row(14)), 128);
}

// Needs a canvas 60 high to hold the whole shadow, so it builds its own renderer instead of using
// the fixture. The loop, defaults and options are declared first and therefore outlive the
// renderer, which is given a pointer to the defaults store.
TEST(MobileShadowLong, MirroredBelowTheFeetAtNinety) {
    ScopedManualMainLoop loop;
    TestDefaults defaults;
    RendererOptions options;
    options.imageCache = std::make_shared<FakeImageCache>();
    options.defaults = &defaults.store();
    auto renderer = CairoRenderContext::create(40, 60, DispatchQueue::main(), options);
    auto tall = flatImage(4, 20);
    // This flag chooses the long shadow over the short shifted silhouette.
    tall->castsLongShadow = true;
    // Rect y 21 … 41; the shadow runs 0.85 × 20 = 17 pixels down from y 21.
    probe(*renderer).drawDrawable(MobileShadowDrawable(tall, pose(1, 0), 0, 0), config(LightingMode::normal, 0, 90),
                                   *options.imageCache);
    Canvas& shadow = probe(*renderer).shadowContext();
    auto at = [&](int x, int yUp) { return int(shadow.greyAt(x, 59 - yUp)); };
    // The shadow spans x 18 to 22 and y 4 to 21. The probes at y 19 and 6 lie just inside its
    // ends, while y 2 and 24 and x 16 lie outside.
    expectNear(at(19, 19), 179, 1, "below the feet");
    expectNear(at(19, 6), 179, 1, "near the shadow's end");
    EXPECT_EQ(at(19, 2), 0);
    EXPECT_EQ(at(19, 24), 0);  // nothing above the feet
    EXPECT_EQ(at(16, 10), 0);  // nor beside
}

// A light works on two canvases: it takes darkness out of the mask, and a coloured one also paints
// the tint. Its centre is at the mobile's feet, the bottom middle of the sprite rect.
TEST_F(MobileDrawableTest, LightsClearDarknessAndTint) {
    auto image = flatImage(40, 64);
    // A light with radius 0 on a 40 × 64 picture has radius 76.8.
    MobileLightDrawable zeroRadius(*image, TWLightingInfo{255, 255, 255, 255, 0, 2}, pose(1, 0), 0, 0);
    EXPECT_EQ(zeroRadius.layerBias(), 2);
    EXPECT_EQ(zeroRadius.layerType(), LayerType::light);
    const CanvasRect big = probe(*renderer).drawDrawable(zeroRadius, config(LightingMode::normal, 40), *cache);
    EXPECT_NEAR(big.width, 2 * 76.8, 1e-9);

    // A white light at scale 0.8 clears the darkness with alpha 0.72 in the middle of its disc.
    auto small = flatImage(4, 6);
    // Replaces the renderer, so the darkness canvas is fetched again below; a reference taken
    // before this call must not be used after it.
    makeRenderer(80, 80);
    fillShadow(1);
    MobileLightDrawable white(*small, TWLightingInfo{255, 255, 255, 255, 20, 0}, pose(1, 0), 0, 0);
    const CanvasRect disc = probe(*renderer).drawDrawable(white, config(LightingMode::normal, 40), *cache);
    // The sprite rect starts at (38, 38) and is 4 wide, so the feet are at (40, 38); radius 20
    // gives a box of 40 × 40. The box is not squashed, although the disc drawn in it is.
    EXPECT_EQ(disc, (CanvasRect{20, 18, 40, 40}));  // centre (40, 38)
    Canvas& shadow = probe(*renderer).shadowContext();
    // (1 − 0.72) × 255 = 71.4. The same value eight pixels out shows a flat middle, not a fall-off
    // that starts at the centre.
    expectNear(shadow.greyAt(40, row(38)), 71, 1, "centre");
    expectNear(shadow.greyAt(48, row(38)), 71, 1, "inside");
    EXPECT_EQ(shadow.greyAt(61, row(38)), 255);                 // beyond the radius
    EXPECT_EQ(shadow.greyAt(40, row(38 + 16)), 255);            // squashed: 0.75 × 20 = 15 high
    EXPECT_EQ(probe(*renderer).colorAdjust().pixel(40, row(38)), 0u);  // a white light does not tint

    // A red light at the same scale: alpha 0.48, and a red tint.
    fillShadow(1);
    MobileLightDrawable red(*small, TWLightingInfo{255, 0, 0, 255, 20, 0}, pose(1, 0), 0, 0);
    probe(*renderer).drawDrawable(red, config(LightingMode::normal, 40), *cache);
    // (1 − 0.48) × 255 = 132.6: at the same night a coloured light clears less darkness than a
    // white one.
    expectNear(shadow.greyAt(40, row(38)), 133, 1, "red light");
    EXPECT_EQ(probe(*renderer).colorAdjust().pixel(40, row(38)), makeArgb(255, 255, 0, 0));

    // Lying down: no light at all. Flicker moves the centre by the injected numbers.
    MobileLightDrawable lying(*small, TWLightingInfo{255, 255, 255, 255, 20, 0}, pose(0, 2), 0, 0);
    EXPECT_EQ(probe(*renderer).drawDrawable(lying, config(LightingMode::normal, 40), *cache), CanvasRect{});
    auto flickering = flatImage(4, 6);
    flickering->flickersLighting = true;
    // Fixes the random source, making the flicker repeatable: a 2 moves the centre by +1 on both
    // axes, from box corner (20, 18) to (21, 19).
    randomValue = 2;
    MobileLightDrawable flicker(*flickering, TWLightingInfo{255, 255, 255, 255, 20, 0}, pose(1, 0), 0, 0);
    EXPECT_EQ(probe(*renderer).drawDrawable(flicker, config(LightingMode::normal, 40), *cache),
              (CanvasRect{21, 19, 40, 40}));
    // A tall mobile's light is lifted to its middle: 0.4 × 6 lower.
    auto tall = flatImage(4, 6);
    tall->castsLongShadow = true;
    MobileLightDrawable lifted(*tall, TWLightingInfo{255, 255, 255, 255, 20, 0}, pose(1, 0), 0, 0);
    // 18 is the corner of the same light without the lift, so only y differs; the tolerance is
    // there because 2.4 is not exact in binary.
    EXPECT_NEAR(probe(*renderer).drawDrawable(lifted, config(LightingMode::normal, 40), *cache).y, 18 - 2.4, 1e-9);
}

// ---- statics ----

class StaticDrawableTest : public RendererTest {
protected:
    void SetUp() override { makeRenderer(40, 40); }
};

TEST_F(StaticDrawableTest, AnimationFramesByFrameNumberOrAtRandom) {
    auto image = flatImage(2, 2, 3);
    image->animationFrames = {2, 0, 1};
    // The frame number runs through the list and wraps: 3 mod 3 = 0 picks the first entry, frame
    // 2, again.
    const int expected[] = {2, 0, 1, 2};
    for (int frameNumber = 0; frameNumber < 4; ++frameNumber) {
        probe(*renderer).drawDrawable(StaticNonShadowDrawable(image, 0, 0),
                                       config(LightingMode::disabled, 0, 90, frameNumber), *cache);
        EXPECT_EQ(probe(*renderer).context().pixel(20, row(20)), frameColor(expected[frameNumber])) << frameNumber;
    }
    image->animatesRandomly = true;
    // The random number is an index into the list, not a frame: entry 1 is frame 0.
    randomValue = 1;
    probe(*renderer).drawDrawable(StaticNonShadowDrawable(image, 0, 0), config(LightingMode::disabled, 0, 90, 0),
                                   *cache);
    EXPECT_EQ(probe(*renderer).context().pixel(20, row(20)), frameColor(0));

    // One frame: the list is ignored. A list naming a missing frame draws nothing.
    auto single = flatImage(2, 2, 1);
    // Frame 5 does not exist, and frame number 7 would be past the list's end; with a single-frame
    // image neither matters and frame 0 is drawn.
    single->animationFrames = {5};
    probe(*renderer).drawDrawable(StaticNonShadowDrawable(single, 0, 0), config(LightingMode::disabled, 0, 90, 7),
                                   *cache);
    EXPECT_EQ(probe(*renderer).context().pixel(20, row(20)), frameColor(0));
    auto broken = flatImage(2, 2, 2);
    broken->animationFrames = {9};
    EXPECT_EQ(
        probe(*renderer).drawDrawable(StaticNonShadowDrawable(broken, 0, 0), config(LightingMode::disabled), *cache),
        CanvasRect{});
}

TEST_F(StaticDrawableTest, ShadingByLayerAndLight) {
    struct Case {
        int layer;
        bool immune;
        int expectedGrey;  // darkness under the picture after drawing on grey 1 at night 50
    };
    // Layers −5 to 12 take the ambient shade, and the pairs 12/13 and −6/−5 pin both ends. Night
    // 50 gives 0.5 × 255, stored as 128, without the 0.4 factor that mobiles get. An immune
    // picture clears the darkness to 0 even on layer 20, outside that range.
    const Case cases[] = {{13, false, 255}, {12, false, 128}, {-5, false, 128}, {-6, false, 255}, {20, true, 0}};
    for (const Case& c : cases) {
        fillShadow(1);
        auto image = flatImage(2, 2, 1);
        image->layer = c.layer;
        image->immuneToDark = c.immune;
        probe(*renderer).drawDrawable(StaticNonShadowDrawable(image, 0, 0), config(LightingMode::normal, 50), *cache);
        EXPECT_EQ(probe(*renderer).shadowContext().greyAt(20, row(20)), c.expectedGrey) << c.layer;
    }
    // Neither shaded nor lit under "Disabled".
    fillShadow(1);
    probe(*renderer).drawDrawable(StaticNonShadowDrawable(flatImage(2, 2, 1), 0, 0),
                                   config(LightingMode::disabled, 50), *cache);
    EXPECT_EQ(probe(*renderer).shadowContext().greyAt(20, row(20)), 255);
}

// Layer 1 already counts as off the ground. That picture stands at x 29, so its outline would show
// at x 28.
TEST_F(StaticDrawableTest, HighContrastOutlineOnlyOnTheGround) {
    probe(*renderer).drawDrawable(StaticNonShadowDrawable(flatImage(2, 2, 1), 0, 0),
                                   config(LightingMode::highContrast), *cache);
    EXPECT_EQ(probe(*renderer).context().pixel(18, row(20)), makeArgb(255, 255, 255, 255));
    auto upper = flatImage(2, 2, 1);
    upper->layer = 1;
    probe(*renderer).drawDrawable(StaticNonShadowDrawable(upper, 10, 0), config(LightingMode::highContrast), *cache);
    EXPECT_EQ(probe(*renderer).context().pixel(28, row(20)), 0u);
    EXPECT_EQ(probe(*renderer).context().pixel(29, row(20)), frameColor(0));
}

TEST_F(StaticDrawableTest, StaticShadowFramesAndRotation) {
    auto image = flatImage(10, 2, 4);
    image->isShadow = true;
    // Frame frameNumber mod 4, whatever the alpha of the frames: the silhouette counts.
    fillShadow(0);
    // Frame number 6 on four frames picks frame 2.
    probe(*renderer).drawDrawable(StaticShadowDrawable(image, 0, 0), config(LightingMode::normal, 0, -1, 6), *cache);
    // Rect x 15 … 25, y 20 … 22: shadow strength 0.7 even at angle −1.
    expectNear(probe(*renderer).shadowContext().greyAt(22, row(21)), 179, 1, "unrotated");

    // With rotation at 180 the same; at 90 turned by −π/2 about (15.5, 19.7).
    defaults.store().set(DefaultsKey::experimentalRotatingShadowsEnabled, true);
    fillShadow(0);
    probe(*renderer).drawDrawable(StaticShadowDrawable(image, 0, 0), config(LightingMode::normal, 0, 180), *cache);
    expectNear(probe(*renderer).shadowContext().greyAt(22, row(21)), 179, 1, "at 180");
    fillShadow(0);
    probe(*renderer).drawDrawable(StaticShadowDrawable(image, 0, 0), config(LightingMode::normal, 0, 90), *cache);
    EXPECT_EQ(probe(*renderer).shadowContext().greyAt(22, row(21)), 0);
    // Turning clockwise about the pivot makes the lying 10 × 2 strip stand upright, covering about
    // x 15.8 to 17.8 and y 10.2 to 20.2. Pixel (16, 15) is inside it and the earlier probe at (22,
    // 21) is not. Unlike a mobile's long shadow, which is unturned at 90, a static shadow is
    // unturned at 180.
    expectNear(probe(*renderer).shadowContext().greyAt(16, row(15)), 179, 1, "turned");
}

TEST_F(StaticDrawableTest, StaticLights) {
    auto lamp = flatImage(4, 4, 1);
    lamp->emitsLight = true;
    lamp->lightingId = 5;
    lamp->layer = 3;
    cache->lights[5] = TWLightingInfo{255, 0, 0, 255, 10, 1};
    fillShadow(1);
    // The lamp itself: no darkness, its light's colour in the tint.
    probe(*renderer).drawDrawable(StaticNonShadowDrawable(lamp, 0, 0), config(LightingMode::normal, 100), *cache);
    // A mobile lamp keeps a shade of 102 at full night; a static one is cleared completely.
    EXPECT_EQ(probe(*renderer).shadowContext().greyAt(20, row(20)), 0);
    EXPECT_EQ(probe(*renderer).colorAdjust().pixel(20, row(20)), makeArgb(255, 255, 0, 0));

    // Its light: centre (20, 20), radius 10; a coloured light tints a disc a fifth larger.
    makeRenderer(40, 40);
    fillShadow(1);
    StaticLightDrawable light(*lamp, cache->lights[5], 0, 0);
    EXPECT_EQ(light.layerBias(), 1);
    EXPECT_EQ(probe(*renderer).drawDrawable(light, config(LightingMode::normal, 100), *cache),
              (CanvasRect{10, 10, 20, 20}));
    // (1 − 0.6) × 255 = 102. Full night uses the coloured light's whole 0.6, where the mobile's
    // light at night 40 had 0.8 of it, 0.48.
    expectNear(probe(*renderer).shadowContext().greyAt(20, row(20)), 102, 1, "coloured light at full night");
    // x 31 is past the light's radius of 10, so darkness stays full there.
    EXPECT_EQ(probe(*renderer).shadowContext().greyAt(31, row(20)), 255);
    EXPECT_EQ(probe(*renderer).colorAdjust().pixel(26, row(20)), makeArgb(255, 255, 0, 0));  // 0.6 × 12 > 6
    // Thirteen pixels from the centre, beyond the tint's radius of 12.
    EXPECT_EQ(probe(*renderer).colorAdjust().pixel(33, row(20)), 0u);
}

// ---- selection ----

TEST(SelectionIndicator, DrawBounds) {
    auto image = flatImage(32, 48, 1);
    const SelectionIndicatorDrawable indicator(image, 10, -20);
    // Bounds are relative to the middle of the canvas with y upwards. x is 10 − 32/2 − 4 = −10,
    // and the width is the picture's 32 plus 7.
    EXPECT_EQ(indicator.drawBounds(), (CanvasRect{-10, -16, 39, 26}));
    EXPECT_EQ(indicator.layerBias(), -2);
    EXPECT_EQ(indicator.layerType(), LayerType::image);
    // An odd width rounds its half up, 31 to 16, so the left edge stays at −10 and only the width
    // shrinks.
    EXPECT_EQ(SelectionIndicatorDrawable(flatImage(31, 48, 1), 10, -20).drawBounds().x, 10 - 16 - 4);
    EXPECT_EQ(SelectionIndicatorDrawable(flatImage(31, 48, 1), 10, -20).drawBounds().width, 38);
}

// The probes are chosen to map onto each other under rotation about (50, 50): half a turn takes
// (75, 80) to (25, 20), and a clockwise quarter takes it to (80, 25).
TEST(SelectionSpinner, HalvesTurnWithThePhase) {
    SelectionSpinner spinner(100);
    constexpr std::uint32_t yellow = makeArgb(255, 255, 255, 0);
    constexpr std::uint32_t blue = makeArgb(255, 0, 0, 255);
    auto at = [](const CanvasImage& image, int x, int yUp) { return image.pixel(x, 99 - yUp); };
    const CanvasImage start = spinner.image(0);
    EXPECT_EQ(at(start, 75, 80), yellow);  // upper right
    EXPECT_EQ(at(start, 75, 40), yellow);  // the bulge below the right half
    EXPECT_EQ(at(start, 25, 60), blue);    // the notch out of the left half
    EXPECT_EQ(at(start, 25, 20), blue);    // lower left
    EXPECT_EQ(at(start, 1, 1), 0u);        // outside the disc
    const CanvasImage half = spinner.image(0.5);
    EXPECT_EQ(at(half, 25, 20), yellow);
    EXPECT_EQ(at(half, 75, 80), blue);
    EXPECT_EQ(at(half, 75, 40), blue);
    const CanvasImage quarter = spinner.image(0.25);  // a quarter turn clockwise
    EXPECT_EQ(at(quarter, 80, 25), yellow);
    EXPECT_EQ(at(quarter, 20, 75), blue);
    // Phase 1 must look like phase 0, or the animation would jump where it wraps.
    const CanvasImage full = spinner.image(1);
    for (auto [x, y] : {std::pair{75, 80}, {75, 40}, {25, 60}, {25, 20}, {1, 1}, {50, 90}, {50, 10}})
        EXPECT_EQ(at(full, x, y), at(start, x, y)) << x << "," << y;
}

TEST_F(StaticDrawableTest, SelectionIndicatorClearsDarknessUnderIt) {
    fillShadow(1);
    auto image = flatImage(8, 8, 1);
    SelectionIndicatorDrawable indicator(image, 0, 0);
    const CanvasRect r = probe(*renderer).drawDrawable(indicator, config(LightingMode::normal, 100, 90, 75), *cache);
    // Adding half of the 40 × 40 canvas turns the centre-relative bounds into canvas coordinates.
    EXPECT_EQ(r, indicator.drawBounds().offsetBy(20, 20));
    EXPECT_EQ(probe(*renderer).shadowContext().greyAt(int(r.midX()), row(int(r.midY()))), 0);
    // The corner of the box keeps full darkness: the clearing follows the round mark, not its
    // bounding rect.
    EXPECT_EQ(probe(*renderer).shadowContext().greyAt(int(r.x), row(int(r.y))), 255);  // the corner
    const std::uint32_t centre = probe(*renderer).context().pixel(int(r.midX()), row(int(r.midY())));
    expectNear(alphaOf(centre), 128, 1, "half transparent");
}
