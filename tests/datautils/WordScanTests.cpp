// Searching a word at a time against searching byte by byte.

#include "datautils/detail/WordScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

TEST(WordScan, FindsTheFirstByteLikeAPlainSearch) {
    // Texts shorter than a word, around word boundaries, and past the four words looked at before
    // the library search takes over; the byte absent, once, and twice. Neighbours that differ from
    // the byte by one bit, or only in the high bit, must not match.
    for (const std::uint8_t byte : {std::uint8_t{0x00}, std::uint8_t{0x0D}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
        const std::uint8_t filler = byte == 0x00 ? 0x80 : static_cast<std::uint8_t>(byte ^ 0x80);
        for (const std::size_t size : {0u, 1u, 7u, 8u, 9u, 31u, 32u, 33u, 70u}) {
            std::vector<std::vector<std::uint8_t>> cases{std::vector<std::uint8_t>(size, filler)};
            for (std::size_t at = 0; at < size; ++at) {
                std::vector<std::uint8_t> once(size, static_cast<std::uint8_t>(byte ^ 0x01));
                once[at] = byte;
                cases.push_back(once);
                std::vector<std::uint8_t> twice(size, filler);
                twice[at] = byte;
                twice[size - 1] = byte;
                cases.push_back(twice);
            }
            for (const auto& bytes : cases) {
                SCOPED_TRACE(testing::PrintToString(bytes));
                const std::uint8_t* begin = bytes.data();
                const std::uint8_t* end = begin + bytes.size();
                EXPECT_EQ(rxdetail::findByte(begin, end, byte), std::find(begin, end, byte));
                // Looking for two bytes at once finds the earlier of the two.
                const std::uint8_t other = 0x0A;
                EXPECT_EQ(rxdetail::findEitherByte(begin, end, byte, other),
                          std::find_if(begin, end, [&](std::uint8_t b) { return b == byte || b == other; }));
            }
        }
    }
}
