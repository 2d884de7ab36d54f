#include "datautils/MacRoman.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MacRoman, EveryByteDecodesAndEncodesBack) {
    std::set<char32_t> seen;
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        const char32_t c = macRomanToUnicode(byte);
        EXPECT_TRUE(seen.insert(c).second) << "duplicate code point for byte " << value;
        EXPECT_EQ(unicodeToMacRoman(c), byte);
        const std::string text = decodeMacRoman(Bytes{byte});
        EXPECT_EQ(encodeMacRoman(text), Bytes{byte}) << "byte " << value;
    }
}

TEST(MacRoman, PublishedMappingSamples) {
    struct Case {
        std::uint8_t byte;
        char32_t codePoint;
    };
    const Case cases[] = {{0x00, 0x0000}, {0x7F, 0x007F}, {0x80, 0x00C4}, {0x8E, 0x00E9}, {0xA5, 0x2022},
                          {0xBD, 0x03A9}, {0xC2, 0x00AC}, {0xC6, 0x2206}, {0xCA, 0x00A0}, {0xDB, 0x20AC},
                          {0xDE, 0xFB01}, {0xF0, 0xF8FF}, {0xF5, 0x0131}, {0xF8, 0x00AF}, {0xFF, 0x02C7}};
    for (const auto& c : cases) EXPECT_EQ(macRomanToUnicode(c.byte), c.codePoint) << int(c.byte);
}

TEST(MacRoman, DecodeToUtf8) {
    EXPECT_EQ(decodeMacRoman(Bytes{'A', 0x00, 0x8E, 0xDB, 0xF0}), std::string("A\0\u00E9\u20AC\uF8FF", 10));
    EXPECT_EQ(decodeMacRoman(Bytes{}), "");
}

TEST(MacRoman, StrictEncodeFailsOutsideTheSetLossyReplaces) {
    EXPECT_EQ(encodeMacRoman("caf\u00E9 \u00AC"), (Bytes{'c', 'a', 'f', 0x8E, ' ', 0xC2}));
    EXPECT_EQ(encodeMacRoman(""), Bytes{});
    // Characters outside the set: CJK, a supplementary-plane emoji, the old currency sign.
    for (const char* text : {"a\u4E2Db", "a\U0001F600b", "a\u00A4b"}) {
        EXPECT_FALSE(encodeMacRoman(text)) << text;
        EXPECT_FALSE(isMacRomanEncodable(text)) << text;
        EXPECT_EQ(encodeMacRomanLossy(text), (Bytes{'a', '?', 'b'})) << text;
    }
    EXPECT_TRUE(isMacRomanEncodable("\u2206\u03A9"));
}

TEST(MacRoman, MalformedUtf8NeverEncodes) {
    const std::string malformed[] = {
        "\x80",              // stray continuation byte
        "\xC3",              // truncated
        "\xC0\xAF",          // overlong '/'
        "\xED\xA0\x80",      // surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\xFF",
    };
    for (const auto& text : malformed) {
        EXPECT_FALSE(encodeMacRoman("x" + text)) << text;
        const Bytes lossy = encodeMacRomanLossy("x" + text + "y");
        EXPECT_EQ(lossy.front(), 'x');
        EXPECT_EQ(lossy.back(), 'y');
        for (std::size_t i = 1; i + 1 < lossy.size(); ++i) EXPECT_EQ(lossy[i], '?');
    }
}

}  // namespace

TEST(MacRoman, FastDecodeMatchesCharacterByCharacter) {
    // Decoding copies ASCII a word at a time and writes each upper-half byte's UTF-8 form as one
    // four-byte store; the plain route maps each byte to its code point and encodes that.
    const auto plain = [](const Bytes& bytes) {
        std::string text;
        for (const std::uint8_t byte : bytes) {
            const char32_t c = macRomanToUnicode(byte);
            if (c < 0x80) {
                text += static_cast<char>(c);
            } else if (c < 0x800) {
                text += static_cast<char>(0xC0 | (c >> 6));
                text += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                text += static_cast<char>(0xE0 | (c >> 12));
                text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                text += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return text;
    };
    std::vector<Bytes> cases = {
        {}, {0x00}, {0x41, 0x00, 0x42}, Bytes(7, 'a'), Bytes(8, 'a'), Bytes(9, 'a'), Bytes(64, 'z')};
    // One upper-half byte at every position: around the word boundaries of a 24-byte text, in the
    // overlapping last word of a 13-byte one, and in a text shorter than a word. 0xC2 takes two
    // UTF-8 bytes, 0xDB three.
    for (const std::uint8_t high : {std::uint8_t{0xC2}, std::uint8_t{0xDB}}) {
        for (const std::size_t size : {24u, 13u, 5u}) {
            for (std::size_t at = 0; at < size; ++at) {
                Bytes bytes(size, 'k');
                bytes[at] = high;
                cases.push_back(bytes);
            }
        }
    }
    Bytes all;
    for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<std::uint8_t>(byte));
    cases.push_back(all);
    cases.push_back(Bytes(17, 0xA5));                                     // no ASCII at all
    cases.push_back(Bytes(16, 0xDB));                                     // three bytes each, to the very end
    cases.push_back({'a', 'b', 0xDB, 0xF0, 'c', 0x0D, 0x0A, 0xFF, 'd'});  // euro sign, Apple logo
    // Styled game text: markers around ASCII, several high bytes in one word.
    cases.push_back({0xC2, 'n', 'm', 'Y', 'o', 'u', ' ', 'f', 'e',  'e', 'l',
                     ' ',  'r', 'e', 's', 't', 'e', 'd', '.', 0xC2, 'n', 'm'});
    cases.push_back({'a', 0x80, 0x81, 'b', 0xDB, 0xDB, 'c', 0xD0, 'd', 0x8E, 'e'});
    for (const Bytes& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        const std::string expected = plain(bytes);
        EXPECT_EQ(decodeMacRoman(bytes), expected);
        // Into a string that held something longer, and something shorter: only the text is left.
        for (std::string into : {std::string(100, '#'), std::string("#")}) {
            decodeMacRoman(bytes, into);
            EXPECT_EQ(into, expected);
        }
    }
}
