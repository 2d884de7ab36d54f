#pragma once
// A performer's collected notation, and the song compiler that turns it into tracks of a music
// sequence: tempo, volume, three octaves, repeats with numbered and default codas, chords with a
// polyphony limit per instrument, and lingering chord notes.

#include "QuorrelMusicHelper/MusicSequence.h"
#include "HelperProtocols/TarnwickInstrument.h"

#include <cstdint>
#include <set>
#include <string>

struct PendingSong {
    std::string player;
    std::set<std::string> with;
    std::string notes;
    std::int64_t instrument = 0;
    std::int64_t initialVolume = 10;
    std::int64_t initialTempo = 120;
    bool showErrors = true;
    bool done = false;
    std::int64_t lastTouchedTime = 0;  // monotonic nanoseconds
    std::int64_t partCount = 1;

    // Appends this song's tracks to `sequence`: the main track, then one per chord voice that
    // received notes; returns how many. Throws TWMusicError (notation or compile errors); the
    // tracks already appended then stay, and the caller abandons the sequence.
    std::uint32_t compile(const InstrumentSetup& setup, MusicSequence& sequence) const;
};

// Guards against hostile or endless notation, not limits of the notation: every song within them
// plays, however long, however many notes, however deeply its loops nest. A song beyond either is
// refused with "Song too long (<position>)".
namespace SongLimits {
// Memory: the notes a sequence holds (all performers, chord voices included) may take at most
// 16 MiB as compiled events.
inline constexpr std::size_t maximumCompiledEventBytes = 16u << 20;
std::size_t maximumNoteEvents();
// Songs that never end: repeats multiply, so a few characters of notation can ask for more work
// than any player would wait for (loops of nothing, repeated a billion times over). Reading a
// song may take at most this many steps (tokens handled, repeats included): some forty for each
// note the memory guard admits, and a second or two of work.
inline constexpr std::int64_t maximumSteps = std::int64_t{1} << 24;
}  // namespace SongLimits

// A sequence with its tempo track set up: 6000 beats per minute, so one beat is 10 ms.
MusicSequence makeSongSequence();
// Appends a track that starts with a program change to `program`.
MusicTrack& addInstrumentTrack(MusicSequence& sequence, std::uint8_t program);
