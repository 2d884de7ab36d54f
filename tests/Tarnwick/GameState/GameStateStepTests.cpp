/*
 * Steps a game state forward frame by frame with built frames and text segments, then checks what
 * each step carries over, changes or drops. The harness replaces its state on every step and
 * builds the next from it, so the order of calls in a test matters and each expectation rests on
 * the frames before it. Where a test must compare two frames it keeps copies of the state, and
 * compares addresses to show that unchanged parts are shared. The last tests call the rules for
 * fallen players directly and feed a whole server stream through the datagram reader into the same
 * harness.
 */
#include <gtest/gtest.h>

#include <limits>

#include "GameStateTestSupport.h"
#include "TWProtocolLib/UDPStreamReader.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"

namespace {

using Visibility = TWGameState::NameTagVisibility;
using Hovering = TWGameState::HoverState::Hovering;
using ProtocolFixtures::UdpFrameBuilder;

FrameMobileDefinition player(std::uint8_t id, std::string name) { return {id, MobileType::player, 100, name, {1, 2}}; }
// The arguments come as x, y, tag, pose, but the struct is filled with the pose first. The zero
// defaults give a mobile that the fallen tests treat as standing.
FrameMobilePosition at(std::int16_t x, std::int16_t y, std::uint8_t tag = 0, std::uint8_t pose = 0) {
    return {pose, x, y, tag};
}

// gtest builds a new fixture for each test, so frame numbers, hover and items never leak from one
// test into the next.
class GameStateStep : public testing::Test {
protected:
    StepHarness harness;

    // Throws std::out_of_range for an id without a definition. The reference points into the
    // current state, so use it before the next step replaces that state.
    const Visibility& tagOf(std::uint8_t id) { return harness.state.mobileDefinitions().at(id).nameTagVisibility; }
};

// A tag first seen at frame 1000 gets the end 1000 + 40 = 1040.
TEST_F(GameStateStep, NewNameTagsShowFortyFramesThenFade) {
    harness.step(UdpFrameBuilder().frameNumber(1000).mobile({1, MobileType::npc, 5, "Rat", {}}).frame());
    EXPECT_EQ(harness.state.mobileDefinitionsUpdated(), (std::set<std::uint8_t>{1}));
    EXPECT_EQ(tagOf(1), Visibility::Visible{1040});
    // The loop includes 1040 because the end is inclusive: the tag is still fully visible in the
    // frame it names, and fading starts at 1041.
    for (std::uint32_t f = 1001; f <= 1040; ++f) harness.stepTo(f);
    EXPECT_EQ(tagOf(1), Visibility::Visible{1040});
    EXPECT_TRUE(harness.state.mobileDefinitionsUpdated().empty());
    // One entry per frame: 75 at 1041, 50 at 1042, 25 at 1043, hidden at 1044, and hidden again at
    // 1045 to show that the tag stays so.
    const std::vector<Visibility> fading{Visibility::Visible75{}, Visibility::Visible50{}, Visibility::Visible25{},
                                         Visibility::Hidden{}, Visibility::Hidden{}};
    std::uint32_t f = 1041;
    for (const auto& expected : fading) {
        harness.stepTo(f++);
        // f has already moved on in the call above, so the frame just tested is f - 1.
        EXPECT_EQ(tagOf(1), expected) << "frame " << f - 1;
    }
    // Once every tag has settled, the definitions pass on without a copy.
    const auto* settled = &harness.state.mobileDefinitions();
    // f is 1046 here. The check compares addresses because an equal copy would pass a comparison
    // of contents.
    harness.stepTo(f);
    EXPECT_EQ(&harness.state.mobileDefinitions(), settled);
}

TEST_F(GameStateStep, HoveringShowsAnotherMobilesTagAfterThreeFrames) {
    harness.step(UdpFrameBuilder().frameNumber(400).mobile({2, MobileType::npc, 5, "Rat", {}}).frame());
    // The tag from frame 400 ends at 440 and is hidden from 444 on, so by 450 nothing of it is
    // left to be mistaken for the effect of the hover.
    for (std::uint32_t f = 401; f <= 450; ++f) harness.stepTo(f);
    ASSERT_EQ(tagOf(2), Visibility::Hidden{});
    // Mobile 2, hovered since frame 500. The harness passes the same hover to every later step, so
    // it also holds during frames 504 and 505.
    harness.hover = Hovering{2, 500};
    for (std::uint32_t f = 500; f <= 502; ++f) {
        harness.stepTo(f);
        EXPECT_EQ(tagOf(2), Visibility::Hidden{}) << "frame " << f;
    }
    // 503 - 500 = 3 completes the wait, and the tag is then shown until 503 + 8 = 511.
    harness.stepTo(503);
    EXPECT_EQ(tagOf(2), Visibility::Visible{511});
    // A tag already shown for longer keeps its end.
    harness.step(UdpFrameBuilder().frameNumber(504).mobile({2, MobileType::npc, 5, "Rat", {}}).frame());
    // The definition sent again at 504 set the end to 504 + 40 = 544. The hover alone would give
    // 505 + 8 = 513, and the later end wins.
    harness.stepTo(505);
    EXPECT_EQ(tagOf(2), Visibility::Visible{544});
}

TEST_F(GameStateStep, HoveringOnesOwnMobileWaitsThreeHundredFrames) {
    // Every frame puts mobile 3 at the origin again, since that is where the player's name is
    // taken from.
    const auto frame = [](std::uint32_t f) { return UdpFrameBuilder().frameNumber(f).position(3, at(0, 0)).frame(); };
    harness.step(UdpFrameBuilder().frameNumber(100).mobile(player(3, "Me")).position(3, at(0, 0)).frame());
    for (std::uint32_t f = 101; f <= 150; ++f) harness.step(frame(f));
    // Both are preconditions: the long wait applies to the player's own mobile, and the tag shown
    // from frame 100 (end 140) must be gone before the hover is tested.
    ASSERT_EQ(harness.state.playerMobileName(), "Me");
    ASSERT_EQ(tagOf(3), Visibility::Hidden{});
    harness.hover = Hovering{3, 600};
    // 900 - 600 is exactly 300 and still too short; 901 gives 301 and shows the tag until 901 + 8
    // = 909. The limit differs from that for other mobiles, where a difference of exactly 3 is
    // enough.
    harness.step(frame(900));
    EXPECT_EQ(tagOf(3), Visibility::Hidden{});
    harness.step(frame(901));
    EXPECT_EQ(tagOf(3), Visibility::Visible{909});
}

TEST_F(GameStateStep, FrameArithmeticSaturatesAtTheTopOfTheRange) {
    const std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    // Plain 32-bit addition would wrap: top - 5 + 40 comes out as 34, an end long past. The end is
    // held at top instead.
    harness.step(UdpFrameBuilder().frameNumber(top - 5).mobile({1, MobileType::npc, 5, "Rat", {}}).frame());
    EXPECT_EQ(tagOf(1), Visibility::Visible{top});
    harness.stepTo(top);
    EXPECT_EQ(tagOf(1), Visibility::Visible{top});
    // A hover that began "after" the current frame (numbers went backwards) has not waited yet.
    harness.step(UdpFrameBuilder().frameNumber(10).mobile({2, MobileType::npc, 5, "Rat", {}}).frame());
    // Mobile 2 was first seen at 10, so its tag ends at 50 and is hidden from 54. By 60 only the
    // hover could show it again.
    for (std::uint32_t f = 11; f <= 60; ++f) harness.stepTo(f);
    harness.hover = Hovering{2, 5000};
    // Unsigned 61 - 5000 would wrap to a huge number and count as a wait long over, so the tag
    // must stay hidden here.
    harness.stepTo(61);
    EXPECT_EQ(tagOf(2), Visibility::Hidden{});
}

TEST_F(GameStateStep, PlayerNameFollowsTheMobileAtTheOrigin) {
    // The harness picks candidate chosenCandidate % count, so 1 takes the second candidate, Bea.
    harness.chosenCandidate = 1;
    harness.step(UdpFrameBuilder()
                     .frameNumber(1)
                     .mobile(player(1, "Ann"))
                     .mobile(player(2, "Bea"))
                     .mobile({3, MobileType::npc, 5, "Rat", {}})
                     .position(1, at(0, 0))
                     .position(2, at(0, 0))
                     .position(3, at(0, 0))
                     .frame());
    EXPECT_EQ(harness.state.playerMobileName(), "Bea");
    // Index 0 would give Ann if the choice were made afresh, so Bea staying shows that the earlier
    // name comes first. Frame 2 sends positions only; the definitions carry over from frame 1.
    harness.chosenCandidate = 0;
    harness.step(UdpFrameBuilder().frameNumber(2).position(1, at(0, 0)).position(2, at(0, 0)).frame());
    EXPECT_EQ(harness.state.playerMobileName(), "Bea") << "the name chosen before stays while it is a candidate";
    // Bea has moved to x = 1 and is no longer a candidate, which leaves Ann at the origin.
    harness.step(UdpFrameBuilder().frameNumber(3).position(1, at(0, 0)).position(2, at(1, 0)).frame());
    EXPECT_EQ(harness.state.playerMobileName(), "Ann");
    // With no player at the origin the name becomes empty; the last one is not kept.
    harness.step(UdpFrameBuilder().frameNumber(4).position(1, at(0, 1)).frame());
    EXPECT_EQ(harness.state.playerMobileName(), "");
}

TEST_F(GameStateStep, FrameWithoutTextCarriesTheWorldAndSharesIt) {
    // The three numbers of the lighting line are read back below as night level 50, shadow angle
    // -1 and cloudy.
    TextSegment text = textLines({"¬shYou begin sharing your experiences with ¬pnBob¬pn.", "/nt 50 -1 1", "/af on"});
    text.inventory = {InventoryPacket::add{7, std::nullopt, std::nullopt, false}};
    text.sounds = {{3}};
    // Held by value because step returns a reference to the harness's state, which the next step
    // overwrites. As separate objects, withText and quiet can give equal addresses only if they
    // share storage.
    const TWGameState withText = harness.step(UdpFrameBuilder().frameNumber(1).staticImage({5, 1, 1}).frame(), {text});
    ASSERT_EQ(withText.outgoingShares(), (NameSet{"Bob"}));
    ASSERT_EQ(withText.lightSequence(), LightSequence::make(LightSequence::Phase::sunrise, 90));

    // Retaining the one static image is what lets the statics be shared; a frame that retains none
    // would empty them.
    const TWGameState quiet = harness.step(UdpFrameBuilder().frameNumber(2).retainStatics(1).frame());
    EXPECT_TRUE(quiet.messages().empty());
    EXPECT_TRUE(quiet.sounds().empty());
    EXPECT_EQ(quiet.globalNightLevel(), 50);
    EXPECT_EQ(quiet.shadowAngle(), -1);
    EXPECT_TRUE(quiet.cloudy());
    EXPECT_TRUE(quiet.flipSpeechBubbles());
    EXPECT_EQ(quiet.lightSequence(), withText.lightSequence()) << "the light sequence waits for text";
    EXPECT_EQ(&quiet.outgoingShares(), &withText.outgoingShares());
    EXPECT_EQ(&quiet.incomingShares(), &withText.incomingShares());
    EXPECT_EQ(&quiet.online(), &withText.online());
    EXPECT_EQ(&quiet.fallen(), &withText.fallen());
    EXPECT_EQ(&quiet.inventory().items(), &withText.inventory().items());
    EXPECT_EQ(&quiet.statics(), &withText.statics());

    // Text that changes none of them still passes them on without copies.
    const TWGameState chatter = harness.step(UdpFrameBuilder().frameNumber(3).frame(), {textLines({"hello"})});
    EXPECT_EQ(&chatter.outgoingShares(), &withText.outgoingShares());
    EXPECT_EQ(&chatter.online(), &withText.online());
    EXPECT_EQ(&chatter.inventory().items(), &withText.inventory().items());
    // 90 became 89 through this one step with text; the quiet frame in between did not count.
    EXPECT_EQ(chatter.lightSequence(), LightSequence::make(LightSequence::Phase::sunrise, 89));
    EXPECT_TRUE(chatter.flipSpeechBubbles());
}

TEST_F(GameStateStep, LinesRunThroughTheInterpretersInOrder) {
    // The two slash commands here are consumed and leave no message.
    TextSegment first = textLines({"plain words", "/m_interrupt", "/music/whoBob/play/notes cde"});
    first.bubbles = {
        FrameSpeechBubble{1, BubbleType::speech, 0, std::nullopt, false, std::nullopt, std::nullopt, "hi"}};
    first.sounds = {{10}, {11}};
    TextSegment second = textLines({"¬in¬pnBob¬pn is here.", "/nt 1 2"});
    second.sounds = {{12}};
    // Injected lines run after the lines of all segments, so "injected" comes last in the
    // messages.
    harness.step(UdpFrameBuilder().frameNumber(1).frame(), {first, second}, {"injected"});
    const TWGameState& state = harness.state;
    EXPECT_EQ(messageTexts(state), (std::vector<std::string>{"plain words", "Bob is here.", "/nt 1 2", "injected"}));
    // Sounds are joined in segment order.
    EXPECT_EQ(state.sounds(), (std::vector<std::uint16_t>{10, 11, 12}));
    EXPECT_EQ(state.speechBubbles().size(), 1u);
    EXPECT_TRUE(state.interruptedMacros());
    ASSERT_EQ(state.musicCommands().size(), 1u);
    EXPECT_EQ(state.musicCommands()[0].who, "Bob");
    ASSERT_EQ(state.characterDatabaseUpdates().size(), 1u);
    EXPECT_EQ(state.characterDatabaseUpdates()[0].name(), "Bob");
    EXPECT_EQ(state.shadowAngle(), -1) << "a lighting line with two numbers is no lighting line";

    // Interrupts, music commands and database updates belong to a single step. This frame has text
    // too, so they are cleared even when lines are interpreted.
    harness.stepTo(2, {textLines({"later"})});
    EXPECT_FALSE(harness.state.interruptedMacros());
    EXPECT_TRUE(harness.state.musicCommands().empty());
    EXPECT_TRUE(harness.state.characterDatabaseUpdates().empty());
}

TEST_F(GameStateStep, SharesAndFallenAreNarrowedToAKnownOnlineList) {
    harness.stepTo(1,
                   {textLines({"¬shYou begin sharing your experiences with ¬pnBob¬pn.", "¬hf¬pnBob¬pn has fallen"})});
    EXPECT_EQ(harness.state.outgoingShares(), (NameSet{"Bob"})) << "an empty online list keeps every share";
    EXPECT_EQ(harness.state.fallen().count("Bob"), 1u);

    // Bob is missing from the list that these lines load, so he leaves both the shares and the
    // fallen. It happens in the same step: the narrowing uses the list as it stands after this
    // frame's text.
    harness.stepTo(2, {textLines({"¬wh¬pnAlice¬pn", "¬wh¬pnAlice¬pn"})});
    ASSERT_EQ(harness.state.online(), OnlineList(OnlineList::Loaded{{"Alice"}}));
    EXPECT_TRUE(harness.state.outgoingShares().empty());
    EXPECT_TRUE(harness.state.fallen().empty());
}

TEST_F(GameStateStep, StaticsKeepWhatTheFrameRetains) {
    UdpFrameBuilder first;
    first.frameNumber(1);
    for (std::uint32_t i = 1; i <= 5; ++i) first.staticImage({i, std::int32_t(i), 0});
    harness.step(first.frame());
    // Retaining 3 keeps the first three images in order; 4 and 5 go, and the frame's own image 9
    // is added at the end.
    harness.step(UdpFrameBuilder().frameNumber(2).retainStatics(3).staticImage({9, 0, 0}).frame());
    EXPECT_EQ(harness.state.statics(), (std::vector<StaticImage>{{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {9, 0, 0}}));
    // Retaining more than there are keeps them all.
    harness.step(UdpFrameBuilder().frameNumber(3).retainStatics(200).staticImage({8, 0, 0}).frame());
    EXPECT_EQ(harness.state.statics().size(), 5u);
    EXPECT_EQ(harness.state.statics().back(), (StaticImage{8, 0, 0}));
    // A frame that retains nothing and sends nothing clears the statics.
    harness.step(UdpFrameBuilder().frameNumber(4).frame());
    EXPECT_TRUE(harness.state.statics().empty());
}

TEST_F(GameStateStep, AFailedItemLookupBuildsNothing) {
    harness.stepTo(1);
    const TWGameState before = harness.state;
    TextSegment text = textLines({"hello"});
    // Item 7 has a definition and 555 has none, so the failure comes after an add that could have
    // succeeded.
    text.inventory = {InventoryPacket::add{7, std::nullopt, std::nullopt, false},
                      InventoryPacket::add{555, std::nullopt, std::nullopt, false}};
    // The exception leaves the constructor before the harness can assign the new state, so frame 1
    // stays current and the pebble is not held.
    EXPECT_THROW(harness.stepTo(2, {text}), std::runtime_error);
    EXPECT_EQ(harness.state.frameNumber(), 1u);
    EXPECT_TRUE(harness.state.inventory().items().empty());
}

TEST_F(GameStateStep, PlayersSeenLyingAreFallenUntilSeenStanding) {
    harness.step(UdpFrameBuilder().frameNumber(1999).mobile(player(4, "Faller")).frame());
    // The definition came a frame earlier, so the name is found through the carried-over
    // definitions. A pose tells only when the player fell, so the other two fields stay empty.
    harness.step(UdpFrameBuilder().frameNumber(2000).position(4, at(5, 5, 0x40)).frame());
    EXPECT_EQ(harness.state.fallen().at("Faller"), (FallenState{std::nullopt, std::nullopt, 2000}));
    harness.step(UdpFrameBuilder().frameNumber(2005).position(4, at(5, 5, 0x80, 32 | 0x40)).frame());
    EXPECT_EQ(harness.state.fallen().at("Faller").frameNumber, 2000u) << "an existing entry stays as it is";
    // Age counts from the entry's own frame 2000, not from 2005: 2008 gives 8 and the entry stays,
    // 2009 gives 9 and it goes.
    harness.step(UdpFrameBuilder().frameNumber(2008).position(4, at(5, 5)).frame());
    EXPECT_EQ(harness.state.fallen().count("Faller"), 1u);
    harness.step(UdpFrameBuilder().frameNumber(2009).position(4, at(5, 5)).frame());
    EXPECT_EQ(harness.state.fallen().count("Faller"), 0u);
}

TEST(GameStateFallenRules, PosesAndOnlineList) {
    const TWGameState::MobileDefinitionMap definitions{
        {4, {MobileType::player, "Faller", 1, {}, {}}},
        {5, {MobileType::npc, "Rat", 1, {}, {}}},
        {6, {MobileType::player, "", 1, {}, {}}},
    };
    const TWGameState::MobilePositionMap standing{{4, at(0, 0)}};
    // An entry written "after" the current frame cannot be aged: seen standing, the player is up.
    const FallenMap future{{"Faller", {"the swamp", "a rat", 3000}}};
    EXPECT_TRUE(TWGameState::fallenFromPoses(2010, future, definitions, standing).empty());
    // Positions carry only ids, so without definitions no name can be matched to an entry.
    EXPECT_EQ(TWGameState::fallenFromPoses(2010, future, {}, standing), future) << "no definitions, no change";

    // Each lying mobile fails a different condition: 5 is no player, 6 has no name and 9 has no
    // definition.
    const TWGameState::MobilePositionMap lying{{5, at(0, 0, 0x40)}, {6, at(0, 0, 0x40)}, {9, at(0, 0, 0x40)}};
    EXPECT_TRUE(TWGameState::fallenFromPoses(1, {}, definitions, lying).empty())
        << "only named players with a definition count";

    const FallenMap two{{"Ann", {}}, {"Bea", {}}};
    // An empty loaded list counts as unknown and removes nobody.
    EXPECT_EQ(TWGameState::restrictFallen(two, OnlineList::Loaded{}), two);
    // During a refresh only the first set decides: Ann is in the second and is dropped all the
    // same.
    EXPECT_EQ(TWGameState::restrictFallen(two, OnlineList::MidRefresh{{"Bea"}, {"Ann"}, std::nullopt}),
              (FallenMap{{"Bea", {}}}));
}

// Datagrams from the server's side of the reliable stream, cut wherever the chunk size falls,
// decoded by the stream reader and stepped frame by frame as a live session does.
TEST(GameStateStepStream, SegmentsCutAcrossDatagramsArriveWhole) {
    ProtocolFixtures::ServerReliableStream server;
    TextSegment first = textLines({"¬shYou begin sharing your experiences with ¬pnBob¬pn.", "first line"});
    first.inventory = {InventoryPacket::refresh{{{20, 0, true}, {7, 0, false}}}};
    TextSegment second = textLines({"second line"});
    second.inventory = {InventoryPacket::equip{21, std::nullopt}};
    second.sounds = {{58}};
    server.queue(first);
    server.queue(second);

    UDPStreamReader reader(ProtocolFixtures::kWideStaticsVersion);
    StepHarness harness;
    std::vector<std::string> shown;
    std::vector<std::uint16_t> sounds;
    UdpFrame scene;
    scene.mobileDefinitions = {player(1, "Me")};
    scene.mobilePositions = {{1, at(0, 0)}};
    // The limit of 40 ends the loop if the queue never drains, and the check on queuedBytes after
    // it then fails.
    for (int i = 0; i < 40 && server.queuedBytes() > 0; ++i) {
        // Chunks of 7 are far shorter than a line, so a segment takes several datagrams to
        // complete.
        auto result = reader.parse(server.nextDatagram(scene, 7));
        ASSERT_TRUE(result);
        harness.step(result->frame, result->segments);
        // Messages and sounds last for one step only, so they are gathered after each; reading
        // them at the end would miss earlier ones.
        for (const auto& text : messageTexts(harness.state)) shown.push_back(text);
        sounds.insert(sounds.end(), harness.state.sounds().begin(), harness.state.sounds().end());
        // The definition goes out in the first datagram only, while the position is repeated. The
        // name "Me" at the end therefore rests on carried-over definitions.
        scene.mobileDefinitions.clear();
    }
    EXPECT_EQ(server.queuedBytes(), 0u);
    EXPECT_EQ(shown,
              (std::vector<std::string>{"You begin sharing your experiences with Bob.", "first line", "second line"}));
    EXPECT_EQ(sounds, (std::vector<std::uint16_t>{58}));
    EXPECT_EQ(harness.state.outgoingShares(), (NameSet{"Bob"}));
    EXPECT_EQ(harness.state.playerMobileName(), "Me");
    EXPECT_EQ(harness.state.frameNumber(), reader.lastServerFrame());
    // Equipping the shield (no item 21 held) leaves the sword in hand and logs.
    EXPECT_EQ(keys(harness.state.inventory()), (std::vector<ItemKey>{{20, 0, true}, {7, 0}}));
}

}  // namespace
