#pragma once
// The sound data file travels to the sound helper as bookmark data: a JSON record {"path",
// "device", "inode"} of the file. The helper resolves it by its path alone (a file that was
// replaced is still used); data that is no such record, or a path where no file is, does not
// resolve.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace SoundFileBookmark {
// None when `file` is not an absolute path to a regular file.
std::optional<std::vector<std::uint8_t>> make(const std::filesystem::path& file);
std::optional<std::filesystem::path> resolve(const std::vector<std::uint8_t>& data);
}  // namespace SoundFileBookmark
