#include "datautils/MacRoman.h"

#include "datautils/detail/WordScan.h"

#include <algorithm>
#include <bit>
#include <array>
#include <cstring>
#include <utility>

namespace {

// Bytes 0x80-0xFF; 0x00-0x7F are the same as ASCII.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 0x80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 0x88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 0x90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 0x98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // 0xA0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // 0xA8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // 0xB0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // 0xB8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // 0xC0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // 0xC8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // 0xD0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // 0xD8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // 0xE0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // 0xE8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // 0xF0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // 0xF8
};

// The UTF-8 form of every byte: itself below 0x80; two or three bytes for the upper half (all
// of it lies in the Basic Multilingual Plane, above U+007F). Four bytes an entry, so that a
// decoder can store a whole entry at once and step on by its length.
struct Utf8Bytes {
    char bytes[3];
    std::uint8_t length;
};
static_assert(sizeof(Utf8Bytes) == 4);

constexpr std::array<Utf8Bytes, 256> kUtf8 = [] {
    std::array<Utf8Bytes, 256> table{};
    for (std::size_t byte = 0; byte < 0x80; ++byte) table[byte] = {{static_cast<char>(byte), 0, 0}, 1};
    for (std::size_t i = 0; i < 128; ++i) {
        const char32_t c = kHighHalf[i];
        if (c < 0x800) {
            table[0x80 + i] = {{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0}, 2};
        } else {
            table[0x80 + i] = {{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                                static_cast<char>(0x80 | (c & 0x3F))},
                               3};
        }
    }
    return table;
}();

struct Reverse {
    char16_t codePoint;
    std::uint8_t byte;
};

// The high half sorted by code point, for encoding.
const std::array<Reverse, 128>& reverseTable() {
    static const std::array<Reverse, 128> table = [] {
        std::array<Reverse, 128> entries{};
        for (std::size_t i = 0; i < 128; ++i) entries[i] = {kHighHalf[i], static_cast<std::uint8_t>(0x80 + i)};
        std::sort(entries.begin(), entries.end(),
                  [](const Reverse& a, const Reverse& b) { return a.codePoint < b.codePoint; });
        return entries;
    }();
    return table;
}

constexpr char32_t kMalformed = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at `i`, advancing `i` past it. Malformed input (stray continuation
// bytes, truncated or overlong sequences, surrogates, values past U+10FFFF) gives kMalformed and
// advances by one byte.
char32_t nextScalar(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kMalformed;
    }
    if (text.size() - i < length) {
        ++i;
        return kMalformed;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return kMalformed;
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++i;
        return kMalformed;
    }
    i += length;
    return value;
}

// Encodes, calling `onMissing` for each character without a byte (and each malformed sequence);
// `onMissing` returns false to stop the encode.
template <typename OnMissing>
bool encodeInto(std::string_view utf8, std::vector<std::uint8_t>* out, OnMissing onMissing) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t c = nextScalar(utf8, i);
        const auto byte = c == kMalformed ? std::nullopt : unicodeToMacRoman(c);
        if (byte) {
            if (out) out->push_back(*byte);
        } else if (!onMissing()) {
            return false;
        }
    }
    return true;
}

}  // namespace

char32_t macRomanToUnicode(std::uint8_t byte) noexcept {
    return byte < 0x80 ? char32_t(byte) : char32_t(kHighHalf[byte - 0x80]);
}

std::optional<std::uint8_t> unicodeToMacRoman(char32_t codePoint) noexcept {
    if (codePoint < 0x80) return static_cast<std::uint8_t>(codePoint);
    if (codePoint > 0xFFFF) return std::nullopt;
    const auto& table = reverseTable();
    const auto found = std::lower_bound(table.begin(), table.end(), codePoint,
                                        [](const Reverse& entry, char32_t c) { return entry.codePoint < c; });
    if (found == table.end() || found->codePoint != codePoint) return std::nullopt;
    return found->byte;
}

namespace {

using rxdetail::kHighBits;
using rxdetail::loadWord;

// How many bytes from `at` are ASCII (below 0x80), looking a word at a time: the first byte with
// its high bit set is found in the word that holds it, and the last few bytes are looked at as
// the (overlapping) last word of the run.
std::size_t asciiRun(const std::uint8_t* at, std::size_t count) noexcept {
    std::size_t run = 0;
    while (count - run >= 8) {
        if (const std::uint64_t high = loadWord(at + run) & kHighBits) return run + rxdetail::firstFlaggedByte(high);
        run += 8;
    }
    if (run == count) return run;
    if (count >= 8) {
        // The bytes before `run` are known to be ASCII, so a high byte here lies at or after it.
        const std::uint64_t high = loadWord(at + count - 8) & kHighBits;
        return high ? count - 8 + rxdetail::firstFlaggedByte(high) : count;
    }
    while (run < count && at[run] < 0x80) ++run;
    return run;
}

// The UTF-8 length of `count` bytes: one byte each, plus what each upper-half byte adds. Whole
// words without a high byte are passed over; the bits of the others are visited one by one.
std::size_t utf8Length(const std::uint8_t* at, std::size_t count) noexcept {
    std::size_t length = count;
    std::size_t i = 0;
    for (; count - i >= 8; i += 8) {
        const std::uint64_t word = loadWord(at + i);
        for (std::uint64_t high = word & kHighBits; high != 0; high &= high - 1)
            length += kUtf8[at[i + rxdetail::firstFlaggedByte(high & (~high + 1))]].length - 1u;
    }
    for (; i < count; ++i)
        if (at[i] >= 0x80) length += kUtf8[at[i]].length - 1u;
    return length;
}

}  // namespace

std::string decodeMacRoman(std::span<const std::uint8_t> bytes) {
    std::string out;
    decodeMacRoman(bytes, out);
    return out;
}

void decodeMacRoman(std::span<const std::uint8_t> bytes, std::string& out) {
    const std::uint8_t* at = bytes.data();
    const std::size_t count = bytes.size();
    const std::size_t ascii = asciiRun(at, count);
    // Most text is ASCII through and through: one copy.
    if (ascii == count) {
        out.assign(reinterpret_cast<const char*>(at), count);
        return;
    }
    // Otherwise the UTF-8 length is counted first, so the text is sized once. It is then written
    // a word at a time: a word of ASCII is stored whole; else the ASCII before its first high
    // byte is (the store writing past it), then that byte's UTF-8 form, four bytes stored and the
    // next store starting where the character ends. A word is stored only while eight or more
    // characters are still to come, and four bytes while one is, so three spare bytes past the end
    // are enough.
    const std::size_t length = ascii + utf8Length(at + ascii, count - ascii);
    out.resize(length + 3);
    char* to = out.data();
    std::memcpy(to, at, ascii);
    to += ascii;
    std::size_t i = ascii;
    while (count - i >= 8) {
        const std::uint64_t word = loadWord(at + i);
        std::memcpy(to, &word, 8);
        const std::uint64_t high = word & kHighBits;
        if (high == 0) {
            to += 8;
            i += 8;
            continue;
        }
        const std::size_t run = rxdetail::firstFlaggedByte(high);
        to += run;
        i += run;
        const Utf8Bytes& encoded = kUtf8[at[i++]];
        std::memcpy(to, &encoded, sizeof encoded);
        to += encoded.length;
    }
    for (; i < count; ++i) {
        const Utf8Bytes& encoded = kUtf8[at[i]];
        std::memcpy(to, &encoded, sizeof encoded);
        to += encoded.length;
    }
    out.resize(length);
}

std::optional<std::vector<std::uint8_t>> encodeMacRoman(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    out.reserve(utf8.size());
    if (!encodeInto(utf8, &out, [] { return false; })) return std::nullopt;
    return out;
}

std::vector<std::uint8_t> encodeMacRomanLossy(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    out.reserve(utf8.size());
    encodeInto(utf8, &out, [&out] {
        out.push_back('?');
        return true;
    });
    return out;
}

bool isMacRomanEncodable(std::string_view utf8) noexcept {
    return encodeInto(utf8, nullptr, [] { return false; });
}
