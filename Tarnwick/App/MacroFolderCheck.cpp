#include "Tarnwick/App/MacroFolderCheck.h"

#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Core/FolderBookmark.h"
#include "Tarnwick/Core/GlobalSidebarError.h"

#include <filesystem>

std::optional<std::string> MacroFolderCheck::problem(UserDefaults& defaults) {
    // A stored folder record names its place even when the folder there is gone or is a file (it
    // then reads as no folder): that place is what is checked.
    const auto value = defaults.objectForKey(DefaultsKey::macroFolder);
    if (!value) return std::nullopt;
    std::optional<std::filesystem::path> folder;
    if (const auto record = FolderBookmark::fromJson(*value))
        folder = record->path;
    else
        folder = getFolderUrl(defaults, DefaultsKey::macroFolder);
    if (!folder) return std::nullopt;
    std::error_code error;
    auto status = std::filesystem::status(*folder, error);
    if (!std::filesystem::exists(status))
        return "The macro folder you have selected doesn't seem to exist.  If you've moved your macro folder, please "
               "open the preferences window and set the updated location.";
    if (!std::filesystem::is_directory(status))
        return "The macro folder you have selected seems to have been replaced by a file.  If you've moved your macro "
               "folder, please open the preferences window and set the updated location.";
    return std::nullopt;
}

void MacroFolderCheck::run(UserDefaults& defaults, NotificationCenter& center) {
    if (auto text = problem(defaults)) center.postEvent(GlobalSidebarError{*text, std::nullopt});
}
