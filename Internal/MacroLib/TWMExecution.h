#pragma once
// The interpreting engine's working state: a compiled macro (its statement tree with a table
// of where each label stands), the program counter over nested blocks and called macros, and
// one running execution with its variables, output buffer, status and effects.

#include "MacroLib/MacroEngine.h"
#include "MacroLib/TWMSyntaxTree.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class TWMScript;

struct TWMProgramCounter {
    struct Scope {
        std::size_t statementIndex = 0;
        const TWMBlock* block = nullptr;
        std::weak_ptr<const TWMBlock> blockRef;  // scopes never keep blocks alive
        const TWMScript* script = nullptr;
        std::weak_ptr<const TWMScript> scriptRef;
        bool callEntry = false;  // entered by a call (counts toward the call depth)

        bool blockExists() const { return block && !blockRef.expired(); }
    };
    // Innermost scope LAST (the opposite order of the frames a reader may expect; cheaper to
    // push and pop).
    std::vector<Scope> frames;

    const TWMStatement* currentStatement() const;
    bool isAtEnd() const;
    void advance();
    void push(const TWMBlockRef& block);
    TWMProgramCounter pushing(const TWMBlockRef& block) const;
};

class TWMScript : public std::enable_shared_from_this<TWMScript> {
public:
    static std::shared_ptr<TWMScript> make(std::string name, TWMBlockRef statements, TWMAttributes attributes);

    const std::string& name() const { return name_; }
    const TWMAttributes& attributes() const { return attributes_; }
    const std::vector<TWSyntaxError>& parseErrors() const { return parseErrors_; }
    const TWMBlockRef& statements() const { return statements_; }
    const TWMProgramCounter* jumpTarget(const std::string& label) const;

private:
    TWMScript() = default;
    void scanLabels();

    std::string name_;
    TWMAttributes attributes_;
    std::vector<TWSyntaxError> parseErrors_;
    TWMBlockRef statements_;
    std::unordered_map<std::string, TWMProgramCounter> jumpTargets_;
};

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
