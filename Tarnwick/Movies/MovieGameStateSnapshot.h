#pragma once
// MovieGameStateSnapshot: the body of a movie's game-state frame, i.e. the reliable-stream bytes
// the recorded connection had received but not yet consumed when recording began.
//
// Mode 0: nothing pending. Mode 2: a whole length tag (`dtStateExpectSize`) and the segment bytes
// that followed it (`data`, `dtStateCurSize` of them; none when only the tag was pending). Mode 1:
// a single pending byte, the first byte of a length tag, kept as `data` (one byte) with
// `dtStateCurSize` 1.

#include <cstdint>
#include <optional>
#include <vector>

class RXDataReader;

struct MovieGameStateSnapshot {
    std::uint32_t leftImageID = 0;
    std::uint32_t rightImageID = 0;
    std::uint32_t dtStateMode = 0;
    std::uint32_t dtStateCurSize = 0;
    std::uint32_t dtStateExpectSize = 0;
    std::vector<std::uint8_t> data;

    // The frame body for the pending bytes (six words, then the state bytes).
    static std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& pendingStreamBytes);
    // Reads the six words and the state bytes; throws RXDataReaderError when they run short.
    static MovieGameStateSnapshot read(RXDataReader& reader);

    // The pending bytes this snapshot stands for (modes 0, 1 and 2); none when its values do not
    // describe bytes a recording could have had pending.
    std::optional<std::vector<std::uint8_t>> pendingStreamBytes() const;

    bool operator==(const MovieGameStateSnapshot&) const = default;
};
