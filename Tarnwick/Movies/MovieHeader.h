#pragma once
// MovieHeader: the header that opens every movie file, and the constants of the format that the
// writer and the reader share. Integers are big-endian; the sentinel DE AD BE EF opens the header
// and every frame.

#include "TWProtocolLib/TWVersion.h"

#include <chrono>
#include <cstdint>
#include <vector>

class RXDataReader;

namespace MovieFormat {
inline constexpr std::uint32_t kSentinel = 0xDEADBEEF;
inline constexpr std::size_t kFrameHeaderLength = 12;
inline constexpr std::uint16_t kMobileListFlag = 0x0002;
inline constexpr std::uint16_t kGameStateFlag = 0x0004;
inline constexpr std::uint16_t kStaticImagesFlag = 0x0008;
// The most datagram bytes one frame can carry (its length field is written as a signed 16-bit value).
inline constexpr std::size_t kMaxDatagramBody = 32767;
// The client's own version: files that ask for a newer one are refused.
inline constexpr TWVersion kClientVersion = TWVersion::specific(1223, 0);
// The oldest client a new recording asks for.
inline constexpr TWVersion kMinimumVersionWritten = TWVersion::specific(353, 0);
inline constexpr char kFileExtension[] = "twmov";
}  // namespace MovieFormat

struct MovieHeader {
    static constexpr std::uint16_t kLength = 24;
    static constexpr std::uint16_t kOlderLength = 16;

    TWVersion recorderVersion;  // always specific when read back
    std::uint16_t headerLength = kLength;
    std::uint32_t frameCount = 0;
    std::uint32_t startTime = 0;  // seconds since 1904-01-01 00:00:00 UTC
    TWVersion minimumVersion;

    // The 24 bytes a new recording starts with: frame count 0, `now` as the start time. A recorder
    // major above 65535 is written as 65535; a time outside the field's range is clamped to it.
    static std::vector<std::uint8_t> encode(const TWVersion& recorderVersion,
                                            std::chrono::system_clock::time_point now);
    // Parses the header at the reader's position (0); throws RXDataReaderError or MovieError.
    static MovieHeader read(RXDataReader& reader);

    // The start time as a point in time.
    std::chrono::system_clock::time_point startDate() const;
    bool operator==(const MovieHeader&) const = default;
};
