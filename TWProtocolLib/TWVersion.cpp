#include "TWProtocolLib/TWVersion.h"

#include "datautils/RXDataReader.h"
#include "datautils/RXDataWriter.h"

#include <limits>
#include <optional>

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a non-empty run of ASCII digits at `pos` as a number no larger than
// `limit`; nullopt when there are no digits or the value does not fit.
std::optional<std::uint64_t> readDecimal(std::string_view text, std::size_t& pos, std::uint64_t limit) {
    const std::size_t start = pos;
    std::uint64_t value = 0;
    while (pos < text.size() && isAsciiDigit(text[pos])) {
        value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        if (value > limit) {
            return std::nullopt;
        }
        ++pos;
    }
    if (pos == start) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string TWVersion::description() const {
    if (!known_) {
        return "Unknown";
    }
    std::string text = std::to_string(major_);
    if (minor_ != 0) {
        text += '.';
        text += std::to_string(static_cast<unsigned>(minor_));
    }
    return text;
}

std::string TWVersion::serialized() const { return "TWV(" + description() + ")"; }

// Accepts exactly "TWV(" digits [ "." digits ] ")" and "TWV(Unknown)", the
// forms serialized() writes (plus an explicit ".0" minor). A hand matcher
// rather than a regular expression: the grammar is tiny and this keeps the
// numeric range checks in the same place as the matching.
TWVersion TWVersion::parse(std::string_view text) {
    constexpr std::string_view prefix = "TWV(";
    if (text == "TWV(Unknown)") {
        return unknown();
    }
    if (text.substr(0, prefix.size()) != prefix) {
        return unknown();
    }
    std::size_t pos = prefix.size();
    const auto majorValue = readDecimal(text, pos, std::numeric_limits<std::uint32_t>::max());
    if (!majorValue) {
        return unknown();
    }
    std::uint64_t minorValue = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const auto parsed = readDecimal(text, pos, std::numeric_limits<std::uint8_t>::max());
        if (!parsed) {
            return unknown();
        }
        minorValue = *parsed;
    }
    if (pos + 1 != text.size() || text[pos] != ')') {
        return unknown();
    }
    return specific(static_cast<std::uint32_t>(*majorValue), static_cast<std::uint8_t>(minorValue));
}

TWVersion rxRead(RXDataReader& reader, std::type_identity<TWVersion>) {
    return TWVersion::fromWireValue(reader.read<std::uint32_t>());
}

void rxWrite(RXDataWriter& writer, const TWVersion& version) { writer.write(version.wireValue()); }

std::string describe(const TWVersion& version) { return version.description(); }

std::ostream& operator<<(std::ostream& out, const TWVersion& version) { return out << version.description(); }
