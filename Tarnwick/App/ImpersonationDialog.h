#pragma once
// The update check's impersonation question as a dialog ("OK" first, then "Cancel").

#include "Tarnwick/Updates/UpdateManager.h"

#include <functional>

class ImpersonationDialog {
public:
    // Opens the dialog and returns at once: `answer` runs on the main queue once the user has
    // clicked.
    static void ask(const UpdateManager::ImpersonationQuestion& question, std::function<void(bool accepted)> answer);
};
