// The per-frame bubble pass: what each record becomes (display rewrite, friend ink, upside
// down, floating text), think lines of blocked characters, and bubbles ageing out over frames.

#include "tests/Tarnwick/Render/BubbleTestFixtures.h"

#include "Tarnwick/Render/Scene/BubbleRenderer.h"
#include "Tarnwick/Render/Software/DrawingPasses.h"
#include "tests/Tarnwick/Render/DrawRasterBubble.h"

#include <gtest/gtest.h>

using namespace bubble_test;

namespace {

// view() packs the fields as they are at the moment of the call, so a test can change one and call
// it again for the next frame. The frame number matters: the Thoom text expected in a later test
// depends on 7 being odd.
struct FrameData {
    std::vector<FrameSpeechBubble> bubbles;
    TWGameState::MobileDefinitionMap definitions;
    TWGameState::MobilePositionMap positions;
    std::uint32_t frameNumber = 7;
    bool flip = false;
    BubblePassFrame view() const { return {bubbles, definitions, positions, frameNumber, flip}; }
};

FrameSpeechBubble bubble(std::uint8_t speaker, BubbleType type, std::string message) {
    FrameSpeechBubble b;
    b.speaker = speaker;
    b.type = type;
    b.message = std::move(message);
    return b;
}

// The default image 100 is not one of the lying figures in the table below, so a player made
// without an image id stays upright unless the frame is flipped.
TWGameState::MobileDefinition player(std::string name, std::uint32_t imageId = 100) {
    TWGameState::MobileDefinition d;
    d.charType = MobileType::player;
    d.name = std::move(name);
    d.imageId = imageId;
    return d;
}

TEST(BubblePassTest, SpeakerBubblesLieUpsideDownOnlyWhenFlippedOrLyingOnTheirBack) {
    // A flipped frame is enough to turn a bubble. Without the flip three things must agree: the
    // speaker is a player, the image is 1261 or 1262, and the pose is one that goes with that
    // image, here 0x07 for 1261 and 0x0B for 1262. Pose 0x07 with image 1260, the same pose on a
    // monster, and a speaker without a position all stay upright.
    const struct {
        MobileType type;
        std::uint32_t imageId;
        std::optional<std::uint8_t> pose;
        bool flip;
        bool expected;
    } cases[] = {
        {MobileType::player, 1261, 0x07, false, true},   {MobileType::player, 1262, 0x0B, false, true},
        {MobileType::player, 1261, 0x17, false, false},  {MobileType::player, 1261, 0x27, false, false},
        {MobileType::player, 1261, 0x08, false, false},  {MobileType::player, 1260, 0x07, false, false},
        {MobileType::monster, 1261, 0x07, false, false}, {MobileType::player, 1261, std::nullopt, false, false},
        {MobileType::player, 1261, 0x17, true, true},
    };
    TableLabels labels;
    for (const auto& c : cases) {
        FrameData frame;
        frame.flip = c.flip;
        auto definition = player("Ann", c.imageId);
        definition.charType = c.type;
        frame.definitions[1] = definition;
        if (c.pose) frame.positions[1] = FrameMobilePosition{*c.pose, 0, 0, 0};
        const auto prepared = prepareSpeakerBubble(bubble(1, BubbleType::speech, "hi"), frame.view(), labels);
        EXPECT_EQ(prepared.upsideDown, c.expected) << c.imageId << " pose " << int(c.pose.value_or(255));
    }
    FrameData unknownSpeaker;
    unknownSpeaker.flip = true;
    EXPECT_TRUE(prepareSpeakerBubble(bubble(9, BubbleType::speech, "hi"), unknownSpeaker.view(), labels).upsideDown);
}

TEST(BubblePassTest, DisplayedRecordFriendAndFloatingText) {
    TableLabels labels;
    labels.statuses.emplace("Ann", LabelStatus::labeled("Friend"));
    labels.statuses.emplace("Bob", LabelStatus::blocked());
    FrameData frame;
    frame.definitions[1] = player("Ann");
    frame.definitions[2] = player("Bob");

    FrameSpeechBubble foreign = bubble(9, BubbleType::speech, "secret");
    foreign.language = BubbleLanguage::halfling;
    foreign.unknownLanguage = true;
    FrameSpeechBubble thoom = bubble(1, BubbleType::yell, "loud secret");
    thoom.language = BubbleLanguage::thoom;
    thoom.unknownLanguage = true;

    // A record in an unknown language is rewritten before its floating text is built. The Halfling
    // speech turns into a blue action line, while the Thoom yell stays a yell with new words, and
    // its floating text carries those and not the secret. The yells get floating text and the
    // speech rows do not. It is made of name, colon and message; speaker 9 has no definition, so
    // the name is empty and ": Hi!" remains.
    const struct {
        FrameSpeechBubble record;
        BubbleType type;
        std::string message;
        bool isFriend;
        std::optional<std::string> floating;
    } cases[] = {
        {foreign, BubbleType::actionBlue, "Something squeaks in Halfling.", false, std::nullopt},
        {bubble(9, BubbleType::yell, "Hi!"), BubbleType::yell, "Hi!", false, ": Hi!"},
        {bubble(1, BubbleType::yell, "Hi!"), BubbleType::yell, "Hi!", true, "Ann: Hi!"},
        {thoom, BubbleType::yell, "Thoooom!", true, "Ann: Thoooom!"},  // frame 7: 7 mod 2 = 1
        {bubble(2, BubbleType::speech, "hey"), BubbleType::speech, "hey", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto prepared = prepareSpeakerBubble(c.record, frame.view(), labels);
        EXPECT_EQ(prepared.displayed.type, c.type) << c.message;
        EXPECT_EQ(prepared.displayed.message, c.message);
        EXPECT_EQ(prepared.isFriend, c.isFriend) << c.message;
        EXPECT_EQ(prepared.floatingText, c.floating) << c.message;
    }
}

TEST(BubblePassTest, ThinkLinesOfBlockedOrIgnoredCharactersAreDropped) {
    TableLabels labels;
    labels.statuses.emplace("Ann", LabelStatus::labeled("Friend"));
    labels.statuses.emplace("Bob", LabelStatus::blocked());
    labels.statuses.emplace("Cid", LabelStatus::ignored());
    // Three answers are possible: true for a friend, false for a line kept in plain ink, and an
    // empty result for a line to drop. The name is what stands before the colon or before " to ",
    // so "Ann to you: hello" finds Ann. A name without a label and a line without a colon both
    // give false.
    const struct {
        std::string line;
        std::optional<bool> expected;
    } cases[] = {
        {"Ann: hello", true},         {"Ann to you: hello", true},
        {"Bob: hello", std::nullopt}, {"Cid to a group: hello", std::nullopt},
        {"Dee: hello", false},        {"no colon here", false},
    };
    for (const auto& c : cases) EXPECT_EQ(thinkBubbleFriend(c.line, labels), c.expected) << c.line;
}

struct PassFixture : ::testing::Test {
    std::shared_ptr<TWSpeechBubbleFactory> factory = makeFactory();
    TableLabels labels;
    // The edges come in the order left, right, bottom, top, with y counted upwards: 32 wide and 40
    // high.
    const IntRect annRect{300, 332, 200, 240};

    PassFixture() {
        labels.statuses.emplace("Bob", LabelStatus::labeled("Friend"));
        labels.statuses.emplace("Eve", LabelStatus::blocked());
    }

    // Five records that make four bubbles, as Eve is blocked and her line is dropped. The thoughts
    // share speaker 3 and still do not replace one another. Speaker 9 has no definition and the
    // tests pass no rectangle for it, so its yell shows through the floating picture.
    FrameData busyFrame(bool flip) const {
        FrameData frame;
        frame.flip = flip;
        frame.definitions[1] = player("Ann");
        frame.bubbles = {bubble(3, BubbleType::think, "Bob: a"), bubble(3, BubbleType::think, "Eve: a"),
                         bubble(3, BubbleType::think, "a"), bubble(1, BubbleType::speech, "a")};
        FrameSpeechBubble yell = bubble(9, BubbleType::yell, "a");
        yell.x = 0;
        yell.y = 0;
        frame.bubbles.push_back(yell);
        return frame;
    }
};

TEST_F(PassFixture, NewRecordsBecomeSpeakerAndThinkBubbles) {
    BubbleRenderer renderer(factory, 640, 480);
    EXPECT_EQ(renderer.thinkBubblePositioner.rowHeight(), kLarge.height);
    renderer.updateBubbles(busyFrame(false).view(), {{1, annRect}}, labels);
    const auto visible = renderer.visibleBubbles();
    // The count is asserted before the list is indexed. Speaker bubbles come first and think
    // bubbles after them, although the records came the other way round.
    ASSERT_EQ(visible.size(), 4u);
    EXPECT_EQ(visible[0].speaker, 1);
    EXPECT_EQ(visible[0].drawRect, (IntRect{321, 401, 239, 269}));
    EXPECT_FALSE(visible[0].useFloating);
    EXPECT_EQ(visible[1].speaker, 9);
    EXPECT_TRUE(visible[1].useFloating);
    ASSERT_TRUE(visible[1].graphic.floatingGraphic.has_value());
    EXPECT_EQ(visible[2].type, BubbleType::think);
    EXPECT_EQ(visible[3].type, BubbleType::think);
    EXPECT_EQ(firstInk(visible[2].graphic.graphic).pixel, kFriendInk) << "Bob is labelled";
    EXPECT_EQ(firstInk(visible[3].graphic.graphic).pixel, kTextInk) << "no colon: not a friend";
    EXPECT_EQ(firstInk(visible[0].graphic.graphic).pixel, kTextInk);

    // Drawn through the renderer's own drawing: artwork and text inside the rectangle.
    Canvas canvas(640, 480, CanvasFormat::rgba);
    drawRasterBubble(canvas, renderer.bubbleFactory(), visible[0]);
    EXPECT_EQ(canvas.pixel(321, 480 - 269), cellColor(0, 1));
}

TEST_F(PassFixture, FlippedFramesTurnEveryPictureByHalfATurn) {
    BubbleRenderer upright(factory, 640, 480);
    BubbleRenderer flipped(factory, 640, 480);
    upright.updateBubbles(busyFrame(false).view(), {{1, annRect}}, labels);
    flipped.updateBubbles(busyFrame(true).view(), {{1, annRect}}, labels);
    const auto a = upright.visibleBubbles();
    const auto b = flipped.visibleBubbles();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const PixelImage& p = a[i].graphic.graphic;
        const PixelImage& q = b[i].graphic.graphic;
        ASSERT_EQ(p.width(), q.width());
        // Half a turn sends (x, y) to (width − 1 − x, height − 1 − y): in an 80 × 30 picture (38,
        // 5) lands on (41, 24).
        int mismatches = 0;
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x)
                if (q.pixel(p.width() - 1 - x, p.height() - 1 - y) != p.pixel(x, y)) ++mismatches;
        EXPECT_EQ(mismatches, 0) << "bubble " << i;
        // A blank or symmetric picture would pass the mismatch count without being turned;
        // differing rows of first ink rule that out.
        EXPECT_NE(firstInk(p).y, firstInk(q).y) << "bubble " << i;
    }
}

TEST_F(PassFixture, BubblesAgeOutSpeakersAfter32FramesThinkersAfter60) {
    BubbleRenderer renderer(factory, 640, 480);
    FrameData frame = busyFrame(false);
    renderer.updateBubbles(frame.view(), {{1, annRect}}, labels);
    frame.bubbles.clear();
    // Sorts bubbles into think and the rest, so asking for speech counts the yell as well: Ann's
    // speech and speaker 9's yell make 2.
    const auto count = [&](BubbleType type) {
        int n = 0;
        for (const auto& b : renderer.visibleBubbles())
            n += (type == BubbleType::think) == (b.type == BubbleType::think);
        return n;
    };
    // The update that brought the records is drawn frame 0, so this loop ends at frame 31, the
    // last one that still shows the speaker bubbles.
    for (int drawn = 1; drawn < 32; ++drawn) renderer.updateBubbles(frame.view(), {{1, annRect}}, labels);
    EXPECT_EQ(count(BubbleType::speech), 2);
    renderer.updateBubbles(frame.view(), {{1, annRect}}, labels);  // drawn frame 32
    EXPECT_EQ(count(BubbleType::speech), 0);
    EXPECT_EQ(count(BubbleType::think), 2);
    // Think bubbles are not tied to a character's rectangle, so they stay although none is passed
    // from here on.
    for (int drawn = 33; drawn < 60; ++drawn) renderer.updateBubbles(frame.view(), {}, labels);
    EXPECT_EQ(count(BubbleType::think), 2);
    renderer.updateBubbles(frame.view(), {}, labels);  // drawn frame 60
    EXPECT_EQ(count(BubbleType::think), 0);
}

// A paused movie's state is handed to the renderer again and again (each status change draws the
// current state; the software renderer folds a state not yet drawn into the next): its think
// bubble shows once, as in live play. A later state with equal records is a new frame's.
TEST_F(PassFixture, AStateDrawnAgainOrFoldedIntoItselfShowsItsBubblesOnce) {
    // Each call makes a new state with records equal to the last one's, which keeps sameness of
    // state apart from sameness of content.
    const auto thinking = [&] {
        TWGameState::OpeningWorld world;
        world.speechBubbles = {bubble(3, BubbleType::think, "Bob: Perhaps one more log.")};
        return TWGameState(std::move(world));
    };
    const TWGameState paused = thinking();
    BubbleRenderer renderer(factory, 640, 480);
    const auto thoughts = [&] { return renderer.thinkBubblePositioner.visibleBubbles().size(); };
    // Folding a state into itself must not count its one thought twice.
    renderer.updateBubbles(TWGameState::merging(paused, paused), {}, labels);
    EXPECT_EQ(thoughts(), 1u) << "folded into itself";
    const TWGameState copy = paused;
    // A copy stands for the same state as its source, so whatever marks a state as already taken
    // in must travel with the copy.
    renderer.updateBubbles(copy, {}, labels);
    renderer.updateBubbles(paused, {}, labels);
    EXPECT_EQ(thoughts(), 1u) << "drawn again";

    // If states were told apart by their records, this thought would be lost.
    renderer.updateBubbles(thinking(), {}, labels);
    EXPECT_EQ(thoughts(), 2u) << "a new frame thinking the same";
    renderer.resetBubbles();
    renderer.updateBubbles(paused, {}, labels);
    EXPECT_EQ(thoughts(), 1u) << "after a reset the state is taken in afresh";
}

TEST_F(PassFixture, LaterRecordOfTheSameSpeakerReplacesTheEarlier) {
    BubbleRenderer renderer(factory, 640, 480);
    FrameData frame;
    frame.definitions[1] = player("Ann");
    frame.bubbles = {bubble(1, BubbleType::speech, "a"), bubble(1, BubbleType::whisper, "aaaa aaaa aaaa aaaa aaaa")};
    renderer.updateBubbles(frame.view(), {{1, annRect}}, labels);
    const auto visible = renderer.visibleBubbles();
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].type, BubbleType::whisper);
    // Five words of "aaaa" need the medium class, so the size shows that the picture was replaced
    // along with the type.
    EXPECT_EQ(visible[0].graphic.graphicSize, BubbleSize::medium);
    EXPECT_EQ(renderer.bubblePositioner.nextZ(), 3);

    // Speech of a speaker that is not drawn, without a floating picture, is not shown.
    frame.bubbles = {bubble(2, BubbleType::speech, "a")};
    // Speaker 2 has no rectangle and speech makes no floating picture, so nothing is added. The
    // one bubble counted is Ann's from the update before, still within its 32 frames.
    renderer.updateBubbles(frame.view(), {{1, annRect}}, labels);
    EXPECT_EQ(renderer.visibleBubbles().size(), 1u);

    renderer.resetBubbles();
    EXPECT_TRUE(renderer.visibleBubbles().empty());
    // The game-state entry point reads the same fields.
    renderer.updateBubbles(TWGameState(OnlineList{}), {}, labels);
    EXPECT_TRUE(renderer.visibleBubbles().empty());
}

}  // namespace
