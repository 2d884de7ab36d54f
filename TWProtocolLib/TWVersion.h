#pragma once

#include <compare>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

class RXDataReader;
class RXDataWriter;

// The version of the game protocol or of one of the two data files.
// Either a specific major.minor pair or unknown. Unknown sorts below every
// specific version; specific versions sort by major, then minor.
//
// The accessors are named majorVersion()/minorVersion() on purpose: glibc's
// <sys/sysmacros.h> defines function-like macros major() and minor().
class TWVersion {
public:
    // Default is unknown.
    constexpr TWVersion() = default;

    static constexpr TWVersion specific(std::uint32_t majorVersion, std::uint8_t minorVersion) {
        return TWVersion(true, majorVersion, minorVersion);
    }
    static constexpr TWVersion unknown() { return TWVersion(); }

    constexpr bool isUnknown() const { return !known_; }
    // Both are 0 for unknown.
    constexpr std::uint32_t majorVersion() const { return major_; }
    constexpr std::uint8_t minorVersion() const { return minor_; }

    // "Unknown", "1027" (minor 0) or "1027.3".
    std::string description() const;
    // "TWV(Unknown)" or "TWV(" + description() + ")"; the form kept in user defaults.
    std::string serialized() const;
    // Inverse of serialized(); any text that is not a serialized version
    // (including numbers too large for the fields) gives unknown.
    static TWVersion parse(std::string_view text);

    // Wire form: one big-endian 32-bit value, major in the upper 24 bits and
    // minor in the low byte. Unknown is written as 0; 0 reads back as 0.0.
    // A major of 2^24 or more loses its top bits on the wire.
    constexpr std::uint32_t wireValue() const {
        return known_ ? static_cast<std::uint32_t>((major_ << 8) | minor_) : 0u;
    }
    static constexpr TWVersion fromWireValue(std::uint32_t value) {
        return specific(value >> 8, static_cast<std::uint8_t>(value & 0xFFu));
    }
    // Member order gives exactly the wanted ordering: unknown (known_ false,
    // zero fields) below every specific version, then major, then minor.
    friend constexpr bool operator==(const TWVersion&, const TWVersion&) = default;
    friend constexpr auto operator<=>(const TWVersion&, const TWVersion&) = default;

private:
    constexpr TWVersion(bool known, std::uint32_t majorVersion, std::uint8_t minorVersion)
        : known_(known), major_(majorVersion), minor_(minorVersion) {}

    bool known_ = false;
    std::uint32_t major_ = 0;
    std::uint8_t minor_ = 0;
};

// The wire form through the data utilities: `reader.read<TWVersion>()` and
// `writer.write(version)`. They fail only as the 32-bit read or write does.
TWVersion rxRead(RXDataReader& reader, std::type_identity<TWVersion>);
void rxWrite(RXDataWriter& writer, const TWVersion& version);

std::string describe(const TWVersion& version);
std::ostream& operator<<(std::ostream& out, const TWVersion& version);
