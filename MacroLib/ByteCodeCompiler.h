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

    void compileStatements(const std::vector<TWMStatement>& statements);
    void compileExpression(const TWMExpression& expression);
    void compileConditional(const TWMStatementKind::conditional& conditional, const SourcePosition& location);
    void compileRandom(const TWMStatementKind::random& random, const SourcePosition& location);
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
