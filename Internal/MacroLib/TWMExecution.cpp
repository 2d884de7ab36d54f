#include "Internal/MacroLib/TWMExecution.h"

#include "Internal/MacroLib/MacroUnicode.h"

#include <algorithm>

// ---- program counter ----

const TWMStatement* TWMProgramCounter::currentStatement() const {
    if (frames.empty()) return nullptr;
    const Scope& scope = frames.back();
    if (!scope.blockExists() || scope.statementIndex >= scope.block->elements.size()) return nullptr;
    return &scope.block->elements[scope.statementIndex];
}

bool TWMProgramCounter::isAtEnd() const { return currentStatement() == nullptr; }

void TWMProgramCounter::advance() {
    while (!frames.empty()) {
        Scope& scope = frames.back();
        if (!scope.blockExists()) return;
        const std::size_t next = scope.statementIndex + 1;
        if (next < scope.block->elements.size()) {
            scope.statementIndex = next;
            return;
        }
        frames.pop_back();
    }
}

void TWMProgramCounter::push(const TWMBlockRef& block) {
    Scope scope;
    scope.block = block.get();
    scope.blockRef = block;
    if (!frames.empty()) {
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

// ---- scripts ----

std::shared_ptr<TWMScript> TWMScript::make(std::string name, TWMBlockRef statements, TWMAttributes attributes) {
    std::shared_ptr<TWMScript> script(new TWMScript());
    script->name_ = std::move(name);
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
        const std::size_t index = cursor.next++;
        const TWMStatement& statement = cursor.block->elements[index];
        const std::size_t at = cursor.nestedBlock;
        std::vector<const TWMBlockRef*> entered;
        if (const auto* label = statement.as<K::label>()) {
            auto [it, inserted] = jumpTargets_.emplace(label->name, JumpTarget{at, index, statement.location.line});
            if (!inserted) {
                parseErrors_.push_back({"Macro '" + name_ + " has multiple '" + label->name +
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
            if (!block || block->elements.empty()) continue;
            nestedBlocks_.push_back({at, index, block.get(), block});
            stack.push_back({nestedBlocks_.size() - 1, block.get(), 0});
        }
    }
}

// ---- executions ----

TWMExecution::TWMExecution(const std::shared_ptr<const TWMScript>& script, MacroVariables<std::string> locals)
    : localVariables(std::move(locals)) {
    pc.frames.push_back(script->rootScope());
}

SourcePosition TWMExecution::currentLocation() {
    if (const TWMStatement* statement = pc.currentStatement()) return statement->location;
    appendError(TWMError::makeBug("Tried to dereference from completed macro.  This is a bug."));
    return {"Internal/MacroLib/TWMExecution", 33};
}

void TWMExecution::appendError(TWMError error) {
    effects.push_back(MacroEffect{MacroEffect::sidebarError{std::move(error)}});
    status.pauseAtLeast(0);
}

void TWMExecution::reportError(const std::string& message) {
    SourcePosition location = currentLocation();
    appendError(TWMError::makeSyntaxError(message, std::move(location)));
}

void TWMExecution::emitText(const std::string& text, bool globalEcho) {
    bool hasBreak = false;
    for (std::size_t i = 0; i < text.size() && !hasBreak;) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x80) {
            ++i;
            continue;
        }
        hasBreak = macrotext::isLineBreak(macrotext::decode(text, i));
    }
    outBuffer += text;
    if (!hasBreak) return;
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < outBuffer.size();) {
        const std::size_t at = i;
        if (macrotext::isLineBreak(macrotext::decode(outBuffer, i))) {
            pieces.push_back(outBuffer.substr(start, at - start));
            start = i;
        }
    }
    std::string rest = outBuffer.substr(start);
    status.pauseAtLeast(0);
    const bool echo = macroEnvVars.echoEnabled.value_or(globalEcho);
    for (auto& piece : pieces) effects.push_back(MacroEffect{MacroEffect::sendMessage{std::move(piece), echo}});
    outBuffer = std::move(rest);
}

std::vector<MacroEffect> TWMExecution::flushOutput(bool globalEcho) {
    std::vector<MacroEffect> out;
    if (outBuffer.empty()) return out;
    if (macroEnvVars.echoEnabled.value_or(globalEcho)) out.push_back(MacroEffect{MacroEffect::echoInput{outBuffer}});
    outBuffer.clear();
    return out;
}
