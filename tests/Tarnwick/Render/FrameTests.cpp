// Whole frames of the software renderer, probed pixel by pixel: the background, the power bars,
// night and its lighting modes, the contrast of "High Contrast", bubbles and their alpha, the
// characters reported for hit tests, and the scaling into the target.

#include "Platform/Logging/Logging.h"
#include "Tarnwick/Render/Software/DrawingPasses.h"
#include "Tarnwick/Render/Software/SoftwareFramePlayer.h"
#include "Tarnwick/Render/Scene/MobileDrawables.h"
#include "Tarnwick/Render/PowerBars.h"
#include "tests/Tarnwick/Render/FrameTestSupport.h"

#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace frametest;

namespace {

constexpr std::uint32_t kBackground = makeArgb(255, 136, 136, 136);
constexpr std::uint32_t kWhite = makeArgb(255, 255, 255, 255);

void expectPixel(std::uint32_t actual, std::uint32_t expected, int tolerance, const std::string& where) {
    for (int shift = 0; shift < 32; shift += 8)
        EXPECT_LE(std::abs(int((actual >> shift) & 0xFF) - int((expected >> shift) & 0xFF)), tolerance)
            << where << std::hex << ": " << actual << " vs " << expected;
}

FrameInput nightAt(int level) {
    FrameInput input;
    input.lines.push_back("/nt " + std::to_string(level) + " -2 0");
    return input;
}

}  // namespace

TEST_F(FrameTest, EmptyFrameIsBackgroundGreyWithoutBars) {
    auto target = drawFrame(FrameInput{});
    for (auto [x, y] : {std::pair{0, 0}, {273, 270}, {546, 539}, {30, 25}, {400, 20}})
        EXPECT_EQ(at(*target, x, y), kBackground) << x << "," << y;
    EXPECT_TRUE(renderer->charactersFromTopDown().empty());
    EXPECT_EQ(renderer->lastRenderedFrame(), 1u);
}

TEST_F(FrameTest, WithoutLabelsNothingIsDrawn) {
    FrameInput input;
    input.define(1, MobileType::player, "Ann", std::uint16_t(kWalker)).place(1, 0, 0);
    drawFrame(input);
    const auto characters = renderer->charactersFromTopDown();
    ASSERT_FALSE(characters.empty());

    labels = nullptr;
    auto target = drawFrame(input);
    EXPECT_EQ(at(*target, 273, 270), 0u);  // the target is left as it was
    EXPECT_EQ(renderer->charactersFromTopDown(), characters);
    EXPECT_TRUE(probe(*renderer).haveRenderedGameState());
}

TEST_F(FrameTest, AMobileWithoutItsDefinitionIsAnErrorOfTheRenderersLogger) {
    ScopedLogCapture capture;
    FrameInput input;
    input.place(9, 10, 10);
    drawFrame(input);
    std::vector<std::string> labels;
    for (const LogRecord& record : capture.records())
        if (record.message == "Failed to find mobile definition for mobile") {
            EXPECT_EQ(record.level, LogLevel::error);
            labels.push_back(record.label);
        }
    EXPECT_EQ(labels, std::vector<std::string>{"render.quartz"});
}

TEST(PowerBarShares, Fractions) {
    const PowerBarShares low = powerBarShares({10, 100});
    EXPECT_NEAR(low.lost, 155.0 / 255, 1e-12);
    EXPECT_NEAR(low.filled, 0.0392, 1e-4);
    EXPECT_EQ(low.alpha, 1);
    const PowerBarShares high = powerBarShares({200, 255});
    EXPECT_NEAR(high.filled, 0.784, 1e-3);
    EXPECT_EQ(high.alpha, 0.5);
    EXPECT_EQ(high.lost, 0);
    const PowerBarShares empty = powerBarShares({7, 0});  // no capacity: nothing filled, all lost
    EXPECT_EQ(empty.filled, 0);
    EXPECT_EQ(empty.lost, 1);
    EXPECT_EQ(empty.rest, 0);
    EXPECT_DOUBLE_EQ(powerBarShares({250, 100}).filled, 100.0 / 255);  // health above capacity: full
}

TEST_F(FrameTest, PowerBarsPixelByPixel) {
    FrameInput input;
    input.bars({10, 100}, PowerBar::full(), {200, 255});
    auto target = drawFrame(input);
    const Canvas& t = *target;
    // Health at x 28: 3 green pixels, marks at the filled and kept ends, 75 yellow at the right.
    expectPixel(at(t, 30, 25), makeArgb(255, 0, 136, 0), 0, "health filled");
    expectPixel(at(t, 32, 25), kWhite, 0, "filled mark");
    expectPixel(at(t, 50, 25), kBackground, 0, "health rest");
    expectPixel(at(t, 76, 25), kWhite, 0, "kept mark");
    expectPixel(at(t, 77, 25), makeArgb(255, 153, 153, 0), 0, "lost starts");
    expectPixel(at(t, 151, 25), makeArgb(255, 153, 153, 0), 0, "lost ends");
    expectPixel(at(t, 152, 25), kWhite, 0, "right frame");
    expectPixel(at(t, 100, 20), kWhite, 0, "bottom frame");
    expectPixel(at(t, 100, 31), kWhite, 0, "top frame");
    expectPixel(at(t, 100, 19), kBackground, 0, "below the bar");
    expectPixel(at(t, 100, 32), kBackground, 0, "above the bar");
    // Balance at x 209 (200 of 255): half transparent, 96 green... blue pixels, no yellow.
    expectPixel(at(t, 250, 25), makeArgb(255, 68, 68, 136), 1, "balance filled");
    expectPixel(at(t, 209 + 97, 25), makeArgb(255, 196, 196, 196), 1, "balance mark");
    expectPixel(at(t, 320, 25), kBackground, 0, "balance rest");
    expectPixel(at(t, 209, 25), makeArgb(255, 196, 196, 196), 1, "balance frame");
    // Spirit at x 390, full: red at half alpha all along.
    expectPixel(at(t, 500, 25), makeArgb(255, 136, 68, 68), 1, "spirit");
}

TEST_F(FrameTest, BarsOnlyWhenOneIsNotFull) {
    auto full = drawFrame(FrameInput{});
    EXPECT_EQ(at(*full, 390, 20), kBackground);
    FrameInput input;
    input.bars({254, 255}, PowerBar::full(), PowerBar::full());
    auto one = drawFrame(input);
    EXPECT_NE(at(*one, 390, 20), kBackground);  // the spirit bar's frame is drawn too
    EXPECT_NE(at(*one, 209, 20), kBackground);
}

TEST_F(FrameTest, NightDarkensByLightingMode) {
    struct Case {
        LightingMode mode;
        int minSum, maxSum;
    };
    std::map<LightingMode, std::uint32_t> centre;
    for (LightingMode mode : allLightingModes) {
        setLighting(mode);
        auto target = drawFrame(nightAt(100));
        centre[mode] = at(*target, 273, 270);
    }
    // Disabled: no composition at all.
    EXPECT_EQ(centre[LightingMode::disabled], kBackground);
    // Normal and intense: full night, a blue tint and darker; reduced caps the night at half.
    for (LightingMode mode : {LightingMode::normal, LightingMode::intense}) {
        const std::uint32_t p = centre[mode];
        EXPECT_LT(sumOf(p), sumOf(kBackground) * 17 / 20) << int(mode) << std::hex << " " << p;
        EXPECT_GT(blueOf(p), redOf(p)) << int(mode);
    }
    EXPECT_LT(sumOf(centre[LightingMode::normal]), sumOf(centre[LightingMode::reduced]));
    EXPECT_LT(sumOf(centre[LightingMode::reduced]), sumOf(kBackground));
    // High contrast: no darkening however dark the night, only the contrast.
    expectPixel(centre[LightingMode::highContrast], makeArgb(255, 138, 138, 138), 0, "high contrast");
}

TEST_F(FrameTest, LightsCutTheDarkness) {
    FrameInput input = nightAt(90);
    input.addStatic(kLamp, 0, 0);
    auto target = drawFrame(input);
    // Far away the night's blue; by the lamp its warm light, and brighter.
    const std::uint32_t nearby = at(*target, 273 + 25, 270);
    const std::uint32_t far = at(*target, 273 + 200, 270);
    EXPECT_GT(blueOf(far), redOf(far));
    EXPECT_GT(redOf(nearby), blueOf(nearby));
    EXPECT_GT(sumOf(nearby), sumOf(far));
}

// The contrast works on sRGB values: mid-grey stays, 64 goes to 48. In linear light 64 would
// fall to black and the background grey to about 119.
TEST(HighContrast, SrgbChannelValues) {
    const std::pair<int, int> cases[] = {{0, 0},   {255, 255}, {128, 128}, {136, 138},
                                         {64, 48}, {200, 218}, {20, 0},    {240, 255}};
    for (auto [in, out] : cases) EXPECT_EQ(contrastChannel(std::uint8_t(in), highContrastAmount), out) << in;

    Canvas canvas(2, 1, CanvasFormat::rgba);
    // One opaque pixel and one half-transparent (premultiplied 32 for a straight 64).
    std::uint32_t words[2] = {makeArgb(255, 64, 136, 200), makeArgb(128, 32, 32, 32)};
    std::memcpy(canvas.data(), words, sizeof words);
    canvas.markDirty();
    raiseContrast(canvas, highContrastAmount);
    EXPECT_EQ(canvas.pixel(0, 0), makeArgb(255, 48, 138, 218));
    EXPECT_EQ(alphaOf(canvas.pixel(1, 0)), 128);
    EXPECT_NEAR(redOf(canvas.pixel(1, 0)), 24, 1);
}

TEST_F(FrameTest, SpeechBubbleIsDrawnBesideItsSpeakerUnlessBlocked) {
    FrameInput input;
    input.define(1, MobileType::player, "Talker", std::uint16_t(kWalker)).place(1, 0, 0).say(1, "Hi");
    auto target = drawFrame(input);
    const auto bubbles = probe(*renderer).bubbleRenderer()->bubblePositioner.visibleBubbles();
    ASSERT_EQ(bubbles.size(), 1u);
    const IntRect r = bubbles[0].drawRect;
    expectPixel(at(*target, r.minX, (r.minY + r.maxY) / 2), makeArgb(255, 0, 0, 0), 0, "artwork frame");
    expectPixel(at(*target, r.minX + 3, r.minY + 3), makeArgb(255, 255, 255, 204), 0, "artwork face");

    renderer->resetBubbles();
    labels->statuses.insert_or_assign("Talker", LabelStatus::blocked());
    target = drawFrame(input);
    ASSERT_EQ(probe(*renderer).bubbleRenderer()->bubblePositioner.visibleBubbles().size(), 1u);  // placed, not drawn
    expectPixel(at(*target, r.minX + 3, r.minY + 3), kBackground, 0, "blocked speaker");
}

TEST_F(FrameTest, BubbleAlphaBySpeakerAndPreferences) {
    labels->statuses.insert_or_assign("Friend", LabelStatus::labeled("red"));
    labels->statuses.insert_or_assign("Foe", LabelStatus::blocked());
    labels->statuses.insert_or_assign("Pest", LabelStatus::ignored());
    FrameInput input;
    input.define(1, MobileType::player, "Friend", std::uint16_t(kWalker));
    input.define(2, MobileType::player, "Stranger", std::uint16_t(kWalker));
    input.define(3, MobileType::player, "", std::uint16_t(kWalker));
    input.define(4, MobileType::monster, "Rat", std::uint16_t(kMonster));
    input.define(5, MobileType::player, "Foe", std::uint16_t(kWalker));
    input.define(6, MobileType::player, "Pest", std::uint16_t(kWalker));
    const TWGameState state = input.step(firstState(), 1);
    const BubbleOpacityPreferences off{false, true}, onSpecial{true, true}, onPlain{true, false};
    struct Case {
        std::optional<std::uint8_t> speaker;
        std::optional<double> off, onSpecial, onPlain;
    };
    const Case cases[] = {
        {1, 1.0, 1.0, 0.75},             // labelled player
        {2, 1.0, 0.75, 0.75},            // unlabelled player
        {3, 1.0, 0.75, 0.75},            // nameless player
        {4, 1.0, 1.0, 0.75},             // no player
        {99, 1.0, 1.0, 0.75},            // no definition
        {std::nullopt, 1.0, 1.0, 0.75},  // think bubble
        {5, std::nullopt, std::nullopt, std::nullopt},
        {6, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const int id = c.speaker ? *c.speaker : -1;
        EXPECT_EQ(bubbleAlpha(c.speaker, state, *labels, off), c.off) << id;
        EXPECT_EQ(bubbleAlpha(c.speaker, state, *labels, onSpecial), c.onSpecial) << id;
        EXPECT_EQ(bubbleAlpha(c.speaker, state, *labels, onPlain), c.onPlain) << id;
    }
}

TEST_F(FrameTest, TransparentBubblePreferenceIsReadEachFrame) {
    FrameInput input;
    input.define(1, MobileType::player, "Talker", std::uint16_t(kWalker)).place(1, 0, 0).say(1, "Hi");
    auto opaque = drawFrame(input);
    const IntRect r = probe(*renderer).bubbleRenderer()->bubblePositioner.visibleBubbles().at(0).drawRect;
    defaults.store().set(DefaultsKey::transparentBubbles, true);
    FrameInput quiet;
    quiet.define(1, MobileType::player, "Talker", std::uint16_t(kWalker)).place(1, 0, 0);
    auto seeThrough = drawFrame(quiet);
    // The black frame at 0.75 over the background grey.
    expectPixel(at(*opaque, r.minX, (r.minY + r.maxY) / 2), makeArgb(255, 0, 0, 0), 0, "opaque");
    expectPixel(at(*seeThrough, r.minX, (r.minY + r.maxY) / 2), makeArgb(255, 34, 34, 34), 1, "transparent");
}

TEST_F(FrameTest, CharactersFromTopDownInDrawingOrder) {
    labels->statuses.insert_or_assign("Pest", LabelStatus::ignored());
    FrameInput input;
    input.define(1, MobileType::player, "Ann", std::uint16_t(kWalker)).place(1, -50, 10);
    input.define(2, MobileType::monster, "Rat", std::uint16_t(kMonster)).place(2, 50, 0);
    input.define(3, MobileType::player, "Pest", std::uint16_t(kWalker)).place(3, 0, -40);
    drawFrame(input);
    const auto characters = renderer->charactersFromTopDown();
    // Layer 1 pictures: tags first (bias −1), then mobiles by y (higher on screen first).
    std::vector<std::tuple<std::string, int, bool, bool>> seen;
    for (const auto& c : characters) seen.emplace_back(c.name, c.mobileId, c.isPlayer, c.isNametag);
    EXPECT_EQ(seen, (std::vector<std::tuple<std::string, int, bool, bool>>{
                        {"Rat", 2, false, true},
                        {"Ann", 1, true, true},
                        {"Pest", 3, true, false},
                        {"Rat", 2, false, false},
                        {"Ann", 1, true, false},
                    }));
    EXPECT_EQ(characters.back().bounds, spriteRect(-50, 10, 16, 24, kWidth, kHeight));
}

TEST_F(FrameTest, ScalingIntoTheTarget) {
    FrameInput input;
    input.groundEverywhere();
    input.define(1, MobileType::player, "Ann", std::uint16_t(kWalker)).place(1, 0, 0);

    // The movie preview: a target of the picture's size gets the picture unscaled.
    auto same = drawFrame(input);
    const CanvasImage picture = probe(*renderer).context().makeImage();
    for (auto [x, y] : {std::pair{0, 0}, {273, 270}, {100, 400}, {546, 539}})
        EXPECT_EQ(same->pixel(x, y), picture.pixel(x, y)) << x << "," << y;
    EXPECT_EQ(probe(*renderer).resizeContext(), nullptr);

    // Jagged: every picture pixel becomes a 2 × 2 block.
    setScaling(ScalingMode::jagged);
    auto jagged = drawFrame(input, std::nullopt, 2 * kWidth, 2 * kHeight);
    for (auto [x, y] : {std::pair{0, 0}, {273, 270}, {100, 400}, {265, 280}})
        for (int d = 0; d < 4; ++d) EXPECT_EQ(jagged->pixel(2 * x + d % 2, 2 * y + d / 2), picture.pixel(x, y));
    EXPECT_EQ(probe(*renderer).resizeContext(), nullptr);

    // Smooth: an integer upscale kept for the next frame while large enough.
    setScaling(ScalingMode::smooth);
    auto smooth = drawFrame(input, std::nullopt, 2 * kWidth - 10, 2 * kHeight - 10);
    const Canvas* resize = probe(*renderer).resizeContext();
    ASSERT_NE(resize, nullptr);
    EXPECT_EQ(resize->width(), 2 * kWidth);
    EXPECT_EQ(resize->height(), 2 * kHeight);
    EXPECT_EQ(smooth->pixel(20, 20), picture.pixel(10, 10));  // inside a flat square of the ground
    // A whole multiple of the picture needs no upscale of its own: its pixels are repeated.
    auto exact = drawFrame(input, std::nullopt, 2 * kWidth, 2 * kHeight);
    EXPECT_EQ(probe(*renderer).resizeContext(), resize);
    for (auto [x, y] : {std::pair{0, 0}, {273, 270}, {100, 400}, {265, 280}})
        for (int d = 0; d < 4; ++d) EXPECT_EQ(exact->pixel(2 * x + d % 2, 2 * y + d / 2), picture.pixel(x, y));
    setScaling(ScalingMode::retina);
    drawFrame(input, std::nullopt, 1100, 1000);
    ASSERT_NE(probe(*renderer).resizeContext(), nullptr);
    EXPECT_EQ(probe(*renderer).resizeContext()->width(), 3 * kWidth);

    EXPECT_EQ(resizeFactor(547, 540, 1094, 1080), 2);
    EXPECT_EQ(resizeFactor(547, 540, 1100, 1000), 3);
    EXPECT_EQ(resizeFactor(547, 540, 548, 10), 2);
    EXPECT_EQ(resizeFactor(0, 540, 1100, 1000), 1);
}

// The night composition remembers the answers it worked out, several triples of picture, tint
// and coverage sharing a place in its memory; each pixel must still get its own answer, as a
// one-pixel composition gives it.
TEST(NightComposition, RememberedAnswersAreEachPixelsOwn) {
    constexpr int w = 80, h = 45;
    std::mt19937 random(11);
    const auto pick = [&](std::uint32_t count) { return std::uint32_t(random() % count); };
    Canvas picture(w, h, CanvasFormat::rgba), shadow(w, h, CanvasFormat::grey), tint(w, h, CanvasFormat::rgba);
    const auto put = [](Canvas& c, int x, int y, std::uint32_t word) {
        std::memcpy(c.data() + std::size_t(y) * c.bytesPerRow() + std::size_t(x) * 4, &word, 4);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Runs of equal pixels, repeats from a small set and one-off values, some transparent.
            const std::uint32_t alpha = pick(5) == 0 ? pick(256) : 255;
            const std::uint32_t shade = x % 7 == 0 ? pick(256) : 40 * pick(4);
            put(picture, x, y,
                makeArgb(std::uint8_t(alpha), std::uint8_t(std::min(alpha, shade)), std::uint8_t(alpha / 2),
                         std::uint8_t(std::min(alpha, 255 - shade))));
            const auto coverage = std::uint8_t(y % 3 == 0 ? pick(256) : 255 * pick(2));
            put(shadow, x, y, makeArgb(255, coverage, coverage, coverage));
            put(tint, x, y, makeArgb(255, std::uint8_t(pick(3) * 100), 60, std::uint8_t(x)));
        }
    for (Canvas* c : {&picture, &shadow, &tint}) c->markDirty();
    Canvas original(w, h, CanvasFormat::rgba);
    std::memcpy(original.data(), picture.data(), picture.bytesPerRow() * h);
    original.markDirty();

    DrawConfigState config = rendertest::config(LightingMode::normal);
    config.effectiveNight = 0.6;
    composeLighting(picture, shadow, tint, config);
    Canvas one(1, 1, CanvasFormat::rgba), oneShadow(1, 1, CanvasFormat::grey), oneTint(1, 1, CanvasFormat::rgba);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            put(one, 0, 0, original.pixel(x, y));
            put(oneShadow, 0, 0, shadow.pixel(x, y));
            put(oneTint, 0, 0, tint.pixel(x, y));
            for (Canvas* c : {&one, &oneShadow, &oneTint}) c->markDirty();
            composeLighting(one, oneShadow, oneTint, config);
            ASSERT_EQ(picture.pixel(x, y), one.pixel(0, 0)) << x << "," << y;
        }
}

// A picture put down 1:1 on whole pixels is blended here instead of by cairo; the result must be
// cairo's, also at the canvas's edges, and anything else is left to cairo.
TEST(FramePlayer, PicturesBlendedHereAsCairoBlendsThem) {
    auto bitmap = BitmapContext::create(9, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            // Mixed alphas, and rows with runs of opaque and of clear pixels.
            const auto alpha = std::uint8_t(y == 5   ? (x < 6 ? 255 : 0)
                                            : y == 6 ? (x < 4 ? 0 : 255)
                                                     : std::array<int, 5>{0, 255, 1, 128, 254}[std::size_t(x + y) % 5]);
            bitmap->row(y)[x] =
                makeArgb(alpha, std::uint8_t(alpha * x / 9), std::uint8_t(alpha * y / 7), std::uint8_t(alpha / 3));
        }
    const PixelImage sprite = std::move(*bitmap).makeImage();
    const auto background = [](Canvas& c) {
        for (int y = 0; y < c.height(); ++y)
            for (int x = 0; x < c.width(); ++x) {
                const std::uint32_t word = makeArgb(std::uint8_t(x * 19 + 60), std::uint8_t(x * 7 % 60),
                                                    std::uint8_t(y * 9 % 60), std::uint8_t(x * y % 60));
                std::memcpy(c.data() + std::size_t(y) * c.bytesPerRow() + std::size_t(x) * 4, &word, 4);
            }
        c.markDirty();
    };
    for (CanvasRect rect : {CanvasRect{3, 4, 9, 7}, CanvasRect{-4, -3, 9, 7}, CanvasRect{8, 9, 9, 7},
                            CanvasRect{-20, 2, 9, 7}, CanvasRect{0, 0, 9, 7}}) {
        Canvas fast(12, 13, CanvasFormat::rgba), plain(12, 13, CanvasFormat::rgba);
        background(fast);
        background(plain);
        ASSERT_TRUE(blitPictureOver(fast, sprite, rect));
        plain.drawImage(sprite, rect);
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 12; ++x)
                ASSERT_EQ(fast.pixel(x, y), plain.pixel(x, y)) << rect.x << "," << rect.y << " at " << x << "," << y;
    }
    Canvas canvas(12, 13, CanvasFormat::rgba);
    EXPECT_FALSE(blitPictureOver(canvas, sprite, {1.5, 2, 9, 7}));  // between pixels
    EXPECT_FALSE(blitPictureOver(canvas, sprite, {1, 2, 18, 14}));  // stretched
    canvas.saveGState();
    canvas.translateBy(1, 0);
    EXPECT_FALSE(blitPictureOver(canvas, sprite, {1, 2, 9, 7}));  // moved user space
    canvas.restoreGState();
    canvas.saveGState();
    canvas.clipToRect({0, 0, 5, 5});
    EXPECT_FALSE(blitPictureOver(canvas, sprite, {1, 2, 9, 7}));  // clipped
    canvas.restoreGState();
    EXPECT_TRUE(blitPictureOver(canvas, sprite, {1, 2, 9, 7}));
    Canvas grey(12, 13, CanvasFormat::grey);
    EXPECT_FALSE(blitPictureOver(grey, sprite, {1, 2, 9, 7}));
}

// Repeating pixels at a whole factor stands for both scaling modes' cairo paths there: a
// nearest-neighbour stretch, and the smoothing of an exact upscale at its own size.
TEST(FrameOutput, RepeatedPixelsAreWhatCairoDrawsAtWholeFactors) {
    // 19 wide: rows done eight pixels at a time leave a rest.
    constexpr int width = 19;
    Canvas frame(width, 5, CanvasFormat::rgba);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < width; ++x) {
            const auto alpha = std::uint8_t(x == 3 ? 0 : 255 - 20 * y);
            const std::uint32_t word =
                makeArgb(alpha, std::uint8_t(std::min<int>(alpha, 37 * x)), std::uint8_t(std::min<int>(alpha, 50 * y)),
                         std::uint8_t(std::min<int>(alpha, 9 * x * y)));
            std::memcpy(frame.data() + std::size_t(y) * frame.bytesPerRow() + std::size_t(x) * 4, &word, 4);
        }
    frame.markDirty();
    const CanvasImage picture = frame.makeImage();
    for (int factor : {1, 2, 3}) {
        for (bool smooth : {false, true}) {
            const int w = width * factor, h = 5 * factor;
            Canvas expected(w, h, CanvasFormat::rgba);
            expected.setBlendMode(BlendMode::copy);
            Canvas upscaled(w, h, CanvasFormat::rgba);
            upscaled.setBlendMode(BlendMode::copy);
            upscaled.drawImage(picture, {0, 0, double(w), double(h)});
            if (smooth) {
                expected.setShouldAntialias(true);
                expected.setInterpolationQuality(InterpolationQuality::defaultQuality);
            }
            expected.drawImage(smooth ? upscaled.makeImage() : picture, {0, 0, double(w), double(h)});

            Canvas target(w, h, CanvasFormat::rgba);
            target.setFillColor(CanvasColor::rgb(1, 0, 0));
            target.fillRect({0, 0, double(w), double(h)});
            ASSERT_TRUE(replicatePixels(frame, target));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(target.pixel(x, y), expected.pixel(x, y))
                        << "factor " << factor << (smooth ? " smooth " : " jagged ") << x << "," << y;
        }
    }
    Canvas uneven(2 * width + 1, 10, CanvasFormat::rgba);
    EXPECT_FALSE(replicatePixels(frame, uneven));
    Canvas smaller(width - 1, 5, CanvasFormat::rgba);
    EXPECT_FALSE(replicatePixels(frame, smaller));
}

namespace {

// The village square at night `night` with Ivy standing at (annX, 20), and what a frame of it is
// expected to do.
FrameInput squareWithIvy(int night, std::int16_t annX) {
    FrameInput input = villageSquare();
    input.lines.push_back("/nt " + std::to_string(night) + " -2 0");
    input.define(9, MobileType::player, "Ivy", std::uint16_t(kWalker)).place(9, annX, 20, 0x01, 0x00);
    return input;
}
struct FrameStep {
    FrameInput input;
    bool expected;
};
// The number of pixels in which two canvases of the same size differ.
int differingPixels(const Canvas& a, const Canvas& b) {
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
    return differing;
}

}  // namespace

// A frame whose scene and light are those of the frame before starts from the picture that
// frame's night left; every frame must look as if painted afresh (which a renderer does whose
// bitmaps are handed out before each frame).
TEST_F(FrameTest, AnUnchangedScenePutsBackThePictureItPainted) {
    const auto crowd = squareWithIvy;
    std::vector<FrameStep> steps;  // expected: the frame paints its scene
    steps.push_back({crowd(80, 30).say(1, "Hello").bars({100, 200}, PowerBar::full(), PowerBar::full()), true});
    steps.push_back({crowd(80, 30).say(2, "Another bubble, same scene"), false});
    steps.push_back({crowd(80, 30).bars({10, 200}, {50, 100}, PowerBar::full()), false});
    steps.push_back({crowd(40, 30), true});   // the night changed
    steps.push_back({crowd(40, 31), true});   // somebody moved
    steps.push_back({crowd(40, 31), false});  // and stands again
    steps.push_back({crowd(40, 31), true});   // after the bitmaps were handed out (below)

    auto afresh = newRenderer();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i + 1 == steps.size()) probe(*renderer).shadowContext();
        previous = steps[i].input.step(previous, ++frameNumber);
        auto target = drawFrame(previous, std::nullopt, 2 * kWidth, 2 * kHeight);
        EXPECT_EQ(probe(*renderer).lastFramePaintedScene(), steps[i].expected) << "step " << i;

        probe(*afresh).context();  // drops what it kept: every frame painted
        afresh->render(previous, std::nullopt, labels);
        Canvas expected(2 * kWidth, 2 * kHeight, CanvasFormat::rgba);
        afresh->draw(expected);
        ASSERT_TRUE(probe(*afresh).lastFramePaintedScene());
        EXPECT_EQ(differingPixels(*target, expected), 0) << "step " << i;
    }
}

// The scaled copy into the target is left out when the same target is handed in again and
// neither the scene nor the bubbles and bars changed; what the target shows must still be what a
// renderer painting every frame whole shows.
TEST_F(FrameTest, AnUnchangedFrameLeavesTheTargetItFilledAsItWas) {
    const auto square = [](std::int16_t annX) { return squareWithIvy(60, annX); };
    std::vector<FrameStep> steps;  // expected: the frame copies its picture into the target
    steps.push_back({square(30).bars({100, 200}, PowerBar::full(), PowerBar::full()), true});
    steps.push_back({square(30).bars({100, 200}, PowerBar::full(), PowerBar::full()), false});
    steps.push_back({square(30).bars({10, 200}, PowerBar::full(), PowerBar::full()), true});  // a bar changed
    steps.push_back({square(30).bars({10, 200}, PowerBar::full(), PowerBar::full()), false});
    steps.push_back({square(31).bars({10, 200}, PowerBar::full(), PowerBar::full()), true});  // Ivy moved
    steps.push_back({square(31).bars({10, 200}, PowerBar::full(), PowerBar::full()), false});
    steps.push_back({square(31).bars({10, 200}, PowerBar::full(), PowerBar::full()), true});  // another target

    // Neither a whole multiple nor the renderer's own size: the smoothed copy.
    const int w = 2 * kWidth - 7, h = 2 * kHeight - 5;
    auto target = std::make_unique<Canvas>(w, h, CanvasFormat::rgba);
    auto afresh = newRenderer();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i + 1 == steps.size()) target = std::make_unique<Canvas>(w, h, CanvasFormat::rgba);
        previous = steps[i].input.step(previous, ++frameNumber);
        renderer->render(previous, std::nullopt, labels);
        renderer->draw(*target);
        EXPECT_EQ(probe(*renderer).lastFrameWroteOutput(), steps[i].expected) << "step " << i;

        probe(*afresh).context();
        afresh->render(previous, std::nullopt, labels);
        Canvas expected(w, h, CanvasFormat::rgba);
        afresh->draw(expected);
        ASSERT_TRUE(probe(*afresh).lastFrameWroteOutput());
        EXPECT_EQ(differingPixels(*target, expected), 0) << "step " << i;
    }
    // Handing the picture out for drawing makes the next frame copy it again.
    probe(*renderer).context();
    renderer->render(previous, std::nullopt, labels);
    renderer->draw(*target);
    EXPECT_TRUE(probe(*renderer).lastFrameWroteOutput());
}

TEST_F(FrameTest, PassTimesAreReported) {
    FrameInput input = nightAt(50);
    input.groundEverywhere().bars({100, 200}, PowerBar::full(), PowerBar::full());
    previous = input.step(previous, 1);
    renderer->render(previous, std::nullopt, labels);
    Canvas target(kWidth, kHeight, CanvasFormat::rgba);
    FramePassTimes times;
    probe(*renderer).draw(target, &times);
    EXPECT_GT(times.scene.count(), 0);
    EXPECT_GT(times.lighting.count(), 0);
    EXPECT_GT(times.output.count(), 0);
}

// The night composition is one pixel loop. Where the darkness mask is all or nothing it must give
// what cairo's colour and luminosity operators give through the mask as a clip. Partial coverage
// is checked against a value worked out by hand from the blend-mode definitions: pixman's
// operators under a partial mask scale the source's green twice and its blue not at all, so they
// are no reference there.
TEST(NightComposition, MatchesTheBlendModeDefinitions) {
    constexpr int n = 24;
    auto fillPicture = [](Canvas& c) {
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const auto word = makeArgb(255, std::uint8_t(x * 10), std::uint8_t(y * 10), std::uint8_t(255 - x * 5));
                std::memcpy(c.data() + std::size_t(y) * c.bytesPerRow() + std::size_t(x) * 4, &word, 4);
            }
        c.markDirty();
    };
    Canvas picture(n, n, CanvasFormat::rgba);
    Canvas reference(n, n, CanvasFormat::rgba);
    fillPicture(picture);
    fillPicture(reference);
    Canvas shadow(n, n, CanvasFormat::grey);
    shadow.setFillColor(CanvasColor::white());
    for (int x = 0; x < n; x += 3) shadow.fillRect({double(x), 0, 2, double(n)});  // dark stripes
    Canvas tint(n, n, CanvasFormat::rgba);
    tint.setFillColor(CanvasColor::rgb(0.1, 0.2, 0.55));
    tint.fillRect({0, 0, n, n / 2.0});
    tint.setFillColor(CanvasColor::rgb(0.6, 0.5, 0));
    tint.fillRect({0, n / 2.0, n, n / 2.0});

    for (double night : {0.3, 1.0}) {
        DrawConfigState config = rendertest::config(LightingMode::normal);
        config.effectiveNight = night;
        composeLighting(picture, shadow, tint, config);

        const CanvasRect whole{0, 0, n, n};
        reference.saveGState();
        reference.clipToMask(whole, shadow.makeImage());
        reference.setBlendMode(BlendMode::color);
        reference.drawImage(tint.makeImage(), whole);
        reference.setBlendMode(BlendMode::luminosity);
        reference.setFillColor(CanvasColor::black());
        reference.setAlpha(0.7 / (night + 1));
        reference.fillRect(whole);
        reference.restoreGState();

        int worst = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                for (int shift = 0; shift < 32; shift += 8)
                    worst = std::max(worst, std::abs(int((picture.pixel(x, y) >> shift) & 0xFF) -
                                                     int((reference.pixel(x, y) >> shift) & 0xFF)));
        EXPECT_LE(worst, 2) << "night " << night;
        EXPECT_EQ(picture.pixel(2, 5), reference.pixel(2, 5));  // no darkness: untouched
        EXPECT_NE(picture.pixel(0, 5), makeArgb(255, 0, 50, 255));
    }

    // One pixel (30, 0, 240) under coverage 33/255 of the tint (153, 128, 0) at night 0.3:
    // SetLum(tint, Lum(pixel)) = (0.175, 0.146, 0); mixed by the coverage, then darkened by
    // 1 − 0.7/1.3 · 33/255.
    Canvas one(1, 1, CanvasFormat::rgba);
    const std::uint32_t word = makeArgb(255, 30, 0, 240);
    std::memcpy(one.data(), &word, 4);
    one.markDirty();
    Canvas oneShadow(1, 1, CanvasFormat::grey);
    oneShadow.setFillColor(CanvasColor::grey(33 / 255.0));
    oneShadow.fillRect({0, 0, 1, 1});
    Canvas oneTint(1, 1, CanvasFormat::rgba);
    oneTint.setFillColor(CanvasColor::rgb(0.6, 128 / 255.0, 0));
    oneTint.fillRect({0, 0, 1, 1});
    DrawConfigState config = rendertest::config(LightingMode::normal);
    config.effectiveNight = 0.3;
    composeLighting(one, oneShadow, oneTint, config);
    const std::uint32_t p = one.pixel(0, 0);
    EXPECT_NEAR(redOf(p), 30, 1);
    EXPECT_NEAR(greenOf(p), 4, 1);
    EXPECT_NEAR(blueOf(p), 194, 1);
    EXPECT_EQ(alphaOf(p), 255);
}
