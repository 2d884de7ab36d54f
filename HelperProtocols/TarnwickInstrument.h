#pragma once
// The game's 23 instruments: how many chord notes each may sound at once, which General MIDI
// program plays it and how far its notes are transposed.

#include <cstdint>
#include <string>

struct InstrumentSetup {
    std::int64_t maxChordSize = 1;
    std::uint8_t instrument = 0;  // General MIDI program, counted from 0
    bool allowsLinger = false;
    std::int8_t pitchAdjustment = 0;  // semitones added to every note
    bool operator==(const InstrumentSetup&) const = default;
};

struct TarnwickInstrument {
    std::string name;
    std::int64_t id = 0;
    InstrumentSetup setup;

    // The row of the id; an id outside the table gives the "Bagpipe" row (id 13).
    static TarnwickInstrument instrument(std::int64_t forId);
    static constexpr std::int64_t count = 23;
};
