#pragma once
// The one bit-field reading routine behind RXBitReader and FastRXBitReader: fields are packed
// most significant bit first and may cross byte boundaries.

#include "datautils/detail/Endian.h"

#include <cstddef>
#include <cstdint>

namespace rxdetail {

[[noreturn]] void throwBitReaderInsufficentData();
[[noreturn]] void badSignedBitCount(int bitCount);

// Reads `bitCount` bits from `bytes[0..count)` at (byteOffset, bitOffset), the first bit read
// being the most significant. A count below 1 reads nothing and gives 0. Above 32 only the last
// 32 bits read are kept. When the bytes run out, every remaining bit is consumed (the position
// stands at the end) and RXBitReaderError::insufficentData is thrown.
inline std::uint32_t readBits(const std::uint8_t* bytes, std::size_t count, std::size_t& byteOffset,
                              unsigned& bitOffset, int bitCount) {
    if (bitCount < 1) return 0;
    if (byteOffset >= count) [[unlikely]]
        throwBitReaderInsufficentData();
    const std::uint64_t available = std::uint64_t(count - byteOffset) * 8 - bitOffset;
    std::uint64_t wanted = static_cast<std::uint64_t>(bitCount);
    if (wanted > available) [[unlikely]] {
        byteOffset = count;
        bitOffset = 0;
        throwBitReaderInsufficentData();
    }
    if (wanted > 32) {
        // The leading bits would be shifted out of the 32-bit result anyway: step over them.
        const std::uint64_t position = bitOffset + (wanted - 32);
        byteOffset += static_cast<std::size_t>(position >> 3);
        bitOffset = static_cast<unsigned>(position & 7);
        wanted = 32;
    }
    // Up to 8 bytes hold the at most 7 + 32 bits wanted; past the end they are taken as zero.
    const std::uint8_t* at = bytes + byteOffset;
    const std::size_t left = count - byteOffset;
    std::uint64_t word;
    if (left >= 8) [[likely]] {
        word = loadBigEndian<std::uint64_t>(at);
    } else {
        word = 0;
        for (std::size_t i = 0; i < left; ++i) word |= std::uint64_t(at[i]) << (56 - 8 * i);
    }
    const auto value = static_cast<std::uint32_t>((word << bitOffset) >> (64 - wanted));
    const std::uint64_t position = bitOffset + wanted;
    byteOffset += static_cast<std::size_t>(position >> 3);
    bitOffset = static_cast<unsigned>(position & 7);
    return value;
}

// Sign-extends the low `bitCount` bits (1 to 32) of `value`.
inline std::int32_t signExtend(std::uint32_t value, int bitCount) noexcept {
    if (bitCount < 32 && (value & (std::uint32_t(1) << (bitCount - 1)))) value |= ~std::uint32_t(0) << bitCount;
    return static_cast<std::int32_t>(value);
}

}  // namespace rxdetail
