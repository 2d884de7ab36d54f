#pragma once
// Loading and storing fixed-width integers in big-endian or host order without alignment
// assumptions. Shared by the readers and the writer so byte order is handled in one place.

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace rxdetail {

// Integer types the readers and the writer handle: 8, 16, 32 and 64 bits, signed or unsigned.
template <typename T>
concept FixedWidthInteger = std::integral<T> && !std::same_as<std::remove_cv_t<T>, bool> &&
                            (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

template <typename U> constexpr U byteSwap(U value) noexcept {
    if constexpr (sizeof(U) == 1) {
        return value;
    } else if constexpr (sizeof(U) == 2) {
        return static_cast<U>(__builtin_bswap16(value));
    } else if constexpr (sizeof(U) == 4) {
        return static_cast<U>(__builtin_bswap32(value));
    } else {
        return static_cast<U>(__builtin_bswap64(value));
    }
}

// The value whose big-endian bytes start at `bytes` (two's complement for signed types).
template <FixedWidthInteger T> inline T loadBigEndian(const std::uint8_t* bytes) noexcept {
    using U = std::make_unsigned_t<T>;
    U raw;
    std::memcpy(&raw, bytes, sizeof(U));
    if constexpr (std::endian::native == std::endian::little) raw = byteSwap(raw);
    return static_cast<T>(raw);
}

// Stores `value` at `bytes`, most significant byte first.
template <FixedWidthInteger T> inline void storeBigEndian(std::uint8_t* bytes, T value) noexcept {
    using U = std::make_unsigned_t<T>;
    U raw = static_cast<U>(value);
    if constexpr (std::endian::native == std::endian::little) raw = byteSwap(raw);
    std::memcpy(bytes, &raw, sizeof(U));
}

}  // namespace rxdetail
