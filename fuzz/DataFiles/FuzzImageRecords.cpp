// The record readers of the image data file over arbitrary record bytes; the first byte picks the
// record kind.

#include "Tarnwick/DataFiles/TWImageFile.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> record(data + 1, size - 1);
    try {
        switch (data[0] % 4) {
        case 0: (void)TWImageFile::parseImageInfo(1, record); break;
        case 1: (void)TWImageFile::parseLightingInfo(record); break;
        case 2: (void)TWImageFile::parseWindowDef(record); break;
        default: (void)describe(TWImageFile::parseItemDefinition(1, record).slot); break;
        }
    } catch (const std::exception&) {
        // Short records are refused with an error: that is the expected outcome.
    }
    return 0;
}
