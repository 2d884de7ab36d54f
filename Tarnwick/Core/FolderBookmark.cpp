#include "Tarnwick/Core/FolderBookmark.h"

#include "Platform/Logging/Logging.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <variant>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const Logger& logger() {
    static const Logger instance("app.userdefaults");
    return instance;
}

std::mutex chooserMutex;
FolderChooser installedChooser;
// The values of an earlier form the installed chooser was asked about: store, key and value.
std::set<std::tuple<const UserDefaults*, std::string, std::string>> askedAbout;

struct Resolved {
    fs::path location;
    bool stale = false;
};
using Resolution = std::variant<Resolved, std::string>;  // the location, or why there is none

// "Gone" is an answer, not a failure: the folder was removed or a path component is no longer a
// folder.
bool isGone(int error) { return error == ENOENT || error == ENOTDIR; }

Resolution resolveRecord(const FolderBookmark& record) {
    struct stat info {};
    if (::stat(record.path.c_str(), &info) != 0) {
        const int error = errno;
        if (isGone(error)) return Resolved{record.path, true};
        return std::string(std::strerror(error));
    }
    const bool same = S_ISDIR(info.st_mode) && std::uint64_t(info.st_dev) == record.device &&
                      std::uint64_t(info.st_ino) == record.inode;
    return Resolved{record.path, !same};
}

// A path stored by an earlier version or by hand: text or bytes naming an absolute path. It is
// stale when no folder is there any more.
Resolution resolvePlainPath(const json& value) {
    std::string path;
    if (value.is_string()) {
        path = value.get<std::string>();
    } else if (value.is_binary()) {
        path.assign(value.get_binary().begin(), value.get_binary().end());
    } else {
        return std::string("not a folder reference");
    }
    if (path.empty() || path.find('\0') != std::string::npos || !fs::path(path).is_absolute())
        return std::string("not an absolute folder path");
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (isGone(error)) return Resolved{path, true};
        return std::string(std::strerror(error));
    }
    return Resolved{path, !S_ISDIR(info.st_mode)};
}

// There is no sandbox to ask; what matters is that the folder can be listed and entered.
std::optional<fs::path> startAccess(const fs::path& location) {
    if (::access(location.c_str(), R_OK | X_OK) != 0) return std::nullopt;
    return location;
}

std::string displayName(const std::string& key) {
    if (key == "TextLogFolder") return "Text Logs";
    if (key == "MacroFolder") return "Macros";
    return key;
}

}  // namespace

std::optional<FolderBookmark> FolderBookmark::make(const fs::path& folder, std::string& error) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    if (ec || folder.empty()) {
        error = folder.empty() ? "empty path" : ec.message();
        return std::nullopt;
    }
    struct stat info {};
    if (::stat(absolute.c_str(), &info) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = "not a folder";
        return std::nullopt;
    }
    // The store is JSON text: a path that is not UTF-8 could not be written back faithfully.
    try {
        (void)json(absolute.string()).dump();
    } catch (const json::exception&) {
        error = "folder path is not UTF-8";
        return std::nullopt;
    }
    return FolderBookmark{absolute.string(), std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
}

std::optional<FolderBookmark> FolderBookmark::fromJson(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto path = value.find("path");
    const auto device = value.find("device");
    const auto inode = value.find("inode");
    if (path == value.end() || device == value.end() || inode == value.end()) return std::nullopt;
    if (!path->is_string() || !device->is_number_unsigned() || !inode->is_number_unsigned()) return std::nullopt;
    FolderBookmark record{path->get<std::string>(), device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
    if (record.path.empty() || record.path.find('\0') != std::string::npos || !fs::path(record.path).is_absolute())
        return std::nullopt;
    return record;
}

json FolderBookmark::toJson() const { return json{{"path", path}, {"device", device}, {"inode", inode}}; }

bool FolderBookmark::isStale() const {
    const auto resolution = resolveRecord(*this);
    const auto* resolved = std::get_if<Resolved>(&resolution);
    return !resolved || resolved->stale;
}

FolderChooser setFolderChooser(FolderChooser chooser) {
    std::lock_guard lock(chooserMutex);
    askedAbout.clear();
    return std::exchange(installedChooser, std::move(chooser));
}

std::optional<fs::path> getFolderUrl(UserDefaults& defaults, const std::string& key, FolderImport import) {
    const auto value = defaults.objectForKey(key);
    if (!value) return std::nullopt;
    const auto record = FolderBookmark::fromJson(*value);
    if (!record) {
        logger().error("Failure resolving folder bookmark; trying to import", {{"key", key}});
        return tryImportedBookmark(defaults, key, *value, import);
    }
    const auto resolution = resolveRecord(*record);
    if (const auto* failure = std::get_if<std::string>(&resolution)) {
        logger().error("Failure resolving folder bookmark", {{"key", key}, {"error", *failure}});
        return std::nullopt;
    }
    const auto& resolved = std::get<Resolved>(resolution);
    if (resolved.stale) return std::nullopt;  // the record stays: the folder may come back
    return startAccess(resolved.location);
}

void setFolderUrl(UserDefaults& defaults, const std::string& key, const std::optional<fs::path>& newValue) {
    if (!newValue) {
        defaults.removeObject(key);
        return;
    }
    std::string error;
    if (const auto record = FolderBookmark::make(*newValue, error)) {
        defaults.set(key, record->toJson());
    } else {
        logger().error("Failure creating textlog folder bookmark", {{"key", key}, {"error", error}});
    }
}

std::optional<fs::path> tryImportedBookmark(UserDefaults& defaults, const std::string& key, const json& bookmarkData,
                                            FolderImport import) {
    const auto resolution = resolvePlainPath(bookmarkData);
    if (const auto* failure = std::get_if<std::string>(&resolution)) {
        logger().error("Failure resolving folder bookmark", {{"error", *failure}});
        return std::nullopt;
    }
    const auto& resolved = std::get<Resolved>(resolution);
    if (!resolved.stale) return startAccess(resolved.location);  // the stored value stays as it is
    if (import == FolderImport::withoutAsking) return std::nullopt;

    const std::string name = displayName(key);
    const FolderChooserRequest request{
        "Location " + name,
        "Your " + name +
            " folder couldn't be opened.  This may be because it was moved, or because your preference were "
            "imported from an earlier version of the client.",
        resolved.location};
    FolderChooser chooser;
    {
        std::lock_guard lock(chooserMutex);
        // Once per value: every later read of it (a refresh, a log-in, a reload) finds it asked.
        if (!askedAbout.emplace(&defaults, key, bookmarkData.dump(-1, ' ', false, json::error_handler_t::replace)).second) return std::nullopt;
        chooser = installedChooser;
    }
    if (!chooser) return std::nullopt;  // as cancelled
    chooser(request, [&defaults, key, bookmarkData](const FolderChooserResult& result) {
        if (!result.confirmed) return;
        // A folder chosen meanwhile by other means (the preferences) is newer than this answer.
        if (defaults.objectForKey(key) != bookmarkData) return;
        setFolderUrl(defaults, key, result.folder);
    });
    return std::nullopt;
}
