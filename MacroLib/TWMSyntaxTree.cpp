/*
 * Compares, frees, brace-counts and prints the tree of macro statements. Conditional and random
 * statements hold their branches as shared blocks, so all of this work passes from a statement
 * into its blocks and on to the statements inside. Freeing and brace counting keep their own list
 * of pending blocks, while comparing and printing recurse once per nested block. The syntax()
 * overloads build on one another, from expressions and operators up to statements and blocks. Only
 * the destructor changes a tree, by emptying the blocks it is about to free.
 */
#include "MacroLib/TWMSyntaxTree.h"

#include <type_traits>

namespace {

// Compares by content, where the == of shared_ptr compares addresses. The first test also settles
// two nulls as equal and saves walking a block both sides share. A null block differs from an
// empty one.
bool sameBlock(const TWMBlockRef& a, const TWMBlockRef& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

}  // namespace

// Written out because a defaulted comparison would compare the block pointers and call two
// identical branches that were parsed separately unequal.
bool TWMStatementKind::conditional::operator==(const conditional& other) const {
    return comparison == other.comparison && sameBlock(trueBlock, other.trueBlock) &&
           sameBlock(falseBlock, other.falseBlock);
}

// The repeat key takes part, so two no-repeat statements from different lines differ even when
// their branches match. The sizes must agree before the loop, which indexes both lists with one
// counter.
bool TWMStatementKind::random::operator==(const random& other) const {
    if (repeatKey != other.repeatKey || blocks.size() != other.blocks.size()) return false;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!sameBlock(blocks[i], other.blocks[i])) return false;
    }
    return true;
}

// The match is exact and nothing is trimmed: "<=" is found, "<= " is not. The printed form "<>" of
// notEqual is not accepted either.
std::optional<TWMStaticComparisonOperation> staticComparisonFromOperatorText(std::string_view text) {
    using Op = TWMStaticComparisonOperation;
    if (text == "==") return Op::equal;
    if (text == "!=") return Op::notEqual;
    if (text == "<") return Op::lessThan;
    if (text == "<=") return Op::lessThanOrEqualTo;
    if (text == ">") return Op::greaterThan;
    if (text == ">=") return Op::greaterThanOrEqualTo;
    return std::nullopt;
}

namespace {

// The nested blocks of a conditional or random statement, in source order.
template <class F> void forEachNestedBlock(const TWMStatement& statement, F&& f) {
    // Both blocks of a conditional are handed over even when null, so the callback has to test for
    // that.
    if (const auto* c = statement.as<TWMStatementKind::conditional>()) {
        f(c->trueBlock);
        f(c->falseBlock);
    } else if (const auto* r = statement.as<TWMStatementKind::random>()) {
        for (const auto& block : r->blocks) f(block);
    }
}

// Moves the nested blocks of the block's statements to `pending`. Only for a block that is being
// freed or that nothing else holds: its statements lose their blocks.
void detachNestedBlocks(const TWMBlock& block, std::vector<TWMBlockRef>& pending) {
    for (const TWMStatement& statement : block.elements) {
        forEachNestedBlock(statement, [&](const TWMBlockRef& nested) {
            // Blocks are never made as constant objects (see makeBlock), so this may change them.
            if (nested) pending.push_back(std::move(const_cast<TWMBlockRef&>(nested)));
        });
    }
}

}  // namespace

TWMBlock::~TWMBlock() {
    std::vector<TWMBlockRef> pending;
    detachNestedBlocks(*this, pending);
    while (!pending.empty()) {
        // The reference leaves the list before the count is read, so a count of 1 means nobody
        // else holds the block. If a holds b and b holds c, freeing a queues b; b's turn moves c
        // to the list and b dies empty; then c follows. A block with other owners just loses one
        // reference and keeps its contents.
        TWMBlockRef block = std::move(pending.back());
        pending.pop_back();
        // Held here alone: empty it before it goes, so that freeing it frees nothing nested.
        if (block.use_count() == 1) detachNestedBlocks(*block, pending);
    }
}

int TWMStatement::braceBalance() const {
    int sum = 0;
    // The order of visiting does not affect the sum, so a plain stack will do. Raw pointers are
    // enough because the statement keeps its blocks alive during the walk. Two opening braces and
    // one closing brace give +1.
    std::vector<const TWMBlock*> blocks;
    const auto visit = [&](const TWMStatement& statement) {
        if (statement.is<TWMStatementKind::meaninglessOpenCurly>()) ++sum;
        if (statement.is<TWMStatementKind::meaninglessCloseCurly>()) --sum;
        forEachNestedBlock(statement, [&](const TWMBlockRef& block) {
            if (block) blocks.push_back(block.get());
        });
    };
    visit(*this);
    while (!blocks.empty()) {
        const TWMBlock* block = blocks.back();
        blocks.pop_back();
        for (const auto& statement : block->elements) visit(statement);
    }
    return sum;
}

int TWMBlock::braceBalance() const {
    int sum = 0;
    for (const auto& statement : elements) sum += statement.braceBalance();
    return sum;
}

std::string syntax(const TWMExpression& expression) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            // Quotes inside the value are not escaped: the result is meant for reading, not for
            // parsing again.
            if constexpr (std::is_same_v<E, TWMExpression::literal>)
                return "'" + e.value + "'";
            else if constexpr (std::is_same_v<E, TWMExpression::getVariable>)
                return e.name;
            else
                return "<?>";
        },
        expression.value);
}

std::string syntax(const std::vector<TWMExpression>& expressions) {
    std::string out;
    for (std::size_t i = 0; i < expressions.size(); ++i) {
        if (i) out += ' ';
        out += syntax(expressions[i]);
    }
    return out;
}

std::string syntax(TWMStaticComparisonOperation operation) {
    switch (operation) {
    case TWMStaticComparisonOperation::equal: return "==";
    case TWMStaticComparisonOperation::notEqual: return "<>";
    case TWMStaticComparisonOperation::lessThan: return "<";
    case TWMStaticComparisonOperation::lessThanOrEqualTo: return "<=";
    case TWMStaticComparisonOperation::greaterThan: return ">";
    case TWMStaticComparisonOperation::greaterThanOrEqualTo: return ">=";
    }
    // Reached only with a value outside the enumeration.
    return "";
}

std::string syntax(const TWMComparisonOperation& operation) {
    // The variant has just two alternatives, so the std::get below finds the other one. An
    // operator taken from the variable op prints as <op>.
    if (const auto* s = std::get_if<TWMComparisonOperation::staticComparison>(&operation.value))
        return syntax(s->operation);
    return "<" + std::get<TWMComparisonOperation::dynamic>(operation.value).variableName + ">";
}

std::string syntax(const TWMComparison& comparison) {
    return syntax(comparison.lhs) + " " + syntax(comparison.operation) + " " + syntax(comparison.rhs);
}

std::string syntax(TWMOperation operation) {
    switch (operation) {
    case TWMOperation::noop: return "";
    case TWMOperation::plus: return "+";
    case TWMOperation::minus: return "-";
    case TWMOperation::times: return "*";
    case TWMOperation::divide: return "/";
    case TWMOperation::modulo: return "%";
    }
    return "";
}

std::string syntax(TWMScope scope) { return scope == TWMScope::local ? "set" : "setglobal"; }

std::string syntax(const TWMBlock& block) {
    std::string out;
    for (std::size_t i = 0; i < block.elements.size(); ++i) {
        if (i) out += '\r';
        out += syntax(block.elements[i]);
    }
    return out;
}

std::string syntax(const TWMStatement& statement) {
    using K = TWMStatementKind;
    // A null block prints like an empty one, as no text.
    const auto blockText = [](const TWMBlockRef& block) { return block ? syntax(*block) : std::string(); };
    return std::visit(
        [&](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, K::attribute>)
                return std::string(syntax(s.type));
            else if constexpr (std::is_same_v<S, K::emit>)
                return syntax(s.expression);
            else if constexpr (std::is_same_v<S, K::set>) {
                // With the name x, plus and the literal 1 this gives "set x + '1'"; with noop it
                // gives "set x '1'".
                std::string out = syntax(s.scope) + " " + s.name;
                if (s.operation != TWMOperation::noop) out += " " + syntax(s.operation);
                return out + " " + syntax(s.value);
            } else if constexpr (std::is_same_v<S, K::message>)
                return "message " + syntax(s.expression);
            else if constexpr (std::is_same_v<S, K::conditional>)
                return "if " + syntax(s.comparison) + "\r" + blockText(s.trueBlock) + "\r" + blockText(s.falseBlock);
            else if constexpr (std::is_same_v<S, K::label>)
                return "label " + s.name;
            else if constexpr (std::is_same_v<S, K::gotoStatement>)
                return "goto " + s.name;
            else if constexpr (std::is_same_v<S, K::pause>)
                return "pause " + syntax(s.duration);
            else if constexpr (std::is_same_v<S, K::call>)
                return "call " + s.target;
            else if constexpr (std::is_same_v<S, K::random>) {
                std::string out = s.repeatKey ? "random no-repeat" : "random";
                out += '\n';
                // Branches are separated by '\n' and the statements inside a branch by '\r', which
                // keeps the two levels apart in the output.
                for (std::size_t i = 0; i < s.blocks.size(); ++i) {
                    if (i) out += '\n';
                    out += blockText(s.blocks[i]);
                }
                return out + "\nend repeat";
            } else if constexpr (std::is_same_v<S, K::moveStart>)
                return "move " + s.speed + " " + s.direction;
            else if constexpr (std::is_same_v<S, K::moveStop>)
                return "move stop";
            else
                return "";
        },
        statement.kind.value);
}
