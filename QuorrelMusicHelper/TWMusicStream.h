#pragma once
// The notation reader: performed music text becomes a list of tokens, each with the position
// (in user-perceived characters) where it starts. It knows nothing of time or sound; the song
// compiler gives the tokens their meaning and moves `tokenIndex` as its cursor.

#include "QuorrelMusicHelper/TWMusicError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

enum class Pitch { a, b, c, d, e, f, g };
enum class Accidental { normal, sharp, flat };

const char* describe(Pitch pitch);
const char* describe(Accidental accidental);

class TWMusicStream {
public:
    struct setTempo {
        std::int64_t tempo;
        bool operator==(const setTempo&) const = default;
    };
    struct adjustTempo {
        std::int64_t delta;
        bool operator==(const adjustTempo&) const = default;
    };
    struct setVolume {
        std::int64_t volume;
        bool operator==(const setVolume&) const = default;
    };
    struct adjustVolume {
        std::int64_t delta;
        bool operator==(const adjustVolume&) const = default;
    };
    struct setOctave {
        std::int64_t octave;
        bool operator==(const setOctave&) const = default;
    };
    struct adjustOctave {
        std::int64_t delta;
        bool operator==(const adjustOctave&) const = default;
    };
    struct beginCoda {
        std::optional<std::int64_t> index;  // absent for the default coda
        bool operator==(const beginCoda&) const = default;
    };
    struct endLoop {
        std::int64_t iterations;
        bool operator==(const endLoop&) const = default;
    };
    struct endChord {
        std::int64_t duration;
        bool operator==(const endChord&) const = default;
    };
    struct note {
        Pitch pitch;
        Accidental accidental;
        std::int64_t duration;
        bool operator==(const note&) const = default;
    };
    struct rest {
        std::int64_t duration;
        bool operator==(const rest&) const = default;
    };
    struct beginLoop {
        bool operator==(const beginLoop&) const = default;
    };
    struct beginChord {
        bool operator==(const beginChord&) const = default;
    };
    struct endChordLingering {
        bool operator==(const endChordLingering&) const = default;
    };
    // Never produced by the reader.
    struct end {
        bool operator==(const end&) const = default;
    };
    struct comment {
        bool operator==(const comment&) const = default;
    };
    using Token = std::variant<setTempo, adjustTempo, setVolume, adjustVolume, setOctave, adjustOctave, beginCoda,
                               endLoop, endChord, note, rest, beginLoop, beginChord, endChordLingering, end, comment>;

    // Reads the whole text; throws the first TWMusicError a token raised.
    explicit TWMusicStream(std::string_view notes);

    const std::vector<std::int64_t>& stringIndices() const { return stringIndices_; }
    const std::vector<Token>& tokens() const { return tokens_; }
    std::int64_t tokenIndex = 0;

private:
    std::vector<std::int64_t> stringIndices_;
    std::vector<Token> tokens_;
};

// "note(c, sharp, 3)", "beginCoda(nil)", "beginLoop": for logs and test tables.
std::string describe(const TWMusicStream::Token& token);
