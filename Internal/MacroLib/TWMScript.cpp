/*
 * Builds a script and records once where its labels stand, so that a jump can rebuild its stack of
 * scopes without searching the tree. make runs scanLabels, which fills the tables of nested blocks
 * and jump targets, and appendJumpTarget later follows the parent links from a label outward.
 */
#include "Internal/MacroLib/TWMScript.h"

#include "MacroLib/TWMError.h"

#include <algorithm>

std::shared_ptr<TWMScript> TWMScript::make(std::string name, TWMBlockRef statements, TWMAttributes attributes) {
    // The constructor is private, so make_shared cannot be used. The script must be owned by a
    // shared_ptr for weak_from_this in the scopes to work.
    std::shared_ptr<TWMScript> script(new TWMScript());
    script->name_ = std::move(name);
    // A missing block becomes an empty one, so scanLabels and rootScope need no null test.
    script->statements_ = statements ? std::move(statements) : makeBlock({});
    script->attributes_ = std::move(attributes);
    script->scanLabels();
    return script;
}

TWMProgramCounter::Scope TWMScript::rootScope() const {
    TWMProgramCounter::Scope scope;
    scope.block = statements_.get();
    scope.blockRef = statements_;
    scope.script = this;
    scope.scriptRef = weak_from_this();
    scope.root = true;
    return scope;
}

bool TWMScript::appendJumpTarget(const std::string& label, std::vector<TWMProgramCounter::Scope>& frames) const {
    const auto it = jumpTargets_.find(label);
    if (it == jumpTargets_.end()) return false;
    const std::size_t base = frames.size();
    // Walk from the label's block out to the script's own block, then put the scopes in order.
    std::size_t index = it->second.statementIndex;
    // For a label at index 2 of a block entered from statement 5 of the script's own block, the
    // loop adds one scope at 2 and sets index to 5, where the root scope is then placed.
    for (std::size_t at = it->second.nestedBlock; at != noParent; at = nestedBlocks_[at].parent) {
        const NestedBlock& nested = nestedBlocks_[at];
        TWMProgramCounter::Scope scope;
        scope.statementIndex = index;
        scope.block = nested.block;
        scope.blockRef = nested.blockRef;
        scope.script = this;
        scope.scriptRef = weak_from_this();
        frames.push_back(std::move(scope));
        index = nested.statementIndex;
    }
    TWMProgramCounter::Scope root = rootScope();
    root.statementIndex = index;
    frames.push_back(std::move(root));
    // Only the scopes added by this call are reversed, so frames that were there before keep their
    // order.
    std::reverse(frames.begin() + static_cast<std::ptrdiff_t>(base), frames.end());
    return true;
}

// Visits every statement once, depth first in source order (a conditional's true block before
// its false block, a random statement's blocks in order, all before the statements after it),
// so the first of two equal labels is the first in the source.
void TWMScript::scanLabels() {
    using K = TWMStatementKind;
    struct Cursor {
        std::size_t nestedBlock;
        const TWMBlock* block;
        std::size_t next;
    };
    std::vector<Cursor> stack{{noParent, statements_.get(), 0}};
    while (!stack.empty()) {
        Cursor& cursor = stack.back();
        if (cursor.next >= cursor.block->elements.size()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before anything is pushed, so this block resumes after the current
        // statement. What is needed later is taken out of cursor first, because push_back can move
        // the stack and leave that reference dangling.
        const std::size_t index = cursor.next++;
        const TWMStatement& statement = cursor.block->elements[index];
        const std::size_t at = cursor.nestedBlock;
        std::vector<const TWMBlockRef*> entered;
        if (const auto* label = statement.as<K::label>()) {
            // emplace keeps the first entry for a name. On a duplicate, it points to that first
            // label, whose line goes into the message.
            auto [it, inserted] = jumpTargets_.emplace(label->name, JumpTarget{at, index, statement.location.line});
            if (!inserted) {
                parseErrors_.push_back({"Macro '" + sourceExcerpt(name_) + " has multiple '" + sourceExcerpt(label->name) +
                                            "' labels.  The first, on line " + std::to_string(it->second.line) +
                                            ", will be used.",
                                        statement.location});
            }
        } else if (const auto* conditional = statement.as<K::conditional>()) {
            entered = {&conditional->trueBlock, &conditional->falseBlock};
        } else if (const auto* random = statement.as<K::random>()) {
            for (const auto& block : random->blocks) entered.push_back(&block);
        }
        // Pushed last first, so the first block is scanned first.
        for (auto it = entered.rbegin(); it != entered.rend(); ++it) {
            const TWMBlockRef& block = **it;
            // Missing and empty blocks can hold no label, so they get no entry.
            if (!block || block->elements.empty()) continue;
            // Blocks refer to their parents by index, which stays valid while the vector grows. A
            // parent is added before its children, and the new entry's own index is size() - 1.
            nestedBlocks_.push_back({at, index, block.get(), block});
            stack.push_back({nestedBlocks_.size() - 1, block.get(), 0});
        }
    }
}
