#pragma once
// Looking at bytes eight at a time in a 64-bit word: finding a byte value, or the bytes with their
// high bit set, without a call per search. The parsers' strings are mostly a few dozen bytes,
// where a library search costs more in its call than in its scan.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rxdetail {

inline constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Eight bytes from `at` in host order.
inline std::uint64_t loadWord(const std::uint8_t* at) noexcept {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

// The position in memory order of the first byte flagged in `mask` (only bytes' high bits set).
inline std::size_t firstFlaggedByte(std::uint64_t mask) noexcept {
    return std::endian::native == std::endian::little ? std::size_t(std::countr_zero(mask)) / 8
                                                      : std::size_t(std::countl_zero(mask)) / 8;
}

// The high bit of every byte of `word` that is zero, and nothing else (exact for every byte, so the
// first flag is right in either byte order).
inline std::uint64_t zeroBytes(std::uint64_t word) noexcept {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((word & low7) + low7) | word | low7);
}

// The high bit of every byte of `word` equal to `byte`.
inline std::uint64_t bytesEqual(std::uint64_t word, std::uint8_t byte) noexcept {
    return zeroBytes(word ^ (0x0101010101010101ull * byte));
}

// The first `byte` in [at, end), or `end`. The first few words are looked at here; a longer run
// is left to the library's search.
inline const std::uint8_t* findByte(const std::uint8_t* at, const std::uint8_t* end, std::uint8_t byte) noexcept {
    for (int word = 0; word < 4 && end - at >= 8; ++word, at += 8)
        if (const std::uint64_t found = bytesEqual(loadWord(at), byte)) return at + firstFlaggedByte(found);
    if (end - at >= 8) {
        const void* found = std::memchr(at, byte, static_cast<std::size_t>(end - at));
        return found ? static_cast<const std::uint8_t*>(found) : end;
    }
    while (at < end && *at != byte) ++at;
    return at;
}

// The first byte in [at, end) that is `first` or `second`, or `end`: one pass for two searches.
inline const std::uint8_t* findEitherByte(const std::uint8_t* at, const std::uint8_t* end, std::uint8_t first,
                                          std::uint8_t second) noexcept {
    for (; end - at >= 8; at += 8) {
        const std::uint64_t word = loadWord(at);
        if (const std::uint64_t found = bytesEqual(word, first) | bytesEqual(word, second))
            return at + firstFlaggedByte(found);
    }
    while (at < end && *at != first && *at != second) ++at;
    return at;
}

}  // namespace rxdetail
