// Text segments from arbitrary bytes: the first two bytes give the terminal offset, the rest is
// the stream. The readers never throw, never read past the terminal offset or the data, and leave
// the position on a segment boundary.

#include "TWProtocolLib/TextSegment.h"
#include "datautils/RXDataReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::ptrdiff_t terminal = (data[0] << 8) | data[1];
    const std::span<const std::uint8_t> stream(data + 2, size - 2);
    const auto end = static_cast<std::ptrdiff_t>(stream.size());

    RXDataReader single(stream);
    if (const auto segment = tryReadTextSegment(single, terminal)) {
        if (single.offset() < 2 || single.offset() > std::min(terminal, end)) std::abort();
    } else if (single.offset() != 0) {
        std::abort();
    }

    RXDataReader all(stream);
    const auto segments = readAllTextSegments(all, terminal);
    if (all.offset() > std::max<std::ptrdiff_t>(0, std::min(terminal, end))) std::abort();
    for (const TextSegment& segment : segments) {
        for (const InventoryPacket& packet : segment.inventory) (void)describe(packet);
    }
    return 0;
}
