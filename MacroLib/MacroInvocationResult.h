#pragma once
// The values a host hands the macro context with an event, and what each call returns.

#include "MacroLib/MacroEffect.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// The typed line and its selection (the whole line when nothing is selected).
struct MacroInputText {
    std::string text;
    std::string selectedText;
    bool operator==(const MacroInputText&) const = default;
};

// A click or wheel event as click macros see it.
struct ClickMatch {
    bool isScroll = false;
    std::int64_t buttonNumber = 1;  // counted from 1
    std::int64_t chord = 0;         // the buttons held down
    bool operator==(const ClickMatch&) const = default;
};

enum class MacroCancellationReason { click, key, server };

struct MacroInvocationResult {
    bool macroRunning = false;         // an execution is still active after the call
    std::vector<MacroEffect> effects;  // in the order the macros produced them
    bool operator==(const MacroInvocationResult&) const = default;

    static const MacroInvocationResult& nothing();
};

struct TryMacroInvocationResult {
    bool wasInvoked = false;  // a macro took the event: its ordinary handling is not to happen
    MacroInvocationResult results;
    bool operator==(const TryMacroInvocationResult&) const = default;

    static const TryMacroInvocationResult& notInvoked();
};

// A range of the typed text, in UTF-8 byte offsets.
struct MacroTextRange {
    std::size_t location = 0;
    std::size_t length = 0;
    bool operator==(const MacroTextRange&) const = default;
};

struct MacroReplacementSuccess {
    MacroTextRange replacedRange;
    std::string replacementValue;
    bool operator==(const MacroReplacementSuccess&) const = default;
};

struct MacroReplacementFailure {
    bool operator==(const MacroReplacementFailure&) const = default;
};

struct ReplacementMacroInvocationResult {
    using Range = MacroTextRange;
    using success = MacroReplacementSuccess;
    using failure = MacroReplacementFailure;
    using Outcome = std::variant<success, failure>;

    Outcome invocationOutcome = failure{};
    MacroInvocationResult results;
    bool operator==(const ReplacementMacroInvocationResult&) const = default;

    static const ReplacementMacroInvocationResult& notReplaced();
};
