#pragma once
// The start-up's check of the macro folder setting: a folder that is gone, or was replaced by a
// file, is told to the sidebars with what to do about it.

#include <optional>
#include <string>

class NotificationCenter;
class UserDefaults;

class MacroFolderCheck {
public:
    // The text for a macro folder that is missing or a file; none when it is fine or unset. A
    // value of an earlier form is imported, which may ask for the folder again.
    static std::optional<std::string> problem(UserDefaults& defaults);
    // Posts the problem, if any, as a sidebar error.
    static void run(UserDefaults& defaults, NotificationCenter& center);
};
