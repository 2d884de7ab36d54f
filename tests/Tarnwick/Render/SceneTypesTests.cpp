/*
 * Checks the plain values a frame is drawn from, without a renderer. A per-frame signal moves a
 * LightSequence through the day, lightColor turns its phase and the night level into a colour, and
 * DrawConfigState combines level, lighting byte and lighting mode into shades and shadow settings.
 * The remaining tests cover resizing of integer rectangles and the sorting of drawables, where
 * small probes are passed through sortIntoDrawingOrder and read back by id. The tests share no
 * state.
 */
#include "Tarnwick/Render/SceneTypes.h"
#include "Tarnwick/Render/Scene/QRCDrawable.h"
#include "tests/Tarnwick/Render/RenderTestSupport.h"

#include <gtest/gtest.h>

using rendertest::config;
using Phase = LightSequence::Phase;

TEST(DrawConfigState, NightShadowsAndShades) {
    struct Case {
        std::int64_t night;
        std::uint8_t lightingByte;
        bool cloudy;
        LightingMode mode;
        double expectedNight;  // effectiveNight
        double scale;
        bool drawShadows;
        double shadowAlpha;
        double monsterGrey;
    };
    // In normal mode level 40 gives night 0.4, scale 2 × 0.4 = 0.8, monster grey 0.4 × 0.4 = 0.16
    // and shadow alpha 0.7 - 0.4 = 0.3. Reduced mode holds night at 0.5 and uses 0.05 for the
    // grey, so 90 gives 0.5 and 0.025. The alpha follows the level before the mode: disabled at 80
    // has night 0, yet alpha 0 and not 0.7.
    const Case cases[] = {
        {40, 0, false, LightingMode::normal, 0.4, 0.8, false, 0.3, 0.16},
        {40, 0, false, LightingMode::reduced, 0.4, 0.8, false, 0.3, 0.02},
        {90, 8, false, LightingMode::normal, 0.0, 0.0, true, 0.7, 0.0},     // no night
        {20, 2, false, LightingMode::normal, 0.0, 0.0, true, 0.7, 0.0},     // own light 75
        {100, 6, false, LightingMode::intense, 1.0, 1.0, false, 0.0, 0.5},  // negative own light
        {30, 0, true, LightingMode::normal, 0.3, 0.6, false, 0.25, 0.12},
        {30, 0, false, LightingMode::normal, 0.3, 0.6, true, 0.4, 0.12},
        {80, 0, false, LightingMode::disabled, 0.0, 0.0, false, 0.0, 0.0},
        {90, 0, false, LightingMode::reduced, 0.5, 1.0, false, 0.0, 0.025},
        {250, 0, false, LightingMode::highContrast, 1.0, 1.0, false, 0.0, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.night) + " byte " + std::to_string(c.lightingByte));
        DrawConfigState::Inputs inputs;
        inputs.globalNightLevel = c.night;
        inputs.lightingByte = c.lightingByte;
        inputs.cloudy = c.cloudy;
        const DrawConfigState state(inputs, c.mode, ScalingMode::jagged);
        EXPECT_NEAR(state.effectiveNight, c.expectedNight, 1e-9);
        EXPECT_NEAR(state.lightingScaleFactor, c.scale, 1e-9);
        EXPECT_EQ(state.drawShadows, c.drawShadows);
        EXPECT_NEAR(state.castShadowShadowShade.alpha, c.shadowAlpha, 1e-9);
        // Red stays at 1.0 in every case; the strength of a cast shadow is carried by alpha alone.
        EXPECT_EQ(state.castShadowShadowShade.red, 1.0);
        EXPECT_NEAR(state.monsterAmbientShade.red, c.monsterGrey, 1e-9);
        EXPECT_NEAR(state.ambientLightShadowShade.red, c.expectedNight, 1e-9);
        EXPECT_EQ(state.scalingMode, ScalingMode::jagged);
    }
}

TEST(DrawConfigState, ShadowAngleSkyAndTint) {
    // The sunrise signal while shadows are drawn counts as angle 0; without shadows it stays.
    EXPECT_EQ(config(LightingMode::normal, 0, -1).shadowAngle, 0);
    EXPECT_EQ(config(LightingMode::normal, 50, -1).shadowAngle, -1);
    EXPECT_EQ(config(LightingMode::normal, 0, 135).shadowAngle, 135);

    // Under a roof the tint is a fixed blue of the effective night.
    const DrawConfigState indoors = config(LightingMode::reduced, 90, 90, 0, LightSequence::night(), 16);
    EXPECT_TRUE(indoors.cannotSeeSky);
    EXPECT_EQ(indoors.ambientColorAdjustShade, CanvasColor::rgb(0, 0, 0.2 * 0.5 + 0.15));
    // Outdoors the tint is the light colour at the night before the lighting mode.
    const DrawConfigState outdoors = config(LightingMode::reduced, 90, 90, 0, LightSequence::night());
    // Level 90 counts as 0.9 here, giving 0.51; with the reduced 0.5 it would be only 0.35.
    EXPECT_NEAR(outdoors.ambientColorAdjustShade.blue, 0.4 * 0.9 + 0.15, 1e-9);
    // By day the tint is black whatever the night level.
    EXPECT_EQ(config(LightingMode::normal, 90, 90, 0, LightSequence::day()).ambientColorAdjustShade,
              CanvasColor::black());
    // Night levels from a hostile line do not overflow.
    EXPECT_EQ(DrawConfigState::nightLevel(INT64_MIN, 7), 0.0);
    // Levels outside the range end at its bounds, 0 and 1.
    EXPECT_EQ(DrawConfigState::nightLevel(INT64_MAX, 0), 1.0);
}

TEST(LightColor, PhasesAndBorders) {
    struct Case {
        LightSequence sequence;
        double night;
        CanvasColor expected;
    };
    // The second value of make() is the frames remaining, so a phase starts at 90 and ends at 0.
    // Night blue is 0.15 + 0.4 × night. Sunrise fades from that to red 0.6, so at 45 with night 0
    // it is halfway: red 0.3 and blue 0.075.
    const Case cases[] = {
        {LightSequence::night(), 0, CanvasColor::rgb(0, 0, 0.15)},
        {LightSequence::night(), 1, CanvasColor::rgb(0, 0, 0.55)},
        {LightSequence::make(Phase::sunrise, 45), 0, CanvasColor::rgb(0.3, 0, 0.075)},
        {LightSequence::make(Phase::postSunsetOne, 45), 0, CanvasColor::rgb(0.45, 0.5, 0)},
        {LightSequence::make(Phase::sunrise, 90), 0.5, CanvasColor::rgb(0, 0, 0.35)},   // joins night
        {LightSequence::make(Phase::postSunriseTwo, 0), 0, CanvasColor::rgb(0, 0, 0)},  // joins day
        {LightSequence::make(Phase::sunset, 90), 0, CanvasColor::rgb(0, 0, 0)},
        {LightSequence::make(Phase::postSunriseOne, 90), 0, CanvasColor::rgb(0.6, 0, 0)},
        {LightSequence::make(Phase::postSunsetTwo, 0), 1, CanvasColor::rgb(0, 0, 0.55)},
        {LightSequence::day(), 1, CanvasColor::black()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.sequence));
        const CanvasColor color = lightColor(c.sequence, c.night);
        EXPECT_NEAR(color.red, c.expected.red, 1e-9);
        EXPECT_NEAR(color.green, c.expected.green, 1e-9);
        EXPECT_NEAR(color.blue, c.expected.blue, 1e-9);
        EXPECT_EQ(color.alpha, 1.0);
    }
    // Each phase at 0 equals the next one at 90.
    const std::pair<Phase, Phase> chain[] = {{Phase::sunrise, Phase::postSunriseOne},
                                             {Phase::postSunriseOne, Phase::postSunriseTwo},
                                             {Phase::sunset, Phase::postSunsetOne},
                                             {Phase::postSunsetOne, Phase::postSunsetTwo}};
    // Equal colours at each border mean the tint does not jump when the phase changes.
    for (const auto& [phase, next] : chain) {
        const CanvasColor end = lightColor(LightSequence::make(phase, 0), 0.3);
        const CanvasColor start = lightColor(LightSequence::make(next, 90), 0.3);
        EXPECT_NEAR(end.red, start.red, 1e-9);
        EXPECT_NEAR(end.green, start.green, 1e-9);
        EXPECT_NEAR(end.blue, start.blue, 1e-9);
    }
}

// A whole day as the server signals it: daylight, sunset, night, sunrise, daylight again.
TEST(LightSequence, OverADay) {
    LightSequence s = LightSequence::day();
    // An ordinary daytime angle leaves the day as it is; only a signal such as 180 starts the
    // sunset.
    s = s.advance(45);
    EXPECT_EQ(s, LightSequence::day());

    s = s.advance(180);
    EXPECT_EQ(s, LightSequence::make(Phase::sunset, 90));
    // A hundred steps are more than the 90 needed to reach 0, so the last ones test the waiting.
    for (int i = 0; i < 100; ++i) s = s.advance(180);
    EXPECT_EQ(s, LightSequence::make(Phase::sunset, 0));  // waits at 0 while the signal lasts

    // Night signals: the rest is hurried, then the two after-sunset phases count down 91 frames each.
    s = LightSequence::make(Phase::sunset, 4).advance(-2);
    // Hurrying halves the remaining frames: 4 becomes 2, and from 2 the next step already enters
    // the following phase.
    EXPECT_EQ(s, LightSequence::make(Phase::sunset, 2));
    s = s.advance(-2);
    EXPECT_EQ(s, LightSequence::make(Phase::postSunsetOne, 90));
    int frames = 0;
    // The limit of 1000 turns a sequence that never reaches night into a failed count instead of
    // an endless loop.
    while (s.phase != Phase::night && frames < 1000) {
        s = s.advance(181);
        ++frames;
    }
    // A phase takes 90 steps from 90 down to 0 and one more to leave it, hence 91.
    EXPECT_EQ(frames, 91 + 91);
    EXPECT_EQ(s.advance(-2), LightSequence::night());

    s = s.advance(-1);
    EXPECT_EQ(s, LightSequence::make(Phase::sunrise, 90));
    s = s.advance(-1);
    // While the sunrise signal itself lasts, the phase runs at its normal pace of one frame per
    // step.
    EXPECT_EQ(s, LightSequence::make(Phase::sunrise, 89));
    s = LightSequence::make(Phase::sunrise, 90);
    std::vector<std::int64_t> hurried;
    while (s.phase == Phase::sunrise) {
        s = s.advance(30);
        hurried.push_back(s.framesRemaining);
    }
    // Integer halving of 90 gives 45, 22, 11, 5 and 2. The final 90 is no longer sunrise but the
    // start of the next phase, recorded before the loop condition is tested again.
    EXPECT_EQ(hurried, (std::vector<std::int64_t>{45, 22, 11, 5, 2, 90}));
    EXPECT_EQ(s.phase, Phase::postSunriseOne);
    // Zero is a frame of its own: 1 first goes to 0, and only the following step changes the
    // phase.
    EXPECT_EQ(LightSequence::make(Phase::postSunriseOne, 1).advance(30), LightSequence::make(Phase::postSunriseOne, 0));
    EXPECT_EQ(LightSequence::make(Phase::postSunriseOne, 0).advance(30),
              LightSequence::make(Phase::postSunriseTwo, 90));
    EXPECT_EQ(LightSequence::make(Phase::postSunriseTwo, 0).advance(30), LightSequence::day());
    // Signals out of order jump straight to their phase.
    EXPECT_EQ(LightSequence::make(Phase::postSunriseOne, 50).advance(180), LightSequence::make(Phase::sunset, 90));
    EXPECT_EQ(LightSequence::make(Phase::postSunsetTwo, 30).advance(30), LightSequence::day());
    EXPECT_EQ(LightSequence::day().advance(181), LightSequence::night());
}

TEST(IntGeometry, ResizeAroundCentre) {
    const IntRect r{10, 20, 0, 4};
    // The centre of 10 to 20 is 15. Half of 13 rounds down to 6, so the left edge is 9 and the
    // right edge 9 + 13 = 22; the requested size is kept exactly, and the odd unit goes to the
    // right.
    EXPECT_EQ(r.resizedAroundCenterTo({13, 4}), (IntRect{9, 22, 0, 4}));
    EXPECT_EQ(r.resizedAroundCenterTo({7, 7}), (IntRect{12, 19, -1, 6}));
    EXPECT_EQ(r.resizedAroundCenterTo({7, 1}).height(), 1);
    // Widths beyond 32 bits are worked out without overflow; results are held within 32 bits.
    EXPECT_EQ((IntRect{INT32_MIN, INT32_MAX, 0, 0}).resizedAroundCenterTo({10, 0}), (IntRect{-5, 5, 0, 0}));
    // The centre lies on the smallest 32-bit value, and going 5 further left would wrap around;
    // the edge is held there instead.
    EXPECT_EQ((IntRect{INT32_MIN, INT32_MIN, 0, 0}).resizedAroundCenterTo({10, 0}).minX, INT32_MIN);
}

namespace {

// The least a drawable needs for sorting: the five sort keys go to the base class, and id tells
// probes apart afterwards. draw() has nothing to do, since the sort only compares keys.
class OrderProbe final : public QRCDrawable {
public:
    OrderProbe(int id, int layer, LayerType type, int bias, int x, int y)
        : QRCDrawable(layer, type, bias, x, y), id(id) {}
    CanvasRect draw(FrameRecorder&, const DrawConfigState&, TWImageCache&) override { return {}; }
    int id;
};

std::vector<int> orderOf(std::vector<OrderProbe> probes) {
    DrawableList list;
    // The list owns its drawables through unique_ptr, so each probe is copied to the heap.
    for (const OrderProbe& p : probes) list.push_back(std::make_unique<OrderProbe>(p));
    sortIntoDrawingOrder(list);
    std::vector<int> ids;
    // The static_cast is valid because this function put nothing but OrderProbe objects into the
    // list.
    for (const auto& d : list) ids.push_back(static_cast<const OrderProbe&>(*d).id);
    return ids;
}

}  // namespace

TEST(DrawingOrder, KeysInTurnAndStableForTies) {
    using LT = LayerType;
    // Layer first, whatever the rest.
    EXPECT_EQ(orderOf({{1, 2, LT::light, -5, -100, -100}, {2, 1, LT::image, 5, 100, 100}}), (std::vector<int>{2, 1}));
    // Within a layer: lights, shadows, pictures; a light at the bottom before a picture at the top.
    EXPECT_EQ(orderOf({{1, 0, LT::image, 0, 0, -200}, {2, 0, LT::shadow, 0, 0, 0}, {3, 0, LT::light, 0, 0, 200}}),
              (std::vector<int>{3, 2, 1}));
    // Bias, then y, then x.
    EXPECT_EQ(orderOf({{1, 0, LT::image, 0, 0, 0}, {2, 0, LT::image, -1, 9, 9}, {3, 0, LT::image, -2, 50, 50}}),
              (std::vector<int>{3, 2, 1}));
    // The last two numbers are x and y. Probe 2 leads with y 2 although its x is the largest;
    // probes 3 and 1 tie at y 3 and are settled by x, -9 before -5.
    EXPECT_EQ(orderOf({{1, 0, LT::image, 0, -5, 3}, {2, 0, LT::image, 0, 5, 2}, {3, 0, LT::image, 0, -9, 3}}),
              (std::vector<int>{2, 3, 1}));
    // Equal keys keep the order of adding, however many there are.
    std::vector<OrderProbe> ties;
    // Layers 0 and 1 alternate, so the sort has to move probes while keeping ties in order: even
    // ids first, then odd, both ascending. A long list matters because an unstable sort can keep
    // ties in place by chance in a short one.
    for (int i = 0; i < 40; ++i) ties.push_back({i, i % 2, LT::image, 0, 1, 1});
    std::vector<int> expected;
    for (int i = 0; i < 40; i += 2) expected.push_back(i);
    for (int i = 1; i < 40; i += 2) expected.push_back(i);
    EXPECT_EQ(orderOf(ties), expected);
    EXPECT_TRUE(orderOf({}).empty());
}

TEST(DrawingOrder, LayerTypeRawValues) {
    // Valid raw values are 1 to 3; the neighbours on both sides, 0 and 4, give no value instead of
    // a wrong type. The valid ones rise in drawing order: light, shadow, image.
    EXPECT_EQ(layerTypeFromRawValue(0), std::nullopt);
    EXPECT_EQ(layerTypeFromRawValue(4), std::nullopt);
    EXPECT_EQ(layerTypeFromRawValue(2), LayerType::shadow);
    EXPECT_EQ(layerTypeFromRawValue(1), LayerType::light);
    EXPECT_EQ(layerTypeFromRawValue(3), LayerType::image);
}
