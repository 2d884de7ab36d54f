#pragma once
// 1904-01-01 00:00:00 UTC, the epoch of the recording times in movie headers.

#include <chrono>

inline const std::chrono::system_clock::time_point& macEpoch() {
    static const std::chrono::system_clock::time_point epoch =
        std::chrono::system_clock::time_point{} + std::chrono::seconds(-2'082'844'800);
    return epoch;
}
