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
        // The scope of a script's own statement block, where the execution or a call entered it.
        bool root = false;
        // On a root scope: the scope below it belongs to another script, or there is none, as it
        // would with every call kept (a call in tail position drops the caller's scopes, which
        // can leave two invocations of one script next to each other). A goto replaces the
        // scopes of its script down to the first root that starts such a run.
        bool runStart = true;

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
    // A root scope at the first statement of the script's own block.
    TWMProgramCounter::Scope rootScope() const;
    // Appends to `frames` the scopes that stand on the label (outermost first, the script's own
    // block as a root scope); false, with nothing appended, when the script has no such label.
    bool appendJumpTarget(const std::string& label, std::vector<TWMProgramCounter::Scope>& frames) const;

private:
    TWMScript() = default;
    void scanLabels();

    // Every nested block of the script that holds statements, entered from a statement of its
    // parent block: a label's scopes are its block's chain of parents, so the table grows with
    // the script, however deeply its labels are nested.
    struct NestedBlock {
        std::size_t parent;          // index into nestedBlocks_, or noParent for the script's own
        std::size_t statementIndex;  // of the entering statement in the parent block
        const TWMBlock* block;
        std::weak_ptr<const TWMBlock> blockRef;
    };
    static constexpr std::size_t noParent = SIZE_MAX;
    struct JumpTarget {
        std::size_t nestedBlock;  // where the label stands; noParent: the script's own block
        std::size_t statementIndex;
        std::int64_t line;
    };

    std::string name_;
    TWMAttributes attributes_;
    std::vector<TWSyntaxError> parseErrors_;
    TWMBlockRef statements_;
    std::vector<NestedBlock> nestedBlocks_;
    std::unordered_map<std::string, JumpTarget> jumpTargets_;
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
