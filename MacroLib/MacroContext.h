#pragma once
// The macro context: one per loaded macro file, over one engine. It starts macros for key
// presses, clicks, typed and submitted lines, advances the running ones at every received
// frame, and hands back their effects. All macro state is read and changed on its serial
// queue "MacroExecutionQueue"; every call is synchronous.
//
// Besides each execution's own time slice, one whole tick is bounded (tickTimeBudget): every
// active execution is visited at every tick (pauses count down), each run gets at most what is
// left of the tick's time, and once the tick has used it the executions that would run are left
// for the next tick, where they run first. So many macros looping at once cannot stall the frame
// handling, and none of them is starved. What a call hands back is bounded too (callEffectBudget):
// every effect is work for the host (a sidebar line, a command), so a macro that produces output
// without end is paced to that many effects per call and goes on at the next frame; nothing it
// produces is dropped.

#include "MacroLib/MacroContextProtocol.h"
#include "MacroLib/MacroEngine.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Platform/Unicode/UnicodeText.h"
#include "Internal/MacroLib/MacroUnicode.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace macrocontext {

// The name's user-perceived characters end exactly at `upTo` and begin the text or follow
// white space: the matched byte range, or none.
std::optional<MacroTextRange> matchReplacementName(const std::string& text, std::size_t upTo, const std::string& name,
                                                   bool ignoreCase);
// The text begins with the name, followed by the end or one white-space character: the rest of
// the line after that character, or none.
std::optional<std::string> matchTriggerName(const std::string& text, const std::string& name, bool ignoreCase);

}  // namespace macrocontext

template <class Engine> class MacroContext final : public MacroContextProtocol {
public:
    using Script = typename Engine::Script;
    using Value = typename Engine::Value;
    using Execution = typename Engine::Execution;
    using State = typename Engine::State;
    using Locals = MacroVariables<Value>;

    // How long one tick may run executions before it leaves the rest for the next tick (a
    // guard: the engines' own slice bounds each execution, this bounds their number per frame).
    static constexpr double tickTimeBudget = 0.15;
    // The most effects one call (a tick, a key press, a submitted line) gathers before the runs
    // that would produce more are suspended until the next frame: a guard against endless output,
    // sized far above what a macro that ends prints at once.
    static constexpr std::size_t callEffectBudget = 256;

    MacroContext(Engine engine, const TWMFile& file, std::shared_ptr<MacroClock> clock = MacroClock::steady())
        : engine_(std::move(engine)),
          tickQueue_(DispatchQueue::create("MacroExecutionQueue", DispatchQueue::Attributes::serial,
                                           QualityOfService::userInteractive)),
          scripts_(engine_.compile(file)),
          state_(engine_.makeInitialState(scripts_.callableMacros)),
          clock_(clock ? std::move(clock) : MacroClock::steady()) {}

    const MacroEngineCompilationResult<Script>& scripts() const { return scripts_; }

    TryMacroInvocationResult invokeKeystrokeMacro(const KeystrokeMatcher& matching,
                                                  const MacroInputText& input) override {
        // The matcher reads the key event being handled, which only the main thread has.
        dispatchPreconditionOnMain();
        const TWMKeystroke stopAll{TWMModifier::control, TWMKeystroke::Key::named(TWMKeystroke::Key::Kind::escape),
                                   true};
        if (matching(stopAll)) {
            tickQueue_->syncVoid([this] { active_.clear(); });
            return TryMacroInvocationResult{true, {false, {}}};
        }
        TryMacroInvocationResult result;
        bool started = false;
        for (const auto& [keystroke, script] : scripts_.keystrokeMacros) {
            if (!matching(keystroke)) continue;
            started = true;
            MacroInvocationResult run = start(script, inputLocals(input), result.results.effects.size());
            appendResult(result.results, std::move(run));
            if (keystroke.overrideDefault) {
                result.wasInvoked = true;
                return result;
            }
        }
        if (!started) result.results.macroRunning = macroRunning();
        return result;
    }

    TryMacroInvocationResult invokeClickMacro(const ClickMatcher& matching,
                                              const std::optional<std::string>& clickedName,
                                              const MacroInputText& input) override {
        // The matcher reads the mouse event being handled, which only the main thread has.
        dispatchPreconditionOnMain();
        for (const auto& [trigger, script] : scripts_.clickMacros) {
            const std::optional<ClickMatch> match = matching(trigger, clickedName);
            if (!match) continue;
            Locals locals = inputLocals(input);
            if (!match->isScroll) {
                const std::string name = clickedName.value_or("");
                const std::string simple = canonicalCharacterName(name);
                locals["@click.button"] = Engine::valueFromNumber(match->buttonNumber);
                locals["@click.chord"] = Engine::valueFromNumber(match->chord);
                locals["@click.name"] = Engine::valueFromText(name);
                locals["@clickrplayer"] = Engine::valueFromText(name);
                locals["@click.simple_name"] = Engine::valueFromText(simple);
                locals["@clicksplayer"] = Engine::valueFromText(simple);
            }
            TryMacroInvocationResult result;
            result.results = start(script, std::move(locals));
            result.wasInvoked = trigger.overrideDefault;
            return result;
        }
        if (!clickedName) return TryMacroInvocationResult{false, {macroRunning(), {}}};
        return tickQueue_->sync([&] {
            const TWMMouseTrigger optionClick{TWMModifier::option, TWMMouseTrigger::Action::click(1), true, true};
            const bool running = !active_.empty();
            if (!matching(optionClick, clickedName)) return TryMacroInvocationResult{false, {running, {}}};
            return TryMacroInvocationResult{
                true, {running, {MacroEffect{MacroEffect::insertInput{canonicalCharacterName(*clickedName)}}}}};
        });
    }

    ReplacementMacroInvocationResult invokeReplacementMacro(const std::string& text, std::size_t upTo) override {
        upTo = std::min(upTo, text.size());
        std::optional<MacroTextRange> range;
        MacroScriptRef<Script> script;
        for (const auto& [name, candidate] : scripts_.replacementMacros.caseSensitiveMacros) {
            if ((range = macrocontext::matchReplacementName(text, upTo, name, false))) {
                script = candidate;
                break;
            }
        }
        if (!script) {
            for (const auto& [name, candidate] : scripts_.replacementMacros.caseInsensitiveMacros) {
                if ((range = macrocontext::matchReplacementName(text, upTo, name, true))) {
                    script = candidate;
                    break;
                }
            }
        }
        if (!script) return ReplacementMacroInvocationResult{MacroReplacementFailure{}, {macroRunning(), {}}};
        return tickQueue_->sync([&] {
            std::unique_ptr<Execution> execution = engine_.makeExecution(
                script, Locals{{"@text", Engine::valueFromText(text)}, {"@textsel", Engine::emptyValue()}});
            EngineExecutionResult run = engine_.run(*execution, state_, MacroRunLimits{{}, callEffectBudget});
            ReplacementMacroInvocationResult result;
            result.results.effects = std::move(run.effects);
            result.results.macroRunning = !active_.empty();
            if (run.disposition.finished) {
                result.invocationOutcome = MacroReplacementSuccess{*range, execution->outBuffer};
            } else {
                result.results.effects.push_back(MacroEffect{MacroEffect::sidebarMessage{
                    "* Macro Error: A replacement macro can't pause or produce multiple lines."}});
            }
            return result;
        });
    }

    TryMacroInvocationResult invokeTriggeredMacro(const MacroInputText& input) override {
        MacroScriptRef<Script> script;
        std::optional<std::string> rest;
        for (const auto& [name, candidate] : scripts_.triggeredMacros.caseSensitiveMacros) {
            if ((rest = macrocontext::matchTriggerName(input.text, name, false))) {
                script = candidate;
                break;
            }
        }
        if (!script) {
            for (const auto& [name, candidate] : scripts_.triggeredMacros.caseInsensitiveMacros) {
                if ((rest = macrocontext::matchTriggerName(input.text, name, true))) {
                    script = candidate;
                    break;
                }
            }
        }
        if (!script) return TryMacroInvocationResult{false, {macroRunning(), {}}};
        TryMacroInvocationResult result;
        result.results = start(script, Locals{{"@text", Engine::valueFromText(*rest)},
                                              {"@textsel", Engine::valueFromText(input.selectedText)}});
        result.wasInvoked = !Engine::attributes(*script).contains(TWMAttribute::noOverride);
        return result;
    }

    MacroInvocationResult interruptMacros(MacroCancellationReason reason) override {
        return tickQueue_->sync([&] {
            if (reason == MacroCancellationReason::server) {
                active_.clear();
            } else {
                const bool key = reason == MacroCancellationReason::key;
                std::erase_if(active_, [&](const std::unique_ptr<Execution>& e) {
                    const std::optional<bool> own =
                        key ? e->macroEnvVars.keyInterrupts : e->macroEnvVars.clickInterrupts;
                    return own.value_or(key ? state_.macroEnvVars.keyInterrupts : state_.macroEnvVars.clickInterrupts);
                });
            }
            return MacroInvocationResult{!active_.empty(), {}};
        });
    }

    MacroInvocationResult tick(const MacroTickData& data) override {
        return tickQueue_->sync([&] {
            dispatchPreconditionOnQueue(*tickQueue_);
            const double tickStart = clock_->now();
            MacroInvocationResult result;
            state_.update(data);
            if (data.interruptedMacros) active_.clear();
            // Whether anything ran before the active executions, so that the clock must be read
            // to know what is left of the tick.
            bool ranBefore = false;
            if (!haveRunTopLevelStatements_) {
                haveRunTopLevelStatements_ = true;
                ranBefore = true;
                std::unique_ptr<Execution> setup = engine_.makeExecution(scripts_.setupStatements, {});
                EngineExecutionResult run =
                    engine_.run(*setup, state_, limitsLeft(tickTimeBudget, result.effects.size()));
                for (auto& effect : run.effects) result.effects.push_back(std::move(effect));
                state_.mergeGlobals(setup->localVariables);
            }
            if (!haveRunLoginMacro_ && data.isLoaded) {
                haveRunLoginMacro_ = true;
                if (!scripts_.parseErrors.empty()) {
                    result.effects.push_back(MacroEffect{MacroEffect::reportParsingProblems{scripts_.parseErrors}});
                }
                if (auto it = scripts_.callableMacros.find("@login"); it != scripts_.callableMacros.end()) {
                    const double left = tickTimeBudget - (clock_->now() - tickStart);
                    ranBefore = true;
                    appendResult(result, startOnQueue(it->second,
                                                      Locals{{"@text", Engine::emptyValue()},
                                                             {"@textsel", Engine::emptyValue()}},
                                                      limitsLeft(left, result.effects.size())));
                }
            }
            advanceAll(result.effects, tickStart, ranBefore);
            result.macroRunning = !active_.empty();
            return result;
        });
    }

    std::size_t activeExecutionCount() {
        return tickQueue_->sync([&] { return active_.size(); });
    }

private:
    static Locals inputLocals(const MacroInputText& input) {
        return Locals{{"@text", Engine::valueFromText(input.text)},
                      {"@textsel", Engine::valueFromText(input.selectedText)}};
    }

    static void appendResult(MacroInvocationResult& to, MacroInvocationResult&& from) {
        for (auto& effect : from.effects) to.effects.push_back(std::move(effect));
        to.macroRunning = from.macroRunning;
    }

    bool macroRunning() {
        return tickQueue_->sync([&] { return !active_.empty(); });
    }

    // The limits of a run in a call that has `seconds` left (none: the run's own slice only) and
    // has gathered `effects` effects so far. Every run may make at least one step.
    static MacroRunLimits limitsLeft(std::optional<double> seconds, std::size_t effects) {
        return MacroRunLimits{seconds ? std::optional<double>(std::max(*seconds, 0.0)) : std::nullopt,
                              effects < callEffectBudget ? callEffectBudget - effects : 1};
    }

    // Starts a macro outside a tick, in a call that has gathered `effects` effects so far.
    MacroInvocationResult start(const MacroScriptRef<Script>& script, Locals locals, std::size_t effects = 0) {
        return tickQueue_->sync(
            [&] { return startOnQueue(script, std::move(locals), limitsLeft(std::nullopt, effects)); });
    }

    MacroInvocationResult startOnQueue(const MacroScriptRef<Script>& script, Locals locals,
                                       const MacroRunLimits& limits) {
        std::unique_ptr<Execution> execution = engine_.makeExecution(script, std::move(locals));
        EngineExecutionResult run = engine_.run(*execution, state_, limits);
        if (!run.disposition.finished) {
            execution->status = ExecutionStatus::pausing(run.disposition.frames);
            active_.push_back(std::move(execution));
        }
        return MacroInvocationResult{!active_.empty(), std::move(run.effects)};
    }

    // Visits every active execution once, in list order: a pause counts down, a running
    // execution runs with what is left of the tick's time and effects, unless the tick has used
    // either, when it is left for the next tick (at least one runs per tick). Those left over go
    // to the front of the list, in the order they were left, so each tick starts with them and no
    // execution waits for long. `ranBefore`: something ran in this tick before them.
    void advanceAll(std::vector<MacroEffect>& effects, double tickStart, bool ranBefore) {
        std::vector<std::unique_ptr<Execution>> deferred;
        std::vector<std::unique_ptr<Execution>> visited;
        bool ranOne = false;
        for (std::unique_ptr<Execution>& execution : active_) {
            if (!execution->status.running && execution->status.frames > 1) {
                execution->status = ExecutionStatus::pausing(execution->status.frames - 1);
                visited.push_back(std::move(execution));
                continue;
            }
            const double elapsed = ranOne || ranBefore ? clock_->now() - tickStart : 0.0;
            if (ranOne && (elapsed > tickTimeBudget || effects.size() >= callEffectBudget)) {
                deferred.push_back(std::move(execution));
                continue;
            }
            ranOne = true;
            execution->status = ExecutionStatus::makeRunning();
            EngineExecutionResult run =
                engine_.run(*execution, state_, limitsLeft(tickTimeBudget - elapsed, effects.size()));
            for (auto& effect : run.effects) effects.push_back(std::move(effect));
            if (run.disposition.finished) continue;
            execution->status = ExecutionStatus::pausing(run.disposition.frames);
            visited.push_back(std::move(execution));
        }
        if (!deferred.empty() && !deferredLastTick_) {
            static const Logger logger("macros.context");
            // Macros that a server's lines set off can make this come with every other frame.
            logger.throttled(LogLevel::notice, "Macros used a whole frame's time; the rest run first at the next frame",
                             {{"deferred", std::to_string(deferred.size())},
                              {"active", std::to_string(deferred.size() + visited.size())}});
        }
        deferredLastTick_ = !deferred.empty();
        for (auto& execution : visited) deferred.push_back(std::move(execution));
        active_ = std::move(deferred);
    }

    Engine engine_;
    std::shared_ptr<DispatchQueue> tickQueue_;
    MacroEngineCompilationResult<Script> scripts_;
    State state_;
    std::shared_ptr<MacroClock> clock_;
    std::vector<std::unique_ptr<Execution>> active_;
    bool deferredLastTick_ = false;
    bool haveRunTopLevelStatements_ = false;
    bool haveRunLoginMacro_ = false;
};
