/*
 * Moves a position through nested blocks kept as a stack of scopes. Reading looks at the innermost
 * scope only, entering a block adds a scope, and advancing drops the scopes that have run out.
 */
#include "Internal/MacroLib/TWMProgramCounter.h"

#include "Internal/MacroLib/TWMScript.h"

const TWMStatement* TWMProgramCounter::currentStatement() const {
    if (frames.empty()) return nullptr;
    const Scope& scope = frames.back();
    // The weak reference is checked before the raw block pointer is followed. An index past the
    // end, as in an empty block, also gives null.
    if (!scope.blockExists() || scope.statementIndex >= scope.block->elements.size()) return nullptr;
    return &scope.block->elements[scope.statementIndex];
}

bool TWMProgramCounter::isAtEnd() const { return currentStatement() == nullptr; }

void TWMProgramCounter::advance() {
    while (!frames.empty()) {
        Scope& scope = frames.back();
        // The scope stays on the stack, so currentStatement keeps giving null and the outer scopes
        // do not resume.
        if (!scope.blockExists()) return;
        const std::size_t next = scope.statementIndex + 1;
        if (next < scope.block->elements.size()) {
            scope.statementIndex = next;
            return;
        }
        // The outer scope still stands on the statement that entered this block, so the next round
        // steps past it.
        frames.pop_back();
    }
}

void TWMProgramCounter::push(const TWMBlockRef& block) {
    Scope scope;
    scope.block = block.get();
    scope.blockRef = block;
    if (!frames.empty()) {
        // A nested block belongs to the script of the scope it is entered from.
        scope.script = frames.back().script;
        scope.scriptRef = frames.back().scriptRef;
    }
    frames.push_back(std::move(scope));
}

TWMProgramCounter TWMProgramCounter::pushing(const TWMBlockRef& block) const {
    TWMProgramCounter copy = *this;
    copy.push(block);
    return copy;
}
