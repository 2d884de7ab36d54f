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
// stored as a record when it comes. Asking never waits: until the answer is in, the folder reads as
// none. Each such value is asked about at most once (per installed chooser), however often it is
// read; a cancel keeps the value, which then reads as none.
//
// Diagnostics go to the logger "app.userdefaults". Every function may be called from any thread.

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

// Shows the request and returns at once; `done` runs once with the answer, on any thread, or not at
// all when the chooser goes away unanswered.
using FolderChooser =
    std::function<void(const FolderChooserRequest&, std::function<void(FolderChooserResult)> done)>;

// Installs the process's folder chooser (the application installs its file dialog); returns the
// one installed before. With none installed, every request counts as cancelled. The values asked
// about so far are forgotten: the new chooser may ask about each again.
FolderChooser setFolderChooser(FolderChooser chooser);

// Whether reading a value of an earlier form whose folder is gone may ask the user for the folder.
// Reads that happen by themselves, again and again (menu validation), never ask.
enum class FolderImport { ask, withoutAsking };

// The folder stored under `key`, when it is still there and may be used; none otherwise. The
// store must outlive a chooser's answer (the application's store lives for the process).
std::optional<std::filesystem::path> getFolderUrl(UserDefaults& defaults, const std::string& key,
                                                  FolderImport import = FolderImport::ask);

// Stores the record of `newValue` under `key`, or removes the key for none. When no record can be
// made (no folder there) the failure is logged and the previous value stays.
void setFolderUrl(UserDefaults& defaults, const std::string& key, const std::optional<std::filesystem::path>& newValue);

// Turns a value of an earlier form into a usable folder (see above); none when that fails, or while
// the user is asked (or was asked already) for its folder.
std::optional<std::filesystem::path> tryImportedBookmark(UserDefaults& defaults, const std::string& key,
                                                         const nlohmann::json& bookmarkData,
                                                         FolderImport import = FolderImport::ask);
