#pragma once
// GlobalSidebarError: a problem that every main window shows in its sidebar. Any layer posts it
// (no object) on the notification centre it was given; each main window observes it.

#include <optional>
#include <string>

struct GlobalSidebarError {
    using Sender = void;

    std::optional<std::string> message;  // the text to show, when there is one
    std::optional<std::string> error;    // the underlying error's description

    // "* <message>", else "* An error occurred: <error>", else "* An error occurred".
    std::string sidebarText() const {
        if (message) return "* " + *message;
        if (error) return "* An error occurred: " + *error;
        return "* An error occurred";
    }
};
