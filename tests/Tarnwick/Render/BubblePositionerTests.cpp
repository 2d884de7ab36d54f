// Placement of speaker bubbles: the geometry, the choice of side at the screen's edges and among
// crowded speakers, following a moving speaker, floating yells and the 32-frame lifetime.

#include "tests/Tarnwick/Render/BubbleTestFixtures.h"

#include "Tarnwick/Render/Bubbles/BubblePositioner.h"

#include <gtest/gtest.h>

using namespace bubble_test;
using D = BubblePointingDirection;
using Positioner = BubblePositioner<TestImage>;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// IntRect lists minX, maxX, minY, maxY, with y growing upwards, so this speaker is 32 wide and 40
// high. It stands far enough inside the 640 × 480 screen that no candidate for an 80 × 30 bubble
// has to slide.
constexpr IntRect kSpeaker{300, 332, 200, 240};
const TestImage kSpeech{{80, 30}, std::nullopt};
// The second size is used while the bubble floats without its speaker. kSpeech has none, so it
// cannot float.
const TestImage kYell{{80, 30}, IntSize{40, 20}};

// Leaving x and y out means the record carries no floating anchor, so it can be placed only from a
// speaker rectangle.
FrameSpeechBubble record(std::uint8_t speaker, BubbleType type = BubbleType::speech,
                         std::optional<std::int16_t> x = std::nullopt, std::optional<std::int16_t> y = std::nullopt) {
    FrameSpeechBubble b;
    b.speaker = speaker;
    b.type = type;
    b.x = x;
    b.y = y;
    b.message = "hello";
    return b;
}

// A bubble lies opposite to the way it points: down-left sits up and to the right of the speaker.
// Left-pointing bubbles start 11 inside the speaker's right edge (332 − 11 = 321) and
// right-pointing ones end 11 inside its left edge (300 + 11 = 311). Down-pointing ones start one
// below its top (240 − 1 = 239).
TEST(BubbleGeometryTest, CandidateRectangles) {
    const struct {
        D direction;
        IntRect expected;
    } cases[] = {
        {D::downLeft, {321, 401, 239, 269}},
        {D::downRight, {231, 311, 239, 269}},
        {D::upRight, {231, 311, 199, 229}},
        {D::upLeft, {321, 401, 199, 229}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BubbleGeometry::candidateRect(c.direction, kSpeaker, {80, 30}), c.expected) << describe(c.direction);
}

// A speaker beyond an edge keeps only the sides whose bubbles reach back towards the screen, so
// one off to the left gets the left-pointing pair, which lies to its right. Touching the edge from
// outside already counts as off screen: maxX 0 or minX 640 restricts the choice, while {0, 1, 479,
// 480} does not. The order of the list matters too, as ties go to the earlier side.
TEST(BubbleGeometryTest, DirectionsOffScreen) {
    const struct {
        IntRect speaker;
        std::vector<D> expected;
    } cases[] = {
        {kSpeaker, {D::downLeft, D::downRight, D::upRight, D::upLeft}},
        {{-40, 0, 200, 240}, {D::downLeft, D::upLeft}},                          // wholly left
        {{640, 680, 200, 240}, {D::downRight, D::upRight}},                      // wholly right
        {{300, 332, -40, 0}, {D::downLeft, D::downRight}},                       // wholly below
        {{300, 332, 480, 520}, {D::upRight, D::upLeft}},                         // wholly above
        {{-40, 0, -40, 0}, {D::downLeft}},                                       // below and left
        {{640, 680, 480, 520}, {D::upRight}},                                    // above and right
        {{0, 1, 479, 480}, {D::downLeft, D::downRight, D::upRight, D::upLeft}},  // just on screen
    };
    for (const auto& c : cases)
        EXPECT_EQ(BubbleGeometry::potentialDirections(c.speaker, kWidth, kHeight), c.expected)
            << c.speaker.minX << "," << c.speaker.minY;
}

// The last number is the total distance moved, the horizontal and vertical parts added: {-5, 75,
// -3, 27} moves 5 right and 3 up, giving 8. A rectangle too big for the screen is aligned with the
// maximum edge, so {-10, 700} of width 710 becomes {-70, 640} and moves 60.
TEST(BubbleGeometryTest, SlidingOntoTheScreen) {
    const struct {
        IntRect rect;
        BubbleGeometry::Slide expected;
    } cases[] = {
        {{10, 90, 10, 40}, {{10, 90, 10, 40}, 0}},    {{600, 680, 10, 40}, {{560, 640, 10, 40}, 40}},
        {{-5, 75, -3, 27}, {{0, 80, 0, 30}, 8}},      {{600, 680, 470, 500}, {{560, 640, 450, 480}, 60}},
        {{-10, 700, 0, 10}, {{-70, 640, 0, 10}, 60}},  // wider than the screen: flush right
        {{0, 10, -10, 500}, {{0, 10, -30, 480}, 20}},  // taller: flush with the top
    };
    for (const auto& c : cases) EXPECT_EQ(BubbleGeometry::slide(c.rect, kWidth, kHeight), c.expected);
    EXPECT_TRUE(BubbleGeometry::overlaps({0, 10, 0, 10}, {10, 20, 10, 20})) << "touching corners overlap";
    EXPECT_FALSE(BubbleGeometry::overlaps({0, 10, 0, 10}, {11, 20, 0, 10}));
    EXPECT_FALSE(BubbleGeometry::overlaps({0, 10, 0, 10}, {0, 10, 11, 20}));
}

// With room on each side and no other bubbles, the candidates tie on sliding and conflicts, so the
// first side in the list wins. The z of 1 comes from the counter as it stands after ageing an
// empty positioner.
TEST(BubblePositionerTest, SpeakerInTheMiddlePointsDownLeft) {
    Positioner positioner(kWidth, kHeight);
    positioner.ageBubbles();
    positioner.add(record(7), kSpeaker, kSpeech);
    const auto visible = positioner.visibleBubbles();
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].drawRect, (IntRect{321, 401, 239, 269}));
    EXPECT_EQ(visible[0].direction, D::downLeft);
    EXPECT_EQ(visible[0].speaker, 7);
    EXPECT_EQ(visible[0].type, BubbleType::speech);
    EXPECT_FALSE(visible[0].useFloating);
    EXPECT_EQ(visible[0].z, 1);
}

// Sliding is compared first and conflicts only decide between equal slides. For speaker 1,
// pointing left would start at 640 − 11 = 629 and end at 709, a slide of 69 with no conflict;
// pointing right ends at 600 + 11 = 611, a slide of 0 with one conflict, and still wins.
TEST(BubblePositionerTest, LessSlidingBeatsFewerConflictsAtTheRightEdge) {
    Positioner positioner(kWidth, kHeight);
    // Speaker 2's bubble {500, 555, 200, 260} covers the spans where speaker 1's right-pointing
    // bubbles would go, but not the slid left-pointing ones.
    positioner.add(record(2), IntRect{480, 511, 160, 201}, TestImage{{55, 60}, std::nullopt});
    ASSERT_EQ(positioner.speakerBubbles().at(2).drawRect, (IntRect{500, 555, 200, 260}));
    const IntRect atEdge{600, 640, 200, 240};
    // The second argument names the speaker whose own bubble is left out of the count. Without
    // that exclusion, a speaker's present bubble would count against its replacement.
    EXPECT_EQ(positioner.conflictCount(IntRect{531, 611, 239, 269}, 1), 1);
    // The slid rectangle starts at 560, five past the neighbour's maxX of 555, so the inclusive
    // overlap test finds nothing.
    EXPECT_EQ(positioner.conflictCount(IntRect{560, 640, 239, 269}, 1), 0);
    EXPECT_EQ(positioner.conflictCount(IntRect{531, 611, 239, 269}, 2), 0) << "own bubble excluded";

    positioner.add(record(1), atEdge, kSpeech);
    const auto& slot = positioner.speakerBubbles().at(1);
    EXPECT_EQ(slot.direction, D::downRight);
    EXPECT_EQ(slot.drawRect, (IntRect{531, 611, 239, 269}));
}

// The four candidate rectangles are disjoint even with touching edges counted: 311 against 321
// across, 229 against 239 upwards. So speakers 1 to 4 each find a side with no conflict, and the
// fifth meets exactly one bubble wherever it goes.
TEST(BubblePositionerTest, CrowdedSpeakersSpreadToFreeSides) {
    // Five speakers standing on one spot: each takes the first side nobody overlaps; once every
    // side is taken the earliest side wins.
    Positioner positioner(kWidth, kHeight);
    for (std::uint8_t speaker = 1; speaker <= 5; ++speaker) positioner.add(record(speaker), kSpeaker, kSpeech);
    const D expected[] = {D::downLeft, D::downRight, D::upRight, D::upLeft, D::downLeft};
    for (std::uint8_t speaker = 1; speaker <= 5; ++speaker)
        EXPECT_EQ(positioner.speakerBubbles().at(speaker).direction, expected[speaker - 1]) << int(speaker);
    EXPECT_EQ(positioner.conflictCount(positioner.speakerBubbles().at(5).drawRect, 5), 1);
}

// Without a speaker rectangle the anchor is a single point and the floating size is used, with the
// same offsets of 11 and 1. For x = −320 and y = 0 the point is (0, 240), so the bubble would
// begin at −11 and slides to 0.
TEST(BubblePositionerTest, FloatingAnchorsAndOffScreenRecords) {
    Positioner positioner(kWidth, kHeight);
    // Speaker not drawn: a yell with offsets is anchored at (320 + x, 240 − y). At the left
    // edge only the left-pointing sides are tried; both slide 11, down-left wins.
    positioner.add(record(4, BubbleType::yell, -320, 0), std::nullopt, kYell);
    const auto& slot = positioner.speakerBubbles().at(4);
    EXPECT_EQ(slot.direction, D::downLeft);
    EXPECT_EQ(slot.drawRect, (IntRect{0, 40, 239, 259}));
    EXPECT_TRUE(slot.useFloating);

    // The anchor is (330, 260): a negative y offset moves it up. Taking off 11 and 1 gives the
    // corner (319, 259), and nothing slides.
    positioner.add(record(5, BubbleType::yell, 10, -20), std::nullopt, kYell);
    EXPECT_EQ(positioner.speakerBubbles().at(5).drawRect, (IntRect{319, 359, 259, 279}));

    // Not shown: an offset missing, or no floating picture; think bubbles are never placed here.
    positioner.add(record(6, BubbleType::yell, 10, std::nullopt), std::nullopt, kYell);
    positioner.add(record(7, BubbleType::speech, 10, 10), std::nullopt, kSpeech);
    // This one has a visible speaker and a usable picture, so its type alone keeps it out.
    positioner.add(record(8, BubbleType::think), kSpeaker, kSpeech);
    EXPECT_EQ(positioner.speakerBubbles().size(), 2u);
}

// The speaker's maxX of 571 puts the bubble at 560 to 640, flush with the edge, so each pixel
// moved right is one pixel of slide. At 5 the side is chosen again: pointing right ends at 545 +
// 11 = 556 without sliding.
TEST(BubblePositionerTest, MovingSpeakerKeepsItsSideUntilItSlidesFivePixels) {
    const IntRect start{540, 571, 200, 240};  // down-left exactly reaches the right edge
    const struct {
        int move;
        D direction;
        IntRect rect;
    } cases[] = {
        {0, D::downLeft, {560, 640, 239, 269}},
        {4, D::downLeft, {560, 640, 239, 269}},   // slides 4: kept, pushed back on screen
        {5, D::downRight, {476, 556, 239, 269}},  // slides 5: chosen anew
        {-20, D::downLeft, {540, 620, 239, 269}},
    };
    for (const auto& c : cases) {
        // Each move starts from a fresh positioner, because a side chosen in one case would
        // otherwise carry over into the next.
        Positioner positioner(kWidth, kHeight);
        positioner.add(record(1), start, kSpeech);
        ASSERT_EQ(positioner.speakerBubbles().at(1).direction, D::downLeft);
        positioner.ageBubbles();
        positioner.reposition({{1, IntRect{start.minX + c.move, start.maxX + c.move, start.minY, start.maxY}}});
        const auto& slot = positioner.speakerBubbles().at(1);
        EXPECT_EQ(slot.direction, c.direction) << c.move;
        EXPECT_EQ(slot.drawRect, c.rect) << c.move;
        EXPECT_FALSE(slot.useFloating);
    }
}

// A speaker missing from the map passed to reposition is not on screen. The yell then switches to
// its floating size at the place it last had, while the speech bubble, having no floating size, is
// erased.
TEST(BubblePositionerTest, YellFloatsWhenItsSpeakerLeavesSpeechDisappears) {
    Positioner positioner(kWidth, kHeight);
    positioner.add(record(1, BubbleType::yell), kSpeaker, kYell);
    positioner.add(record(2, BubbleType::speech), IntRect{100, 132, 100, 140}, kSpeech);
    positioner.ageBubbles();
    positioner.reposition({});
    ASSERT_EQ(positioner.speakerBubbles().count(2), 0u);
    // A copy, not a reference: the later check compares against this rectangle after reposition
    // has run again, and a reference would compare the bubble with itself.
    auto slot = positioner.speakerBubbles().at(1);
    // {321, 401, 239, 269} shrunk about its centre to 40 × 20.
    EXPECT_EQ(slot.drawRect, (IntRect{341, 381, 244, 264}));
    EXPECT_TRUE(slot.useFloating);
    EXPECT_EQ(slot.direction, D::downLeft);
    positioner.ageBubbles();
    positioner.reposition({});
    EXPECT_EQ(positioner.speakerBubbles().at(1).drawRect, slot.drawRect) << "a floating bubble stays put";
    // Back on screen: follows its speaker again at its normal size.
    positioner.reposition({{1, kSpeaker}});
    EXPECT_EQ(positioner.speakerBubbles().at(1).drawRect, (IntRect{321, 401, 239, 269}));
    EXPECT_FALSE(positioner.speakerBubbles().at(1).useFloating);
}

// The frame in which the bubble is added counts as its first. The loop then ages it 31 times,
// leaving ttl 1 with the bubble still visible, and the 32nd ageing removes it.
TEST(BubblePositionerTest, BubblesLiveThirtyTwoDrawnFrames) {
    Positioner positioner(kWidth, kHeight);
    positioner.ageBubbles();
    EXPECT_EQ(positioner.nextZ(), 1) << "ageing without bubbles";
    positioner.reposition({{1, kSpeaker}});
    positioner.add(record(1), kSpeaker, kSpeech);
    for (int frame = 1; frame < 32; ++frame) {
        positioner.ageBubbles();
        positioner.reposition({{1, kSpeaker}});
        ASSERT_EQ(positioner.visibleBubbles().size(), 1u) << "frame " << frame;
    }
    EXPECT_EQ(positioner.speakerBubbles().at(1).ttl, 1);
    positioner.ageBubbles();
    EXPECT_TRUE(positioner.visibleBubbles().empty());
}

// Ageing also renumbers the stack: speaker 1's bubble drops from z 1 to 0 and the counter returns
// to 1, keeping the numbers small while the order holds. Adding takes the counter's value and
// raises it, so a replacement gets a new z above the bubble it replaces.
TEST(BubblePositionerTest, NewerBubblesStackAboveAndReplaceTheirSpeakersOlderOne) {
    Positioner positioner(kWidth, kHeight);
    positioner.ageBubbles();                       // nextZ 1
    positioner.add(record(1), kSpeaker, kSpeech);  // z 1
    positioner.ageBubbles();                       // z 0, nextZ 1
    positioner.add(record(2), kSpeaker, kSpeech);  // z 1
    FrameSpeechBubble second = record(2, BubbleType::whisper);
    positioner.add(second, kSpeaker, kSpeech);  // replaces, z 2
    EXPECT_EQ(positioner.nextZ(), 3);
    EXPECT_EQ(positioner.speakerBubbles().size(), 2u);
    EXPECT_EQ(positioner.speakerBubbles().at(1).z, 0);
    EXPECT_EQ(positioner.speakerBubbles().at(2).z, 2);
    EXPECT_EQ(positioner.speakerBubbles().at(2).frame.type, BubbleType::whisper);

    // Reset drops the bubbles but leaves the counter at 3, which the next bubble takes.
    positioner.resetBubbles();
    EXPECT_TRUE(positioner.visibleBubbles().empty());
    positioner.add(record(3), kSpeaker, kSpeech);
    EXPECT_EQ(positioner.speakerBubbles().at(3).z, 3) << "the counter carries on after a reset";
}

}  // namespace
