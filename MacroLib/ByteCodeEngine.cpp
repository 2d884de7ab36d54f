#include "MacroLib/ByteCodeEngine.h"

#include "Internal/MacroLib/MacroValues.h"

namespace {

using Code = ByteCodeOperation::Code;
using Kind = ByteCodeValue::Kind;
using macrovalues::Arithmetic;

struct ByteCodeTraits {
    using Value = ByteCodeValue;
    static Value fromText(std::string text) { return Value::makeString(std::move(text)); }
    static Value fromBool(bool value) { return Value::makeBool(value); }
    static Value fromNumber(std::int64_t number) { return Value::makeNumber(number); }
    static Value empty() { return Value::makeEmpty(); }
    static std::optional<std::string> text(const Value& value) { return value.optionalText(); }
    static std::string listing(const Value& value) { return value.listing(); }
    static std::optional<std::int64_t> index(const Value& value) {
        switch (value.kind) {
            case Kind::number:
            case Kind::boolean: return value.number;
            case Kind::string: return macrovalues::scanDecimalInt(value.text);
            default: return std::nullopt;
        }
    }
    static std::optional<bool> truth(const Value& value) { return value.truth(); }
    static std::string quotedForTruthError(const std::string&, const Value& resolved) { return resolved.listing(); }
};

using Resolver = macrovalues::Resolver<ByteCodeTraits, ByteCodeExecution, ByteCodeEngine::State>;

constexpr std::size_t maxOperandStackDepth = 1024;
constexpr std::size_t keptOperandsAfterOverflow = 16;

const std::string lengthError = "A macro value can't be longer than " + std::to_string(maxMacroValueLength) + " bytes.";

// A number, a bool as 1 or 0, or a non-empty string by the lenient reading.
std::optional<std::int64_t> numeric(const ByteCodeValue& value) {
    if (value.kind == Kind::string && value.text.empty()) return std::nullopt;
    return value.asNumber();
}

bool compareTexts(TWMStaticComparisonOperation op, const std::string& left, const std::string& right) {
    using Op = TWMStaticComparisonOperation;
    switch (op) {
        case Op::equal: return macrovalues::equalIgnoringCase(left, right);
        case Op::notEqual: return !macrovalues::equalIgnoringCase(left, right);
        case Op::lessThanOrEqualTo: return macrovalues::contains(left, right);
        case Op::lessThan: return macrovalues::contains(left, right) && !macrovalues::equalIgnoringCase(left, right);
        case Op::greaterThanOrEqualTo: return macrovalues::contains(right, left);
        case Op::greaterThan: return macrovalues::contains(right, left) && !macrovalues::equalIgnoringCase(left, right);
    }
    return false;
}

// The comparison of two values (an error on either side gives the error value).
ByteCodeValue compareValues(TWMStaticComparisonOperation op, const ByteCodeValue& left, const ByteCodeValue& right) {
    if (left.kind == Kind::error || right.kind == Kind::error) return ByteCodeValue::makeError();
    const auto a = numeric(left);
    const auto b = numeric(right);
    return ByteCodeValue::makeBool((a && b) ? macrovalues::compareNumbers(op, *a, *b) : compareTexts(op, left.asText(), right.asText()));
}

}  // namespace

void CallStack::advance() {
    if (rest.empty()) {
        ++root.byteCodeIndex;
        return;
    }
    while (!rest.empty()) {
        StackFrame& frame = rest.back();
        ++frame.byteCodeIndex;
        if (frame.byteCodeIndex < static_cast<std::int64_t>(frame.script->byteCode.size())) return;
        rest.pop_back();
    }
    ++root.byteCodeIndex;
}

SourcePosition ByteCodeExecution::currentLocation() {
    const StackFrame& frame = callStack.top();
    const auto& code = frame.script->byteCode;
    if (frame.byteCodeIndex < 0 || frame.byteCodeIndex >= static_cast<std::int64_t>(code.size())) return {};
    return code[static_cast<std::size_t>(frame.byteCodeIndex)].location;
}

void ByteCodeExecution::reportError(const std::string& message) {
    effects.push_back(MacroEffect{MacroEffect::sidebarError{TWMError::makeSyntaxError(message, currentLocation())}});
    status.pauseAtLeast(0);
}

MacroEngineCompilationResult<ByteCodeScript> ByteCodeEngine::compile(const TWMFile& file) const {
    MacroEngineCompilationResult<ByteCodeScript> result;
    for (const auto& [name, block] : file.namedMacros) {
        auto script = std::make_shared<ByteCodeScript>(ByteCodeCompiler().compile(block->elements));
        const TWMAttributes attributes = script->attributes;
        fileNamedMacro<ByteCodeScript>(result, name, attributes, std::move(script));
    }
    completeRightButtonClicks(result);
    result.setupStatements = std::make_shared<ByteCodeScript>(ByteCodeCompiler().compile(file.setupStatements->elements));
    result.parseErrors = file.parseErrors;
    return result;
}

std::unique_ptr<ByteCodeExecution> ByteCodeEngine::makeExecution(const MacroScriptRef<Script>& script,
                                                                 MacroVariables<Value> localVariables) const {
    auto execution = std::make_unique<ByteCodeExecution>();
    execution->callStack.root = StackFrame{script, 0};
    execution->localVariables = std::move(localVariables);
    return execution;
}

EngineExecutionResult ByteCodeEngine::run(ByteCodeExecution& e, State& state) const {
    Resolver resolver(e, state, *options_.random);
    auto& stack = e.stack;
    const auto pop = [&](ByteCodeValue::Kind missing) {
        if (stack.empty()) return ByteCodeValue{missing, 0, {}};
        ByteCodeValue v = std::move(stack.back());
        stack.pop_back();
        return v;
    };
    const auto report = [&](const std::string& message) {
        e.effects.push_back(MacroEffect{MacroEffect::sidebarError{TWMError::makeSyntaxError(message, e.currentLocation())}});
    };
    const double start = options_.clock->now();
    std::uint32_t operations = 0;
    while (true) {
        StackFrame& frame = e.callStack.top();
        const auto& code = frame.script->byteCode;
        if (frame.byteCodeIndex >= static_cast<std::int64_t>(code.size())) {
            EngineExecutionResult result{MacroRunDisposition::finish(), std::move(e.effects)};
            e.effects.clear();
            return result;
        }
        const std::size_t at = static_cast<std::size_t>(frame.byteCodeIndex);
        const ByteCodeOperation& op = code[at].operation;
        switch (op.code) {
            case Code::push: {
                // A name pushed to be loaded or stored at once is used in place.
                const Code next = at + 1 < code.size() ? code[at + 1].operation.code : Code::noOp;
                if (op.value.kind == Kind::string && next == Code::load) {
                    stack.push_back(resolver.resolve(op.value.text));
                    ++frame.byteCodeIndex;
                    break;
                }
                if (op.value.kind == Kind::string && next == Code::store) {
                    ByteCodeValue value = pop(Kind::empty);
                    if (value.kind != Kind::error) resolver.assign(op.value.text, code[at + 1].operation.scope, value, {});
                    ++frame.byteCodeIndex;
                    break;
                }
                stack.push_back(op.value);
                break;
            }
            case Code::compare: {
                ByteCodeValue right = pop(Kind::empty);
                ByteCodeValue left = pop(Kind::empty);
                stack.push_back(compareValues(op.comparison, left, right));
                break;
            }
            case Code::store: {
                ByteCodeValue name = pop(Kind::error);
                ByteCodeValue value = pop(Kind::empty);
                if (name.kind == Kind::error || value.kind == Kind::error) break;
                resolver.assign(name.kind == Kind::string ? name.text : name.asText(), op.scope, value, {});
                break;
            }
            case Code::jump: frame.byteCodeIndex = op.index - 1; break;
            case Code::jumpIfFalse: {
                if (stack.empty()) break;
                ByteCodeValue v = pop(Kind::empty);
                const bool jumps = (v.kind == Kind::boolean && v.number == 0) || (v.kind == Kind::number && v.number != 1) ||
                                   (v.kind == Kind::string && (v.text == "False" || v.text == "false" || v.text == "0"));
                if (jumps) frame.byteCodeIndex = op.index - 1;
                break;
            }
            case Code::jumpRandom:
                if (!op.targets.empty()) frame.byteCodeIndex = op.targets[options_.random->uniform(op.targets.size())] - 1;
                break;
            case Code::call: {
                const std::string name = resolver.resolve(op.text).asText();
                const auto it = state.callableMacros.find(name);
                if (it == state.callableMacros.end()) {
                    e.reportError(name == op.text ? "Couldn't find anything to call named '" + name + "'."
                                                  : "Couldn't find anything to call named '" + name + "' (Current value of '" +
                                                        op.text + "').");
                    break;
                }
                const bool tail = at < frame.script->tailPosition.size() && frame.script->tailPosition[at];
                if (tail) {
                    frame = StackFrame{it->second, -1};
                } else if (e.callStack.rest.size() >= maxMacroCallDepth) {
                    e.reportError("Macro Error: call " + op.text + " - Calls are nested too deeply (more than " +
                                  std::to_string(maxMacroCallDepth) + ").");
                } else {
                    e.callStack.rest.push_back(StackFrame{it->second, -1});
                }
                break;
            }
            case Code::error:
                e.effects.push_back(MacroEffect{MacroEffect::sidebarError{TWMError::makeSyntaxError(op.text, op.errorLocation)}});
                break;
            case Code::emit: {
                ByteCodeValue v = pop(Kind::empty);
                if (v.kind == Kind::error) break;
                const std::string text = v.asText();
                if (e.outBuffer.size() + text.size() > maxMacroValueLength) {
                    e.reportError(lengthError);
                    break;
                }
                e.outBuffer += text;
                if (text.find('\r') == std::string::npos) break;
                const bool echo = resolver.echo();
                std::size_t begin = 0;
                for (std::size_t cr = e.outBuffer.find('\r'); cr != std::string::npos; cr = e.outBuffer.find('\r', begin)) {
                    e.effects.push_back(MacroEffect{MacroEffect::sendMessage{e.outBuffer.substr(begin, cr - begin), echo}});
                    begin = cr + 1;
                }
                e.outBuffer.erase(0, begin);
                break;
            }
            case Code::message: {
                ByteCodeValue v = pop(Kind::empty);
                if (v.kind != Kind::error) e.effects.push_back(MacroEffect{MacroEffect::sidebarMessage{v.asText()}});
                break;
            }
            case Code::pause: {
                ByteCodeValue v = pop(Kind::empty);
                std::int64_t count = 0;
                if (v.kind == Kind::string) {
                    count = v.text.empty() ? 0 : macrovalues::scanDecimalInt(v.text).value_or(0);
                } else if (v.kind == Kind::number || v.kind == Kind::boolean) {
                    count = v.number;
                }
                e.status = ExecutionStatus::pausing(count);
                break;
            }
            case Code::move: {
                ByteCodeValue direction = pop(Kind::empty);
                ByteCodeValue speed = pop(Kind::empty);
                if (direction.kind != Kind::error && speed.kind != Kind::error) {
                    e.effects.push_back(MacroEffect{MacroEffect::move{speed.asText(), direction.asText()}});
                }
                break;
            }
            case Code::moveStop: e.effects.push_back(MacroEffect{MacroEffect::moveStop{}}); break;
            case Code::concat: {
                ByteCodeValue b = pop(Kind::empty);
                ByteCodeValue a = pop(Kind::empty);
                if (a.kind == Kind::error || b.kind == Kind::error) break;
                std::string joined = a.kind == Kind::string ? std::move(a.text) : a.asText();
                if (joined.size() + b.asText().size() > maxMacroValueLength) {
                    report(lengthError);
                    stack.push_back(ByteCodeValue::makeError());
                    break;
                }
                joined += b.asText();
                stack.push_back(ByteCodeValue::makeString(std::move(joined)));
                break;
            }
            case Code::plus: {
                ByteCodeValue right = pop(Kind::empty);
                ByteCodeValue left = pop(Kind::empty);
                if (const auto l = numeric(left)) {
                    const auto r = numeric(right);
                    if (!r) {
                        report("Number plus string is not allowed.");
                        stack.push_back(ByteCodeValue::makeError());
                    } else if (const auto sum = macrovalues::checkedArithmetic(Arithmetic::plus, *l, *r)) {
                        stack.push_back(ByteCodeValue::makeNumber(*sum));
                    } else {
                        report("Cannot add; the result is out of range.");
                        stack.push_back(ByteCodeValue::makeError());
                    }
                    break;
                }
                std::string joined = left.asText();
                if (joined.size() + right.asText().size() > maxMacroValueLength) {
                    report(lengthError);
                    stack.push_back(ByteCodeValue::makeError());
                    break;
                }
                joined += right.asText();
                stack.push_back(ByteCodeValue::makeString(std::move(joined)));
                break;
            }
            case Code::minus:
            case Code::times:
            case Code::divide:
            case Code::modulo: {
                const Arithmetic arithmetic = op.code == Code::minus   ? Arithmetic::minus
                                              : op.code == Code::times ? Arithmetic::times
                                              : op.code == Code::divide ? Arithmetic::divide
                                                                        : Arithmetic::modulo;
                const std::string verb(macrovalues::arithmeticVerb(arithmetic));
                ByteCodeValue right = pop(Kind::empty);
                ByteCodeValue left = pop(Kind::empty);
                const auto l = numeric(left);
                const auto r = numeric(right);
                if (!l || !r) {
                    const ByteCodeValue& bad = !l ? left : right;
                    report("Cannot " + verb + "; '" + bad.optionalText().value_or("") + "' is not a number.");
                    stack.push_back(ByteCodeValue::makeError());
                } else if (const auto computed = macrovalues::checkedArithmetic(arithmetic, *l, *r)) {
                    stack.push_back(ByteCodeValue::makeNumber(*computed));
                } else {
                    report(*r == 0 && arithmetic != Arithmetic::minus && arithmetic != Arithmetic::times
                               ? "Cannot " + verb + "; division by zero."
                               : "Cannot " + verb + "; the result is out of range.");
                    stack.push_back(ByteCodeValue::makeError());
                }
                break;
            }
            case Code::dynamicCompare: {
                ByteCodeValue operatorValue = pop(Kind::empty);
                const auto parsed = operatorValue.kind == Kind::string ? staticComparisonFromOperatorText(operatorValue.text) : std::nullopt;
                if (parsed) {
                    ByteCodeValue right = pop(Kind::empty);
                    ByteCodeValue left = pop(Kind::empty);
                    stack.push_back(compareValues(*parsed, left, right));
                    break;
                }
                pop(Kind::empty);
                pop(Kind::empty);
                stack.push_back(ByteCodeValue::makeError());
                report(operatorValue.kind == Kind::string ? "Can't use '" + operatorValue.text + "' as a comparison."
                                                          : "Can't use <unknown error value> as a comparison.");
                break;
            }
            case Code::load: {
                if (stack.empty()) {
                    stack.push_back(ByteCodeValue::makeError());
                    break;
                }
                ByteCodeValue& v = stack.back();
                if (v.kind == Kind::empty || v.kind == Kind::error) break;
                v = v.kind == Kind::string ? resolver.resolve(v.text) : resolver.resolve(v.asText());
                break;
            }
            case Code::noOp: break;
        }
        e.callStack.advance();
        // A condition with a missing operand leaves its error value behind (the compiled form
        // pushes it and then a false); in a loop that would pile up without end. No statement
        // needs more than a few values, so the bottom of an overgrown stack is dropped.
        if (stack.size() > maxOperandStackDepth) {
            stack.erase(stack.begin(), stack.end() - static_cast<std::ptrdiff_t>(keptOperandsAfterOverflow));
        }

        bool timedOut = false;
        if (options_.executionTimeout && (!e.status.running || (++operations & 63) == 0)) {
            timedOut = options_.clock->now() - start > *options_.executionTimeout;
        }
        if (!timedOut && e.status.running) continue;
        if (timedOut) e.status.pauseAtLeast(0);
        StackFrame& top = e.callStack.top();
        if (top.byteCodeIndex < static_cast<std::int64_t>(top.script->byteCode.size())) {
            EngineExecutionResult result{MacroRunDisposition::suspend(e.status.frames), std::move(e.effects)};
            e.effects.clear();
            if (!e.outBuffer.empty()) {
                if (resolver.echo()) result.effects.push_back(MacroEffect{MacroEffect::echoInput{e.outBuffer}});
                e.outBuffer.clear();
            }
            return result;
        }
    }
}
