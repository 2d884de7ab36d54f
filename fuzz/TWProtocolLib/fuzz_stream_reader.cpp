// The stream reader fed a sequence of datagrams split out of the input. The first byte picks the
// protocol version; then each record is one mode byte, a UInt16 count and that many bytes (cut at
// the end of the input). Mode 0: a network datagram; 1: a movie datagram read in place with a
// terminal offset taken from the mode byte's high bits; 2: stuffed stream bytes. The reader may
// only fail with reader errors and never keeps more than its bound of pending stream bytes.

#include "TWProtocolLib/UDPStreamReader.h"
#include "datautils/RXBitReaderError.h"
#include "datautils/RXDataReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const TWVersion versions[] = {TWVersion::unknown(), TWVersion::specific(365, 0),
                                         TWVersion::specific(366, 0)};
    UDPStreamReader reader(versions[data[0] % 3]);
    std::size_t at = 1;
    while (at + 3 <= size) {
        const std::uint8_t mode = data[at];
        const std::size_t count = std::min<std::size_t>((data[at + 1] << 8) | data[at + 2], size - at - 3);
        const std::span<const std::uint8_t> chunk(data + at + 3, count);
        at += 3 + count;
        const std::uint32_t lastBefore = reader.lastServerFrame();
        try {
            switch (mode % 3) {
            case 0: reader.parse(chunk); break;
            case 1: {
                if (chunk.size() < 2) break;
                RXDataReader in(chunk);
                const auto packetLength = in.read<std::uint16_t>();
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
        if (reader.lastServerFrame() < lastBefore) std::abort();
        if (reader.reliableUdpStream().size() > UDPStreamReader::kMaxPendingStreamBytes) std::abort();
    }
    return 0;
}
