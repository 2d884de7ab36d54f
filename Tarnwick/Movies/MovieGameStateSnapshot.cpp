/*
 * Packs the unconsumed bytes of a length-prefixed stream into six words plus data, and unpacks
 * them again. encode() picks one of three modes by the number of bytes, while read() takes the
 * words as they come, without judging them. pendingStreamBytes() does the judging, so its result
 * has to be tested before use.
 */
#include "Tarnwick/Movies/MovieGameStateSnapshot.h"

#include "datautils/RXDataReader.h"
#include "datautils/RXDataWriter.h"

namespace {

constexpr std::uint32_t kNothingPending = 0;
constexpr std::uint32_t kSplitTag = 1;
constexpr std::uint32_t kPrerolledTag = 2;

}  // namespace

std::vector<std::uint8_t> MovieGameStateSnapshot::encode(const std::vector<std::uint8_t>& pending) {
    MovieGameStateSnapshot snapshot;
    // Empty input matches neither branch and keeps the defaults: mode 0 and a body of 24 zero
    // bytes.
    if (pending.size() == 1) {
        snapshot.dtStateMode = kSplitTag;
        snapshot.data = pending;
        snapshot.dtStateCurSize = 1;
    } else if (pending.size() >= 2) {
        snapshot.dtStateMode = kPrerolledTag;
        // The tag is big-endian: pending bytes 01 2C AA give an expected size of 300, data AA, a
        // current size of 1 and a 25-byte body.
        snapshot.dtStateExpectSize = static_cast<std::uint32_t>(pending[0]) << 8 | pending[1];
        snapshot.data.assign(pending.begin() + 2, pending.end());
        snapshot.dtStateCurSize = static_cast<std::uint32_t>(snapshot.data.size());
    }
    RXDataWriter writer(24 + snapshot.data.size());
    writer.write(snapshot.leftImageID);
    writer.write(snapshot.rightImageID);
    writer.write(snapshot.dtStateMode);
    writer.write(static_cast<std::uint32_t>(snapshot.data.size()));
    writer.write(snapshot.dtStateCurSize);
    writer.write(snapshot.dtStateExpectSize);
    writer.write(std::span<const std::uint8_t>(snapshot.data));
    return writer.takeData();
}

MovieGameStateSnapshot MovieGameStateSnapshot::read(RXDataReader& reader) {
    MovieGameStateSnapshot snapshot;
    snapshot.leftImageID = reader.read<std::uint32_t>();
    snapshot.rightImageID = reader.read<std::uint32_t>();
    snapshot.dtStateMode = reader.read<std::uint32_t>();
    // This word decides how many bytes are read below; dtStateCurSize is compared with the data
    // later, in pendingStreamBytes().
    const auto length = reader.read<std::uint32_t>();
    snapshot.dtStateCurSize = reader.read<std::uint32_t>();
    snapshot.dtStateExpectSize = reader.read<std::uint32_t>();
    snapshot.data = reader.readData(static_cast<std::ptrdiff_t>(length));
    return snapshot;
}

std::optional<std::vector<std::uint8_t>> MovieGameStateSnapshot::pendingStreamBytes() const {
    switch (dtStateMode) {
    case kNothingPending:
        if (!data.empty()) return std::nullopt;
        return std::vector<std::uint8_t>{};
    case kSplitTag:
        if (data.size() != 1 || dtStateCurSize != 1) return std::nullopt;
        return data;
    // An expected size of 0 is refused whatever the data, and one above 0xFFFF would not fit the
    // two tag bytes rebuilt here.
    case kPrerolledTag: {
        // A segment never exceeds what its tag announces; a whole one would have been consumed.
        if (dtStateExpectSize > 0xFFFF || dtStateCurSize != data.size() || data.size() >= dtStateExpectSize) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(dtStateExpectSize >> 8),
                                        static_cast<std::uint8_t>(dtStateExpectSize & 0xFF)};
        bytes.insert(bytes.end(), data.begin(), data.end());
        return bytes;
    }
    default: return std::nullopt;
    }
}
