// Painting a frame again only where its scene changed: each repainted box must end exactly as a
// whole repaint leaves it, the rest exactly as the last frame left it.

#include "Tarnwick/Render/Scene/QRCDrawable.h"
#include "Tarnwick/Render/Software/DrawingPasses.h"
#include "Tarnwick/Render/Software/SoftwareFramePlayer.h"
#include "tests/Tarnwick/Render/RenderTestSupport.h"
#include "Tarnwick/Render/SceneChanges.h"
#include "tests/Tarnwick/Render/FrameTestSupport.h"

#include <numbers>
#include <string>
#include <vector>

using namespace frametest;

namespace {

// The boxes and expected rows in these tests are worked out by hand for a 48 by 40 frame, such as
// the corner box that ends at 48, 40, so a new size means working them out again.
constexpr int kW = 48;
constexpr int kH = 40;

// Only these three fields are set; the rest keep DrawRecord's defaults, and tests change paint,
// target or smoothing on the returned record.
DrawRecord picture(const PixelImage& image, CanvasRect rect, double alpha = 1) {
    DrawRecord record;
    record.image = image;
    record.rect = rect;
    record.alpha = alpha;
    return record;
}

DrawRecord silhouette(DrawTarget target, const PixelImage& image, CanvasRect rect, CanvasColor color,
                      BlendMode blend = BlendMode::normal) {
    return drawing::silhouette(DrawRole::shadow, target, image, rect, color, blend);
}

DrawRecord disc(DrawTarget target, DrawPaint paint, CanvasPoint center, double radius, CanvasColor color,
                double alpha) {
    DrawRecord record;
    record.role = DrawRole::light;
    record.target = target;
    record.paint = paint;
    record.center = center;
    record.radius = radius;
    // The square around the circle, kept in step with center and radius: center 20, 20 and radius
    // 8 give 12, 12, 16, 16.
    record.rect = {center.x - radius, center.y - radius, 2 * radius, 2 * radius};
    record.color = color;
    record.alpha = alpha;
    return record;
}

// The three frame bitmaps with what a player needs beside them.
struct Bitmaps {
    Canvas picture{kW, kH, CanvasFormat::rgba};
    Canvas darkness{kW, kH, CanvasFormat::grey};
    Canvas tint{kW, kH, CanvasFormat::rgba};
    SelectionSpinner spinner{100};
    CanvasImage lightGradient = CairoRenderContextProbe::makeRadialGradient(0.5);
    CanvasImage tintGradient = CairoRenderContextProbe::makeRadialGradient(0.6);
    FrameLighting lighting;

    // Bitmaps that are compared start from the same lighting, so a differing pixel comes from the
    // painting. A test that changes the mode must do so before the first paint, since clearing and
    // composing both take these values.
    Bitmaps() {
        lighting.background = CanvasColor::grey(backgroundGrey);
        lighting.darknessClear = CanvasColor::grey(0.8);
        lighting.tintClear = CanvasColor::rgb(0, 0, 0.4);
        lighting.darkening = 0.4;
    }
    SoftwareFramePlayer player() {
        return SoftwareFramePlayer({picture, darkness, tint, lightGradient, tintGradient, spinner, {}});
    }
    // A whole frame: cleared, played, night composed.
    void paint(const std::vector<DrawRecord>& scene) {
        clearFrameBitmaps(picture, darkness, tint, lighting);
        player().play(scene);
        composeLighting(picture, darkness, tint, lighting);
    }
    // Paints `scene` again in `boxes` (grown as they must be); the boxes painted.
    std::vector<PixelBox> repaint(const std::vector<DrawRecord>& scene, std::vector<PixelBox> boxes) {
        // The areas returned here, not the ones asked for, are what gets painted, and the caller
        // needs them to know which pixels now belong to the new scene.
        boxes = repaintableAreas(std::move(boxes), scene, kW, kH);
        std::vector<PixelBox> bounds;
        // One box per record, in scene order, so that play can match each record with its bounds
        // by index.
        for (const DrawRecord& record : scene) bounds.push_back(recordBounds(record, kW, kH));
        // The local variable hides the method of the same name, hence this->. One player serves
        // the boxes in turn.
        SoftwareFramePlayer player = this->player();
        for (const PixelBox& box : boxes) {
            // Clearing, playing and composing are all held to the box, so pixels outside keep the
            // last frame. Without the clear, translucent records would blend over old pixels and
            // the night would be composed onto a picture that already had it.
            clearFrameBitmaps(picture, darkness, tint, lighting, box);
            player.play(scene, bounds, box);
            composeLighting(picture, darkness, tint, lighting, box);
        }
        return boxes;
    }
};

// Boxes are half open: {23, 0, 24, 40} holds column 23 but not 24. With no boxes, every pixel
// counts as outside.
bool inside(const std::vector<PixelBox>& boxes, int x, int y) {
    for (const PixelBox& box : boxes)
        if (x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1) return true;
    return false;
}

// Every pixel of the three bitmaps: from `inBoxes` inside the boxes, from `outside` elsewhere.
void expectPieced(Bitmaps& actual, Bitmaps& inBoxes, Bitmaps& outside, const std::vector<PixelBox>& boxes,
                  const std::string& what) {
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            Bitmaps& expected = inside(boxes, x, y) ? inBoxes : outside;
            const bool same = actual.picture.pixel(x, y) == expected.picture.pixel(x, y) &&
                              actual.darkness.pixel(x, y) == expected.darkness.pixel(x, y) &&
                              actual.tint.pixel(x, y) == expected.tint.pixel(x, y);
            // wrong++ runs only on a mismatch, so wrong counts them all while just the first three
            // are printed.
            if (!same && wrong++ < 3)
                ADD_FAILURE() << what << ": pixel " << x << "," << y << (inside(boxes, x, y) ? " inside" : " outside");
        }
    EXPECT_EQ(wrong, 0) << what;
}

}  // namespace

// Every kind of record, clipped to boxes at the edges, across a disc, one pixel wide, inside a
// stretched smooth picture and a turned silhouette, must give a whole repaint's pixels there.
TEST(PartialRepaint, BoxesEndAsAWholeRepaintLeavesThem) {
    const PixelImage a = rendertest::scatteredPicture(9, 7, 1);
    const PixelImage b = rendertest::scatteredPicture(6, 11, 2);
    std::vector<DrawRecord> scene;
    scene.push_back(picture(a, {3, 4, 9, 7}));
    // Hangs over two edges: two columns to the left of the frame, and one row beyond it since 30 +
    // 11 is 41.
    scene.push_back(picture(b, {-2, 30, 6, 11}, 0.6));
    // Stretched from 9 by 7 to 15 by 11 at a fractional corner, so a repaint that began sampling
    // at the box edge instead of the picture's own corner would give other pixels.
    DrawRecord smooth = picture(a, {20.5, 10.25, 15, 11});
    smooth.smooth = true;
    scene.push_back(smooth);
    scene.push_back(silhouette(DrawTarget::darkness, b, {10, 5, 6, 11}, CanvasColor::grey(0.2)));
    DrawRecord turned = silhouette(DrawTarget::darkness, a, {25, 20, 9, 7}, CanvasColor::white(), BlendMode::copy);
    // The pivot is off the middle of the rect, which is 29.5, 23.5, so the turn also shifts the
    // silhouette and the pixels it covers are no longer those of its rect.
    turned.transform.pivot = {27, 22};
    turned.transform.rotation = 0.7;
    scene.push_back(turned);
    scene.push_back(silhouette(DrawTarget::tint, a, {30, 2, 9, 7}, CanvasColor::rgb(0.9, 0.5, 0.1)));
    scene.push_back(disc(DrawTarget::darkness, DrawPaint::lightDisc, {24, 20}, 13.5, CanvasColor::black(), 0.8));
    scene.push_back(disc(DrawTarget::tint, DrawPaint::tintDisc, {24, 20}, 16.2, CanvasColor::rgb(1, 0.6, 0.2), 1));
    DrawRecord fill;
    fill.role = DrawRole::tag;
    fill.target = DrawTarget::darkness;
    fill.paint = DrawPaint::fill;
    fill.rect = {38, 30, 8, 5};
    fill.color = CanvasColor::black();
    scene.push_back(fill);
    DrawRecord ellipse = fill;
    ellipse.target = DrawTarget::picture;
    ellipse.paint = DrawPaint::ellipse;
    ellipse.rect = {1.5, 1, 12, 6};
    ellipse.color = CanvasColor::rgb(0.2, 0.8, 0.4, 0.7);
    scene.push_back(ellipse);
    // Its recordBounds are empty, as the next test expects, so a player that skipped records by
    // their bounds alone would leave it out of a partial repaint.
    DrawRecord snapshot;
    snapshot.paint = DrawPaint::snapshot;
    scene.push_back(snapshot);
    scene.push_back(picture(b, {14, 14, 6, 11}));
    DrawRecord backdrop = picture(b, {15, 15, 6, 11}, 0.8);
    backdrop.paint = DrawPaint::backdrop;
    scene.push_back(backdrop);
    DrawRecord own = picture(a, {5, 25, 9, 7});
    own.role = DrawRole::light;
    own.target = DrawTarget::tint;
    own.blend = BlendMode::copy;
    own.clipToImage = true;
    scene.push_back(own);
    DrawRecord spinner;
    spinner.role = DrawRole::selection;
    spinner.paint = DrawPaint::spinner;
    spinner.rect = {30, 28, 10, 10};
    spinner.phase = 0.3;
    scene.push_back(spinner);
    scene.push_back(picture(a, {40, 33, 9, 7}, 0.4));  // its alpha is left for what follows

    // The old frame is covered edge to edge by a stretched picture, so leftovers from it can show
    // up wherever a repaint fails to clear.
    const std::vector<DrawRecord> before{picture(b, {0, 0, 48, 40}), picture(a, {20, 20, 9, 7})};
    const std::vector<std::vector<PixelBox>> cases{
        {{0, 0, kW, kH}},
        {{0, 0, 7, 5}, {41, 35, 48, 40}},    // corners
        {{17, 12, 31, 28}},                  // across the discs and the turned silhouette
        {{23, 0, 24, kH}, {0, 19, kW, 20}},  // one pixel wide
        {{19, 14, 36, 31}, {2, 22, 16, 34}},
    };
    for (LightingMode mode : {LightingMode::normal, LightingMode::highContrast}) {
        for (const std::vector<PixelBox>& boxes : cases) {
            // whole gets the new scene, last the old one, and pieced goes from old to new only in
            // the boxes; the first two are the references for its pixels.
            Bitmaps whole, last, pieced;
            whole.lighting.mode = last.lighting.mode = pieced.lighting.mode = mode;
            whole.paint(scene);
            last.paint(before);
            pieced.paint(before);
            // The comparison needs the painted boxes: a pixel in a grown margin already shows the
            // new scene and would count as wrong if matched with last.
            const std::vector<PixelBox> painted = pieced.repaint(scene, boxes);
            expectPieced(pieced, whole, last, painted,
                         "mode " + std::to_string(int(mode)) + ", " + std::to_string(boxes.size()) + " boxes from " +
                             std::to_string(boxes.front().x0));
            // The last record sets alpha 0.4 near the top right, outside both corner boxes as
            // asked for. A repaint may skip its pixels there, yet must leave the same alpha on the
            // picture canvas.
            EXPECT_EQ(pieced.picture.alpha(), whole.picture.alpha());
        }
    }
}

// Bounds turn a rect measured from the bottom into rows counted from the top, gain a spare pixel
// on each side and are cut to the frame. A rect from column -5 to 4 becomes -6 to 5, then 0 to 5.
// The light disc of radius 8 is expected 18 columns wide but 14 rows tall, so its square rect
// alone does not give its bounds.
TEST(PartialRepaint, RecordBoundsHoldWhatTheyPaint) {
    const PixelImage a = rendertest::scatteredPicture(9, 7, 3);
    struct Case {
        DrawRecord record;
        PixelBox expected;
    };
    DrawRecord turned = silhouette(DrawTarget::darkness, a, {10, 10, 10, 10}, CanvasColor::white());
    turned.transform.pivot = {15, 15};
    // An eighth of a turn about the middle takes the half width from 5 to about 7.07: columns 7.93
    // to 22.07, rounded outward to 7 and 23, then 6 and 24 with the spare pixel.
    turned.transform.rotation = std::numbers::pi / 4;
    // An infinite width gives no usable edge, so the whole frame is expected, even though the
    // height is only 5.
    DrawRecord unbounded = picture(a, {0, 0, HUGE_VAL, 5});
    DrawRecord snapshot;
    snapshot.paint = DrawPaint::snapshot;
    const std::vector<Case> cases{
        {picture(a, {3, 4, 9, 7}), {2, 28, 13, 37}},  // rows from the top: 40 − 11 … 40 − 4, a pixel spare
        {picture(a, {-5, -5, 9, 7}), {0, 37, 5, 40}},
        {picture(a, {100, 4, 9, 7}), {}},
        {turned, {6, 16, 24, 34}},
        {disc(DrawTarget::darkness, DrawPaint::lightDisc, {20, 20}, 8, CanvasColor::black(), 1), {11, 13, 29, 27}},
        {unbounded, {0, 0, kW, kH}},
        {picture(a, {3, 4, 0, 7}), {}},
        {snapshot, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const PixelBox box = recordBounds(cases[i].record, kW, kH);
        EXPECT_EQ(box, cases[i].expected)
            << "case " << i << ": " << box.x0 << "," << box.y0 << " " << box.x1 << "," << box.y1;
    }
}

// changedAreas answers in three ways: an empty list when nothing needs painting, a list of boxes,
// or no value when the frame must be painted whole. Comparing with an empty vector therefore also
// demands that there is a value.
TEST(PartialRepaint, ChangedAreasAroundWhatMovedCameOrWent) {
    const PixelImage a = rendertest::scatteredPicture(9, 7, 4);
    const PixelImage b = rendertest::scatteredPicture(5, 5, 5);
    std::vector<DrawRecord> scene;
    // Eight columns 6 apart and five rows 8 apart, with pictures 5 by 5, so neighbours do not
    // overlap and a change can be pinned to one of them.
    for (int i = 0; i < 40; ++i) scene.push_back(picture(b, {double(i % 8) * 6, double(i / 8) * 8, 5, 5}));

    EXPECT_EQ(changedAreas(scene, scene, kW, kH), std::vector<PixelBox>{});

    std::vector<DrawRecord> moved = scene;
    // Record 10 sits at {12, 8, 5, 5}. Its old and new place together span columns 12 to 18 and
    // rows 27 to 32; the spare pixel makes that 11 to 19 and 26 to 33.
    moved[10].rect = moved[10].rect.offsetBy(1, 0);
    const auto one = changedAreas(scene, moved, kW, kH);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ(one->front(), (PixelBox{11, 26, 19, 33})) << "old and new place, a pixel spare";

    std::vector<DrawRecord> changed = scene;
    changed.erase(changed.begin() + 3);                               // went
    changed.insert(changed.begin() + 30, picture(b, {40, 0, 5, 5}));  // came
    // After the erase these are the records made with i 21 and 22. They do not overlap, yet their
    // new order is expected to count as a change.
    std::swap(changed[20], changed[21]);                              // drawn in another order
    const auto several = changedAreas(scene, changed, kW, kH);
    ASSERT_TRUE(several);
    // One pixel inside each changed picture, with rows from the top: the erased one at {18, 0},
    // the new one at {40, 0} and a swapped one at {30, 16}.
    for (const auto& [x, y] : {std::pair{20, 37}, std::pair{42, 37}, std::pair{32, 21}})
        EXPECT_TRUE(inside(*several, x, y)) << x << "," << y;
    EXPECT_FALSE(inside(*several, 1, 1));

    std::vector<DrawRecord> sampled = moved;
    sampled[5].paint = DrawPaint::silhouette;
    sampled[5].colorSource = DrawColorSource::darknessUnder;
    EXPECT_FALSE(changedAreas(scene, sampled, kW, kH)) << "reads the darkness beyond its box";
    EXPECT_EQ(changedAreas(sampled, sampled, kW, kH), std::vector<PixelBox>{}) << "the same scene paints the same";
    std::vector<DrawRecord> most = scene;
    // 40 by 30 is 1200 of the frame's 1920 pixels, more than 60 percent.
    most.push_back(picture(a, {0, 0, 40, 30}));
    EXPECT_FALSE(changedAreas(scene, most, kW, kH)) << "most of the frame: painted whole";
}

// A crowd in which people walk, a torch moves, someone leaves and someone comes: every frame
// painted in part must match the same frame painted afresh, at 1x and 2x.
TEST_F(FrameTest, FramesPaintedInPartMatchFramesPaintedWhole) {
    // Builds the input from scratch on each call, so two frames differ only by the arguments. walk
    // moves two people in opposite directions: from 30 to 31 it takes Ivy from 30 to 31 and Far
    // from 170 to 169.
    const auto crowd = [](int night, std::int16_t walk, std::int16_t torch, bool stranger) {
        FrameInput input = villageSquare();
        input.lines.push_back("/nt " + std::to_string(night) + " -2 0");
        for (int i = 0; i < 12; ++i)
            input.define(std::uint8_t(20 + i), MobileType::player, "P" + std::to_string(i), std::uint16_t(kTallWalker))
                .place(std::uint8_t(20 + i), std::int16_t(-240 + 40 * i), std::int16_t(-200 + 30 * (i % 3)));
        input.define(9, MobileType::player, "Ivy", std::uint16_t(kWalker)).place(9, walk, 20, 0x01, 0x00);
        input.define(8, MobileType::player, "Tor", std::uint16_t(kTorchBearer)).place(8, torch, -100, 0x02, 0x00);
        input.define(7, MobileType::player, "Far", std::uint16_t(kWalker))
            .place(7, std::int16_t(200 - walk), 200, 0x03, 0x00);
        if (stranger)
            input.define(6, MobileType::monster, "New", std::uint16_t(kMonster)).place(6, -230, 230, 0x00, 0x00);
        return input;
    };
    struct Step {
        FrameInput input;
        bool inPart;  // painted in part rather than whole or not at all
        LightingMode mode = LightingMode::normal;
    };
    std::vector<Step> steps;
    steps.push_back({crowd(80, 30, -60, false).say(1, "Hello"), false});
    steps.push_back({crowd(80, 31, -60, false), true});
    steps.push_back({crowd(80, 32, -60, false).say(2, "Walking"), true});
    steps.push_back({crowd(80, 32, -57, false), true});  // the torch moves its light
    steps.push_back({crowd(80, 33, -57, true), true});   // someone comes
    steps.push_back({crowd(80, 34, -57, false), true});  // and goes
    // The same input as the step before: nothing is painted, the area list stays empty, and that
    // does not count as in part.
    steps.push_back({crowd(80, 34, -57, false), false});
    steps.push_back({crowd(50, 35, -57, false), false});  // the night changed
    steps.push_back({crowd(50, 35, -57, false), false, LightingMode::highContrast});
    steps.push_back({crowd(50, 36, -57, false), true, LightingMode::highContrast});
    steps.push_back({crowd(50, 37, -57, false), false, LightingMode::intense});  // samples the darkness
    steps.push_back({crowd(50, 38, -57, false), false, LightingMode::intense});
    steps.push_back({crowd(50, 38, -57, false).say(3, "Standing"), false, LightingMode::intense});  // kept

    auto afresh = newRenderer();
    for (int scale : {1, 2}) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            setLighting(steps[i].mode);
            // Each state builds on the one before, so steps cannot be reordered or run alone. The
            // frame number keeps rising through both scales.
            previous = steps[i].input.step(previous, ++frameNumber);
            auto target = drawFrame(previous, std::nullopt, scale * kWidth, scale * kHeight);
            const auto& areas = probe(*renderer).lastPaintedAreas();
            // Areas are given in unscaled pixels, so a whole frame is kWidth by kHeight at 2x as
            // well.
            const bool whole = areas.size() == 1 && areas.front() == PixelBox{0, 0, kWidth, kHeight};
            EXPECT_EQ(!areas.empty() && !whole, steps[i].inPart) << "step " << i;

            probe(*afresh).context();  // drops what it kept: every frame painted whole
            afresh->render(previous, std::nullopt, labels);
            Canvas expected(scale * kWidth, scale * kHeight, CanvasFormat::rgba);
            afresh->draw(expected);
            int differing = 0;
            for (int y = 0; y < expected.height(); ++y)
                for (int x = 0; x < expected.width(); ++x) differing += target->pixel(x, y) != expected.pixel(x, y);
            EXPECT_EQ(differing, 0) << "scale " << scale << ", step " << i;
        }
        // Drops what the renderer kept at this scale, so that the first step at the next one is
        // painted whole again, as the step list expects.
        probe(*renderer).context();
    }
}
