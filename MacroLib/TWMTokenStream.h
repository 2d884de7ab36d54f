#pragma once
// The macro parser: a recursive-descent reader over one file's tokens that records every
// problem as a syntax error and goes on, so a file with errors still yields every macro that
// could be read. It always ends: nesting is capped, and statements left open at the end of the
// file end there with an error.

#include "MacroLib/TWMFile.h"
#include "MacroLib/TWMToken.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TWMTokenStream {
public:
    // Deepest nesting of if and random statements (and of includes); deeper ones are errors.
    static constexpr int maxNesting = 64;

    TWMTokenStream(std::string fileName, std::string_view text);

    // The whole file; includes are read through `importHandler` (may be null: includes fail).
    TWMFile parse(MacroImportHandler* importHandler);

    const std::vector<TWSyntaxError>& parseErrors() const { return parseErrors_; }

private:
    using Terminator = std::vector<TWMToken>;
    struct BlockResult {
        std::vector<TWMStatement> statements;
        int terminator = -1;  // index into the list, -1 for none
    };

    TWMFile parseAtDepth(MacroImportHandler* importHandler, int includeDepth);
    bool isAtEnd() const { return index_ >= tokens_.size(); }
    const TWMToken* current() const { return isAtEnd() ? nullptr : &tokens_[index_]; }
    bool currentIs(TWMToken::Kind kind) const { return !isAtEnd() && tokens_[index_].kind == kind; }
    void advance(std::size_t count = 1);
    void retreat();
    bool matches(const Terminator& tokens) const;
    bool matchesAfterSkipping(const Terminator& tokens, TWMToken::Kind skipped) const;
    int longestMatch(const std::vector<Terminator>& terminators) const;
    void reportUnexpected(const std::optional<std::string>& explanation);
    void appendError(std::string message, std::int64_t line);
    void insertError(std::size_t at, std::string message, std::int64_t line);
    void expectEol();
    SourcePosition here() const { return {fileName_, lineNumber_}; }

    std::string readWord();
    TWMExpression parseExpression();
    std::optional<TWMComparisonOperation> parseComparisonOperation();
    TWMOperation parseOperation();
    std::vector<TWMExpression> parseExpressionsToEndOfLine();
    TWMStatement parseStatement(bool singleLine);
    TWMStatement parseSet();
    TWMStatement parseMove();
    TWMStatement parseRandom();
    TWMStatement parseIf();
    std::optional<TWMComparison> parseCondition();
    BlockResult parseBlock(const std::vector<Terminator>& terminators);
    bool tooDeep();
    void parseNamedMacro(std::string_view quote, TWMFile& file);

    std::vector<TWMToken> tokens_;
    std::string fileName_;
    std::size_t index_ = 0;
    std::int64_t lineNumber_ = 1;
    std::vector<TWSyntaxError> parseErrors_;
    int nesting_ = 0;
    // Statements left out for being nested too deeply, and the index of their one error.
    std::size_t tooDeepCount_ = 0;
    std::optional<std::size_t> tooDeepError_;
};
