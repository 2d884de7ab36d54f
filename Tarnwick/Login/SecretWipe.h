#pragma once
// Overwrites a password held in memory before its buffer is released or reused.

#include <string>

inline void wipeSecret(std::string& secret) {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}
