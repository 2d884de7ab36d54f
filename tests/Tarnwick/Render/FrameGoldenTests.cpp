// Whole frames compared with reviewed pictures: night with lights, long shadows in the morning
// sun, high contrast, smooth scaling and a crowd of bubbles.

#include "tests/Tarnwick/Render/FrameTestSupport.h"

using namespace frametest;

TEST_F(FrameTest, GoldenNightWithLights) {
    FrameInput input = villageSquare();
    // step() puts this line ahead of the frame's other messages, so the night takes effect in the
    // same frame that is drawn.
    input.lines.push_back("/nt 85 -2 0");
    input.bars({180, 255}, {90, 200}, PowerBar::full());
    auto target = drawFrame(input, std::string("Ann"));
    expectMatchesGolden(*target, "night_with_lights");
}

TEST_F(FrameTest, GoldenLongShadows) {
    // longShadows() brings its own "/nt" line, so none is added here. All bars stay full, which
    // keeps them out of the picture.
    FrameInput input = longShadows();
    auto target = drawFrame(input);
    expectMatchesGolden(*target, "long_shadows");
}

TEST_F(FrameTest, GoldenHighContrast) {
    setLighting(LightingMode::highContrast);
    FrameInput input = villageSquare();
    input.lines.push_back("/nt 70 -2 0");
    // Spirit 255 exceeds its capacity of 128: the bar fills only to 128/255 and the other 127/255
    // shows as lost.
    input.bars({30, 255}, PowerBar::full(), {255, 128});
    auto target = drawFrame(input);
    expectMatchesGolden(*target, "high_contrast");
}

TEST_F(FrameTest, GoldenSmoothScaling) {
    // Replaces the play-field-sized renderer from SetUp. The size must not divide the target
    // evenly, because whole multiples are drawn by repeating pixels and would bypass the
    // smoothing.
    makeRenderer(160, 120);
    setScaling(ScalingMode::smooth);
    FrameInput input;
    // The two ground tiles lie 128 apart, exactly one tile width, so they meet without a gap.
    input.addStatic(kGround, -40, 0).addStatic(kGround, 88, 0).addStatic(kLamp, 20, 10);
    input.define(1, MobileType::player, "Ann", std::uint16_t(kWalker)).place(1, -20, 5, 0x03, 0x00);
    input.define(2, MobileType::monster, "Rat", std::uint16_t(kMonster)).place(2, 40, 30, 0x00, 0x20);
    auto target = drawFrame(input, std::nullopt, 250, 190);  // 1.56 times: upscaled by 2, smoothed down
    expectMatchesGolden(*target, "smooth_scaling");
}

TEST_F(FrameTest, GoldenCrowdOfBubbles) {
    FrameInput input;
    input.groundEverywhere();
    const char* names[] = {"Ann", "Bo", "Cy", "Dee", "Eli", "Fay", "Gus", "Hal"};
    const BubbleType types[] = {BubbleType::speech,     BubbleType::whisper, BubbleType::yell,   BubbleType::speech,
                                BubbleType::actionBlue, BubbleType::growl,   BubbleType::speech, BubbleType::ponder};
    const char* messages[] = {"Hello there!",
                              "psst",
                              "Over here, everybody, quickly now!",
                              "Nice weather today",
                              "waves",
                              "Grr",
                              "A rather long remark that needs a large bubble to hold all of it",
                              "Hmm"};
    // The three arrays are read in parallel, so each needs eight entries. Ids start at 1, leaving
    // 0 undefined for the think bubbles below.
    for (int i = 0; i < 8; ++i) {
        const auto id = std::uint8_t(i + 1);
        input.define(id, MobileType::player, names[i], std::uint16_t(kWalker))
            .place(id, std::int16_t(-200 + 55 * i), std::int16_t(-60 + (i % 3) * 50), 0x01, 0x00)
            .say(id, messages[i], types[i]);
    }
    // TableLabels looks up status and colour in separate maps, so Bo gets an entry in both, before
    // drawFrame hands the table to the renderer.
    labels->statuses.insert_or_assign("Bo", LabelStatus::labeled("green"));
    labels->colors.insert_or_assign("Bo", LabelColor::green);
    input.say(0, "Ann: I wonder where the key is", BubbleType::think);
    input.say(0, "Cy: lunch", BubbleType::think);
    input.say(0, "Eli: tired", BubbleType::think);
    auto target = drawFrame(input);
    // Eight bubbles from the loop plus three think bubbles; a dropped one is reported here as a
    // count, not just as differing pixels.
    EXPECT_EQ(probe(*renderer).bubbleRenderer()->visibleBubbles().size(), 11u);
    expectMatchesGolden(*target, "crowd_of_bubbles");
}
