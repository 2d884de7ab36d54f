// The stream reader fed a sequence of datagrams split out of the input. The first byte picks the
// protocol version; then each record is one mode byte, a UInt16 count and that many bytes (cut at
// the end of the input). Mode 0: a network datagram; 1: a movie datagram read in place with a
// terminal offset taken from the mode byte's high bits; 2: stuffed stream bytes. The reader may
// only fail with reader errors and never keeps more than its bound of pending stream bytes.
//
// The newest frame moves only to the frame of the datagram just read, and then either near the
// newest one (at most kMaxFrameJump ahead, or anywhere for the first frame) or, on the datagram
// that completes a run of kFramesToFollowAJump far frames in a row, each at most kJumpRunGap after
// the one before and none of which moved it, to the run's last frame, ahead or behind. The catch-up
// the client asks for is never for a frame past the newest.

#include "TWProtocolLib/UDPStreamReader.h"
#include "TWProtocolLib/UdpFrame.h"
#include "datautils/RXBitReaderError.h"
#include "datautils/RXDataReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

namespace {

// A datagram whose fixed part could be read: its frame number and the newest frame before it.
struct Seen {
    std::uint32_t frame;
    std::uint32_t newestBefore;
};

bool isFar(std::uint32_t frame, std::uint32_t newest) {
    return (frame > newest ? frame - newest : newest - frame) > UDPStreamReader::kMaxFrameJump;
}

// The frame number the reader will see in the datagram at `in`, read on a copy of the reader.
std::optional<std::uint32_t> frameNumberAt(RXDataReader in, const TWVersion& version) {
    try {
        return readUdpFrame(in, version).frameNumber;
    } catch (const RXDataReaderError&) {
    } catch (const RXBitReaderError&) {}
    return std::nullopt;
}

// Whether the last kFramesToFollowAJump datagrams seen are a run the reader may follow away from
// `newest`: far from it, none moved it, each at most kJumpRunGap after the one before.
bool completesARun(const std::vector<Seen>& seen, std::uint32_t newest) {
    constexpr auto length = static_cast<std::size_t>(UDPStreamReader::kFramesToFollowAJump);
    if (seen.size() < length) return false;
    const auto run = std::span(seen).last(length);
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (run[i].newestBefore != newest || run[i].frame == 0 || !isFar(run[i].frame, newest)) return false;
        if (i > 0 && (run[i].frame <= run[i - 1].frame ||
                      run[i].frame - run[i - 1].frame > UDPStreamReader::kJumpRunGap))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const TWVersion versions[] = {TWVersion::unknown(), TWVersion::specific(365, 0),
                                         TWVersion::specific(366, 0)};
    const TWVersion& version = versions[data[0] % 3];
    UDPStreamReader reader(version);
    std::vector<Seen> seen;
    std::size_t at = 1;
    while (at + 3 <= size) {
        const std::uint8_t mode = data[at];
        const std::size_t count = std::min<std::size_t>((data[at + 1] << 8) | data[at + 2], size - at - 3);
        const std::span<const std::uint8_t> chunk(data + at + 3, count);
        at += 3 + count;
        const std::uint32_t lastBefore = reader.lastServerFrame();
        std::optional<std::uint32_t> frame;
        try {
            switch (mode % 3) {
            case 0: {
                if (chunk.size() >= 2) {
                    RXDataReader in(chunk);
                    in.read<std::uint16_t>();
                    frame = frameNumberAt(in, version);
                }
                reader.parse(chunk);
                break;
            }
            case 1: {
                if (chunk.size() < 2) break;
                RXDataReader in(chunk);
                const auto packetLength = in.read<std::uint16_t>();
                frame = frameNumberAt(in, version);
                // Terminal offsets around the chunk's end, including ones past it.
                const std::ptrdiff_t terminal = static_cast<std::ptrdiff_t>(chunk.size()) + (mode >> 2) - 32;
                reader.parse(in, packetLength, terminal);
                if (in.offset() > static_cast<std::ptrdiff_t>(chunk.size())) std::abort();
                break;
            }
            default: reader.stuffReliableStream(std::vector<std::uint8_t>(chunk.begin(), chunk.end())); break;
            }
        } catch (const RXDataReaderError&) {
        } catch (const RXBitReaderError&) {}
        if (frame) seen.push_back({*frame, lastBefore});

        const std::uint32_t newest = reader.lastServerFrame();
        if (newest != lastBefore) {
            if (!frame || newest != *frame) std::abort();
            const bool near = lastBefore == 0 || (newest > lastBefore && !isFar(newest, lastBefore));
            if (!near && !completesARun(seen, lastBefore)) std::abort();
        }
        const std::uint32_t missing = reader.missingServerFrame();
        if (missing != 0 && missing > newest) std::abort();
        if (reader.reliableUdpStream().size() > UDPStreamReader::kMaxPendingStreamBytes) std::abort();
    }
    return 0;
}
