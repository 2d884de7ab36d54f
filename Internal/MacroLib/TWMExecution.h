#pragma once
// The interpreting engine's working state: one running execution with its variables, output
// buffer, status and effects, over a compiled macro (TWMScript.h) and its program counter
// (TWMProgramCounter.h).

#include "MacroLib/MacroEngine.h"
#include "MacroLib/TWMSyntaxTree.h"
#include "Internal/MacroLib/TWMProgramCounter.h"
#include "Internal/MacroLib/TWMScript.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class TWMExecution {
public:
    TWMExecution(const std::shared_ptr<const TWMScript>& script, MacroVariables<std::string> localVariables);

    TWMProgramCounter pc;
    MacroVariables<std::string> localVariables;
    std::string outBuffer;
    ExecutionStatus status;
    MacroEnvVars<std::optional<bool>> macroEnvVars;
    std::vector<MacroEffect> effects;

    // Where the statement about to run was written.
    SourcePosition currentLocation();
    void appendError(TWMError error);
    void reportError(const std::string& message);
    // Appends produced text; complete lines go out as sendMessage effects and make the
    // execution wait for the next frame.
    void emitText(const std::string& text, bool globalEcho);
    // Hands the unsent rest of a line to the typed-line box when echo is on.
    std::vector<MacroEffect> flushOutput(bool globalEcho);
};
