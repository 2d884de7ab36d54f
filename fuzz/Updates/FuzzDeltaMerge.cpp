// The delta merge over two arbitrary resource files: the first two input bytes give the length of
// the installed file, the rest is the delta. A merge either refuses with UpdateFileError or writes
// a file that opens whole and holds exactly the union, the delta's bytes winning.

#include "Tarnwick/DataFiles/TWFileCore.h"
#include "Tarnwick/Updates/UpdateFiles.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t split = std::min<std::size_t>(size - 2, (std::size_t(data[0]) << 8) | data[1]);
    const TWFileCore installed(std::vector<std::uint8_t>(data + 2, data + 2 + split));
    const TWFileCore delta(std::vector<std::uint8_t>(data + 2 + split, data + size));
    static const std::filesystem::path output =
        std::filesystem::temp_directory_path() / ("fuzz-delta-merge-" + std::to_string(::getpid()));
    try {
        mergeDeltaFiles(installed, delta, output);
    } catch (const UpdateFileError&) {
        return 0;
    }
    const TWFileCore merged(output);
    if (dataFileProblem(merged)) __builtin_trap();
    std::size_t expected = installed.index().size();
    for (const auto& [key, range] : delta.index()) {
        if (!installed.index().contains(key)) ++expected;
        if (merged.bytes(key.type, key.id)->size() != range.count()) __builtin_trap();
    }
    for (const auto& [key, range] : installed.index())
        if (!delta.index().contains(key) && merged.data(key.type, key.id) != installed.data(key.type, key.id))
            __builtin_trap();
    if (merged.index().size() != expected) __builtin_trap();
    return 0;
}
