/*
 * Converts between 16 bytes and two 64-bit halves by shifting, so the result does not depend on
 * the machine's byte order. tryArray and array check the length and meet in fromBytes; bytes is
 * its inverse, and data copies that result into a vector.
 */
#include "TWCrypto/TWInt128.h"

#include <algorithm>
#include <cstdint>

#include "Platform/Core/FatalError.h"

namespace {
std::string describeWrongCount(int received, int expected) {
    return "wrongNumberOfBytes(received: " + std::to_string(received) + ", expected: " + std::to_string(expected) + ")";
}

int clampedCount(std::size_t count) {
    // The error stores an int, so a larger count is reported as 2147483647 instead of being
    // narrowed to an unrelated number.
    return count > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(count);
}
}  // namespace

TWInt128Error::TWInt128Error(Kind kind, int received, int expected)
    : std::runtime_error(describeWrongCount(received, expected)),
      kind_(kind),
      received_(received),
      expected_(expected) {}

TWInt128Error TWInt128Error::wrongNumberOfBytes(int received, int expected) {
    return TWInt128Error(Kind::wrongNumberOfBytes, received, expected);
}

std::string TWInt128Error::describe() const { return describeWrongCount(received_, expected_); }

TWInt128 TWInt128::fromBytes(const std::array<std::uint8_t, byteCount>& bytes) noexcept {
    TWInt128 value;
    for (std::size_t i = 0; i < 8; ++i) {
        // Both halves start at zero, so OR can collect the bytes. The widening cast must precede
        // the shift, which reaches 56 bits. Byte 0 = 0x01 and byte 8 = 0x02, with the rest zero,
        // give _low = 1 and _high = 2.
        value._low |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
        value._high |= static_cast<std::uint64_t>(bytes[8 + i]) << (8 * i);
    }
    return value;
}

TWInt128 TWInt128::tryArray(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != byteCount) {
        throw TWInt128Error::wrongNumberOfBytes(clampedCount(bytes.size()), static_cast<int>(byteCount));
    }
    std::array<std::uint8_t, byteCount> copy{};
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    return fromBytes(copy);
}

TWInt128 TWInt128::array(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != byteCount) {
        // Checked here first, so the throw in tryArray cannot be reached from this call.
        fatalError("TWInt128 must be initialized with exactly " + std::to_string(byteCount) + " bytes.");
    }
    return tryArray(bytes);
}

std::array<std::uint8_t, TWInt128::byteCount> TWInt128::bytes() const noexcept {
    std::array<std::uint8_t, byteCount> out{};
    for (std::size_t i = 0; i < 8; ++i) {
        out[i] = static_cast<std::uint8_t>(_low >> (8 * i));
        out[8 + i] = static_cast<std::uint8_t>(_high >> (8 * i));
    }
    return out;
}

std::vector<std::uint8_t> TWInt128::data() const {
    const auto b = bytes();
    return {b.begin(), b.end()};
}
