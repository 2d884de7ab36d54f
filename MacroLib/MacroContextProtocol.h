#pragma once
// The one object through which a host runs macros: it offers key presses, clicks, typed and
// submitted lines and every received frame, and applies the effects each call hands back.

#include "MacroLib/MacroInvocationResult.h"
#include "MacroLib/MacroTickData.h"
#include "MacroLib/TWMKeystroke.h"
#include "MacroLib/TWMMouseTrigger.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

class MacroContextProtocol {
public:
    // Whether the key event being handled is the keystroke.
    using KeystrokeMatcher = std::function<bool(const TWMKeystroke&)>;
    // The click as click macros see it when the mouse or wheel event being handled matches the
    // trigger (given the name of the character under the pointer), else none.
    using ClickMatcher =
        std::function<std::optional<ClickMatch>(const TWMMouseTrigger&, const std::optional<std::string>&)>;

    virtual ~MacroContextProtocol() = default;
    // Main thread only.
    virtual TryMacroInvocationResult invokeKeystrokeMacro(const KeystrokeMatcher& matching,
                                                          const MacroInputText& input) = 0;
    // Main thread only.
    virtual TryMacroInvocationResult invokeClickMacro(const ClickMatcher& matching,
                                                      const std::optional<std::string>& clickedName,
                                                      const MacroInputText& input) = 0;
    // `text` is the typed line after the keystroke just made; a macro name must end at `upTo`
    // (a UTF-8 byte offset into `text`).
    virtual ReplacementMacroInvocationResult invokeReplacementMacro(const std::string& text, std::size_t upTo) = 0;
    virtual TryMacroInvocationResult invokeTriggeredMacro(const MacroInputText& input) = 0;
    virtual MacroInvocationResult interruptMacros(MacroCancellationReason reason) = 0;
    virtual MacroInvocationResult tick(const MacroTickData& data) = 0;
};

// A host without macros (or a movie being played): nothing matches, nothing runs.
class NoMacroContext final : public MacroContextProtocol {
public:
    TryMacroInvocationResult invokeKeystrokeMacro(const KeystrokeMatcher&, const MacroInputText&) override {
        return TryMacroInvocationResult::notInvoked();
    }
    TryMacroInvocationResult invokeClickMacro(const ClickMatcher&, const std::optional<std::string>&,
                                              const MacroInputText&) override {
        return TryMacroInvocationResult::notInvoked();
    }
    ReplacementMacroInvocationResult invokeReplacementMacro(const std::string&, std::size_t) override {
        return ReplacementMacroInvocationResult::notReplaced();
    }
    TryMacroInvocationResult invokeTriggeredMacro(const MacroInputText&) override {
        return TryMacroInvocationResult::notInvoked();
    }
    MacroInvocationResult interruptMacros(MacroCancellationReason) override { return MacroInvocationResult::nothing(); }
    MacroInvocationResult tick(const MacroTickData&) override { return MacroInvocationResult::nothing(); }
};
