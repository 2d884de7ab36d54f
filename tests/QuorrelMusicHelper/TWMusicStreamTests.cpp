/*
 * Feeds notation strings to TWMusicStream and compares the tokens and their positions with
 * expected text. read() turns either outcome, a token list or a TWMusicError, into one string, so
 * a single comparison covers accepted and refused input alike. Each table row runs as its own test
 * with a fresh stream, so rows share no state.
 */
#include "QuorrelMusicHelper/TWMusicStream.h"

#include <gtest/gtest.h>

namespace {

// "position:token" for every token, separated by spaces, or "error: <text form>".
std::string read(const std::string& notes) {
    // A refusal replaces the whole result: "c $" gives only the error text, although the c before
    // it is a valid note.
    try {
        TWMusicStream stream(notes);
        std::string out;
        // Both lists are read with the same index, so stringIndices() must hold an entry for every
        // token.
        for (std::size_t i = 0; i < stream.tokens().size(); ++i) {
            // The space goes only between tokens, so input without tokens gives "", which the rows
            // for empty and blank notes expect.
            if (!out.empty()) out += ' ';
            out += std::to_string(stream.stringIndices()[i]) + ":" + describe(stream.tokens()[i]);
        }
        return out;
    } catch (const TWMusicError& error) {
        return "error: " + describe(error);
    }
}

struct Case {
    // Becomes a std::string when passed to read(), which stops at the first zero byte, so a row
    // cannot test an embedded NUL.
    const char* notes;
    const char* tokens;
};

class NotationTable : public testing::TestWithParam<Case> {};

TEST_P(NotationTable, ReadsTokensWithPositions) { EXPECT_EQ(read(GetParam().notes), GetParam().tokens); }

// Digits count differently by token: "c12" is one note of duration 2, "p16" is a rest of 16, and
// "|12" is coda 1 with the 2 left over as a comment at position 2. Comments nest, so in "<a<b>c>d"
// the first seven characters are one comment and d stands at 7. Literals are split between an
// escape such as \xA9 and a following c, because c is a hex digit and would be read into the
// escape. Tests are numbered by row, so inserting one renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Reader, NotationTable,
    testing::Values(
        Case{"", ""}, Case{"   ", ""}, Case{"  c", "2:note(c, normal, 2)"},
        Case{"c D", "0:note(c, normal, 2) 2:note(d, normal, 4)"},
        // durations and accidentals
        Case{"c8", "0:note(c, normal, 8)"}, Case{"c12", "0:note(c, normal, 2)"}, Case{"C#3", "0:note(c, sharp, 3)"},
        Case{"c#.", "0:note(c, normal, 2)"}, Case{"c.#", "0:note(c, normal, 2)"}, Case{"c # 4", "0:note(c, sharp, 4)"},
        Case{"c1#2", "0:note(c, sharp, 2)"}, Case{"c##", "0:note(d, normal, 2)"}, Case{"g##", "0:note(a, normal, 2)"},
        Case{"a..", "0:note(g, normal, 2)"}, Case{"e###", "0:note(f, sharp, 2)"}, Case{"e#", "0:note(e, sharp, 2)"},
        Case{"b.", "0:note(b, flat, 2)"},
        // tempo
        Case{"@", "0:setTempo(120)"}, Case{"@=90", "0:setTempo(90)"}, Case{"@90", "0:setTempo(90)"},
        Case{"@ = 9 0", "0:setTempo(90)"}, Case{"@+10", "0:adjustTempo(10)"}, Case{"@-10", "0:adjustTempo(-10)"},
        Case{"@c", "0:setTempo(120) 1:note(c, normal, 2)"},
        Case{"@=x", "error: missing(want: \"number\", found: \"x\")"},
        Case{"@=", "error: missing(want: \"number\", found: \"\")"},
        // volume and octaves
        Case{"%", "0:setVolume(10)"}, Case{"%7", "0:setVolume(7)"}, Case{"}", "0:adjustVolume(1)"},
        Case{"{3", "0:adjustVolume(-3)"},
        Case{"\\=/+-", "0:setOctave(-1) 1:setOctave(0) 2:setOctave(1) 3:adjustOctave(1) 4:adjustOctave(-1)"},
        // loops, codas, chords
        Case{")", "0:endLoop(1)"}, Case{")3", "0:endLoop(3)"}, Case{"(", "0:beginLoop"}, Case{"|2", "0:beginCoda(2)"},
        Case{"|12", "0:beginCoda(1) 2:comment"}, Case{"!", "0:beginCoda(nil)"},
        Case{"|", "error: missing(want: \"number\", found: \"\")"}, Case{"]", "0:endChord(4)"},
        Case{"]8", "0:endChord(8)"}, Case{"] $", "0:endChordLingering"}, Case{"[", "0:beginChord"},
        // comments and rests
        Case{"<a<b>c>d", "0:comment 7:note(d, normal, 2)"}, Case{"_", "0:comment"}, Case{"5", "0:comment"},
        Case{"<open", "0:comment"}, Case{"p", "0:rest(2)"}, Case{"P", "0:rest(4)"}, Case{"p16", "0:rest(16)"},
        Case{"p 1 6", "0:rest(16)"},
        // refusals
        Case{"x", "error: unexpected(got: \"x\")"}, Case{">", "error: unexpected(got: \">\")"},
        Case{"#", "error: unexpected(got: \"#\")"}, Case{"c $", "error: unexpected(got: \"$\")"},
        Case{"\"", "error: unexpected(got: \"\\\"\")"},
        // numbers beyond 64 bits are refused at the digit that overflows them
        Case{"p9223372036854775807", "0:rest(9223372036854775807)"},
        Case{"p9223372036854775808", "error: missing(want: \"number\", found: \"8\")"},
        // numeric characters without a decimal value are refused
        Case{"c\xC2\xBD", "error: unexpected(got: \"\xC2\xBD\")"},
        Case{"\xE2\x85\xA2", "error: unexpected(got: \"\xE2\x85\xA2\")"},
        // positions count user-perceived characters: "\r\n" and "e" with a combining accent are one each
        Case{"\r\nc", "1:note(c, normal, 2)"},
        Case{"\xC3\xA9"
             "c",
             "error: unexpected(got: \"\xC3\xA9\")"},
        Case{"e\xCC\x81", "error: unexpected(got: \"e\xCC\x81\")"},
        Case{"\xE2\x80\x83"
             "c",
             "1:note(c, normal, 2)"}));

}  // namespace
