// The gzip inflation of an arbitrary download: it inflates in full or refuses with
// UpdateFileError and leaves no destination behind.
// Inputs whose first byte is odd get a gzip header in front, so that the fuzzer spends its time
// inside deflate streams and trailers.

#include "Tarnwick/Updates/UpdateFiles.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto folder = std::filesystem::temp_directory_path();
    static const auto source = folder / ("fuzz-inflate-in-" + std::to_string(::getpid()));
    static const auto destination = folder / ("fuzz-inflate-out-" + std::to_string(::getpid()));
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        static const char header[] = {0x1F, static_cast<char>(0x8B), 0x08, 0, 0, 0, 0, 0, 0, static_cast<char>(0xFF)};
        if (size > 0 && (data[0] & 1)) {
            out.write(header, sizeof header);
            ++data;
            --size;
        }
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // A successful input's output stays; each input starts without one, so that a refused input
    // that leaves something behind is told from the last one's result.
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    try {
        const auto written = decompressGZip(source, destination);
        if (std::filesystem::file_size(destination) != written) __builtin_trap();
    } catch (const UpdateFileError&) {
        if (std::filesystem::exists(destination)) __builtin_trap();
    }
    return 0;
}
