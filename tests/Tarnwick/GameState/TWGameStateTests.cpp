/*
 * Checks game-state snapshots and the light sequence through the values they expose. Two tests
 * build a state straight from an online list; the merge tests step a harness through numbered
 * frames, keep two of the snapshots it returns and merge them, older first. A merge is expected to
 * join the events of both in order and to take the current world from the newer one. Some checks
 * compare addresses, so a copy with equal contents would fail them. The light cases need no state:
 * a row makes one advance for one sun value.
 */
#include <gtest/gtest.h>

#include "GameStateTestSupport.h"
#include "Tarnwick/Accounts/CharacterName.h"

namespace {

using Visibility = TWGameState::NameTagVisibility;

TEST(TWGameStateFirst, StartsFullAndEmpty) {
    const OnlineList online = OnlineList::Loaded{{"Alice"}};
    const TWGameState state(online);
    EXPECT_EQ(state.frameNumber(), 0u);
    for (const PowerBar& bar : {state.health(), state.spirit(), state.balance()}) EXPECT_EQ(bar, PowerBar::full());
    EXPECT_EQ(state.shadowAngle(), -1);
    EXPECT_EQ(state.globalNightLevel(), 0);
    EXPECT_FALSE(state.cloudy());
    EXPECT_EQ(state.lightSequence(), LightSequence::day());
    EXPECT_EQ(state.hoverState(), TWGameState::HoverState::NotHovering{});
    EXPECT_EQ(state.online(), online);
    EXPECT_TRUE(state.mobileDefinitions().empty());
    EXPECT_TRUE(state.messages().empty());
    EXPECT_TRUE(state.inventory().items().empty());
    EXPECT_TRUE(state.playerMobileName().empty());
    EXPECT_FALSE(state.interruptedMacros());
    EXPECT_FALSE(state.flipSpeechBubbles());
}

TEST(TWGameStateFirst, MatchesTypedNamesAgainstTheLatestOnlineList) {
    // Typed "alices" finds "Alice Smith": case and the space do not count, and the start of a name
    // is enough. Carol stands in the second list of the refresh, which the lookup must not use, so
    // her name throws.
    const TWGameState state(OnlineList::MidRefresh{{"Alice Smith", "Bob"}, {"Carol"}, std::nullopt});
    EXPECT_EQ(state.matchPlayerName("alices"), "Alice Smith");
    EXPECT_THROW(state.matchPlayerName("carol"), MatchPlayerNameError);
}

class TWGameStateMerge : public testing::Test {
protected:
    StepHarness harness;

    // Health and the defined id differ from frame to frame, so a merged value shows which frame it
    // came from. Health goes through an 8-bit cast, so numbers above 255 would wrap.
    UdpFrame frame(std::uint32_t number, std::uint8_t definedId) {
        UdpFrame f;
        f.frameNumber = number;
        f.health = PowerBar{static_cast<std::uint8_t>(number), 200};
        f.mobileDefinitions.push_back({definedId, MobileType::npc, 9, "Rat", {}});
        return f;
    }
};

TEST_F(TWGameStateMerge, KeepsTheOlderEventsFirstAndTheNewerWorld) {
    // Frame 1 comes before both snapshots that are merged. Its id 1 must be missing from the
    // merged updates, which hold just 2 and 3.
    harness.step(frame(1, 1));
    // The "/m_interrupt" line raises the interrupted flag and is not kept as a message: the merged
    // texts are the three plain lines.
    TextSegment first = textLines({"one", "two", "/m_interrupt"});
    first.sounds = {{5}};
    const TWGameState older = harness.step(frame(2, 2), {first});
    TextSegment second = textLines({"three"});
    second.sounds = {{6}};
    second.inventory = {InventoryPacket::add{7, std::nullopt, std::nullopt, false}};
    const TWGameState newer = harness.step(frame(3, 3), {second});
    // The flag must be set in the older snapshot and clear in the newer; otherwise the merged
    // check below would not prove that it is carried over from the older side.
    ASSERT_TRUE(older.interruptedMacros());
    ASSERT_FALSE(newer.interruptedMacros());

    const TWGameState merged = TWGameState::merging(older, newer);
    EXPECT_EQ(messageTexts(merged), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(merged.sounds(), (std::vector<std::uint16_t>{5, 6}));
    EXPECT_EQ(merged.mobileDefinitionsUpdated(), (std::set<std::uint8_t>{2, 3}));
    EXPECT_TRUE(merged.interruptedMacros());
    EXPECT_EQ(merged.frameNumber(), 3u);
    EXPECT_EQ(merged.health(), newer.health());
    EXPECT_EQ(merged.inventory(), newer.inventory());
    EXPECT_EQ(merged.online(), newer.online());
    // Everything taken over from the newer snapshot is shared, not copied.
    EXPECT_EQ(&merged.mobileDefinitions(), &newer.mobileDefinitions());
    EXPECT_EQ(&merged.inventory().items(), &newer.inventory().items());
    EXPECT_EQ(&merged.fallen(), &newer.fallen());
    EXPECT_EQ(&merged.statics(), &newer.statics());
}

TEST_F(TWGameStateMerge, SharesAListWhenOnlyOneSideHasEvents) {
    // The older side has a message and a definition, the newer side neither, and no side has
    // sounds. With both lists empty, as for sounds, the newer one is shared.
    const TWGameState older = harness.step(frame(1, 1), {textLines({"hello"})});
    const TWGameState newer = harness.stepTo(2);
    const TWGameState merged = TWGameState::merging(older, newer);
    EXPECT_EQ(&merged.messages(), &older.messages());
    EXPECT_EQ(&merged.mobileDefinitionsUpdated(), &older.mobileDefinitionsUpdated());
    EXPECT_EQ(&merged.sounds(), &newer.sounds());
}

struct LightCase {
    LightSequence from;
    std::int64_t sun;
    LightSequence to;
};

TEST(LightSequence, AdvancesThroughTheDay) {
    using P = LightSequence::Phase;
    const auto at = [](P phase, std::int64_t k) { return LightSequence::make(phase, k); };
    // In these rows -1 drives a sunrise, 180 a sunset, -2 and 181 night, and 30 and 50 day. The
    // matching value lowers the count by one and holds it at 0. A value past the twilight halves
    // it, rounding down: 45 becomes 22 and 3 becomes 1, but 2 moves on to the next phase at 90.
    const std::vector<LightCase> cases{
        {LightSequence::day(), -1, at(P::sunrise, 90)},
        {LightSequence::day(), 180, at(P::sunset, 90)},
        {LightSequence::day(), -2, LightSequence::night()},
        {LightSequence::night(), 181, LightSequence::night()},
        {LightSequence::night(), 50, LightSequence::day()},
        {at(P::sunrise, 90), -1, at(P::sunrise, 89)},
        {at(P::sunrise, 0), -1, at(P::sunrise, 0)},
        {at(P::sunrise, 45), 30, at(P::sunrise, 22)},
        {at(P::sunrise, 3), 30, at(P::sunrise, 1)},
        {at(P::sunrise, 2), 30, at(P::postSunriseOne, 90)},
        {at(P::sunrise, 40), -2, LightSequence::night()},
        {at(P::postSunriseOne, 1), 30, at(P::postSunriseOne, 0)},
        {at(P::postSunriseOne, 0), 30, at(P::postSunriseTwo, 90)},
        {at(P::postSunriseTwo, 0), 30, LightSequence::day()},
        {at(P::postSunriseTwo, 10), -1, at(P::sunrise, 90)},
        {at(P::sunset, 10), 180, at(P::sunset, 9)},
        {at(P::sunset, 10), -2, at(P::sunset, 5)},
        {at(P::sunset, 2), 181, at(P::postSunsetOne, 90)},
        {at(P::sunset, 10), 30, LightSequence::day()},
        {at(P::postSunsetOne, 0), -2, at(P::postSunsetTwo, 90)},
        {at(P::postSunsetTwo, 0), -2, LightSequence::night()},
        {at(P::postSunsetTwo, 5), 180, at(P::sunset, 90)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.from.advance(c.sun), c.to)
            << describe(c.from) << " with " << c.sun << " gave " << describe(c.from.advance(c.sun));
    }
}

}  // namespace
