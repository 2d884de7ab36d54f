/*
 * Sends tagged server lines to the share, macro, lighting, joke-mode, fallen and catch-all
 * processors and checks how each answers and what state it is left with. The share, lighting and
 * fallen tables build a processor from fixed seed values for each case, consume one line, and
 * compare the answer and then the public fields. An absent answer means the processor did not take
 * the line, and those tables pair it with unchanged state; a hidden line was taken and may still
 * change state.
 */
#include "Tarnwick/GameState/ServerTextInterpreters.h"

#include <gtest/gtest.h>

#include <limits>

#include "InterpreterTestSupport.h"
#include "Platform/Logging/Logging.h"

namespace {

bool logged(const ScopedLogCapture& capture, const std::string& message) {
    for (const auto& record : capture.records())
        if (record.message == message) return true;
    return false;
}

// --- shares ---

struct ShareCase {
    std::string line;
    Answer answer;
    NameSet incoming;  // seeded with {Dave}
    NameSet outgoing;  // seeded with {Erin}
    // Empty means the line must log nothing at all; otherwise this message must be among those
    // logged.
    std::string log = {};
};

class ShareLines : public testing::TestWithParam<ShareCase> {};

TEST_P(ShareLines, UpdateTheShareSets) {
    const ShareCase& c = GetParam();
    ScopedLogCapture capture;
    // The two sets start with different names, so a change made to the wrong one shows in the
    // comparison.
    ShareMessageProcessor processor(friendLabels(), {"Dave"}, {"Erin"});
    EXPECT_EQ(consumeLine(processor, c.line), c.answer);
    EXPECT_EQ(processor.incomingShares, c.incoming);
    EXPECT_EQ(processor.outgoingShares, c.outgoing);
    if (c.log.empty()) {
        // The streamed text is evaluated only when the check fails, that is when there is a
        // record, so front() is not called on an empty list.
        EXPECT_TRUE(capture.records().empty()) << capture.records().front().message;
    } else {
        EXPECT_TRUE(logged(capture, c.log)) << c.log;
    }
}

// A line about one change edits a set, while a line that states the whole position replaces it.
// Beginning to share with Bob turns outgoing {Erin} into {Bob, Erin}, but sharing with Alice and
// Carol leaves {Alice, Carol} and Erin is gone. The lines saying that nobody shares empty only the
// set they speak of. A backend answer replaces both sets at once and needs its tab: a tab with
// nothing around it empties both, and without one the line is hidden and logged and the sets stay.
INSTANTIATE_TEST_SUITE_P(
    Lines, ShareLines,
    testing::Values(
        ShareCase{"¬sh¬pnAlice¬pn is sharing experiences with you.",
                  Answer::shown("Alice is sharing experiences with you.", Type::sharing, true),
                  {"Alice", "Dave"},
                  {"Erin"}},
        ShareCase{"¬sh¬pnDave¬pn is no longer sharing experiences with you.",
                  Answer::shown("Dave is no longer sharing experiences with you.", Type::sharing),
                  {},
                  {"Erin"}},
        ShareCase{"¬suYou are no longer sharing experiences with ¬pnErin¬pn.",
                  Answer::shown("You are no longer sharing experiences with Erin.", Type::sharing),
                  {"Dave"},
                  {}},
        ShareCase{"¬shYou begin sharing your experiences with ¬pnBob¬pn.",
                  Answer::shown("You begin sharing your experiences with Bob.", Type::sharing, true),
                  {"Dave"},
                  {"Bob", "Erin"}},
        ShareCase{"¬shYou are already sharing with ¬pnBob¬pn.",
                  Answer::shown("You are already sharing with Bob.", Type::sharing, true),
                  {"Dave"},
                  {"Bob", "Erin"}},
        // A line naming nobody counts as all friends.
        ShareCase{"¬shNo one is sharing their experiences with you.",
                  Answer::shown("No one is sharing their experiences with you.", Type::sharing, true),
                  {},
                  {"Erin"}},
        ShareCase{"¬shYou are sharing experiences with ¬pnAlice¬pn and ¬pnCarol¬pn.",
                  Answer::shown("You are sharing experiences with Alice and Carol.", Type::sharing),
                  {"Dave"},
                  {"Alice", "Carol"}},
        ShareCase{"¬shYou lock sharing your experiences with ¬pnBob¬pn.",
                  Answer::shown("You lock sharing your experiences with Bob.", Type::sharing, true),
                  {"Dave"},
                  {"Bob", "Erin"}},
        ShareCase{"¬shYour link to ¬pnBob¬pn is already locked.",
                  Answer::shown("Your link to Bob is already locked.", Type::sharing, true),
                  {"Dave"},
                  {"Bob", "Erin"}},
        ShareCase{"¬shYou are no longer sharing your experiences with anyone.",
                  Answer::shown("You are no longer sharing your experiences with anyone.", Type::sharing, true),
                  {"Dave"},
                  {}},
        ShareCase{"¬shCurrently sharing their experiences with you: ¬pnAlice¬pn, ¬pnMallory¬pn.",
                  Answer::shown("Currently sharing their experiences with you: Alice, Mallory.", Type::sharing),
                  {"Alice", "Mallory"},
                  {"Erin"}},
        ShareCase{"¬shYou are still too mentally fatigued to change spirit links.",
                  Answer::shown("You are still too mentally fatigued to change spirit links.", Type::sharing, true),
                  {"Dave"},
                  {"Erin"}},
        // Hidden lines still change the sets.
        ShareCase{"¬dd¬sh¬pnAlice¬pn is sharing experiences with you.", Answer::hidden(), {"Alice", "Dave"}, {"Erin"}},
        // Names without a letter or digit name nobody.
        ShareCase{"¬sh¬pn!?¬pn is sharing experiences with you.",
                  Answer::shown("!? is sharing experiences with you.", Type::sharing, true),
                  {"Dave"},
                  {"Erin"}},
        ShareCase{"¬shSomething new about ¬pnAlice¬pn.",
                  Answer::shown("Something new about Alice.", Type::sharing, true),
                  {"Dave"},
                  {"Erin"},
                  "Unhandled SHARE message"},
        // Two fields in one line: logged, the first field's names are used.
        ShareCase{"¬sh¬pnAlice¬pn\tis sharing experiences with you.",
                  Answer::shown("Alice\tis sharing experiences with you.", Type::sharing, true),
                  {"Alice", "Dave"},
                  {"Erin"},
                  "Unrecognized message format"},
        // The answer to "/be-share": outgoing, a tab, incoming.
        ShareCase{"¬be¬sh¬pnAlice¬pn¬pnBob¬pn\t¬pnCarol¬pn", Answer::hidden(), {"Carol"}, {"Alice", "Bob"}},
        ShareCase{"¬be¬sh\t", Answer::hidden(), {}, {}},
        ShareCase{"¬be¬sh¬pnAlice¬pn", Answer::hidden(), {"Dave"}, {"Erin"}, "Unhandled BE-SHARE message"},
        ShareCase{"¬pnAlice¬pn is sharing experiences with you.", Answer::absent(), {"Dave"}, {"Erin"}},
        ShareCase{"¬sh¬in¬pnAlice¬pn is sharing experiences with you.", Answer::absent(), {"Dave"}, {"Erin"}}));

// --- macro interruption ---

TEST(MacroInterruptLines, OnlyTheExactLineInterrupts) {
    // One processor takes all the lines, so the flag is checked as still off after the two near
    // misses, a trailing space and a leading tag, before the exact line turns it on.
    MacroInterruptMessageProcessor processor;
    EXPECT_EQ(consumeLine(processor, "/m_interrupt "), Answer::absent());
    EXPECT_EQ(consumeLine(processor, "¬gm/m_interrupt"), Answer::absent());
    EXPECT_FALSE(processor.isTriggered);
    EXPECT_EQ(consumeLine(processor, "/m_interrupt"), Answer::hidden());
    EXPECT_TRUE(processor.isTriggered);
}

// --- lighting ---

struct LightingCase {
    std::string line;
    Answer answer;
    std::int64_t night;   // seeded with 7
    std::int64_t shadow;  // seeded with 90
    bool cloudy;          // seeded with true
};

class LightingLines : public testing::TestWithParam<LightingCase> {};

TEST_P(LightingLines, SetNightShadowAndClouds) {
    const LightingCase& c = GetParam();
    LightingCommandMessageProcessor processor(7, 90, true);
    EXPECT_EQ(consumeLine(processor, c.line), c.answer);
    EXPECT_EQ(processor.globalNightLevel, c.night);
    EXPECT_EQ(processor.shadowAngle, c.shadow);
    EXPECT_EQ(processor.cloudy, c.cloudy);
}

constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();

// All three numbers are needed, and a refused line leaves the seeds 7, 90 and true as they were.
// Of the third numbers tried only 1 means cloudy, so the 2 in the third case turns the seeded true
// to false. An oversized negative number stops at -int64Max, one above the lowest 64-bit value, so
// both ends have the same size.
INSTANTIATE_TEST_SUITE_P(Lines, LightingLines,
                         testing::Values(LightingCase{"/nt 50 180 1", Answer::hidden(), 50, 180, true},
                                         LightingCase{"/nt -50 180 0", Answer::hidden(), -50, 180, false},
                                         LightingCase{"/nt 50 -1 2", Answer::hidden(), 50, -1, false},
                                         // Whatever follows the third number records a fourth value.
                                         LightingCase{"/nt 50 180 1 ", Answer::absent(), 7, 90, true},
                                         LightingCase{"/nt 50 180", Answer::absent(), 7, 90, true},
                                         LightingCase{"/nt", Answer::absent(), 7, 90, true},
                                         LightingCase{"/nt 1 2 3 4", Answer::absent(), 7, 90, true},
                                         // A lone minus reads as zero.
                                         LightingCase{"/nt - 5 1", Answer::hidden(), 0, 5, true},
                                         // Numbers beyond 64 bits saturate instead of overflowing.
                                         LightingCase{"/nt 99999999999999999999999 -99999999999999999999999 1",
                                                      Answer::hidden(), int64Max, -int64Max, true},
                                         LightingCase{"/night 1 2 1", Answer::absent(), 7, 90, true},
                                         LightingCase{"¬xx/nt 1 2 1", Answer::absent(), 7, 90, true}));

// --- the joke mode ---

TEST(AprilFoolsLines, TheLastLineOfTheFrameDecides) {
    AprilFoolsMessageProcessor processor;
    EXPECT_EQ(consumeLine(processor, "Hello"), Answer::absent());
    EXPECT_EQ(consumeLine(processor, "¬xx/af on"), Answer::absent());
    EXPECT_EQ(processor.activated, std::nullopt);

    // All lines go to the same processor, so their order matters: "/af maybe" follows a line that
    // set true, and must clear it back to no value. The space after /af may be missing or a
    // no-break space, and white space after the word is ignored.
    const std::vector<std::pair<std::string, std::optional<bool>>> lines{
        {"/af on", true}, {"/af off", false},          {"/af\u00A0on \n", true},
        {"/afon", true},  {"/af maybe", std::nullopt}, {"/af", std::nullopt},
    };
    for (const auto& [line, expected] : lines) {
        EXPECT_EQ(consumeLine(processor, line), Answer::hidden()) << line;
        EXPECT_EQ(processor.activated, expected) << line;
    }
}

// --- fallen players ---

struct FallenCase {
    std::string line;
    Answer answer;
    FallenMap list;  // seeded with Zed fallen in frame 1000
    std::string log = {};
};

class FallenLines : public testing::TestWithParam<FallenCase> {};

// Place, then what the player fell to, then the frame of the fall. The server line in the first
// case below names them the other way round, the Rat before South Park.
const FallenState zedFallen{"the Meadows", "a Vermine", 1000};

TEST_P(FallenLines, KeepTheFallenList) {
    const FallenCase& c = GetParam();
    ScopedLogCapture capture;
    // 1234 is the frame stamped on each fall read here. Zed's 1000 stays unless a line has Zed
    // fall again, which tells an untouched entry from a replaced one.
    FallenListMessageProcessor processor({{"Zed", zedFallen}}, 1234, friendLabels());
    EXPECT_EQ(consumeLine(processor, c.line), c.answer);
    EXPECT_EQ(processor.list, c.list);
    // Unlike in the share cases, a record that the case does not expect is no failure here.
    if (!c.log.empty()) {
        EXPECT_TRUE(logged(capture, c.log));
    }
}

// A fall needs a player name with a letter or digit in it; without one the line is not taken and
// the list stays. Place and killer are optional, and an unknown tag is logged but the fall still
// counts. When Zed falls again the old place and killer are dropped: the entry becomes two empty
// values with frame 1234. Getting up removes the entry; for Bob, who is not listed, the line is
// shown and nothing changes.
INSTANTIATE_TEST_SUITE_P(
    Lines, FallenLines,
    testing::Values(
        FallenCase{"¬hf¬pnAlice¬pn has fallen to a ¬mnRat¬mn in ¬loSouth Park¬lo.",
                   Answer::shown("Alice has fallen to a Rat in South Park.", Type::fallen, true),
                   {{"Zed", zedFallen}, {"Alice", {"South Park", "Rat", 1234}}}},
        FallenCase{"¬hf¬pnCarol¬pn has fallen.",
                   Answer::shown("Carol has fallen.", Type::fallen),
                   {{"Zed", zedFallen}, {"Carol", {std::nullopt, std::nullopt, 1234}}}},
        // A new fall replaces the entry.
        FallenCase{"¬hf¬pnZed¬pn has fallen again.",
                   Answer::shown("Zed has fallen again.", Type::fallen),
                   {{"Zed", {std::nullopt, std::nullopt, 1234}}}},
        FallenCase{"¬hf¬pnCarol¬pn fell ¬xxoddly¬xx.",
                   Answer::shown("Carol fell oddly.", Type::fallen),
                   {{"Zed", zedFallen}, {"Carol", {std::nullopt, std::nullopt, 1234}}},
                   "Unrecognized fallen message tag"},
        FallenCase{"¬hfSomeone has fallen.", Answer::absent(), {{"Zed", zedFallen}}},
        FallenCase{"¬hf¬pn...¬pn has fallen.", Answer::absent(), {{"Zed", zedFallen}}},
        FallenCase{"¬nf¬pnZed¬pn is no longer fallen.", Answer::shown("Zed is no longer fallen.", Type::fallen), {}},
        FallenCase{"¬nf¬pnBob¬pn is no longer fallen.",
                   Answer::shown("Bob is no longer fallen.", Type::fallen, true),
                   {{"Zed", zedFallen}}},
        FallenCase{"¬nfNobody got up.", Answer::absent(), {{"Zed", zedFallen}}},
        FallenCase{"¬hf¬dd¬pnAlice¬pn has fallen.", Answer::absent(), {{"Zed", zedFallen}}}));

// --- the catch-all ---

struct CatchAllCase {
    std::string line;
    Answer answer;
};

class CatchAllLines : public testing::TestWithParam<CatchAllCase> {};

TEST_P(CatchAllLines, ShowWhatNobodyElseTook) {
    // The processor comes from shared() and is not built for the case, so an answer must not
    // depend on lines read before it.
    EXPECT_EQ(consumeLine(UninterestingMessageProcessor::shared(), GetParam().line), GetParam().answer);
}

// The first tag decides between ¬tl and ¬th: ¬tl in front makes a log-only line, while the reverse
// order is shown as normal text. The untagged lines opening with an asterisk or a bullet become
// announcements and keep the mark in their text. The lighting command with a space at its end,
// which the lighting table above refuses, comes out here as ordinary text. The ¬xx tag is stripped
// and the rest shown, unless ¬dd stands before it and hides the line.
INSTANTIATE_TEST_SUITE_P(
    Lines, CatchAllLines,
    testing::Values(CatchAllCase{"¬tl¬thYou feel rested.", Answer::shown("You feel rested.", Type::logOnly)},
                    CatchAllCase{"¬th¬tlOdd order.", Answer::shown("Odd order.", Type::normal)},
                    CatchAllCase{"¬cfHidden.", Answer::hidden()},
                    CatchAllCase{"Hello there.", Answer::shown("Hello there.", Type::normal)},
                    CatchAllCase{"* The server restarts soon.",
                                 Answer::shown("* The server restarts soon.", Type::announcement)},
                    CatchAllCase{"\u2022News.", Answer::shown("\u2022News.", Type::announcement)},
                    CatchAllCase{"¬gmWelcome.", Answer::shown("Welcome.", Type::normal)},
                    CatchAllCase{"/nt 50 180 1 ", Answer::shown("/nt 50 180 1 ", Type::normal)},
                    CatchAllCase{"¬dd¬xxQuiet.", Answer::hidden()},
                    CatchAllCase{"¬xx¬pnAlice¬pn waves.", Answer::shown("Alice waves.", Type::normal)}));

}  // namespace
