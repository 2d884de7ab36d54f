/*
 * Turns readable hex tables into byte vectors and joins such vectors, so the tests can spell out
 * expected packets.
 */
#pragma once
// Hex tables for the TCP protocol tests: "00 0D ff" -> {0x00, 0x0D, 0xFF}.

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tcptest {

inline std::vector<std::uint8_t> hex(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    // Holds the first digit of a pair, or -1 between pairs. Spaces are skipped without touching
    // it, so "0 D" reads the same as "0D".
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == '\n') continue;
        const int value = nibble(c);
        if (value < 0) throw std::invalid_argument("bad hex digit");
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    // A digit left without a partner throws, so a typing slip in a table fails loudly.
    if (high >= 0) throw std::invalid_argument("odd hex digit count");
    return out;
}

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace tcptest
