#include "Internal/MacroLib/TWMExecution.h"

#include "Internal/MacroLib/MacroUnicode.h"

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

const TWMProgramCounter* TWMScript::jumpTarget(const std::string& label) const {
    const auto it = jumpTargets_.find(label);
    return it == jumpTargets_.end() ? nullptr : &it->second;
}

void TWMScript::scanLabels() {
    using K = TWMStatementKind;
    TWMProgramCounter root;
    TWMProgramCounter::Scope scope;
    scope.block = statements_.get();
    scope.blockRef = statements_;
    scope.script = this;
    scope.scriptRef = weak_from_this();
    root.frames.push_back(scope);
    std::vector<TWMProgramCounter> work{root};
    while (!work.empty()) {
        TWMProgramCounter pc = std::move(work.back());
        work.pop_back();
        const TWMBlock* block = pc.frames.back().block;
        while (!pc.isAtEnd() && pc.frames.back().block == block) {
            const TWMStatement& statement = *pc.currentStatement();
            if (const auto* label = statement.as<K::label>()) {
                auto [it, inserted] = jumpTargets_.emplace(label->name, pc);
                if (!inserted) {
                    const TWMStatement* first = it->second.currentStatement();
                    const std::int64_t firstLine = first ? first->location.line : 0;
                    parseErrors_.push_back({"Macro '" + name_ + " has multiple '" + label->name +
                                                "' labels.  The first, on line " + std::to_string(firstLine) +
                                                ", will be used.",
                                            statement.location});
                }
                pc.advance();
            } else if (const auto* conditional = statement.as<K::conditional>()) {
                TWMProgramCounter after = pc;
                after.advance();
                if (!after.isAtEnd() && after.frames.back().block == block) work.push_back(after);
                work.push_back(pc.pushing(conditional->falseBlock));
                work.push_back(pc.pushing(conditional->trueBlock));
                break;
            } else if (const auto* random = statement.as<K::random>()) {
                TWMProgramCounter after = pc;
                after.advance();
                if (!after.isAtEnd() && after.frames.back().block == block) work.push_back(after);
                for (auto it = random->blocks.rbegin(); it != random->blocks.rend(); ++it)
                    work.push_back(pc.pushing(*it));
                break;
            } else {
                pc.advance();
            }
        }
    }
}

// ---- executions ----

TWMExecution::TWMExecution(const std::shared_ptr<const TWMScript>& script, MacroVariables<std::string> locals)
    : localVariables(std::move(locals)) {
    TWMProgramCounter::Scope scope;
    scope.block = script->statements().get();
    scope.blockRef = script->statements();
    scope.script = script.get();
    scope.scriptRef = script;
    pc.frames.push_back(std::move(scope));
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
