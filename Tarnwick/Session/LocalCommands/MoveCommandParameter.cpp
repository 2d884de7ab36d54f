/*
 * Translates between movement values and words. Parsing compares against fixed words and gives
 * nothing for an unknown one; describe turns a parameter back into text and builds on rawValue for
 * the speed.
 */
#include "Tarnwick/Session/LocalCommands/MoveCommandParameter.h"

#include "Tarnwick/Session/LocalCommands/LocalCommandText.h"

#include <array>

namespace {

struct DirectionWord {
    std::string_view word;
    MoveCommandDirection direction;
};

// One table for the short and the long word of each direction.
constexpr std::array<DirectionWord, 16> directionWords{{
    {"n", MoveCommandDirection::north},
    {"north", MoveCommandDirection::north},
    {"ne", MoveCommandDirection::northeast},
    {"northeast", MoveCommandDirection::northeast},
    {"e", MoveCommandDirection::east},
    {"east", MoveCommandDirection::east},
    {"se", MoveCommandDirection::southeast},
    {"southeast", MoveCommandDirection::southeast},
    {"s", MoveCommandDirection::south},
    {"south", MoveCommandDirection::south},
    {"sw", MoveCommandDirection::southwest},
    {"southwest", MoveCommandDirection::southwest},
    {"w", MoveCommandDirection::west},
    {"west", MoveCommandDirection::west},
    {"nw", MoveCommandDirection::northwest},
    {"northwest", MoveCommandDirection::northwest},
}};

}  // namespace

// moveCommandSpeedFromRawValue compares against these words, so changing one also changes what is
// accepted as typed input.
std::string_view rawValue(MoveCommandSpeed speed) {
    switch (speed) {
    case MoveCommandSpeed::stop: return "stop";
    case MoveCommandSpeed::walk: return "walk";
    case MoveCommandSpeed::run: return "run";
    }
    // Reached only by a value outside the enumerators; without it such a value would run off the
    // end of the function.
    return "stop";
}

// The comparison is case-sensitive, unlike that of moveCommandDirection, so the word has to be
// folded first: "RUN" itself gives nothing.
std::optional<MoveCommandSpeed> moveCommandSpeedFromRawValue(std::string_view value) {
    for (MoveCommandSpeed speed : {MoveCommandSpeed::stop, MoveCommandSpeed::walk, MoveCommandSpeed::run}) {
        if (rawValue(speed) == value) return speed;
    }
    return std::nullopt;
}

std::optional<MoveCommandDirection> moveCommandDirection(std::string_view word) {
    const std::string lower = LocalCommandText::asciiLowercased(word);
    // Whole words only: "north" matches its own entry, and "nor" matches none although "n" is in
    // the table.
    for (const DirectionWord& entry : directionWords) {
        if (entry.word == lower) return entry.direction;
    }
    return std::nullopt;
}

std::string describe(MoveCommandDirection direction) {
    switch (direction) {
    case MoveCommandDirection::north: return "north";
    case MoveCommandDirection::northeast: return "northeast";
    case MoveCommandDirection::east: return "east";
    case MoveCommandDirection::southeast: return "southeast";
    case MoveCommandDirection::south: return "south";
    case MoveCommandDirection::southwest: return "southwest";
    case MoveCommandDirection::west: return "west";
    case MoveCommandDirection::northwest: return "northwest";
    }
    return "north";
}

std::string describe(const MoveCommandParameter& parameter) {
    // A Move whose speed is stop still prints its direction, as in "move(stop, north)"; plain
    // "stop" stands for the Stop case.
    if (const auto* move = parameter.getIf<MoveCommandParameter::Move>()) {
        return "move(" + std::string(rawValue(move->speed)) + ", " + describe(move->direction) + ")";
    }
    return "stop";
}
