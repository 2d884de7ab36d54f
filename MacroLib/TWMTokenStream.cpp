/*
 * Turns the text of a macro file into a TWMFile of named macros, setup statements and error
 * messages. The constructor tokenizes the whole text; parse() then walks the tokens once and hands
 * named macros to parseNamedMacro(), whose bodies come from parseBlock() and parseStatement(),
 * which call each other for nested statements. The position moves only through advance() and
 * retreat(), which keep lineNumber_ in step with the eol tokens. Problems are collected in
 * parseErrors_ and parsing goes on after them. An include is read by a second stream, and its
 * result is merged into the file being built.
 */
#include "MacroLib/TWMTokenStream.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <deque>
#include <exception>

namespace {

using Kind = TWMToken::Kind;
using K = TWMStatementKind;

TWMToken tok(Kind kind) { return TWMToken::of(kind); }

const std::vector<std::vector<TWMToken>>& blockTerminators() {
    static const std::vector<std::vector<TWMToken>> value{{tok(Kind::closeCurly)}};
    return value;
}
// These values are indexes into the list below, as returned by longestMatch(), so the two must be
// kept in the same order.
enum RandomTerminator { randomOr = 0, randomEnd = 1 };
const std::vector<std::vector<TWMToken>>& randomTerminators() {
    static const std::vector<std::vector<TWMToken>> value{{tok(Kind::orToken)},
                                                          {TWMToken::word("end"), tok(Kind::random)}};
    return value;
}
// Indexes into the list below, in the same order. "else if" and "else" share their first token;
// longestMatch() tells them apart by taking the longer one.
enum IfTerminator { ifElseIf = 0, ifElse = 1, ifEndIf = 2, ifNestedIf = 3, ifCloseCurly = 4 };
const std::vector<std::vector<TWMToken>>& ifTerminators() {
    static const std::vector<std::vector<TWMToken>> value{
        {tok(Kind::elseToken), tok(Kind::ifToken)},
        {tok(Kind::elseToken)},
        {TWMToken::word("end"), tok(Kind::ifToken)},
        {tok(Kind::ifToken)},
        {tok(Kind::closeCurly)},
    };
    return value;
}
// The closing eol is part of the pattern, so "end if" followed by more text on its line is not
// taken for a stray ending.
const std::vector<TWMToken>& strayEndIf() {
    static const std::vector<TWMToken> value{TWMToken::word("end"), tok(Kind::ifToken), tok(Kind::eol)};
    return value;
}

template <class S> TWMStatement make(S kind, SourcePosition position) {
    return TWMStatement{TWMStatementKind{std::move(kind)}, std::move(position)};
}

}  // namespace

// The tokenizer's problems come first in parseErrors_, ahead of those the parser finds, whatever
// their line numbers.
TWMTokenStream::TWMTokenStream(std::string fileName, std::string_view text) : fileName_(std::move(fileName)) {
    TWParseContext context;
    tokens_ = tokenizeMacroText(fileName_, text, context);
    parseErrors_ = std::move(context._syntaxErrors);
}

// ---- moving ----

void TWMTokenStream::advance(std::size_t count) {
    // Lines are counted by stepping over eol tokens, so changing index_ by any other way would put
    // wrong lines into later errors and positions.
    for (std::size_t i = 0; i < count; ++i) {
        if (index_ < tokens_.size() && tokens_[index_].kind == Kind::eol) ++lineNumber_;
        ++index_;
    }
}

// Undoes one advance(), including its line count. parseIf() uses it to give a closing brace back
// to the enclosing block.
void TWMTokenStream::retreat() {
    if (index_ == 0) return;
    --index_;
    if (index_ < tokens_.size() && tokens_[index_].kind == Kind::eol) --lineNumber_;
}

bool TWMTokenStream::matches(const Terminator& expected) const {
    if (index_ + expected.size() > tokens_.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!(tokens_[index_ + i] == expected[i])) return false;
    }
    return true;
}

bool TWMTokenStream::matchesAfterSkipping(const Terminator& expected, Kind skipped) const {
    // Looks ahead with a separate index, so the skipped tokens are still there for the caller if
    // the match fails.
    std::size_t at = index_;
    while (at < tokens_.size() && tokens_[at].kind == skipped) ++at;
    if (at + expected.size() > tokens_.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!(tokens_[at + i] == expected[i])) return false;
    }
    return true;
}

// Returns the index of the longest terminator at the current position, or -1, without moving. For
// "else foo" both "else if" and "else" pass the first token; foo then rules out the first, and
// index 1 is returned. For "else if" both survive to the end and the longer one, index 0, wins.
int TWMTokenStream::longestMatch(const std::vector<Terminator>& terminators) const {
    // The terminators still in the running, as bits (there are never more than a handful); this
    // runs before every statement of a block, so it allocates nothing.
    const int count = std::min<int>(static_cast<int>(terminators.size()), 32);
    // Shifting a 32-bit value by 32 is undefined, so a full set of 32 needs its own case.
    std::uint32_t alive = count == 32 ? ~0u : (1u << count) - 1;
    const auto longest = [&]() {
        int best = -1;
        for (int a = 0; a < count; ++a) {
            // The strict comparison lets the earlier terminator win when lengths are equal.
            if ((alive >> a & 1u) && (best < 0 || terminators[a].size() > terminators[best].size())) best = a;
        }
        return best;
    };
    for (std::size_t pos = 0;; ++pos) {
        if (!alive) return -1;
        bool allComplete = true;
        for (int a = 0; a < count; ++a) {
            if (alive >> a & 1u) allComplete = allComplete && terminators[a].size() <= pos;
        }
        if (allComplete) return longest();
        // When the tokens run out, terminators still in the running count as found, even if just
        // their beginning, or nothing at all, was seen. A result at the end of the file therefore
        // does not prove that the terminator was written, and parseIf() also checks isAtEnd().
        if (index_ + pos >= tokens_.size()) return longest();
        std::uint32_t next = 0;
        for (int a = 0; a < count; ++a) {
            // A terminator that is already complete stays in the running while longer ones are
            // still being compared.
            if ((alive >> a & 1u) && (terminators[a].size() <= pos || terminators[a][pos] == tokens_[index_ + pos]))
                next |= 1u << a;
        }
        alive = next;
        if (std::popcount(alive) == 1) {
            const int only = std::countr_zero(alive);
            if (terminators[only].size() <= pos + 1) return only;
        }
    }
}

// ---- reporting ----

void TWMTokenStream::appendError(std::string message, std::int64_t line) {
    parseErrors_.push_back({std::move(message), {fileName_, line}});
}

// Puts a heading above errors already recorded: callers note the size of parseErrors_ first and
// insert there once they know that something went wrong.
void TWMTokenStream::insertError(std::size_t at, std::string message, std::int64_t line) {
    at = std::min(at, parseErrors_.size());
    // tooDeepError_ is an index into the list and must move with its entry. With it at 3, an
    // insertion at 1 makes it 4; otherwise tooDeep() would later overwrite someone else's message.
    if (tooDeepError_ && at <= *tooDeepError_) ++*tooDeepError_;
    parseErrors_.insert(parseErrors_.begin() + static_cast<std::ptrdiff_t>(at),
                        {std::move(message), {fileName_, line}});
}

// The token stays where it is, and the caller decides whether to step over it. An explanation
// follows a colon and has to bring its own full stop.
void TWMTokenStream::reportUnexpected(const std::optional<std::string>& explanation) {
    std::string message;
    if (isAtEnd()) {
        message = "Unexpected end of file";
    } else if (tokens_[index_].kind == Kind::eol) {
        message = "Unexpected end of line";
    } else {
        message = "Unexpected token '" + tokens_[index_].debugForm() + "'";
    }
    message += explanation ? ": " + *explanation : ".";
    appendError(std::move(message), lineNumber_);
}

void TWMTokenStream::expectEol() {
    if (isAtEnd()) return;  // the file's last eol was consumed already
    if (currentIs(Kind::eol)) {
        advance();
    } else {
        // The surplus token is reported but not skipped, so parsing resumes with it.
        reportUnexpected("Expected " + tok(Kind::eol).debugForm() + ".");
    }
}

bool TWMTokenStream::tooDeep() {
    // Below the limit this has no effect. At the limit it records the problem, skips the rest of
    // the current line and returns true, and the caller returns a noOp without raising nesting_.
    if (nesting_ < maxNesting) return false;
    // One error for the file, at the first statement too deep, counting every one left out: a
    // file nested without end must not write a line per level.
    ++tooDeepCount_;
    std::string message = "Statements are nested too deeply (more than " + std::to_string(maxNesting) + " levels)";
    if (tooDeepCount_ > 1) message += "; " + std::to_string(tooDeepCount_) + " statements were left out";
    message += ".";
    // Later calls rewrite the text of the first error, which keeps its line. The third call makes
    // it end in "; 3 statements were left out."
    if (tooDeepError_) {
        parseErrors_[*tooDeepError_].message = std::move(message);
    } else {
        tooDeepError_ = parseErrors_.size();
        appendError(std::move(message), lineNumber_);
    }
    while (!isAtEnd() && !currentIs(Kind::eol)) advance();
    return true;
}

// ---- single tokens ----

std::string TWMTokenStream::readWord() {
    if (isAtEnd()) {
        reportUnexpected(std::nullopt);
        return {};
    }
    const TWMToken& token = tokens_[index_];
    // The missing word is reported before the eol is passed, so the error names the right line.
    // Afterwards lineNumber_ is already that of the next line.
    if (token.kind == Kind::eol) {
        reportUnexpected(std::nullopt);
        advance();
        return {};
    }
    // Taking the source text lets keywords, numbers and operators serve as names too.
    std::string word = token.sourceText();
    advance();
    return word;
}

TWMExpression TWMTokenStream::parseExpression() {
    // One token makes one expression. At the end of the line or file a warning expression is
    // returned and nothing is consumed, so the caller still finds the eol.
    if (isAtEnd()) return TWMExpression::makeWarning("Expected an expression, found end of file.", here());
    const TWMToken& token = tokens_[index_];
    switch (token.kind) {
    case Kind::eol: return TWMExpression::makeWarning("Expected an expression, found end of line.", here());
    case Kind::number: advance(); return TWMExpression::makeLiteral(std::to_string(token.number));
    case Kind::doubleQuotedString:
    case Kind::singleQuotedString: {
        TWMExpression e = TWMExpression::makeLiteral(token.text);
        advance();
        return e;
    }
    default: {
        // Any other token, even a keyword or an operator, is read as a variable of that spelling.
        TWMExpression e = TWMExpression::makeVariable(token.sourceText());
        advance();
        return e;
    }
    }
}

std::optional<TWMComparisonOperation> TWMTokenStream::parseComparisonOperation() {
    if (isAtEnd() || currentIs(Kind::eol)) return std::nullopt;
    using Op = TWMStaticComparisonOperation;
    const TWMToken& token = tokens_[index_];
    std::optional<Op> op;
    switch (token.kind) {
    case Kind::lt: op = Op::lessThan; break;
    case Kind::lte: op = Op::lessThanOrEqualTo; break;
    case Kind::gt: op = Op::greaterThan; break;
    case Kind::gte: op = Op::greaterThanOrEqualTo; break;
    case Kind::eq: op = Op::equal; break;
    case Kind::ne: op = Op::notEqual; break;
    default: break;
    }
    // A token that is not a comparison operator is kept by its text and looked up when the if
    // runs: in "if a op b" the operator is the value of op.
    TWMComparisonOperation result = op ? TWMComparisonOperation{TWMComparisonOperation::staticComparison{*op}}
                                       : TWMComparisonOperation{TWMComparisonOperation::dynamic{token.sourceText()}};
    advance();
    return result;
}

TWMOperation TWMTokenStream::parseOperation() {
    if (isAtEnd()) return TWMOperation::noop;
    TWMOperation op = TWMOperation::noop;
    switch (tokens_[index_].kind) {
    case Kind::plus: op = TWMOperation::plus; break;
    case Kind::minus: op = TWMOperation::minus; break;
    case Kind::times: op = TWMOperation::times; break;
    case Kind::divide: op = TWMOperation::divide; break;
    case Kind::modulo: op = TWMOperation::modulo; break;
    // Nothing is consumed here, so in "set x 5" the 5 is left for parseExpression(), while in "set
    // x + 5" the plus is taken first.
    default: return TWMOperation::noop;
    }
    advance();
    return op;
}

std::vector<TWMExpression> TWMTokenStream::parseExpressionsToEndOfLine() {
    // The loop tests for the end before each expression, so no warning expressions arise here. The
    // eol itself is left for the caller.
    std::vector<TWMExpression> expressions;
    while (!isAtEnd() && !currentIs(Kind::eol)) expressions.push_back(parseExpression());
    return expressions;
}

// ---- statements ----

TWMStatement TWMTokenStream::parseStatement(bool singleLine) {
    // Braces in statement position are skipped (each with its end of line).
    while (currentIs(Kind::openCurly) || currentIs(Kind::closeCurly)) {
        advance();
        expectEol();
        // After a brace the statement is no longer bound to one line, so if and random are allowed
        // again.
        singleLine = false;
    }
    if (isAtEnd()) {
        reportUnexpected(std::nullopt);
        return make(K::noOp{}, here());
    }
    const TWMToken& token = tokens_[index_];
    switch (token.kind) {
    case Kind::set:
    case Kind::setglobal: return parseSet();
    case Kind::ignoreCase:
    case Kind::anyClick:
    case Kind::noOverride: {
        const TWMAttribute type = token.kind == Kind::ignoreCase ? TWMAttribute::ignoreCase
                                  : token.kind == Kind::anyClick ? TWMAttribute::anyClick
                                                                 : TWMAttribute::noOverride;
        advance();
        expectEol();
        return make(K::attribute{type}, here());
    }
    case Kind::label: {
        advance();
        std::string name = readWord();
        return make(K::label{std::move(name)}, here());
    }
    case Kind::gotoToken: {
        advance();
        std::string name = readWord();
        return make(K::gotoStatement{std::move(name)}, here());
    }
    case Kind::call: {
        advance();
        std::string target = readWord();
        return make(K::call{std::move(target)}, here());
    }
    case Kind::pause: {
        advance();
        TWMExpression duration = parseExpression();
        return make(K::pause{std::move(duration)}, here());
    }
    case Kind::message: {
        advance();
        std::vector<TWMExpression> expressions = parseExpressionsToEndOfLine();
        return make(K::message{std::move(expressions)}, here());
    }
    // An empty line gives a noOp, which parseNamedMacro() recognises as a macro without a body.
    case Kind::eol: advance(); return make(K::noOp{}, here());
    case Kind::move: return parseMove();
    // In a one-line macro "if" and "random" do not start a statement; the line falls through to
    // the emit below and the keyword becomes a variable in it.
    case Kind::ifToken:
        if (!singleLine) {
            advance();
            return parseIf();
        }
        break;
    case Kind::random:
        if (!singleLine) return parseRandom();
        break;
    default: break;
    }
    std::vector<TWMExpression> expressions = parseExpressionsToEndOfLine();
    return make(K::emit{std::move(expressions)}, here());
}

TWMStatement TWMTokenStream::parseSet() {
    // Has to be read before advance() moves past the keyword.
    const bool global = currentIs(Kind::setglobal);
    advance();
    std::string name = readWord();
    const TWMOperation operation = parseOperation();
    TWMExpression value = parseExpression();
    // "set x" and "set x +" both end up here. The statement stays in the tree with the warning as
    // its value, in addition to the error in the list.
    if (value.isWarning()) {
        const std::string message = std::string("Invalid ") + (global ? "setglobal" : "set") + " statement.";
        value = TWMExpression::makeWarning(message, here());
        appendError(message, lineNumber_);
    }
    return make(K::set{std::move(name), global ? TWMScope::global : TWMScope::local, operation, std::move(value)},
                here());
}

TWMStatement TWMTokenStream::parseMove() {
    advance();
    std::string first = readWord();
    // With a single word the only valid form is "move stop"; with two, the first is the speed and
    // the second the direction.
    if (isAtEnd() || currentIs(Kind::eol)) {
        if (first == "stop") {
            if (!isAtEnd()) advance();
            return make(K::moveStop{}, here());
        }
        reportUnexpected("'" + sourceExcerpt(first) + "'" + " must be 'stop', or there should be a direction.");
        if (!isAtEnd()) advance();
        return make(K::noOp{}, here());
    }
    std::string second = readWord();
    expectEol();
    return make(K::moveStart{std::move(first), std::move(second)}, here());
}

TWMStatement TWMTokenStream::parseRandom() {
    advance();
    std::optional<std::string> repeatKey;
    if (currentIs(Kind::noRepeat)) {
        advance();
        repeatKey = fileName_ + ":" + std::to_string(lineNumber_);
    }
    expectEol();
    if (tooDeep()) return make(K::noOp{}, here());
    ++nesting_;
    std::vector<TWMBlockRef> blocks;
    while (true) {
        BlockResult branch = parseBlock(randomTerminators());
        blocks.push_back(makeBlock(std::move(branch.statements)));
        // Each "or" opens a further branch; "end random" or the end of the tokens stops the loop.
        if (branch.terminator != randomOr || isAtEnd()) break;
    }
    --nesting_;
    return make(K::random{std::move(repeatKey), std::move(blocks)}, here());
}

std::optional<TWMComparison> TWMTokenStream::parseCondition() {
    // All three parts and the eol are read before the result is judged, so a bad condition still
    // leaves the position at the start of the branch. Only a missing operator gives none; a
    // missing operand stays in the comparison as a warning expression.
    TWMExpression lhs = parseExpression();
    std::optional<TWMComparisonOperation> operation = parseComparisonOperation();
    TWMExpression rhs = parseExpression();
    expectEol();
    if (!operation) return std::nullopt;
    return TWMComparison{std::move(lhs), std::move(rhs), std::move(*operation)};
}

TWMStatement TWMTokenStream::parseIf() {
    // The "if" has been consumed by the caller. Both values are taken before anything else is
    // read, so that messages can name the starting line and be placed above errors from inside the
    // branches.
    const std::int64_t startLine = lineNumber_;
    const std::size_t errorsBefore = parseErrors_.size();
    if (tooDeep()) return make(K::noOp{}, here());
    ++nesting_;
    const std::optional<TWMComparison> condition = parseCondition();

    struct ElseIf {
        std::optional<TWMComparison> condition;
        std::vector<TWMStatement> branch;
    };
    std::vector<TWMStatement> trueBranch;
    std::optional<std::vector<TWMStatement>> elseBranch;
    std::deque<ElseIf> elseIfs;
    // Points to the branch being filled. A nested if interrupts a branch, and what follows it has
    // to be added to the same one.
    std::vector<TWMStatement>* current = &trueBranch;
    const auto append = [](std::vector<TWMStatement>& to, std::vector<TWMStatement>&& from) {
        for (auto& s : from) to.push_back(std::move(s));
    };
    const std::string noEnding =
        "The if block starting on line " + std::to_string(startLine) + " doesn't have an ending.";

    BlockResult block = parseBlock(ifTerminators());
    append(*current, std::move(block.statements));
    while (true) {
        if (block.terminator == ifCloseCurly) {
            // parseBlock() has consumed the brace, but it belongs to the enclosing block. Without
            // this step that block would run on into the next macro.
            retreat();
            insertError(errorsBefore, noEnding, lineNumber_);
            break;
        }
        // The file ended inside the if: close it here instead of reading past the end.
        if (isAtEnd() && block.terminator != ifEndIf) {
            insertError(errorsBefore, noEnding, lineNumber_);
            break;
        }
        if (block.terminator == ifEndIf) break;
        if (block.terminator < 0) {
            insertError(errorsBefore, noEnding, lineNumber_);
            break;
        }
        // The "if" was consumed as a terminator, so the nested statement can be parsed at once;
        // the block after it continues the current branch. Inside braces terminators are not
        // looked for, and parseStatement() takes the nested if instead.
        if (block.terminator == ifNestedIf) {
            current->push_back(parseIf());
            block = parseBlock(ifTerminators());
            append(*current, std::move(block.statements));
        } else if (block.terminator == ifElse) {
            // The block is read even for a second else, whose statements are then reported and
            // dropped; the first else is the one kept.
            block = parseBlock(ifTerminators());
            if (!elseBranch) {
                elseBranch = std::move(block.statements);
                current = &*elseBranch;
            } else {
                appendError(
                    "The if statement starting on line " + std::to_string(startLine) + " has multiple else blocks.",
                    lineNumber_);
            }
        } else {  // else if
            std::optional<TWMComparison> elseIfCondition = parseCondition();
            block = parseBlock(ifTerminators());
            elseIfs.push_back({std::move(elseIfCondition), std::move(block.statements)});
            // Nested ifs and the statements after them now go to this branch.
            current = &elseIfs.back().branch;
        }
    }
    --nesting_;

    const SourcePosition ifPosition{fileName_, startLine};
    std::optional<TWMStatement> folded;
    // Folds the chain from the back, each link becoming the false block of the one before it. For
    // "if a, else if b, else if c, else d", c is built first with d as its false block, then b
    // with c, and finally a with b below. The else thus ends up innermost, even if it was written
    // before an else if.
    for (auto it = elseIfs.rbegin(); it != elseIfs.rend(); ++it) {
        // An else if without a usable condition is left out together with its branch, and the
        // links around it are joined.
        if (!it->condition) {
            appendError("Failed to parse else if statement.", lineNumber_);
            continue;
        }
        TWMBlockRef falseBlock =
            folded ? makeBlock({*folded}) : makeBlock(elseBranch ? *elseBranch : std::vector<TWMStatement>{});
        folded =
            make(K::conditional{*it->condition, makeBlock(std::move(it->branch)), std::move(falseBlock)}, ifPosition);
    }
    // The true branch is lost with its condition. A chain of else ifs takes the place of the whole
    // statement; without one the result is a noOp, even if there was an else.
    if (!condition) {
        insertError(errorsBefore, "Failed to parse if statement.", lineNumber_);
        return folded ? *folded : make(K::noOp{}, here());
    }
    TWMBlockRef falseBlock =
        folded ? makeBlock({*folded}) : makeBlock(elseBranch ? std::move(*elseBranch) : std::vector<TWMStatement>{});
    // All conditionals of the chain carry the line of the opening if.
    return make(K::conditional{*condition, makeBlock(std::move(trueBranch)), std::move(falseBlock)}, ifPosition);
}

// Collects statements up to a terminator and consumes it; result.terminator is its index in the
// given list. The index m has to be recomputed after every move.
TWMTokenStream::BlockResult TWMTokenStream::parseBlock(const std::vector<Terminator>& terminators) {
    BlockResult result;
    int depth = 0;
    int m = longestMatch(terminators);
    while (!isAtEnd()) {
        // Terminators count only outside inner braces. In "{ a { b } c }" the first closing brace
        // lowers depth from 1 to 0 and stays in the block; the second ends it.
        if (depth == 0 && m >= 0) {
            advance(terminators[m].size());
            result.terminator = m;
            return result;
        }
        const TWMToken& token = tokens_[index_];
        if (token.kind == Kind::openCurly) {
            advance();
            ++depth;
            result.statements.push_back(make(K::meaninglessOpenCurly{}, here()));
        } else if (token.kind == Kind::closeCurly) {
            advance();
            --depth;
            result.statements.push_back(make(K::meaninglessCloseCurly{}, here()));
        } else if (token.kind == Kind::eol) {
            advance();
        } else if (matches(strayEndIf())) {
            // Drops an "end if" that closes nothing here, without reporting it.
            advance(strayEndIf().size());
        } else {
            TWMStatement s = parseStatement(false);
            // Keeps depth equal to the summed brace balance of the statements collected so far.
            depth += s.braceBalance();
            result.statements.push_back(std::move(s));
        }
        m = longestMatch(terminators);
    }
    if (depth == 0 && m >= 0) {
        advance(terminators[m].size());
        result.terminator = m;
        return result;
    }
    // Reached when the tokens run out while the braces do not balance. The caller gets an empty
    // result, not the statements collected.
    reportUnexpected(std::nullopt);
    return BlockResult{};
}

// ---- the file ----

void TWMTokenStream::parseNamedMacro(std::string_view quote, TWMFile& file) {
    const std::int64_t nameLine = lineNumber_;
    const std::string name = readWord();
    const std::int64_t startLine = lineNumber_;
    // Taken after the name, so that only problems in the body lead to the heading below.
    const std::size_t errorsBefore = parseErrors_.size();
    std::vector<TWMStatement> body;
    bool braced = false;
    // The brace may stand on a later line than the name. Looking ahead without moving matters: if
    // there is no brace, the eol must remain, so that parseStatement() returns the noOp that marks
    // a missing body.
    if (matchesAfterSkipping({tok(Kind::openCurly)}, Kind::eol)) {
        while (currentIs(Kind::eol)) advance();
        advance();
        braced = true;
        body = parseBlock(blockTerminators()).statements;
    } else {
        body.push_back(parseStatement(true));
    }
    if (parseErrors_.size() == errorsBefore) {
        if (!braced && body.size() == 1 && body[0].is<K::noOp>()) {
            appendError("Macro '" + sourceExcerpt(name) + "' does not have a body", startLine);
        }
    } else {
        insertError(errorsBefore, "There were problems in macro '" + sourceExcerpt(name) + "'", startLine);
    }
    // The quotes are part of the key, so "tt", 'tt' and tt are three different macros.
    const std::string key = std::string(quote) + name + std::string(quote);
    // The first definition wins. The body was parsed anyway, which moves the position past it.
    if (file.namedMacros.contains(key)) {
        appendError("Macro " + std::string(quote) + sourceExcerpt(name) + std::string(quote) +
                        " already exists; this one will be ignored.",
                    nameLine);
        return;
    }
    file.namedMacros.emplace(key, makeBlock(std::move(body)));
}

TWMFile TWMTokenStream::parse(MacroImportHandler* importHandler) { return parseAtDepth(importHandler, 0); }

TWMFile TWMTokenStream::parseAtDepth(MacroImportHandler* importHandler, int includeDepth) {
    TWMFile file;
    std::vector<TWMStatement> setup;
    while (!isAtEnd()) {
        const TWMToken& token = tokens_[index_];
        switch (token.kind) {
        case Kind::doubleQuotedString: parseNamedMacro("\"", file); break;
        case Kind::singleQuotedString: parseNamedMacro("'", file); break;
        case Kind::eol: advance(); break;
        case Kind::openCurly:
            advance();
            appendError("Found macro body without a label", lineNumber_);
            // The nameless body is parsed and thrown away, so that its lines are not read as macro
            // names.
            parseBlock(blockTerminators());
            break;
        case Kind::closeCurly:
            advance();
            appendError("Unexpected '}'", lineNumber_);
            break;
        case Kind::set:
        case Kind::setglobal: setup.push_back(parseSet()); break;
        case Kind::include: {
            advance();
            const std::string name = readWord();
            // After the name: a name missing at the end of the line moved on to the next one.
            const std::int64_t includeLine = lineNumber_;
            std::string text;
            std::string failure;
            // Stops a file that includes itself, directly or through others.
            if (includeDepth >= maxNesting) {
                failure = "includes are nested too deeply";
            } else if (!importHandler) {
                failure = "there is no macro folder";
            } else {
                try {
                    text = importHandler->contents(name);
                } catch (const std::exception& error) {
                    failure = error.what();
                }
            }
            if (!failure.empty()) {
                appendError("Something went wrong importing '" + sourceExcerpt(name) + "': " + failure, includeLine);
                break;
            }
            // The included file has its own line numbers and goes by its own name in errors and
            // positions.
            TWMTokenStream included(name, text);
            TWMFile other = included.parseAtDepth(importHandler, includeDepth + 1);
            for (auto& error : other.parseErrors) parseErrors_.push_back(std::move(error));
            for (auto& [key, block] : other.namedMacros) {
                // Macros defined before the include take precedence over the included ones; these
                // in turn take precedence over macros defined after it.
                if (file.namedMacros.contains(key)) {
                    appendError("A macro named <" + sourceExcerpt(key) + "> already exists; this one will be ignored.",
                                includeLine);
                } else {
                    file.namedMacros.emplace(key, block);
                }
            }
            // Added at the point of the include, so the setup statements keep the order in which
            // they were read.
            for (const auto& s : other.setupStatements->elements) setup.push_back(s);
            break;
        }
        case Kind::message:
            // With more text on its line, "message" is a setup statement. Alone on the line it is
            // the name of a macro, whose body can follow in braces on the next line.
            if (index_ + 1 < tokens_.size() && tokens_[index_ + 1].kind != Kind::eol) {
                advance();
                std::vector<TWMExpression> expressions = parseExpressionsToEndOfLine();
                setup.push_back(make(K::message{std::move(expressions)}, here()));
                break;
            }
            parseNamedMacro("", file);
            break;
        // Any other token, including keywords and numbers, is taken as an unquoted macro name.
        default: parseNamedMacro("", file); break;
        }
    }
    file.setupStatements = makeBlock(std::move(setup));
    file.parseErrors = parseErrors_;
    return file;
}

// ---- the two fixed files ----

const TWMFile& TWMFile::empty() {
    // Made on the first call and shared by all callers, who get a reference to it.
    static const TWMFile value;
    return value;
}

const TWMFile& TWMFile::builtInFallback() {
    static const TWMFile value = [] {
        struct Row {
            const char* key;
            const char* command;
            bool withText;
        };
        static constexpr Row rows[] = {
            {"qq", "/help", true},    {"??", "/help", true},  {"aa", "/action", true},  {"gg", "/give", true},
            {"ii", "/info", true},    {"kk", "/karma", true}, {"mm", "/money", false},  {"nn", "/news", false},
            {"pp", "/ponder", true},  {"sh", "/share", true}, {"sl", "/sleep", false},  {"t", "/think", true},
            {"tt", "/thinkto", true}, {"th", "/thank", true}, {"ui", "/useitem", true}, {"uu", "/use", true},
            {"un", "/unshare", true}, {"w", "/who", true},    {"wh", "/whisper", true}, {"yy", "/yell", true},
        };
        TWMFile file;
        std::int64_t line = 1;
        for (const auto& row : rows) {
            std::vector<TWMExpression> parts;
            if (row.withText) {
                // The space after the command separates it from the value of @text. The row "tt"
                // becomes '/thinkto ', @text and a closing '\r'; "mm", which takes no text, is the
                // single literal '/money\r'.
                parts = {TWMExpression::makeLiteral(std::string(row.command) + " "),
                         TWMExpression::makeVariable("@text"), TWMExpression::makeLiteral("\r")};
            } else {
                parts = {TWMExpression::makeLiteral(std::string(row.command) + "\r")};
            }
            // The key needs its quotes to have the same form as those made by parseNamedMacro().
            file.namedMacros.emplace(std::string("\"") + row.key + "\"",
                                     makeBlock({make(K::emit{std::move(parts)}, SourcePosition{"Default", line})}));
            ++line;
        }
        return file;
    }();
    return value;
}
