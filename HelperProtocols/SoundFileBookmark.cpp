/*
 * Writes and reads the record that names a sound file between processes. Both directions apply the
 * same check against the file system, so a path that was good when recorded can still fail to
 * resolve later.
 */
#include "HelperProtocols/SoundFileBookmark.h"

#include "Platform/Core/JsonNesting.h"

#include <nlohmann/json.hpp>

#include <string>
#include <sys/stat.h>

namespace SoundFileBookmark {

namespace {
// Also fills `info`, from which make takes the device and inode. stat follows symbolic links, so a
// link to a regular file passes.
bool isRegularFile(const std::filesystem::path& file, struct stat& info) {
    return file.is_absolute() && ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
}  // namespace

std::optional<std::vector<std::uint8_t>> make(const std::filesystem::path& file) {
    struct stat info {};
    if (!isRegularFile(file, info)) return std::nullopt;
    const nlohmann::json record{{"path", file.string()},
                                {"device", static_cast<std::uint64_t>(info.st_dev)},
                                {"inode", static_cast<std::uint64_t>(info.st_ino)}};
    // The strict handler throws when the path is not valid UTF-8, instead of writing a changed
    // name.
    const std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::optional<std::filesystem::path> resolve(const std::vector<std::uint8_t>& data) {
    if (jsonNestingProblem(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())))
        return std::nullopt;
    // With exceptions off, malformed input gives a discarded value, which is no object and so
    // fails the next check.
    const auto record = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (!record.is_object()) return std::nullopt;
    const auto path = record.find("path");
    if (path == record.end() || !path->is_string()) return std::nullopt;
    const std::filesystem::path file(path->get<std::string>());
    struct stat info {};
    if (!isRegularFile(file, info)) return std::nullopt;
    return file;
}

}  // namespace SoundFileBookmark
