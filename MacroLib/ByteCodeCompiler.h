#pragma once
// Translates a macro's statement tree into a flat byte-code script: control flow becomes jumps
// to fixed positions, gotos are resolved in the same pass with a fix-up list for forward
// labels. Never fails: problems become warnings in the script and error operations.

#include "MacroLib/ByteCodeScript.h"
#include "MacroLib/TWMSyntaxTree.h"

#include <string>
#include <unordered_map>
#include <vector>

class ByteCodeCompiler {
public:
    ByteCodeScript compile(const std::vector<TWMStatement>& statements);

private:
    struct GotoRewrite {
        SourcePosition gotoLocation;
        std::size_t gotoLine = 0;
        std::string targetName;
    };

    // Work still to do for one statement list or one conditional or random statement whose
    // blocks are being compiled. Nested blocks are compiled from a list of these rather than by
    // recursion, so a chain of any number of else-if branches compiles in constant stack depth.
    struct Task {
        enum class Kind { statements, conditionalTrueBlockDone, conditionalFalseBlockDone, random } kind;
        const std::vector<TWMStatement>* statements = nullptr;  // statements
        std::size_t next = 0;                                   // statements: index; random: block
        const TWMStatementKind::conditional* conditional = nullptr;
        const TWMStatementKind::random* random = nullptr;
        SourcePosition location;                // of the conditional or random statement
        std::size_t firstJump = 0;              // conditional: the jump-if-false; random: the choice
        std::size_t secondJump = 0;             // conditional: the jump past the false block
        bool inBlock = false;                   // random: a block's statements are being compiled
        std::vector<std::int64_t> targets;      // random: where each block starts
        std::vector<std::size_t> exits;         // random: the jump after each block
    };

    void compileStatements(const std::vector<TWMStatement>& statements);
    // Compiles a statement without nested blocks; for a conditional or random statement it
    // compiles what comes before the first block and pushes the task that goes on from there.
    void compileStatement(const TWMStatement& statement, std::vector<Task>& tasks);
    void compileExpression(const TWMExpression& expression);
    void beginConditional(const TWMStatementKind::conditional& conditional, const SourcePosition& location,
                          std::vector<Task>& tasks);
    // Runs the task on top of `tasks` one step.
    void continueTask(std::vector<Task>& tasks);
    std::size_t append(ByteCodeOperation operation);
    std::size_t placeholder() { return append(ByteCodeOperation::of(ByteCodeOperation::Code::noOp)); }
    void replace(std::size_t at, ByteCodeOperation operation) { byteCode_[at].operation = std::move(operation); }

    TWMAttributes attributes_;
    std::unordered_map<std::string, std::size_t> labels_;
    std::vector<GotoRewrite> gotosToRewrite_;
    std::vector<AnnotatedByteCodeOperation> byteCode_;
    std::vector<TWSyntaxError> compilationWarnings_;
    SourcePosition currentSourceLocation_{"<NONE>", -1};
};
