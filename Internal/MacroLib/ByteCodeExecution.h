#pragma once
// The byte-code engine's working state for one started macro: its call stack of frames, the
// operand stack, variables, settings, output buffer and effects.

#include "MacroLib/ByteCodeScript.h"
#include "MacroLib/MacroEngine.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct StackFrame {
    std::shared_ptr<const ByteCodeScript> script;
    std::int64_t byteCodeIndex = 0;  // a called frame starts at -1
};

struct CallStack {
    StackFrame root;
    std::vector<StackFrame> rest;  // innermost last

    StackFrame& top() { return rest.empty() ? root : rest.back(); }
    void advance();
};

struct ByteCodeExecution {
    CallStack callStack;
    MacroVariables<ByteCodeValue> localVariables;
    std::vector<ByteCodeValue> stack;
    ExecutionStatus status;
    MacroEnvVars<std::optional<bool>> macroEnvVars;
    std::string outBuffer;
    std::vector<MacroEffect> effects;

    SourcePosition currentLocation();
    // Reports the message at the running operation and makes the execution wait.
    void reportError(const std::string& message);
};
