#pragma once
// The syntax tree both engines start from: statements with their source positions,
// single-token expressions, comparisons and shared blocks. Printed forms are what run-time
// error messages quote.

#include "MacroLib/TWMAttribute.h"
#include "MacroLib/TWMError.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Qt spells its signal keyword `emit` as a macro; keep it away from the statement kind of
// that name while this header is read.
#pragma push_macro("emit")
#undef emit

struct TWMExpression {
    struct literal {
        std::string value;
        bool operator==(const literal&) const = default;
    };
    struct getVariable {
        std::string name;
        bool operator==(const getVariable&) const = default;
    };
    // Where the parser expected an expression and found none.
    struct warning {
        std::string message;
        SourcePosition location;
        bool operator==(const warning&) const = default;
    };
    std::variant<literal, getVariable, warning> value;
    bool operator==(const TWMExpression&) const = default;

    bool isWarning() const { return std::holds_alternative<warning>(value); }
    static TWMExpression makeLiteral(std::string text) { return {literal{std::move(text)}}; }
    static TWMExpression makeVariable(std::string name) { return {getVariable{std::move(name)}}; }
    static TWMExpression makeWarning(std::string message, SourcePosition location) {
        return {warning{std::move(message), std::move(location)}};
    }
};

enum class TWMStaticComparisonOperation {
    equal,
    notEqual,
    lessThan,
    lessThanOrEqualTo,
    greaterThan,
    greaterThanOrEqualTo
};
// "==", "!=", "<", "<=", ">", ">=" exactly; anything else gives none.
std::optional<TWMStaticComparisonOperation> staticComparisonFromOperatorText(std::string_view text);

struct TWMComparisonOperation {
    struct staticComparison {
        TWMStaticComparisonOperation operation;
        bool operator==(const staticComparison&) const = default;
    };
    // A word in the operator's place: the operator is that variable's value when the if runs.
    struct dynamic {
        std::string variableName;
        bool operator==(const dynamic&) const = default;
    };
    std::variant<staticComparison, dynamic> value;
    bool operator==(const TWMComparisonOperation&) const = default;
};

struct TWMComparison {
    TWMExpression lhs;
    TWMExpression rhs;
    TWMComparisonOperation operation;
    bool operator==(const TWMComparison&) const = default;
};

enum class TWMOperation { noop, plus, minus, times, divide, modulo };
enum class TWMScope { local, global };

class TWMBlock;
using TWMBlockRef = std::shared_ptr<const TWMBlock>;

struct TWMStatementKind {
    struct attribute {
        TWMAttribute type;
        bool operator==(const attribute&) const = default;
    };
    struct emit {
        std::vector<TWMExpression> expression;
        bool operator==(const emit&) const = default;
    };
    struct set {
        std::string name;
        TWMScope scope = TWMScope::local;
        TWMOperation operation = TWMOperation::noop;
        TWMExpression value;
        bool operator==(const set&) const = default;
    };
    struct message {
        std::vector<TWMExpression> expression;
        bool operator==(const message&) const = default;
    };
    struct conditional {
        TWMComparison comparison;
        TWMBlockRef trueBlock;
        TWMBlockRef falseBlock;
        bool operator==(const conditional& other) const;
    };
    struct label {
        std::string name;
        bool operator==(const label&) const = default;
    };
    struct gotoStatement {
        std::string name;
        bool operator==(const gotoStatement&) const = default;
    };
    struct pause {
        TWMExpression duration;
        bool operator==(const pause&) const = default;
    };
    struct call {
        std::string target;
        bool operator==(const call&) const = default;
    };
    struct random {
        std::optional<std::string> repeatKey;  // "file:line" when written with no-repeat
        std::vector<TWMBlockRef> blocks;
        bool operator==(const random& other) const;
    };
    struct moveStart {
        std::string speed;
        std::string direction;
        bool operator==(const moveStart&) const = default;
    };
    struct meaninglessOpenCurly {
        bool operator==(const meaninglessOpenCurly&) const = default;
    };
    struct meaninglessCloseCurly {
        bool operator==(const meaninglessCloseCurly&) const = default;
    };
    struct moveStop {
        bool operator==(const moveStop&) const = default;
    };
    struct noOp {
        bool operator==(const noOp&) const = default;
    };

    std::variant<attribute, emit, set, message, conditional, label, gotoStatement, pause, call, random, moveStart,
                 meaninglessOpenCurly, meaninglessCloseCurly, moveStop, noOp>
        value;
    bool operator==(const TWMStatementKind&) const = default;
};

struct TWMStatement {
    TWMStatementKind kind;
    SourcePosition location;
    bool operator==(const TWMStatement&) const = default;

    template <class T> const T* as() const { return std::get_if<T>(&kind.value); }
    template <class T> bool is() const { return std::holds_alternative<T>(kind.value); }
    // +1 for an opening brace, -1 for a closing one, summed through nested blocks.
    int braceBalance() const;
};

// A shared, fixed list of statements: a macro body or a branch.
class TWMBlock {
public:
    TWMBlock() = default;
    explicit TWMBlock(std::vector<TWMStatement> elements) : elements(std::move(elements)) {}
    TWMBlock(const TWMBlock&) = default;
    // Frees the nested blocks it alone holds one after another rather than each inside the
    // other, so a chain of any number of else-if branches is freed in constant stack depth.
    ~TWMBlock();
    // Fixed once made: blocks are shared as constant objects (TWMBlockRef).
    std::vector<TWMStatement> elements;
    bool operator==(const TWMBlock& other) const { return elements == other.elements; }
    int braceBalance() const;
};

// Blocks are made as changeable objects and shared as constant ones: only the destructor of a
// block takes the nested blocks out of the blocks it frees.
inline TWMBlockRef makeBlock(std::vector<TWMStatement> elements) {
    return std::make_shared<TWMBlock>(std::move(elements));
}

// Printed forms.
std::string syntax(const TWMExpression& expression);
std::string syntax(const std::vector<TWMExpression>& expressions);
std::string syntax(const TWMComparisonOperation& operation);
std::string syntax(const TWMComparison& comparison);
std::string syntax(TWMOperation operation);
std::string syntax(TWMScope scope);
std::string syntax(TWMStaticComparisonOperation operation);
std::string syntax(const TWMStatement& statement);
std::string syntax(const TWMBlock& block);

#pragma pop_macro("emit")
