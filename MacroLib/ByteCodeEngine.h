#pragma once
// The byte-code macro engine: compiles each macro to a flat list of operations once, then runs
// started macros on an operand stack. Each run stops between two operations once it has used
// its time slice. Calls in tail position replace the calling frame; other calls are capped at
// maxMacroCallDepth.

#include "Internal/MacroLib/ByteCodeExecution.h"
#include "MacroLib/ByteCodeCompiler.h"
#include "MacroLib/MacroEngine.h"

#include <memory>

class ByteCodeEngine : public MacroEngineBase<ByteCodeScript, ByteCodeValue, ByteCodeExecution> {
public:
    explicit ByteCodeEngine(MacroEngineOptions options = {}) : MacroEngineBase(std::move(options)) {}

    MacroEngineCompilationResult<Script> compile(const TWMFile& file) const;
    std::unique_ptr<Execution> makeExecution(const MacroScriptRef<Script>& script,
                                             MacroVariables<Value> localVariables) const;
    EngineExecutionResult run(Execution& execution, State& state, const MacroRunLimits& limits = {}) const;

    static Value valueFromText(std::string text) { return ByteCodeValue::makeString(std::move(text)); }
    static Value valueFromNumber(std::int64_t number) { return ByteCodeValue::makeNumber(number); }
    static Value emptyValue() { return ByteCodeValue::makeEmpty(); }
    static const TWMAttributes& attributes(const Script& script) { return script.attributes; }
};
