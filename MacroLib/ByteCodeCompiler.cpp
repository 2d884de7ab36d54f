/*
 * Turns a tree of statements into a flat list of operations for a stack machine: expressions push
 * operands, and the operations after them take those operands off again. Nested blocks go through
 * an explicit stack of tasks, whose top task is advanced one step at a time until none is left. A
 * jump whose target isn't known yet is first appended as a no-op and overwritten in place later,
 * so positions already handed out stay valid. Labels, pending gotos, attributes and the code
 * itself gather in the compiler object, so one object serves one script.
 */
#include "MacroLib/ByteCodeCompiler.h"

#include "MacroLib/TWMError.h"

#include <type_traits>

namespace {

using Code = ByteCodeOperation::Code;
using K = TWMStatementKind;

ByteCodeOperation push(ByteCodeValue value) {
    ByteCodeOperation op = ByteCodeOperation::of(Code::push);
    op.value = std::move(value);
    return op;
}

// The index is an absolute position in the script's operations, not an offset from the jump.
ByteCodeOperation jump(Code code, std::size_t index) {
    ByteCodeOperation op = ByteCodeOperation::of(code);
    op.index = static_cast<std::int64_t>(index);
    return op;
}

Code arithmetic(TWMOperation operation) {
    switch (operation) {
    case TWMOperation::plus: return Code::plus;
    case TWMOperation::minus: return Code::minus;
    case TWMOperation::times: return Code::times;
    case TWMOperation::divide: return Code::divide;
    case TWMOperation::modulo: return Code::modulo;
    case TWMOperation::noop: break;
    }
    // The set statement deals with noop itself and asks for an operation here only when there is
    // real arithmetic.
    return Code::noOp;
}

}  // namespace

// A goto may name a label further down, so the first pass notes such gotos and the loop here turns
// their no-ops into jumps once the labels are known. Labels and noted gotos aren't cleared
// afterwards, so a second call on the same object would start with stale ones.
ByteCodeScript ByteCodeCompiler::compile(const std::vector<TWMStatement>& statements) {
    compileStatements(statements);
    for (const auto& rewrite : gotosToRewrite_) {
        if (auto it = labels_.find(rewrite.targetName); it != labels_.end()) {
            replace(rewrite.gotoLine, jump(Code::jump, it->second));
        } else {
            // The no-op stays where the goto was, so at run time the script goes on with what
            // follows it.
            compilationWarnings_.push_back({"Could not find label " + sourceExcerpt(rewrite.targetName), rewrite.gotoLocation});
        }
    }
    ByteCodeScript script;
    script.attributes = attributes_;
    script.parseErrors = compilationWarnings_;
    script.byteCode = std::move(byteCode_);
    // These work on the script's own code, so they come after the last jump is filled in and the
    // code has been moved over.
    script.computeTailPositions();
    script.computeNameSlots();
    return script;
}

// Stamps the operation with the current source location and returns its position, which callers
// keep for jumps that are filled in later.
std::size_t ByteCodeCompiler::append(ByteCodeOperation operation) {
    byteCode_.push_back({std::move(operation), currentSourceLocation_});
    return byteCode_.size() - 1;
}

// Each kind of expression leaves one value on the operand stack at run time; the callers place
// concat, compare and store on that assumption.
void ByteCodeCompiler::compileExpression(const TWMExpression& expression) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, TWMExpression::literal>) {
                append(push(ByteCodeValue::literal(e.value)));
            } else if constexpr (std::is_same_v<E, TWMExpression::getVariable>) {
                append(push(ByteCodeValue::literal(e.name)));
                append(ByteCodeOperation::of(Code::load));
            } else {
                compilationWarnings_.push_back({e.message, e.location});
                ByteCodeOperation error = ByteCodeOperation::of(Code::error);
                error.text = e.message;
                error.errorLocation = e.location;
                append(std::move(error));
                // The error operation only reports, so this value takes the place of the missing
                // operand.
                append(push(ByteCodeValue::makeError()));
            }
        },
        expression.value);
}

// The tasks hold pointers into the tree, so the statements must stay in place until the loop is
// done.
void ByteCodeCompiler::compileStatements(const std::vector<TWMStatement>& statements) {
    std::vector<Task> tasks;
    Task top;
    top.kind = Task::Kind::statements;
    top.statements = &statements;
    tasks.push_back(std::move(top));
    while (!tasks.empty()) continueTask(tasks);
}

void ByteCodeCompiler::continueTask(std::vector<Task>& tasks) {
    const auto enter = [&tasks](const std::vector<TWMStatement>& statements) {
        Task task;
        task.kind = Task::Kind::statements;
        task.statements = &statements;
        tasks.push_back(std::move(task));
    };
    // Pushing a task may reallocate the list and leave this reference dangling, so the branches
    // below finish their changes to the task before they enter a block, and return straight after.
    Task& task = tasks.back();
    switch (task.kind) {
    case Task::Kind::statements: {
        if (task.next >= task.statements->size()) {
            tasks.pop_back();
            return;
        }
        // The index moves on before the statement is compiled, because compiling it may push a
        // task and invalidate the reference.
        const TWMStatement& statement = (*task.statements)[task.next++];
        compileStatement(statement, tasks);
        return;
    }
    case Task::Kind::conditionalTrueBlockDone: {
        currentSourceLocation_ = task.location;
        task.secondJump = placeholder();
        if (!task.conditional->falseBlock->elements.empty()) {
            task.kind = Task::Kind::conditionalFalseBlockDone;
            enter(task.conditional->falseBlock->elements);
            return;
        }
        // Without a false block a no-op fills its place, so that secondJump + 1 is still a
        // position of its own in front of the end.
        placeholder();
        [[fallthrough]];
    }
    case Task::Kind::conditionalFalseBlockDone: {
        currentSourceLocation_ = task.location;
        const std::size_t end = placeholder();
        // Example: with the jump-if-false at 4, a true block at 5 and 6 and no false block, the
        // second jump is at 7, the filler at 8 and the end at 9. The first jump then goes to 8 and
        // the second to 9.
        replace(task.firstJump, jump(Code::jumpIfFalse, task.secondJump + 1));
        byteCode_[task.firstJump].location = task.location;
        replace(task.secondJump, jump(Code::jump, end));
        byteCode_[task.secondJump].location = task.location;
        tasks.pop_back();
        return;
    }
    case Task::Kind::random: {
        // One visit both closes the block just compiled and opens the next one; on the first visit
        // there is nothing to close.
        if (task.inBlock) {
            // The exit carries whatever location the block's last statement left.
            task.exits.push_back(placeholder());
            currentSourceLocation_ = task.location;
            task.inBlock = false;
            ++task.next;
        }
        const auto& blocks = task.random->blocks;
        if (task.next < blocks.size()) {
            // Example: with the choice at 10 and two blocks of two operations each, the targets
            // are 11 and 14, the exits 13 and 16, and the end is 17.
            task.targets.push_back(static_cast<std::int64_t>(byteCode_.size()));
            // An empty block has no statement to set the location, so its exit takes that of the
            // random statement.
            if (blocks[task.next]->elements.empty()) currentSourceLocation_ = task.location;
            task.inBlock = true;
            enter(blocks[task.next]->elements);
            return;
        }
        ByteCodeOperation choose = ByteCodeOperation::of(Code::jumpRandom);
        choose.repeatKey = task.random->repeatKey;
        choose.targets = std::move(task.targets);
        replace(task.firstJump, std::move(choose));
        const std::size_t end = byteCode_.size();
        for (std::size_t exit : task.exits) replace(exit, jump(Code::jump, end));
        placeholder();
        tasks.pop_back();
        return;
    }
    }
}

void ByteCodeCompiler::compileStatement(const TWMStatement& statement, std::vector<Task>& tasks) {
    currentSourceLocation_ = statement.location;
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, K::attribute>) {
                // No code is emitted; the attribute counts for the whole script even when it
                // stands inside a nested block.
                attributes_.insert(s.type);
            } else if constexpr (std::is_same_v<S, K::emit>) {
                for (std::size_t i = 0; i < s.expression.size(); ++i) {
                    compileExpression(s.expression[i]);
                    if (i) append(ByteCodeOperation::of(Code::concat));
                }
                append(ByteCodeOperation::of(Code::emit));
            } else if constexpr (std::is_same_v<S, K::message>) {
                // A space is joined on before each later expression: for a and b the order is a,
                // space, concat, b, concat.
                for (std::size_t i = 0; i < s.expression.size(); ++i) {
                    if (i) {
                        append(push(ByteCodeValue::literal(" ")));
                        append(ByteCodeOperation::of(Code::concat));
                    }
                    compileExpression(s.expression[i]);
                    if (i) append(ByteCodeOperation::of(Code::concat));
                }
                append(ByteCodeOperation::of(Code::message));
            } else if constexpr (std::is_same_v<S, K::set>) {
                // Adding 1 to x becomes push x, load, push 1, plus, push x, store. The engine's
                // fused forms count on this order, with the store five operations after the first
                // push, or six when the operand is a variable.
                ByteCodeOperation store = ByteCodeOperation::of(Code::store);
                store.scope = s.scope;
                if (s.operation == TWMOperation::noop) {
                    compileExpression(s.value);
                } else {
                    append(push(ByteCodeValue::literal(s.name)));
                    append(ByteCodeOperation::of(Code::load));
                    compileExpression(s.value);
                    append(ByteCodeOperation::of(arithmetic(s.operation)));
                }
                append(push(ByteCodeValue::literal(s.name)));
                append(std::move(store));
            } else if constexpr (std::is_same_v<S, K::conditional>) {
                beginConditional(s, statement.location, tasks);
            } else if constexpr (std::is_same_v<S, K::label>) {
                // A repeated label overwrites the earlier position. Gotos left for the final loop
                // get the last one, while a goto compiled between the two has already taken the
                // first.
                labels_[s.name] = byteCode_.size();
                // The no-op gives the label a position to jump to even when nothing follows it.
                placeholder();
            } else if constexpr (std::is_same_v<S, K::gotoStatement>) {
                if (auto it = labels_.find(s.name); it != labels_.end()) {
                    append(jump(Code::jump, it->second));
                } else {
                    // The current size is the position that the placeholder is about to take, so
                    // it has to be read before the append.
                    gotosToRewrite_.push_back({currentSourceLocation_, byteCode_.size(), s.name});
                    placeholder();
                }
            } else if constexpr (std::is_same_v<S, K::pause>) {
                compileExpression(s.duration);
                append(ByteCodeOperation::of(Code::pause));
            } else if constexpr (std::is_same_v<S, K::call>) {
                ByteCodeOperation call = ByteCodeOperation::of(Code::call);
                call.text = s.target;
                append(std::move(call));
            } else if constexpr (std::is_same_v<S, K::random>) {
                Task task;
                task.kind = Task::Kind::random;
                task.random = &s;
                task.location = statement.location;
                task.firstJump = placeholder();
                tasks.push_back(std::move(task));
            } else if constexpr (std::is_same_v<S, K::moveStart>) {
                append(push(ByteCodeValue::makeString(s.speed)));
                append(push(ByteCodeValue::makeString(s.direction)));
                append(ByteCodeOperation::of(Code::move));
            } else if constexpr (std::is_same_v<S, K::moveStop>) {
                append(ByteCodeOperation::of(Code::moveStop));
            }
        },
        statement.kind.value);
}

void ByteCodeCompiler::beginConditional(const K::conditional& c, const SourcePosition& location,
                                        std::vector<Task>& tasks) {
    const bool lhsWarning = c.comparison.lhs.isWarning();
    const bool rhsWarning = c.comparison.rhs.isWarning();
    if (!lhsWarning && !rhsWarning) {
        compileExpression(c.comparison.lhs);
        compileExpression(c.comparison.rhs);
        if (const auto* fixed = std::get_if<TWMComparisonOperation::staticComparison>(&c.comparison.operation.value)) {
            ByteCodeOperation compare = ByteCodeOperation::of(Code::compare);
            compare.comparison = fixed->operation;
            append(std::move(compare));
        } else {
            // Here the operator is read from a variable at run time; it is pushed last because
            // dynamicCompare takes it off first.
            append(push(ByteCodeValue::makeString(
                std::get<TWMComparisonOperation::dynamic>(c.comparison.operation.value).variableName)));
            append(ByteCodeOperation::of(Code::load));
            append(ByteCodeOperation::of(Code::dynamicCompare));
        }
    } else {
        // With a warning on either side no comparison is compiled. Only the warnings are, for the
        // sake of their messages, and the false pushed after them sends the script to the false
        // block.
        if (lhsWarning) compileExpression(c.comparison.lhs);
        if (rhsWarning) compileExpression(c.comparison.rhs);
        append(push(ByteCodeValue::makeBool(false)));
    }
    Task task;
    task.kind = Task::Kind::conditionalTrueBlockDone;
    task.conditional = &c;
    task.location = location;
    task.firstJump = placeholder();
    // The follow-up task goes in below the true block's task, so it is continued only when that
    // block is finished.
    tasks.push_back(std::move(task));
    Task trueBlock;
    trueBlock.kind = Task::Kind::statements;
    trueBlock.statements = &c.trueBlock->elements;
    tasks.push_back(std::move(trueBlock));
}
