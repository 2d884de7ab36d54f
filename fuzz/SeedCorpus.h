// What every seed writer does with its inputs: <corpus root>/<target>/seed-0, seed-1, …, one
// file per input, written byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace seedcorpus {

// `Input` is any contiguous container of bytes or characters (a byte vector, a string).
template <class Input = std::vector<std::uint8_t>>
void write(const std::filesystem::path& root, const std::string& target, const std::vector<Input>& inputs) {
    const std::filesystem::path folder = root / target;
    std::filesystem::create_directories(folder);
    int index = 0;
    for (const Input& input : inputs) {
        std::ofstream out(folder / ("seed-" + std::to_string(index++)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
}

}  // namespace seedcorpus
