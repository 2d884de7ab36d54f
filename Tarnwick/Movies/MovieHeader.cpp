/*
 * Converts between the fixed header bytes of a movie file and a MovieHeader. encode() and read()
 * must agree on field order and widths, because nothing in the bytes names a field. read() accepts
 * two lengths and fills in what the shorter one lacks.
 */
#include "Tarnwick/Movies/MovieHeader.h"

#include "Tarnwick/Core/MacEpoch.h"
#include "Tarnwick/Movies/MovieError.h"
#include "datautils/RXDataReader.h"
#include "datautils/RXDataWriter.h"

#include <algorithm>

std::vector<std::uint8_t> MovieHeader::encode(const TWVersion& recorderVersion,
                                              std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - macEpoch()).count();
    // Clamping comes before the narrowing, so a clock set before 1904 gives 0 instead of wrapping
    // to a date far ahead.
    const auto startTime = static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, 0xFFFFFFFFLL));
    RXDataWriter writer(kLength);
    writer.write(MovieFormat::kSentinel);
    writer.write(static_cast<std::uint16_t>(std::min<std::uint32_t>(recorderVersion.majorVersion(), 0xFFFF)));
    writer.write(kLength);
    writer.write(std::uint32_t{0});
    writer.write(startTime);
    writer.write(static_cast<std::uint32_t>(recorderVersion.minorVersion()));
    writer.write(MovieFormat::kMinimumVersionWritten.wireValue());
    return writer.takeData();
}

MovieHeader MovieHeader::read(RXDataReader& reader) {
    MovieHeader header;
    if (reader.read<std::uint32_t>() != MovieFormat::kSentinel) {
        throw MovieError(MovieError::missingFrameBoundary{reader.offset()});
    }
    const auto major = reader.read<std::uint16_t>();
    header.headerLength = reader.read<std::uint16_t>();
    // The length decides which fields follow, so an unknown one is refused before anything after
    // it is interpreted.
    if (header.headerLength != kLength && header.headerLength != kOlderLength) {
        throw MovieError(
            MovieError::unsupportedVersion{"Unknown movie header (length " + std::to_string(header.headerLength)});
    }
    header.frameCount = reader.read<std::uint32_t>();
    header.startTime = reader.read<std::uint32_t>();
    std::uint32_t minor = 0;
    // A 16-byte header ends after the start time (4 + 2 + 2 + 4 + 4), so its minor and minimum
    // version stay 0.
    header.minimumVersion = TWVersion::specific(0, 0);
    if (header.headerLength == kLength) {
        minor = reader.read<std::uint32_t>();
        header.minimumVersion = TWVersion::fromWireValue(reader.read<std::uint32_t>());
    }
    // Checked before the cast to eight bits, which would turn a minor of 256 into 0.
    if (minor > 0xFF) {
        throw MovieError(MovieError::unsupportedVersion{"Unknown recorder version minor " + std::to_string(minor)});
    }
    header.recorderVersion = TWVersion::specific(major, static_cast<std::uint8_t>(minor));
    return header;
}

std::chrono::system_clock::time_point MovieHeader::startDate() const {
    return macEpoch() + std::chrono::seconds(startTime);
}
