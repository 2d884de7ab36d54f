#pragma once
// What the two macro engines share with the macro context: run results, the per-execution
// status, global and per-execution settings, the compiled tables with the rule by which named
// macros are filed into them, the engine-wide state, and the injectable clock and random source.
//
// An engine type E offers: `using Script`, `using Value`, `using Execution`, `using State =
// MacroEngineState<Value, Script>`; `executionTimeout()`; `compile(const TWMFile&)`;
// `makeInitialState(callable)`; `makeExecution(script, locals)`; `run(execution, state)`.
// Executions offer `status`, `macroEnvVars`, `outBuffer`, `scriptAttributes()`.

#include "MacroLib/MacroEffect.h"
#include "MacroLib/MacroTickData.h"
#include "MacroLib/TWMFile.h"
#include "MacroLib/TWMKeystroke.h"
#include "MacroLib/TWMMouseTrigger.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Variables by name, looked up without building a string for the name.
struct MacroNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
template <class Value> using MacroVariables = std::unordered_map<std::string, Value, MacroNameHash, std::equal_to<>>;

// The longest text a macro value may hold; longer results are refused with an error.
inline constexpr std::size_t maxMacroValueLength = 1 << 20;
// The deepest nesting of calls a running macro may reach (calls in tail position do not count).
inline constexpr std::size_t maxMacroCallDepth = 1000;

struct ExecutionStatus {
    bool running = true;
    std::int64_t frames = 0;  // while pausing: game frames still to wait
    static ExecutionStatus makeRunning() { return {true, 0}; }
    static ExecutionStatus pausing(std::int64_t frames) { return {false, frames}; }
    bool operator==(const ExecutionStatus&) const = default;
    // A statement or error asks to wait: keeps a longer pause already set.
    void pauseAtLeast(std::int64_t count) {
        *this = running ? pausing(std::max<std::int64_t>(count, 0))
                        : pausing(std::max<std::int64_t>(frames, count < 0 ? 0 : count));
    }
};

struct MacroRunDisposition {
    bool finished = true;
    std::int64_t frames = 0;  // suspend only
    static MacroRunDisposition finish() { return {true, 0}; }
    static MacroRunDisposition suspend(std::int64_t frames) { return {false, frames}; }
    bool operator==(const MacroRunDisposition&) const = default;
};

struct EngineExecutionResult {
    MacroRunDisposition disposition;
    std::vector<MacroEffect> effects;
};

// What one run may use beyond the engine's own time slice: the macro context hands each run what
// is left of the call it serves. A run that reaches either limit stops between two statements and
// is suspended, as at the end of its time slice. The effect limit is a guard against a macro that
// produces output without end (every effect costs its host work, a sidebar line say); a run may
// go a few effects past it with the output line it flushes.
struct MacroRunLimits {
    std::optional<double> seconds;       // none: the engine's slice alone
    std::optional<std::size_t> effects;  // none: no limit
};

template <class T> struct MacroEnvVars {
    T echoEnabled{};
    T debugEnabled{};
    T keyInterrupts{};
    T clickInterrupts{};
    bool operator==(const MacroEnvVars&) const = default;
    // "echo", "debug", "key_interrupts", "click_interrupts"; null for any other name.
    T* setting(std::string_view name) {
        if (name == "echo") return &echoEnabled;
        if (name == "debug") return &debugEnabled;
        if (name == "key_interrupts") return &keyInterrupts;
        if (name == "click_interrupts") return &clickInterrupts;
        return nullptr;
    }
};

template <class Script> using MacroScriptRef = std::shared_ptr<const Script>;

// Named macros whose names may be compared without regard to case ("$ignore_case").
template <class Script> struct MacroSet {
    std::map<std::string, MacroScriptRef<Script>> caseSensitiveMacros;
    std::map<std::string, MacroScriptRef<Script>> caseInsensitiveMacros;  // keyed by lower-cased name
};

template <class Script> struct MacroEngineCompilationResult {
    MacroScriptRef<Script> setupStatements;
    MacroSet<Script> replacementMacros;  // single-quoted names
    MacroSet<Script> triggeredMacros;    // double-quoted names
    std::unordered_map<std::string, MacroScriptRef<Script>> callableMacros;
    std::vector<std::pair<TWMKeystroke, MacroScriptRef<Script>>> keystrokeMacros;  // in filing order
    std::vector<std::pair<TWMMouseTrigger, MacroScriptRef<Script>>> clickMacros;   // in filing order
    std::vector<TWSyntaxError> parseErrors;
};

// Files one compiled named macro by the form of its name: double-quoted names are triggered
// macros, single-quoted ones replacement macros, keystroke and click names go to their trigger
// tables (an equal trigger already filed keeps its script), all others are callable.
std::string lowercasedMacroName(std::string_view name);
template <class Script>
void fileNamedMacro(MacroEngineCompilationResult<Script>& result, const std::string& name,
                    const TWMAttributes& attributes, MacroScriptRef<Script> script) {
    const auto fileInSet = [&](MacroSet<Script>& set, char quote) {
        std::size_t begin = 0, end = name.size();
        while (begin < end && name[begin] == quote) ++begin;
        while (end > begin && name[end - 1] == quote) --end;
        const std::string trimmed = name.substr(begin, end - begin);
        if (attributes.contains(TWMAttribute::ignoreCase)) {
            set.caseInsensitiveMacros[lowercasedMacroName(trimmed)] = script;
        } else {
            set.caseSensitiveMacros[trimmed] = script;
        }
    };
    if (name.starts_with('"')) return fileInSet(result.triggeredMacros, '"');
    if (name.starts_with('\'')) return fileInSet(result.replacementMacros, '\'');
    if (auto keystroke = TWMKeystroke::fromName(name, attributes)) {
        for (const auto& entry : result.keystrokeMacros) {
            if (entry.first == *keystroke) return;
        }
        result.keystrokeMacros.emplace_back(*keystroke, std::move(script));
        return;
    }
    if (auto trigger = TWMMouseTrigger::fromName(name, attributes)) {
        for (const auto& entry : result.clickMacros) {
            if (entry.first == *trigger) return;
        }
        result.clickMacros.emplace_back(*trigger, std::move(script));
        return;
    }
    result.callableMacros[name] = std::move(script);
}

// A macro for Control with the primary button also answers the secondary button, unless a
// secondary-button macro with the same other modifiers exists.
template <class Script> void completeRightButtonClicks(MacroEngineCompilationResult<Script>& result) {
    for (std::size_t i = 0; i < result.clickMacros.size(); ++i) {
        const TWMMouseTrigger trigger = result.clickMacros[i].first;
        if (trigger.action != TWMMouseTrigger::Action::click(1) || !trigger.modifiers.contains(TWMModifier::control))
            continue;
        const TWMModifier without = trigger.modifiers.removing(TWMModifier::control);
        const bool taken = std::any_of(result.clickMacros.begin(), result.clickMacros.end(), [&](const auto& entry) {
            return entry.first.action == TWMMouseTrigger::Action::click(2) && entry.first.modifiers == without;
        });
        if (taken) continue;
        result.clickMacros.emplace_back(
            TWMMouseTrigger{without, TWMMouseTrigger::Action::click(2), trigger.requireTarget, trigger.overrideDefault},
            result.clickMacros[i].second);
    }
}

template <class Value, class Script> struct MacroEngineState {
    MacroVariables<Value> macroGlobals;
    MacroEnvVars<bool> macroEnvVars;
    std::vector<MacroInventoryItem> inventory;
    std::set<std::string> onlineSet;
    std::vector<std::string> onlineList;  // onlineSet sorted without regard to case
    std::string characterName;
    std::string sharesIn;  // simple names, separated by single spaces
    std::string sharesOut;
    std::optional<MacroInventoryItem> selectedItem;
    std::optional<std::string> selectedCharacterName;
    std::optional<std::string> lastTextLogLine;
    std::unordered_map<std::string, MacroScriptRef<Script>> callableMacros;

    void mergeGlobals(const MacroVariables<Value>& values) {
        for (const auto& [name, value] : values) macroGlobals[name] = value;
    }
    void update(const MacroTickData& tick);
};

// Parts of the per-frame update that do not depend on the value type.
std::string macroSharesText(const std::set<std::string>& names);
std::vector<std::string> sortedOnlineList(const std::set<std::string>& names);

template <class Value, class Script> void MacroEngineState<Value, Script>::update(const MacroTickData& tick) {
    inventory = tick.inventory;
    characterName = tick.playerMobileName;
    sharesIn = macroSharesText(tick.incomingShares);
    sharesOut = macroSharesText(tick.outgoingShares);
    if (tick.onlineList && *tick.onlineList != onlineSet) {
        onlineSet = *tick.onlineList;
        onlineList = sortedOnlineList(onlineSet);
    }
    selectedCharacterName = tick.selectedCharacterName;
    selectedItem = tick.selectedItem;
    lastTextLogLine = tick.latestTextLog;
}

// Seconds on a steady clock; tests give a fake one.
class MacroClock {
public:
    virtual ~MacroClock() = default;
    virtual double now() = 0;
    static std::shared_ptr<MacroClock> steady();
};

// Uniform whole numbers in [0, bound); tests give a seeded one.
class MacroRandomSource {
public:
    explicit MacroRandomSource(std::optional<std::uint64_t> seed = std::nullopt);
    std::uint64_t uniform(std::uint64_t bound);

private:
    std::mt19937_64 generator_;
};

// What an engine is built with.
struct MacroEngineOptions {
    std::optional<double> executionTimeout;  // seconds per run; none: no limit
    std::shared_ptr<MacroClock> clock = MacroClock::steady();
    std::shared_ptr<MacroRandomSource> random = std::make_shared<MacroRandomSource>();
};

// What both engines hold and answer alike: their options (time slice, clock, random source)
// and the initial engine state.
template <class ScriptType, class ValueType, class ExecutionType> class MacroEngineBase {
public:
    using Script = ScriptType;
    using Value = ValueType;
    using Execution = ExecutionType;
    using State = MacroEngineState<Value, Script>;

    explicit MacroEngineBase(MacroEngineOptions options) : options_(std::move(options)) {
        if (!options_.clock) options_.clock = MacroClock::steady();
        if (!options_.random) options_.random = std::make_shared<MacroRandomSource>();
    }

    std::optional<double> executionTimeout() const { return options_.executionTimeout; }
    State makeInitialState(const std::unordered_map<std::string, MacroScriptRef<Script>>& callableMacros) const {
        State state;
        state.callableMacros = callableMacros;
        return state;
    }

protected:
    // The time one run may take: the engine's slice, or less when the caller has less left.
    std::optional<double> timeLimit(const MacroRunLimits& limits) const {
        if (!limits.seconds) return options_.executionTimeout;
        if (!options_.executionTimeout) return limits.seconds;
        return std::min(*options_.executionTimeout, *limits.seconds);
    }
    // Whether a run that has gathered `effects` effects must stop here.
    static bool reachedEffectLimit(const MacroRunLimits& limits, std::size_t effects) {
        return limits.effects && effects >= *limits.effects;
    }

    MacroEngineOptions options_;
};
