/*
 * Feeds tagged server lines to the character database processor and checks its two results: the
 * answer for the display and the character updates collected in readCharacters. Lines starting
 * with the info tag are shown and yield at most a name and a clan. Lines with the backend tag in
 * front are hidden and must hold a complete tab-separated record. Updates accumulate in the
 * processor, so each table case starts with a new one.
 */
#include "Tarnwick/GameState/CharacterDatabaseMessageProcessor.h"

#include <gtest/gtest.h>

#include "InterpreterTestSupport.h"
#include "Platform/Logging/Logging.h"

namespace {

using Full = CharacterDataUpdate::Full;
using Partial = CharacterDataUpdate::Partial;

struct InfoCase {
    std::string line;
    Answer answer;
    std::vector<CharacterDataUpdate> updates;
};

class CharacterInfoLines : public testing::TestWithParam<InfoCase> {};

TEST_P(CharacterInfoLines, RecordUpdates) {
    CharacterDatabaseMessageProcessor processor(friendLabels());
    // The line has to be consumed before the updates are compared, because readCharacters is
    // filled as a side effect.
    EXPECT_EQ(consumeLine(processor, GetParam().line), GetParam().answer);
    EXPECT_EQ(processor.readCharacters, GetParam().updates);
}

// name ⇥ race ⇥ sex ⇥ profession ⇥ clan ⇥ … ⇥ … ⇥ tattoo ⇥ …
const std::string backendAlice = "¬be¬in¬pnAlice¬pn\tHuman\tfemale\tFighter\t(12) The Guild\t3\tx\tRose\ty";

// A backend record needs exactly nine tab-separated fields, so the eight-field line and the one
// extended to ten yield no update. The name must be tagged and stand alone in its field. An empty
// sex field gives no value while "<Undetermined>" gives unknown, and an empty tattoo stays an
// empty string. Tag order matters too: with the info tag before the backend tag the processor does
// not handle the line.
INSTANTIATE_TEST_SUITE_P(
    Lines, CharacterInfoLines,
    testing::Values(InfoCase{"¬in¬pnAlice¬pn is in the clan ¬cnThe Guild¬cn.",
                             Answer::shown("Alice is in the clan The Guild.", Type::normal, true),
                             {{Partial{"Alice", "The Guild"}}}},
                    InfoCase{"¬in¬pnCarol¬pn has no clan.",
                             Answer::shown("Carol has no clan.", Type::normal),
                             {{Partial{"Carol", std::nullopt}}}},
                    InfoCase{"¬in¬pnCarol¬pn is ¬xxodd¬xx.",
                             Answer::shown("Carol is odd.", Type::normal),
                             {{Partial{"Carol", std::nullopt}}}},
                    InfoCase{"¬inNobody is here.", Answer::shown("Nobody is here.", Type::normal), {}},
                    InfoCase{"¬in¬pn-.-¬pn is here.", Answer::shown("-.- is here.", Type::normal), {}},
                    InfoCase{"¬dd¬in¬pnAlice¬pn", Answer::hidden(), {}},
                    InfoCase{backendAlice,
                             Answer::hidden(),
                             {{Full{"Alice", "Human", CharacterSex::female(), "Fighter", "The Guild", "Rose"}}}},
                    InfoCase{"¬be¬in¬pnBob¬pn\tElf\t<Undetermined>\tMystic\t(0)\t\t\t\t",
                             Answer::hidden(),
                             {{Full{"Bob", "Elf", CharacterSex::unknown(), "Mystic", std::nullopt, ""}}}},
                    InfoCase{"¬be¬in¬pnBob¬pn\tElf\t\tMystic\tLoners\t\t\t\t",
                             Answer::hidden(),
                             {{Full{"Bob", "Elf", std::nullopt, "Mystic", "Loners", ""}}}},
                    // Wrong shapes are dropped silently.
                    InfoCase{"¬be¬in¬pnAlice¬pn\tHuman\tfemale\tFighter\tx\t3\tx\tRose", Answer::hidden(), {}},
                    InfoCase{backendAlice + "\tz", Answer::hidden(), {}},
                    InfoCase{
                        "¬be¬in¬pnAlice¬pn¬cnGuild¬cn\tHuman\tfemale\tFighter\tx\t3\tx\tRose\ty", Answer::hidden(), {}},
                    InfoCase{"¬be¬inAlice\tHuman\tfemale\tFighter\tx\t3\tx\tRose\ty", Answer::hidden(), {}},
                    InfoCase{"¬pnAlice¬pn waves.", Answer::absent(), {}},
                    InfoCase{"¬in¬be¬pnAlice¬pn", Answer::absent(), {}}));

// Both updates for Alice are kept, neither merged nor replaced. The unexpected tag is logged once
// but does not cost the second line its update.
TEST(CharacterInfoLines, KeepEveryRecordInLineOrderAndLogOddTags) {
    ScopedLogCapture capture;
    CharacterDatabaseMessageProcessor processor(nullptr);
    consumeLine(processor, "¬in¬pnAlice¬pn ¬cnA¬cn");
    consumeLine(processor, "¬in¬pnAlice¬pn ¬cnB¬cn ¬lolost¬lo");
    const std::vector<CharacterDataUpdate> expected{{Partial{"Alice", "A"}}, {Partial{"Alice", "B"}}};
    EXPECT_EQ(processor.readCharacters, expected);
    // Fatal, because the next lines read the first log record.
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message, "Unexpected info message tag");
    EXPECT_EQ(capture.records()[0].metadata.at("key"), "¬lo");
}

// A number in brackets is removed only together with the space after it: "(7) " leaves an empty
// name, while "(7)" is kept whole as a name. Zero means no clan, with or without that space, and
// is distinct from the empty string.
TEST(ClanField, Parses) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"(0)", std::nullopt},
        {"(0) ", std::nullopt},
        {"(7) The Guild", "The Guild"},
        {"(7) ", ""},
        {"(7)", "(7)"},
        {"Loners", "Loners"},
        {"", ""},
    };
    for (const auto& [field, clan] : cases)
        EXPECT_EQ(CharacterDatabaseMessageProcessor::parseClan(field), clan) << field;
}

}  // namespace
