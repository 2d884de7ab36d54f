/*
 * Builds per-user data paths from the environment, read afresh on each call, with the password
 * database as fallback for the home folder.
 */
#include "Tarnwick/Accounts/ApplicationSupportFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace {
std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    // The entry is static storage that later calls may overwrite; the returned path copies it.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return "/tmp";
}
}  // namespace

std::filesystem::path applicationSupportFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        return std::filesystem::path(data) / "Tarnwick";
    }
    return homeFolder() / ".local" / "share" / "Tarnwick";
}

std::filesystem::path applicationSupportFileURL(const std::filesystem::path& relativePath) {
    // An absolute argument replaces the folder: "/a/b" gives "/a/b".
    return applicationSupportFolder() / relativePath;
}
