#pragma once
// The interpreting macro engine (the default): runs macros by walking their statement trees.
// Each run of an execution stops between two statements once it has used its time slice and
// resumes at a later call. Calls in tail position replace the calling macro, so self-calling
// loops run in constant depth; other calls are capped at maxMacroCallDepth.

#include "Internal/MacroLib/TWMExecution.h"
#include "MacroLib/MacroEngine.h"

#include <memory>
#include <string>
#include <unordered_map>

class OriginalEngine : public MacroEngineBase<TWMScript, std::string, TWMExecution> {
public:
    explicit OriginalEngine(MacroEngineOptions options = {}) : MacroEngineBase(std::move(options)) {}

    MacroEngineCompilationResult<Script> compile(const TWMFile& file) const;
    std::unique_ptr<Execution> makeExecution(const MacroScriptRef<Script>& script,
                                             MacroVariables<Value> localVariables) const;
    EngineExecutionResult run(Execution& execution, State& state, const MacroRunLimits& limits = {}) const;

    static Value valueFromText(std::string text) { return text; }
    static Value valueFromNumber(std::int64_t number) { return std::to_string(number); }
    static Value emptyValue() { return {}; }
    static const TWMAttributes& attributes(const Script& script) { return script.attributes(); }

private:
    void step(Execution& execution, State& state) const;
};
