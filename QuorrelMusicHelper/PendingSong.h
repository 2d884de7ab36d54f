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

// The bounds that make every song end: a player's notation may repeat itself, but a song that
// would take more steps, more notes or more time than these is refused.
namespace SongLimits {
inline constexpr std::int64_t maximumSteps = 1'000'000;   // tokens handled, repeats included
inline constexpr std::size_t maximumNoteEvents = 50'000;  // per sequence, all performers
inline constexpr double maximumBeats = 30 * 60 * 100;     // 30 minutes of sequence beats
inline constexpr std::size_t maximumLoopDepth = 1'000;
}  // namespace SongLimits

// A sequence with its tempo track set up: 6000 beats per minute, so one beat is 10 ms.
MusicSequence makeSongSequence();
// Appends a track that starts with a program change to `program`.
MusicTrack& addInstrumentTrack(MusicSequence& sequence, std::uint8_t program);
