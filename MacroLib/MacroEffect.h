#pragma once
// What a macro run asks of its host, in order.

#include "MacroLib/TWMError.h"

#include <string>
#include <variant>
#include <vector>

struct MacroEffect {
    // Send `message` as a typed line; `echo` is the echo setting in force when it was made.
    struct sendMessage {
        std::string message;
        bool echo = false;
        bool operator==(const sendMessage&) const = default;
    };
    struct sidebarMessage {
        std::string message;
        bool operator==(const sidebarMessage&) const = default;
    };
    struct sidebarError {
        TWMError error;
        bool operator==(const sidebarError&) const = default;
    };
    struct reportParsingProblems {
        std::vector<TWSyntaxError> errors;
        bool operator==(const reportParsingProblems&) const = default;
    };
    // The words as the macro wrote them; the host checks them.
    struct move {
        std::string speed;
        std::string direction;
        bool operator==(const move&) const = default;
    };
    // Replace the typed line's text.
    struct echoInput {
        std::string newInput;
        bool operator==(const echoInput&) const = default;
    };
    // Insert at the typed line's insertion point.
    struct insertInput {
        std::string newInput;
        bool operator==(const insertInput&) const = default;
    };
    struct moveStop {
        bool operator==(const moveStop&) const = default;
    };

    std::variant<sendMessage, sidebarMessage, sidebarError, reportParsingProblems, move, echoInput, insertInput,
                 moveStop>
        value;
    bool operator==(const MacroEffect&) const = default;
};

// .sendMessage("hi", true), .sidebarError(<error>), .reportParsingProblems(2), .move(walk, north),
// .moveStop
std::string describe(const MacroEffect& effect);
