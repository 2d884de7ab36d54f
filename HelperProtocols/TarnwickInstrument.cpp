/*
 * Answers an instrument id with a name and a playing setup from a constant table. A row's position
 * is its id, so inserting or moving rows renumbers the instruments and can change which one the
 * fallback picks.
 */
#include "HelperProtocols/TarnwickInstrument.h"

#include <array>

namespace {

struct Row {
    const char* name;
    // Values follow the member order of InstrumentSetup: {6, 46, false, 12} means six chord notes,
    // program 46, no linger and 12 semitones up.
    InstrumentSetup setup;
};

// In id order. Names are the in-game names, UTF-8.
const std::array<Row, TarnwickInstrument::count> table{{
    {"Lucky Lyra", {6, 46, false, 12}},
    {"Bone Flute", {1, 72, false, 12}},
    {"Starbuck Harp", {10, 46, false, 0}},
    {"Torjo", {6, 105, false, 0}},
    {"Xylo", {6, 12, false, 0}},
    {"Gitor", {6, 24, false, 0}},
    {"Reed Flute", {1, 75, false, 12}},
    {"Temple Organ", {10, 16, true, -12}},
    {"Conch", {1, 93, true, -12}},
    {"Ocarina", {1, 79, false, 12}},
    {"Centaur Organ", {6, 76, true, 12}},
    {"Vibra", {6, 11, false, 0}},
    {"Tuborn", {1, 58, false, -12}},
    {"Bagpipe", {3, 109, true, 1}},
    {"Orga Drum", {1, 116, false, -12}},
    {"Casserole", {4, 114, false, 0}},
    {"Viol\xC3\xA8ne", {2, 40, false, 12}},
    {"Pine Flute", {1, 77, false, 12}},
    {"Groanbox", {6, 21, true, -12}},
    {"Gho-To", {3, 107, false, -12}},
    {"Mammoth Viol\xC3\xA8ne", {2, 43, false, -24}},
    {"Gutbucket Bass", {1, 32, false, -24}},
    {"Glass Jug", {1, 76, false, 0}},
}};

constexpr std::int64_t fallbackId = 13;

}  // namespace

TarnwickInstrument TarnwickInstrument::instrument(std::int64_t forId) {
    // Checked while still signed, since -1 cast to size_t would be a huge index. Ids 0 to 22 pass;
    // 23 becomes 13, and the result then carries id 13, not the one asked for.
    std::int64_t id = (forId >= 0 && forId < count) ? forId : fallbackId;
    const Row& row = table[static_cast<std::size_t>(id)];
    return TarnwickInstrument{row.name, id, row.setup};
}
