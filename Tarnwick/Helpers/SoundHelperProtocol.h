#pragma once
// The sound helper's service: its name and its calls, as the application and the helper program
// both number them. Arguments travel in the order listed.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace SoundHelperProtocol {
inline constexpr const char* serviceName = "com.fennmark.tarnwick.client-macos-helper-sound";
inline constexpr const char* programName = "QuorrelSoundHelper";

enum class Method : std::uint16_t {
    loadWithFileBookmark = 1,      // data bookmark, float32 volume, bool enabled; reply: nothing
    setEnabled = 2,                // bool
    setVolume = 3,                 // float32
    playWithSessionId = 4,         // int64 session, list of int64 sound ids (each 0...65535)
    endSessionWithSessionId = 5,   // int64 session
    priorityHackWithFinished = 6,  // reply held, never sent
    crash = 7,                     // none
};
}  // namespace SoundHelperProtocol

// The sound data file travels as bookmark data: a JSON record {"path", "device", "inode"} of the
// file. The helper resolves it by its path alone (a file that was replaced is still used); data
// that is no such record, or a path where no file is, does not resolve.
namespace SoundFileBookmark {
inline std::optional<std::vector<std::uint8_t>> make(const std::filesystem::path& file) {
    struct stat info {};
    if (!file.is_absolute() || ::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const nlohmann::json record{{"path", file.string()},
                                {"device", static_cast<std::uint64_t>(info.st_dev)},
                                {"inode", static_cast<std::uint64_t>(info.st_ino)}};
    const std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::optional<std::filesystem::path> resolve(const std::vector<std::uint8_t>& data) {
    const auto record = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (!record.is_object()) return std::nullopt;
    const auto path = record.find("path");
    if (path == record.end() || !path->is_string()) return std::nullopt;
    const std::filesystem::path file(path->get<std::string>());
    struct stat info {};
    if (!file.is_absolute() || ::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return file;
}
}  // namespace SoundFileBookmark
