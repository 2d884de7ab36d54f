#pragma once
// A 128-bit value as it travels through the authentication code: digests, keys and cipher
// blocks. The byte form is the 8 bytes of `_low`, least significant first, then those of `_high`,
// which is exactly the natural byte order of the digest or block it holds.

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

class TWInt128Error : public std::runtime_error {
public:
    enum class Kind { wrongNumberOfBytes };

    static TWInt128Error wrongNumberOfBytes(int received, int expected);

    Kind kind() const { return kind_; }
    int received() const { return received_; }
    int expected() const { return expected_; }
    // "wrongNumberOfBytes(received: 15, expected: 16)"
    std::string describe() const;

private:
    TWInt128Error(Kind kind, int received, int expected);
    Kind kind_;
    int received_;
    int expected_;
};

struct TWInt128 {
    static constexpr std::size_t byteCount = 16;

    std::uint64_t _low = 0;
    std::uint64_t _high = 0;

    // From exactly 16 bytes; any other count throws TWInt128Error::wrongNumberOfBytes.
    static TWInt128 tryArray(std::span<const std::uint8_t> bytes);
    // From exactly 16 bytes; any other count is a programming error and stops the program.
    static TWInt128 array(std::span<const std::uint8_t> bytes);
    static TWInt128 fromBytes(const std::array<std::uint8_t, byteCount>& bytes) noexcept;

    std::array<std::uint8_t, byteCount> bytes() const noexcept;
    std::vector<std::uint8_t> data() const;

    bool operator==(const TWInt128&) const = default;
};

// The protocol code refers to the value type by this name too.
using _TWInt128 = TWInt128;
