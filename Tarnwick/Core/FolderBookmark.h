#pragma once
// Folders the user chose (the macro folder, the text-log folder), remembered in the settings
// store across launches.
//
// A folder is remembered as a record {"path", "device", "inode"} (a JSON object under its key).
// When the folder at that path is gone, is no longer a folder, or is another folder than the one
// chosen (device or inode differ: it was moved away and something else now has its name), the
// record is stale and the folder reads as none; the record itself stays stored, so a folder that
// comes back at its place is found again.
//
// A value of an earlier form under the key (a plain path, as text or as bytes, e.g. from settings
// carried over by hand) is imported: a path that still names a folder is used as it is; otherwise
// the user is asked for the folder again through the installed `FolderChooser`, and the choice is
// stored as a record.
//
// Diagnostics go to the logger "app.userdefaults". Callers use these functions on the main thread:
// the chooser is modal user interface and runs on the calling thread.

#include "Platform/UserDefaults/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

struct FolderBookmark {
    std::string path;  // absolute
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    // The record of an existing folder; an error text when there is no folder there or its path
    // cannot be stored.
    static std::optional<FolderBookmark> make(const std::filesystem::path& folder, std::string& error);
    // Nothing unless the value is a well-formed record.
    static std::optional<FolderBookmark> fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;

    // True when `path` is no longer the folder this record was made of.
    bool isStale() const;

    friend bool operator==(const FolderBookmark&, const FolderBookmark&) = default;
};

// What the chooser shows; it offers a single folder, may create folders, never offers files and
// opens at `startLocation`.
struct FolderChooserRequest {
    std::string title;  // "Location Macros"
    std::string message;
    std::filesystem::path startLocation;
};

struct FolderChooserResult {
    bool confirmed = false;                       // false: the user cancelled
    std::optional<std::filesystem::path> folder;  // may be none even when confirmed
};

using FolderChooser = std::function<FolderChooserResult(const FolderChooserRequest&)>;

// Installs the process's folder chooser (the application installs its file dialog); returns the
// one installed before. With none installed, every request counts as cancelled.
FolderChooser setFolderChooser(FolderChooser chooser);

// The folder stored under `key`, when it is still there and may be used; none otherwise.
std::optional<std::filesystem::path> getFolderUrl(UserDefaults& defaults, const std::string& key);

// Stores the record of `newValue` under `key`, or removes the key for none. When no record can be
// made (no folder there) the failure is logged and the previous value stays.
void setFolderUrl(UserDefaults& defaults, const std::string& key, const std::optional<std::filesystem::path>& newValue);

// Turns a value of an earlier form into a usable folder (see above); none when that fails or the
// user cancels.
std::optional<std::filesystem::path> tryImportedBookmark(UserDefaults& defaults, const std::string& key,
                                                         const nlohmann::json& bookmarkData);
