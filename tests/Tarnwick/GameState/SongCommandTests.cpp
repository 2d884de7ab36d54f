/*
 * Checks how a server line starting with /music is turned into a song command, or refused. The
 * table gives each line to a new processor and compares the answer and the commands collected; a
 * line can be taken and still yield no command. The last test sends several lines through one
 * processor, whose commands must pile up in line order.
 */
#include "Tarnwick/GameState/MusicMessageProcessor.h"

#include <gtest/gtest.h>

#include "InterpreterTestSupport.h"

// Must stay outside the unnamed namespace below: gtest finds it by argument-dependent lookup, in
// the namespace of SongCommand.
void PrintTo(const SongCommand& command, std::ostream* out) { *out << describe(command); }

namespace {

// Leaves the fields it does not set at their defaults, so a case also proves that its line did not
// touch them.
SongCommand command(SongCommand::Body body, std::optional<std::string> who = "Bard") {
    SongCommand c;
    c.who = std::move(who);
    c.body = std::move(body);
    return c;
}

SongCommand with(SongCommand c, auto change) {
    change(c);
    return c;
}

struct MusicCase {
    std::string line;
    Answer answer;
    // Empty both for a refused line and for a taken one that yields nothing; the answer tells them
    // apart.
    std::optional<SongCommand> command;
};

class MusicLines : public testing::TestWithParam<MusicCase> {};

TEST_P(MusicLines, BecomeSongCommands) {
    MusicMessageProcessor processor;
    EXPECT_EQ(consumeLine(processor, GetParam().line), GetParam().answer);
    std::vector<SongCommand> expected;
    if (GetParam().command) expected.push_back(*GetParam().command);
    ASSERT_EQ(processor.commands.size(), expected.size());
    if (!expected.empty()) {
        EXPECT_EQ(processor.commands[0], expected[0]);
    }
}

// Holds a slash and spaces, which shows that the text after the notes word is taken whole and not
// split into further words.
const std::string notation = "c d e/f g2 [ceg]";

INSTANTIATE_TEST_SUITE_P(
    Lines, MusicLines,
    testing::Values(
        MusicCase{"/music", Answer::hidden(), std::nullopt},
        MusicCase{"/music/whoBard/play/notes" + notation, Answer::hidden(), command(SongCommand::notes{notation})},
        MusicCase{"/music/WBard/P/M/N" + notation, Answer::hidden(), command(SongCommand::partial{notation})},
        MusicCase{"/music/whoBard/play/stop", Answer::hidden(), command(SongCommand::stop{})},
        MusicCase{"/music/S", Answer::hidden(), command(SongCommand::stop{}, std::nullopt)},
        MusicCase{"/music/play/notes", Answer::hidden(), command(SongCommand::notes{""}, std::nullopt)},
        MusicCase{"/music/whoBard/inst12/vol250/tempo-90/E/play/notes" + notation, Answer::hidden(),
                  with(command(SongCommand::notes{notation}),
                       [](SongCommand& c) {
                           c.instrument = 12;
                           // The line asks for 250, which is capped at 100; the -5 in the next
                           // case is raised to 0. Tempo takes -90 and 200 as given.
                           c.initialVolume = 100;
                           c.initialTempo = -90;
                           c.showErrors = true;
                       })},
        MusicCase{"/music/whoBard/V-5/T+200/I9223372036854775807/play/notes", Answer::hidden(),
                  with(command(SongCommand::notes{""}),
                       [](SongCommand& c) {
                           c.initialVolume = 0;
                           c.initialTempo = 200;
                           // The largest 64-bit value still reads; the longer run of digits in the
                           // next case does not, and leaves the default.
                           c.instrument = INT64_MAX;
                       })},
        // Numbers that do not read leave the defaults.
        MusicCase{"/music/whoBard/vol loud/tempo/inst99999999999999999999/T+-3/play/notes", Answer::hidden(),
                  command(SongCommand::notes{""})},
        MusicCase{"/music/whoBard/withAnn/H/withCy/play/notes", Answer::hidden(),
                  with(command(SongCommand::notes{""}),
                       [](SongCommand& c) {
                           // The bare H word adds an empty name in its place between Ann and Cy.
                           c.with = {"Ann", "", "Cy"};
                       })},
        MusicCase{"/music/whoBard/who/play/notes", Answer::hidden(), command(SongCommand::notes{""}, "")},
        // A who argument at the end of the line leaves text that is no music word.
        MusicCase{"/music/play/whoBard", Answer::absent(), std::nullopt},
        MusicCase{"/music/p/notes x", Answer::absent(), std::nullopt},
        MusicCase{"/music /play", Answer::absent(), std::nullopt},
        MusicCase{"/musical/play", Answer::absent(), std::nullopt},
        MusicCase{"¬xx/music/play/notes", Answer::absent(), std::nullopt},
        MusicCase{"/nt 1 2 3", Answer::absent(), std::nullopt}));

TEST(MusicLines, KeepLineOrderAcrossAFrame) {
    MusicMessageProcessor processor;
    consumeLine(processor, "/music/WA/P/notes a");
    consumeLine(processor, "/music/WB/play/with/notes b");
    consumeLine(processor, "/music/WA/S");
    ASSERT_EQ(processor.commands.size(), 3u);
    EXPECT_EQ(processor.commands[0].who, "A");
    // A bare with word leaves one empty name, not an empty list.
    EXPECT_EQ(processor.commands[1].with, std::vector<std::string>{""});
    EXPECT_EQ(processor.commands[2].body, SongCommand::Body(SongCommand::stop{}));
}

}  // namespace
