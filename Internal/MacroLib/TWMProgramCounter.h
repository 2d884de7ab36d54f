#pragma once
// TWMProgramCounter: where an execution of the interpreting engine stands, over nested blocks
// and called macros.

#include "MacroLib/TWMSyntaxTree.h"

#include <cstddef>
#include <memory>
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
