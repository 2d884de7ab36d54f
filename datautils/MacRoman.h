#pragma once
// Mac OS Roman, the single-byte character set of the game's wire formats and data files.
//
// Text inside the program is UTF-8 in std::string; bytes on the wire are Mac OS Roman. The table
// is Apple's current published mapping (0xDB is the euro sign U+20AC, 0xF0 the Apple logo
// U+F8FF in the private use area; 0x00-0x7F are ASCII, control characters included).
// Every byte decodes, so decoding cannot fail. Encoding is strict by default: a character
// outside the set (or text that is not valid UTF-8) makes the whole encode fail.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The Unicode scalar value of one Mac OS Roman byte.
char32_t macRomanToUnicode(std::uint8_t byte) noexcept;

// The Mac OS Roman byte of a Unicode scalar value, or nothing when the set lacks it.
std::optional<std::uint8_t> unicodeToMacRoman(char32_t codePoint) noexcept;

// Mac OS Roman bytes to UTF-8 text. Zero bytes become U+0000 characters; nothing is trimmed.
std::string decodeMacRoman(std::span<const std::uint8_t> bytes);
// The same into `out`, replacing what it held: a parser filling a record in place decodes
// straight into the record's string instead of moving a temporary into it.
void decodeMacRoman(std::span<const std::uint8_t> bytes, std::string& out);

// UTF-8 text to Mac OS Roman bytes; nothing when a character is outside the set or the text is
// not valid UTF-8.
std::optional<std::vector<std::uint8_t>> encodeMacRoman(std::string_view utf8);

// UTF-8 text to Mac OS Roman bytes where the protocol prefers a best effort to a failure: each
// character outside the set, and each malformed UTF-8 sequence, becomes '?'.
std::vector<std::uint8_t> encodeMacRomanLossy(std::string_view utf8);

// True when every character of the UTF-8 text has a Mac OS Roman byte.
bool isMacRomanEncodable(std::string_view utf8) noexcept;
