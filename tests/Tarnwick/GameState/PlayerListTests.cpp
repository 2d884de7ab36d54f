/*
 * Feeds single server lines to the online-list processor and checks both the answer to each line
 * and the list it leaves. Scenarios run their lines in order, each through a new processor seeded
 * with the list the last one produced, so a refresh spread over several who pages is followed to
 * its end. The other tests read one page at a time under a log capture and compare the names taken
 * with the messages logged.
 */
#include "Tarnwick/GameState/PlayerListMessageProcessor.h"

#include <gtest/gtest.h>

#include "InterpreterTestSupport.h"
#include "Platform/Logging/Logging.h"

namespace {

using Loaded = OnlineList::Loaded;
using MidRefresh = OnlineList::MidRefresh;

struct Step {
    std::string line;
    Answer answer;
    OnlineList list;  // after the line
};

struct Scenario {
    // Becomes part of the gtest test name, so it may hold only letters, digits and underscores and
    // must differ between scenarios.
    std::string name;
    OnlineList start;
    std::vector<Step> steps;
};

class PlayerListScenarios : public testing::TestWithParam<Scenario> {};

// One processor per step, seeded with the list the last one left, as frames do.
TEST_P(PlayerListScenarios, FollowTheOnlineList) {
    OnlineList list = GetParam().start;
    for (const Step& step : GetParam().steps) {
        PlayerListMessageProcessor processor(list, friendLabels());
        EXPECT_EQ(consumeLine(processor, step.line), step.answer) << step.line;
        EXPECT_EQ(processor.list, step.list) << step.line << "\n  got " << describe(processor.list);
        // Carries over the list the processor really left, not the expected one, so one wrong step
        // can make later ones fail too; look at the first failure.
        list = processor.list;
    }
}

// In MidRefresh the first set is what was listed before the refresh, the second what has come in
// since, and the last value the name to ask for the next page from. With Alice and Bob loaded,
// pages with Carol and then Dave collect {Carol, Dave} beside the old set; Carol again adds
// nothing new, so the collected set becomes the list and Alice and Bob drop out. A first empty
// page still starts a refresh, and the second ends it.
INSTANTIATE_TEST_SUITE_P(
    Lines, PlayerListScenarios,
    testing::Values(
        Scenario{"PlainWhoPagesShowAndEndWhenNothingIsNew",
                 Loaded{{"Alice", "Bob"}},
                 {{"¬wh¬pnAlice¬pn ¬pnBob¬pn", Answer::shown("Alice Bob", Type::normal),
                   MidRefresh{{"Alice", "Bob"}, {"Alice", "Bob"}, "Bob"}},
                  {"¬wh¬pnAlice¬pn ¬pnBob¬pn", Answer::shown("Alice Bob", Type::normal), Loaded{{"Alice", "Bob"}}}}},
        Scenario{"BackendPagesReplaceTheListAtTheEnd",
                 Loaded{{"Alice", "Bob"}},
                 {{"¬be¬wh¬pnCarol¬pn", Answer::hidden(), MidRefresh{{"Alice", "Bob"}, {"Carol"}, "Carol"}},
                  {"¬be¬wh¬pnDave¬pn", Answer::hidden(), MidRefresh{{"Alice", "Bob"}, {"Carol", "Dave"}, "Dave"}},
                  {"¬be¬wh¬pnCarol¬pn", Answer::hidden(), Loaded{{"Carol", "Dave"}}}}},
        Scenario{"EmptyBackendPages",
                 Loaded{{"Alice"}},
                 {{"¬be¬wh", Answer::hidden(), MidRefresh{{"Alice"}, {}, std::nullopt}},
                  {"¬be¬wh", Answer::hidden(), Loaded{}}}},
        Scenario{"ClanningDuringARefreshAdjustsBothSets",
                 Loaded{{"Alice"}},
                 {{"¬be¬wh", Answer::hidden(), MidRefresh{{"Alice"}, {}, std::nullopt}},
                  {"¬lg¬pnErin¬pn has logged on.", Answer::shown("Erin has logged on.", Type::clanning),
                   MidRefresh{{"Alice", "Erin"}, {"Erin"}, "Erin"}},
                  {"¬lf¬pnAlice¬pn has logged off.", Answer::shown("Alice has logged off.", Type::clanning, true),
                   MidRefresh{{"Erin"}, {"Erin"}, "Erin"}},
                  {"¬lg¬pnBob¬pn has logged on.", Answer::shown("Bob has logged on.", Type::clanning, true),
                   MidRefresh{{"Bob", "Erin"}, {"Bob", "Erin"}, "Erin"}}}},
        Scenario{"ClanningWhileLoaded",
                 Loaded{{"Alice"}},
                 {{"¬dd¬lf¬pnAlice¬pn", Answer::hidden(), Loaded{}},
                  {"¬dd¬lg¬pnCarol¬pn", Answer::hidden(), Loaded{{"Carol"}}},
                  // One labelled name is enough for a friend line.
                  {"¬lg¬pnAlice¬pn and ¬pnCarol¬pn have logged on.",
                   Answer::shown("Alice and Carol have logged on.", Type::clanning, true), Loaded{{"Alice", "Carol"}}},
                  {"¬lg¬dd¬pnBob¬pn", Answer::absent(), Loaded{{"Alice", "Carol"}}},
                  {"¬pnBob¬pn waves.", Answer::absent(), Loaded{{"Alice", "Carol"}}}}},
        Scenario{
            "BackendPagesWithFields",
            Loaded{},
            {{"¬be¬wh¬pnAlice¬pn\t¬pnBob¬pn\t", Answer::hidden(), MidRefresh{{}, {"Alice", "Bob"}, "Bob"}},
             // A name made of nothing but punctuation cannot be asked for the next page.
             {"¬be¬wh¬pnCarol¬pn\t¬pn???¬pn", Answer::hidden(), MidRefresh{{}, {"Alice", "Bob", "Carol"}, "Carol"}}}}),
    [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// A field that gives no name is skipped and the fields after it are still read. The junk field
// logs twice, for its key and for the missing name; the empty field between two tabs logs once,
// and the empty one after a closing tab logs nothing.
TEST(BackendWhoPage, LogsBadFieldsButKeepsTheGoodNames) {
    struct Case {
        std::string line;
        std::vector<std::string> names;
        std::vector<std::string> logs;
    };
    const std::vector<Case> cases{
        {"¬be¬wh¬pnAlice¬pn\t¬pnBob¬pn\t", {"Alice", "Bob"}, {}},
        {"¬be¬wh¬pnAlice¬pn\t¬xxjunk¬xx\t¬pnBob¬pn",
         {"Alice", "Bob"},
         {"Error parsing backend who response; unexpected key",
          "Error parsing backend who response; missing playername"}},
        {"¬be¬wh¬pnAlice¬pn\t\t¬pnBob¬pn",
         {"Alice", "Bob"},
         {"Error parsing backend who response; missing playername"}},
        {"¬be¬wh", {}, {}},
    };
    for (const Case& c : cases) {
        ScopedLogCapture capture;
        const Logger logger("game.players");
        EXPECT_EQ(PlayerListMessageProcessor::backendPlayerNames(TaggedServerMessage(c.line), logger), c.names)
            << c.line;
        std::vector<std::string> logs;
        for (const auto& record : capture.records()) logs.push_back(record.message);
        EXPECT_EQ(logs, c.logs) << c.line;
    }
}

TEST(PlainWhoPage, WithSeveralFieldsIsLoggedAndReadsTheFirst) {
    ScopedLogCapture capture;
    PlayerListMessageProcessor processor(Loaded{}, nullptr);
    // The shown text keeps both names and the tab, while the list below takes only Alice, from the
    // first field.
    EXPECT_EQ(consumeLine(processor, "¬wh¬pnAlice¬pn\t¬pnBob¬pn"), Answer::shown("Alice\tBob", Type::normal));
    EXPECT_EQ(processor.list, OnlineList(MidRefresh{{}, {"Alice"}, "Alice"}));
    // Stops here unless there is exactly one record, because the next lines index it.
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message, "Unrecognized message format");
    EXPECT_EQ(capture.records()[0].metadata.at("context"), "who");
}

}  // namespace
