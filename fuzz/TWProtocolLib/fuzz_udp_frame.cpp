// The fixed part of a game frame from arbitrary bytes: the first byte picks the protocol version
// (and so the static-picture layout), the rest is a datagram after its length field. Every failure
// must be a thrown reader error that leaves the reader where it was.

#include "TWProtocolLib/UdpFrame.h"
#include "datautils/RXBitReaderError.h"
#include "datautils/RXDataReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const TWVersion versions[] = {TWVersion::unknown(), TWVersion::specific(365, 0), TWVersion::specific(366, 0),
                                         TWVersion::specific(1027, 9)};
    const TWVersion& version = versions[data[0] % 4];
    RXDataReader reader(std::span<const std::uint8_t>(data + 1, size - 1));
    try {
        const UdpFrame frame = readUdpFrame(reader, version);
        if (reader.offset() > static_cast<std::ptrdiff_t>(size - 1)) std::abort();
        if (frame.staticImages.images.size() > 255 || frame.mobileDefinitions.size() > 255) std::abort();
        if (frame.mobilePositions.size() > 255) std::abort();
    } catch (const RXDataReaderError&) {
        if (reader.offset() != 0) std::abort();
    } catch (const RXBitReaderError&) {
        if (reader.offset() != 0) std::abort();
    }
    return 0;
}
