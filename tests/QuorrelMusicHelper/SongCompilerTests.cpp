/*
 * Compiles short notation strings into sequences and checks the exact events, or the exact error
 * text when the notation is refused. compile() turns a TWMusicError into text, so a test reads
 * either the sequence or the error, and notesOf() flattens one track into a line that can be
 * compared. Track 0 holds the melody and the tracks after it hold chord voices, with times in
 * beats of 10 ms. Some tests go on to write the sequence as Standard MIDI File bytes and decode
 * them again, where failures arrive as BardError instead.
 */
#include "QuorrelMusicHelper/PendingSong.h"
#include "QuorrelMusicHelper/TWMusicError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

struct Compiled {
    std::uint32_t tracks = 0;
    MusicSequence sequence = makeSongSequence();
    // Empty means that the song compiled.
    std::string error;
};

// The defaults are tempo 120 and full volume, so most tests name only notes and instrument. Only
// TWMusicError is caught; an exception of another type fails the test that called.
Compiled compile(const std::string& notes, std::int64_t instrument = 0, std::int64_t tempo = 120,
                 std::int64_t volume = 10) {
    PendingSong song;
    song.player = "Ann";
    song.notes = notes;
    song.instrument = instrument;
    song.initialTempo = tempo;
    song.initialVolume = volume;
    Compiled out;
    try {
        // The count is assigned only when compile returns, so tracks stays 0 after an error.
        out.tracks = song.compile(TarnwickInstrument::instrument(instrument).setup, out.sequence);
    } catch (const TWMusicError& e) {
        out.error = describe(e);
    }
    return out;
}

// Rounding to thousandths hides floating-point noise, so a third of a second times 0.9 prints as
// 30. The stream keeps six significant digits, so 1234.567 would print as 1234.57.
std::string number(double v) {
    std::ostringstream s;
    s << std::round(v * 1000) / 1000;
    return s.str();
}

// "beat:note:velocity:duration" for each note of a track, in order.
std::string notesOf(const MusicTrack& track) {
    std::string out;
    for (const auto& event : track.events()) {
        // Other messages, such as the program change at the start of a track, are skipped, so a
        // track without notes gives an empty string.
        if (const auto* n = std::get_if<MIDINoteMessage>(&event.message)) {
            if (!out.empty()) out += ' ';
            out += number(event.time) + ":" + std::to_string(n->note) + ":" + std::to_string(n->velocity) + ":" +
                   number(n->duration);
        }
    }
    return out;
}

struct EventCase {
    const char* notes;
    std::int64_t instrument;
    std::int64_t tempo;
    std::int64_t volume;
    const char* mainTrack;
};

class MainTrackTable : public testing::TestWithParam<EventCase> {};

// At tempo 120 a small letter takes 0.25 s, or 25 beats, and sounds for nine tenths of it: "cd"
// gives notes at 0 and 25, both 22.5 long. A capital takes twice that, so "C" at tempo 60 fills
// 100 beats and sounds for 90. Volume 10 is velocity 127 and the product is cut down, not rounded:
// volume 5 gives 63, and volumes outside 0 to 10 are held to that range.
TEST_P(MainTrackTable, WritesNotes) {
    const auto& c = GetParam();
    Compiled out = compile(c.notes, c.instrument, c.tempo, c.volume);
    // Checked first, so that a refused song shows its error text and not just a mismatch of notes.
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(notesOf(out.sequence.track(0)), c.mainTrack);
}

// Instrument 2 (Starbuck Harp) has no transposition; 0 (Lucky Lyra) adds an octave.
INSTANTIATE_TEST_SUITE_P(
    Compiler, MainTrackTable,
    testing::Values(EventCase{"cdef", 2, 120, 10, "0:60:127:22.5 25:62:127:22.5 50:64:127:22.5 75:65:127:22.5"},
                    EventCase{"C", 2, 60, 10, "0:60:127:90"}, EventCase{"c", 2, 120, 5, "0:60:63:22.5"},
                    EventCase{"c", 2, 120, -3, "0:60:0:22.5"}, EventCase{"c", 2, 120, 15, "0:60:127:22.5"},
                    EventCase{"c", 0, 120, 10, "0:72:127:22.5"},
                    EventCase{"/c\\c=c", 2, 120, 10, "0:72:127:22.5 25:48:127:22.5 50:60:127:22.5"},
                    EventCase{"++c", 2, 120, 10, "0:72:127:22.5"}, EventCase{"/+c", 2, 120, 10, "0:72:127:22.5"},
                    EventCase{"--c", 2, 120, 10, "0:48:127:22.5"}, EventCase{"c", 13, 120, 10, "0:61:127:22.5"},
                    EventCase{"c", 21, 120, 10, "0:36:127:22.5"},
                    EventCase{"a b c#d.", 2, 120, 10, "0:69:127:22.5 25:71:127:22.5 50:61:127:22.5 75:61:127:22.5"},
                    EventCase{"%5c}c{2c", 2, 120, 10, "0:60:63:22.5 25:60:76:22.5 50:60:50:22.5"},
                    // tempo: @+100 from 120 is 180, @-100 is 60, @=300 has no limit
                    EventCase{"@+100C", 2, 120, 10, "0:60:127:30"}, EventCase{"@-100C", 2, 120, 10, "0:60:127:90"},
                    EventCase{"@=300C", 2, 120, 10, "0:60:127:18"},
                    EventCase{"cp4c", 2, 120, 10, "0:60:127:22.5 75:60:127:22.5"},
                    // loops and codas
                    EventCase{
                        "(ab)3", 2, 120, 10,
                        "0:69:127:22.5 25:71:127:22.5 50:69:127:22.5 75:71:127:22.5 100:69:127:22.5 125:71:127:22.5"},
                    EventCase{"(ab)", 2, 120, 10, "0:69:127:22.5 25:71:127:22.5"},
                    EventCase{"(ab)0", 2, 120, 10, "0:69:127:22.5 25:71:127:22.5"},
                    EventCase{"(ab", 2, 120, 10, "0:69:127:22.5 25:71:127:22.5"}));

// A numbered coda plays only on the pass with its number, and the one after "!" on passes that
// have none of their own. In "(a|1b|2c!d)3" the passes are ab, ac and ad.
TEST(SongCompiler, RepeatsWithCodas) {
    // Instrument 2 does not transpose, so the pitches map straight back to letters; another pitch
    // shows as a question mark.
    auto letters = [](const std::string& notes) {
        Compiled out = compile(notes, 2);
        EXPECT_EQ(out.error, "") << notes;
        std::string names;
        for (const auto& event : out.sequence.track(0).events())
            if (const auto* n = std::get_if<MIDINoteMessage>(&event.message)) {
                switch (n->note) {
                case 69: names += 'a'; break;
                case 71: names += 'b'; break;
                case 60: names += 'c'; break;
                case 62: names += 'd'; break;
                default: names += '?';
                }
            }
        return names;
    };
    EXPECT_EQ(letters("(a|1b|2c!d)3"), "abacad");
    EXPECT_EQ(letters("(a!b)2"), "abab");
    EXPECT_EQ(letters("((ab)2c)2"), "ababcababc");
    // The first pass has no coda to play and gives only a; the second gives a and then the inner
    // loop's bbb.
    EXPECT_EQ(letters("(a|2(b)3)2"), "aabbb");
}

TEST(SongCompiler, ChordsGoToVoiceTracks) {
    // Casserole: four chord voices.
    Compiled out = compile("[ceg]c", 15);
    ASSERT_EQ(out.error, "");
    // The melody track plus one track for each voice in use: three chord notes make four tracks,
    // although the instrument allows a fourth voice.
    EXPECT_EQ(out.tracks, 4u);
    EXPECT_EQ(out.sequence.trackCount(), 4u);
    // The chord takes no time in the melody, so the c after it also starts at 0.
    EXPECT_EQ(notesOf(out.sequence.track(0)), "0:60:127:22.5");
    std::vector<std::string> voices;
    for (std::uint32_t i = 1; i < 4; ++i) voices.push_back(notesOf(out.sequence.track(i)));
    // Which voice gets which note is not promised, so the order is left open. A chord without a
    // number lasts 4 units, 50 beats at tempo 120, and sounds for 45.
    EXPECT_THAT(voices, testing::UnorderedElementsAre("0:60:127:45", "0:64:127:45", "0:67:127:45"));
    // Every track starts with the instrument's program change.
    for (std::uint32_t i = 0; i < 4; ++i) {
        const auto& first = out.sequence.track(i).events().front();
        EXPECT_EQ(first.time, 0);
        // 192 is 0xC0, the MIDI program change on the first channel, and 114 is the program.
        EXPECT_EQ(std::get<MIDIChannelMessage>(first.message), (MIDIChannelMessage{192, 114, 0, 0}));
    }
}

TEST(SongCompiler, ChordAtTheEndAndChordAlone) {
    Compiled end = compile("c[eg]8", 15);
    ASSERT_EQ(end.error, "");
    EXPECT_EQ(end.tracks, 3u);
    // The chord starts where the melody has got to, at 25, and its 8 units are 100 beats, of which
    // 90 sound.
    EXPECT_EQ(notesOf(end.sequence.track(1)) + " " + notesOf(end.sequence.track(2)), "25:64:127:90 25:67:127:90");
    Compiled alone = compile("[c]p4c", 15);
    // Only the rest moves the melody on: 4 units are 50 beats.
    EXPECT_EQ(notesOf(alone.sequence.track(0)), "50:60:127:22.5");
    EXPECT_EQ(notesOf(alone.sequence.track(1)), "0:60:127:45");
}

TEST(SongCompiler, LingeringChordIsCutWhenStruckAgain) {
    Compiled out = compile("[c]$ c [c]c", 15);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.tracks, 2u);
    // The lingering c sounds from 0 until the second chord at 25 (x 0.9), then a new c of 4 units.
    EXPECT_EQ(notesOf(out.sequence.track(1)), "0:60:127:22.5 25:60:127:45");
    // A lingering note still open at the end lasts until the song ends.
    Compiled open = compile("[e]$ cc", 15);
    // The two melody notes end the song at 50, and nine tenths of that is 45.
    EXPECT_EQ(notesOf(open.sequence.track(1)), "0:64:127:45");
}

// The number in the text is the position of the next symbol after the one being handled, or -1 at
// the end of the notes. The overflow is reported at the melody note after the chord: in "[ce]c d"
// that note is at 4, so the text names the d at 6.
TEST(SongCompiler, PolyphonyLimitCountsLingeringNotes) {
    EXPECT_EQ(compile("[ce]c", 1).error, "general(\"Polyphony overflow (-1)\")");
    EXPECT_EQ(compile("[ce]c d", 1).error, "general(\"Polyphony overflow (6)\")");
    // Violène: two voices; a lingering note keeps its voice busy.
    EXPECT_EQ(compile("[c]$ c [e]c [g]c", 16).error, "general(\"Polyphony overflow (-1)\")");
    // Here the first c ends at 50, just as g starts, so only e and g overlap. With the lingering c
    // of the case above, g would need a third voice.
    EXPECT_EQ(compile("[c]c [e]c [g]c", 16).error, "");
}

TEST(SongCompiler, EmptyNotationHasOnlyTheProgramChange) {
    Compiled out = compile("", 5);
    EXPECT_EQ(out.tracks, 1u);
    ASSERT_EQ(out.sequence.track(0).events().size(), 1u);
    EXPECT_EQ(notesOf(out.sequence.track(0)), "");
}

// Positions count from 0 and point past the offending symbol, skipping spaces: in ") c" the text
// names the c at 2. The "unexpected" errors carry the symbol itself and no position.
TEST(SongCompiler, ErrorTexts) {
    struct Case {
        const char* notes;
        const char* error;
    };
    for (const Case& c : {
             Case{")", "general(\"Can't end a loop, we're not in a loop (-1)\")"},
             Case{") c", "general(\"Can't end a loop, we're not in a loop (2)\")"},
             Case{"]", "unexpected(got: \"]\")"},
             Case{"]$", "unexpected(got: \"]\")"},
             Case{"[c@=90]", "general(\"Encountered a tempo command in a chord (6)\")"},
             Case{"[c|1]", "general(\"Can't put a coda in a chord (4)\")"},
             Case{"[c)]", "general(\"Can't end a loop inside a chord (3)\")"},
             Case{"[c(]", "general(\"Can't put a loop inside a chord (3)\")"},
             Case{"cx", "unexpected(got: \"x\")"},
             // mended: tempo of zero or below, unclosed and nested chords
             Case{"@=0c", "general(\"Invalid tempo (3)\")"},
             Case{"[ce", "general(\"Chord not closed (-1)\")"},
             Case{"[c[e]]", "general(\"Can't put a chord inside a chord (3)\")"},
             // the guards: 96 million notes (beyond 16 MiB of events), a quadrillion rests (no end)
             Case{"((((c)99)99)99)99", "general(\"Song too long (5)\")"},
             Case{"(((((p)999)999)999)999)999", "general(\"Song too long (6)\")"},
         }) {
        EXPECT_EQ(compile(c.notes, 15).error, c.error) << c.notes;
    }
    // The starting tempo obeys the same rule as one set in the notes: zero and below are refused.
    EXPECT_EQ(compile("c", 2, 0).error, "general(\"Invalid tempo (-1)\")");
    EXPECT_EQ(compile("c", 2, -120).error, "general(\"Invalid tempo (-1)\")");
}

// Songs within the guards play, however long, however many notes or steps, however deep.
TEST(SongCompiler, LongAndDeepSongsWithinTheGuardsPlay) {
    std::string nested;
    for (int i = 0; i < 1001; ++i) nested += "(";
    nested += "c";
    // A count of 1 plays a loop once, so the depth grows while the song stays one note long.
    for (int i = 0; i < 1001; ++i) nested += ")1";
    struct Case {
        const char* name;
        std::string notes;
        std::size_t notesOut;
        double seconds;
    };
    for (const Case& c : {
             Case{"a rest of forty minutes", "p19200 c", 1, 2400.225},
             Case{"sixty thousand notes", std::string(60000, 'c'), 60000, 59999 * 0.25 + 0.225},
             Case{"a thousand and one loops around one note", nested, 1, 0.225},
             Case{"two million steps of octave changes", "((=)1000)1100 c", 1, 0.225},
         }) {
        Compiled out = compile(c.notes, 2);
        ASSERT_EQ(out.error, "") << c.name;
        EXPECT_EQ(out.sequence.noteEventCount(), c.notesOut) << c.name;
        const auto decoded = decodeStandardMidiFile(out.sequence.toData());
        // The length runs to the end of the last note's sound, not of its time slot: 60000 notes
        // give 59999 full quarter seconds plus 0.225 s.
        EXPECT_NEAR(decoded.tracks.at(0).lengthInSeconds, c.seconds, 0.01) << c.name;
    }
    // A single rest longer than a sequence can hold (27 hours) is refused when it is written out.
    Compiled day = compile("p9999999 c", 2);
    // Compiling accepts the rest of about 347 hours; the limit on length in the file applies only
    // in toData, so a caller must expect a failure there too.
    ASSERT_EQ(day.error, "");
    EXPECT_THROW(day.sequence.toData(), BardError);
}

TEST(SongCompiler, ExtremeNumbersStayInRange) {
    // Sums saturate instead of overflowing; velocities and tempos stay in their ranges.
    Compiled out = compile(
        "}9223372036854775807}9223372036854775807c{9223372036854775807{9223372036854775807{9c"
        "@+9223372036854775807@+9223372036854775807C",
        2);
    ASSERT_EQ(out.error, "");
    // The raised volume still gives velocity 127 and the lowered one stops at 0. The two tempo
    // steps end at the limit of 180, where a capital takes 33.3 beats and sounds for 30.
    EXPECT_EQ(notesOf(out.sequence.track(0)), "0:60:127:22.5 25:60:0:22.5 50:60:0:30");
    // Setting the tempo with "=" has no upper limit, so even the largest number is accepted.
    Compiled slow = compile("@=9223372036854775807c", 2);
    EXPECT_EQ(slow.error, "");
}

TEST(SongCompiler, SequenceUtilities) {
    Compiled out = compile("[ce]c", 15);
    ASSERT_EQ(out.sequence.trackCount(), 3u);
    auto bytes = out.sequence.toData();
    auto decoded = decodeStandardMidiFile(bytes);
    // The bytes also carry a tempo event, but the decoded tracks match the sequence's own, so
    // index 0 is still the melody.
    ASSERT_EQ(decoded.tracks.size(), 3u);
    // Program change, then note on and off at 0.225 s; one sequence beat is 10 ms.
    const auto& main = decoded.tracks[0];
    // A note's single event with a duration becomes two in the file, on and off.
    ASSERT_EQ(main.events.size(), 3u);
    EXPECT_EQ(main.events[0].status, 0xC0);
    EXPECT_EQ(main.events[0].data1, 114);
    EXPECT_EQ(main.events[1].status, 0x90);
    EXPECT_EQ(main.events[1].data1, 60);
    EXPECT_EQ(main.events[2].status, 0x80);
    EXPECT_NEAR(main.events[2].seconds, 0.225, 1e-6);
    EXPECT_NEAR(main.lengthInSeconds, 0.225, 1e-6);
    // The chord voice lasts 4 units, 0.5 s, and sounds for nine tenths of it.
    EXPECT_NEAR(decoded.tracks[1].lengthInSeconds, 0.45, 1e-6);
}

TEST(MidiFile, MalformedBytesAreRefused) {
    auto good = compile("cde", 2).sequence.toData();
    // Starts with no bytes at all and stops short of the full length, so the complete file is not
    // among those expected to fail.
    for (std::size_t cut = 0; cut < good.size(); cut += 3) {
        std::vector<std::uint8_t> part(good.begin(), good.begin() + static_cast<long>(cut));
        EXPECT_THROW(decodeStandardMidiFile(part), BardError) << cut;
    }
    // A copy of the complete file, changed only in its tempo, so the refusal comes from the zero
    // tempo and not from missing bytes.
    std::vector<std::uint8_t> badTempo = good;
    // The tempo track's tempo event: FF 51 03 followed by zero microseconds.
    for (std::size_t i = 0; i + 5 < badTempo.size(); ++i)
        if (badTempo[i] == 0xff && badTempo[i + 1] == 0x51) badTempo[i + 3] = badTempo[i + 4] = badTempo[i + 5] = 0;
    EXPECT_THROW(decodeStandardMidiFile(badTempo), BardError);
}

}  // namespace
