#pragma once
// Click and wheel triggers: what a click macro's name stands for.

#include "MacroLib/TWMAttribute.h"
#include "MacroLib/TWMKeystroke.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

struct TWMMouseTrigger {
    struct Action {
        enum class Kind : std::uint8_t { click, wheelUp, wheelDown, wheelLeft, wheelRight };
        Kind kind = Kind::click;
        std::int64_t button = 1;  // click only; 1 the primary button, 2 the secondary

        static Action click(std::int64_t button) { return Action{Kind::click, button}; }
        static Action wheel(Kind kind) { return Action{kind, 0}; }
        bool isWheel() const { return kind != Kind::click; }
        bool operator==(const Action&) const = default;
    };

    TWMModifier modifiers;
    Action action;
    bool requireTarget = true;  // the click must land on a character
    bool overrideDefault = true;
    bool operator==(const TWMMouseTrigger&) const = default;

    // The trigger an unquoted macro name stands for, or none when it names no click or wheel.
    static std::optional<TWMMouseTrigger> fromName(std::string_view name, const TWMAttributes& attributes);
};

struct TWMMouseTriggerHash {
    std::size_t operator()(const TWMMouseTrigger& trigger) const;
};
