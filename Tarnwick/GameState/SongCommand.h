#pragma once
// A music command read from the server's "/music" lines: who performs, with whom, on which
// instrument, and the notation (or the order to stop). The music helper service compiles the
// notation; nothing here reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct SongCommand {
    // A piece of a longer performance; more pieces follow.
    struct partial {
        std::string text;
        bool operator==(const partial&) const = default;
    };
    // The last or only piece.
    struct notes {
        std::string text;
        bool operator==(const notes&) const = default;
    };
    // End the performer's music.
    struct stop {
        bool operator==(const stop&) const = default;
    };
    using Body = std::variant<partial, notes, stop>;

    // The words of a music line. `error` is never produced by the reader.
    enum class Token { error, music, play, stop, who, tempo, instrument, volume, notes, part, with, me };

    std::optional<std::string> who;
    std::vector<std::string> with;
    std::int64_t instrument = 0;
    bool showErrors = false;
    std::int64_t initialVolume = 100;  // always 0 to 100
    std::int64_t initialTempo = 120;
    Body body = stop{};

    bool operator==(const SongCommand&) const = default;
};

// A "/music" line read to its end: the command it asks for, none when it neither plays nor stops.
struct MusicLine {
    std::optional<SongCommand> command;
};

// Reads one music line. None when a word is not one of the music words: the line is then an
// ordinary text line.
std::optional<MusicLine> readMusicLine(std::string_view line);

std::string describe(const SongCommand& command);
