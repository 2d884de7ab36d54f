/*
 * Runs compiled macros on an operand stack, one operation or fused statement per turn of a loop,
 * and hands back the effects gathered so far. What is needed to go on later, such as call frames,
 * operands and local variables, lives in the execution object, so a run can stop at a pause or a
 * limit and be taken up by another call. Names try a fast path over cached pointers to locals
 * first and fall back to the resolver where its fuller rules are needed. Operations that jump set
 * the index one short of their target, since the loop steps on after each turn.
 */
#include "MacroLib/ByteCodeEngine.h"

#include "Internal/MacroLib/MacroValues.h"
#include "MacroLib/TWMError.h"

#include <charconv>
#include <cstdio>

namespace {

using Code = ByteCodeOperation::Code;
using Kind = ByteCodeValue::Kind;
using macrovalues::Arithmetic;

// Tells the shared resolver template how to build and read this engine's values.
struct ByteCodeTraits {
    using Value = ByteCodeValue;
    static Value fromText(std::string text) { return Value::makeString(std::move(text)); }
    static Value fromBool(bool value) { return Value::makeBool(value); }
    static Value fromNumber(std::int64_t number) { return Value::makeNumber(number); }
    static Value empty() { return Value::makeEmpty(); }
    static std::optional<std::string> text(const Value& value) { return value.optionalText(); }
    static std::string listing(const Value& value) { return value.listing(); }
    // A number or a bool is used as it is and a string is scanned as a decimal; an empty or error
    // value gives no index.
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

// The gap between the two limits keeps trimming rare: a stack that reaches 1025 values is cut to
// 16, so another 1009 must pile up before the next cut.
constexpr std::size_t maxOperandStackDepth = 1024;
constexpr std::size_t keptOperandsAfterOverflow = 16;

const std::string lengthError = "A macro value can't be longer than " + std::to_string(maxMacroValueLength) + " bytes.";

// A number, a bool as 1 or 0, or a non-empty string by the lenient reading.
std::optional<std::int64_t> numeric(const ByteCodeValue& value) {
    if (value.kind == Kind::string) {
        // The stored number spares a scan of the text, so code that changes the text must also
        // keep numberKnown and number in step with it.
        if (value.numberKnown) return value.number;
        if (value.text.empty()) return std::nullopt;
        // The lenient reading starts with white space, a sign or a digit; most words do not.
        const char c = value.text.front();
        // This only weeds out hopeless text; what passes, such as a lone minus sign, is still
        // judged by asNumber.
        if (!(c == ' ' || (c >= '\t' && c <= '\r') || c == '+' || c == '-' || (c >= '0' && c <= '9')))
            return std::nullopt;
    }
    return value.asNumber();
}

// For texts the ordering operators test whether one contains the other, not alphabetical order.
// The strict forms also demand that the two differ by more than case.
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
    // Numbers are compared only when both sides read as one: the string "10" and the number 9
    // compare as 10 and 9, while "10" and "abc" compare as texts.
    const auto a = numeric(left);
    const auto b = numeric(right);
    return ByteCodeValue::makeBool((a && b) ? macrovalues::compareNumbers(op, *a, *b)
                                            : compareTexts(op, left.asText(), right.asText()));
}

// PLUS .. MOD as arithmetic.
Arithmetic arithmeticOf(Code code) {
    switch (code) {
    case Code::plus: return Arithmetic::plus;
    case Code::minus: return Arithmetic::minus;
    case Code::times: return Arithmetic::times;
    case Code::divide: return Arithmetic::divide;
    // Any code but the first four ends up here, so callers must pass one of the five arithmetic
    // codes.
    default: return Arithmetic::modulo;
    }
}

// The value's text without building a string (numbers are written into the buffer).
std::string_view textView(const ByteCodeValue& value, char (&buffer)[24]) {
    // The view points into the value or into the caller's buffer, so both must outlive it and stay
    // unchanged. A 64-bit number takes at most 20 characters with its sign, so 24 bytes are
    // enough.
    switch (value.kind) {
    case Kind::string: return value.text;
    case Kind::number: {
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value.number).ptr;
        return {buffer, static_cast<std::size_t>(end - buffer)};
    }
    case Kind::boolean: return value.number ? "true" : "false";
    case Kind::empty:
    case Kind::error: return {};
    }
    return {};
}

// Variables by interned name: a found local is kept by number; anything else is looked up by
// text, in the order the resolver uses for a plain name.
class FastNames {
public:
    FastNames(ByteCodeExecution& e, ByteCodeEngine::State& state) : e_(e), s_(state) {}

    ByteCodeValue* local(std::uint32_t slot, std::string_view name) {
        // The cache belongs to the execution, which may run several scripts, so a slot number must
        // stand for the same name in all of them. The cached pointers also rely on localVariables
        // neither moving nor erasing its values.
        auto& slots = e_.localSlots.slots;
        if (slot < slots.size() && slots[slot]) return slots[slot];
        const auto it = e_.localVariables.find(name);
        // A miss isn't remembered, because a later store may still create the variable.
        if (it == e_.localVariables.end()) return nullptr;
        remember(slot, it->second);
        return &it->second;
    }

    // A plain name's value: local, then global, then the name's own text.
    void load(std::uint32_t slot, const ByteCodeValue& name, std::vector<ByteCodeValue>& stack) {
        if (const ByteCodeValue* found = local(slot, name.text)) {
            stack.push_back(*found);
        } else if (const auto it = s_.macroGlobals.find(name.text); it != s_.macroGlobals.end()) {
            stack.push_back(it->second);
        } else {
            stack.push_back(name);
        }
    }

    // `set` to a plain name: the value's text is looked up once more as a name. False when that
    // text needs the resolver's full rules (accessors, built-ins, escapes).
    bool store(std::uint32_t slot, const std::string& name, TWMScope scope, ByteCodeValue& value) {
        char buffer[24];
        const std::string_view text = textView(value, buffer);
        // This comes before the value is touched: after a false the caller hands the same value to
        // the resolver.
        if (!text.empty() && !isPlainMacroName(text)) return false;
        ByteCodeValue resolved;
        if (const ByteCodeValue* found = find(text)) {
            // Copied, because the variable found keeps its own value. Setting x to the text hp,
            // with hp holding 120, stores 120 in x.
            resolved = *found;
        } else if (value.kind == Kind::string) {
            resolved = std::move(value);
        } else {
            // Numbers and bools are stored as their text, and an empty value becomes an empty
            // string.
            resolved = ByteCodeValue::makeString(std::string(text));
            // A computed number keeps its reading, so the next arithmetic need not scan the text
            // (the lenient reading saturates at 32 bits; within them it gives the number back).
            if (value.kind == Kind::number && value.number >= INT32_MIN && value.number <= INT32_MAX) {
                resolved.numberKnown = true;
                resolved.number = value.number;
            }
        }
        if (scope == TWMScope::global) {
            if (const auto it = s_.macroGlobals.find(name); it != s_.macroGlobals.end()) {
                it->second = std::move(resolved);
            } else {
                s_.macroGlobals.emplace(name, std::move(resolved));
            }
        } else if (ByteCodeValue* target = local(slot, name)) {
            *target = std::move(resolved);
        } else {
            // The new local changes the number of locals, which makes mayBeLocal rebuild its
            // summary at the next lookup.
            remember(slot, e_.localVariables.emplace(name, std::move(resolved)).first->second);
        }
        return true;
    }

    // Runs the statement starting at `at` at once and leaves `index` at its last operation, or
    // returns false (nothing done) when its operands need the operation-by-operation path:
    // a variable that is not local, a global store, an error to report.
    bool runFused(const ByteCodeScript& script, std::uint32_t slot, std::size_t at, std::int64_t& index) {
        const auto& code = script.byteCode;
        // Every refusal below comes before x is changed, so after a false the slow path can start
        // the statement afresh.
        const ByteCodeScript::Fused form = script.fused[at];
        ByteCodeValue* x = local(slot, code[at].operation.value.text);
        if (!x) return false;
        if (form == ByteCodeScript::Fused::compareToLiteral) {
            // The five operations are push x, load, push literal, compare and jump-if-false, at
            // offsets 0 to 4.
            const ByteCodeValue& literal = code[at + 2].operation.value;
            const std::optional<std::int64_t> left = numeric(*x);
            if (!left || literal.kind != Kind::number) return false;
            const bool holds = macrovalues::compareNumbers(code[at + 3].operation.comparison, *left, literal.number);
            // The caller still steps on by one. With at 10 and a jump to 20, a comparison that
            // holds leaves 14 and the script goes on at 15; one that fails leaves 19 and it goes
            // on at 20.
            index = holds ? static_cast<std::int64_t>(at + 4) : code[at + 4].operation.index - 1;
            return true;
        }
        // set x op literal, or set x op y with y a local other than x.
        const ByteCodeValue* operand = &code[at + 2].operation.value;
        std::size_t last = at + 5;
        if (form == ByteCodeScript::Fused::setWithVariable) {
            // Entries in nameSlots count from one, with zero for no name, so one is taken off
            // before the cache is used.
            const std::uint32_t operandSlot = script.nameSlots[at + 2];
            operand = local(operandSlot - 1, code[at + 2].operation.value.text);
            // The code below changes x in place while it reads the operand through a reference or
            // a view, so the two must be different variables.
            if (!operand || operand == x) return false;
            last = at + 6;
        }
        const ByteCodeValue& literal = *operand;
        // Counting back from the store at last, last - 1 pushes its name and last - 2 is the
        // arithmetic.
        const ByteCodeOperation& third = code[last - 2].operation;
        if (code[last].operation.scope != TWMScope::local) return false;
        const std::optional<std::int64_t> left = numeric(*x);
        char buffer[24];
        if (!left) {
            // Text joined to text; the joined text, a plain name or empty, is then looked up.
            if (third.code != Code::plus || x->kind != Kind::string) return false;
            const std::string_view tail = textView(literal, buffer);
            // The slow path reports a text that is too long and leaves x as it was.
            if (x->text.size() + tail.size() > maxMacroValueLength) return false;
            // The first character of the joined text, found without building it; a null character
            // means that both parts are empty.
            const char first = x->text.empty() ? (tail.empty() ? '\0' : tail.front()) : x->text.front();
            if (first == '@' || hasNameMarks(tail) || hasNameMarks(x->text)) return false;
            // The joined text is looked up as a name before it is stored; when it names x
            // itself, the lookup gives x's value from before the join.
            const std::size_t before = x->text.size();
            x->text += tail;
            if (const ByteCodeValue* found = find(x->text)) {
                if (found == x) {
                    // Example: a variable named abcd holds ab and gets cd added, so its text now
                    // spells its own name. Cutting it back to two characters restores ab.
                    x->text.resize(before);
                } else {
                    *x = *found;
                }
            }
            index = static_cast<std::int64_t>(last);
            return true;
        }
        const std::optional<std::int64_t> right = numeric(literal);
        if (!right) return false;
        const Arithmetic arithmetic = arithmeticOf(third.code);
        std::int64_t sum = 0;
        const std::optional<std::int64_t> result =
            arithmetic == Arithmetic::plus
                ? (__builtin_add_overflow(*left, *right, &sum) ? std::nullopt : std::optional(sum))
                : macrovalues::checkedArithmetic(arithmetic, *left, *right);
        // Overflow or a division by zero gives no result; x is still untouched, and the slow path
        // reports the error.
        if (!result) return false;
        const std::string_view text(
            buffer, static_cast<std::size_t>(std::to_chars(buffer, buffer + sizeof buffer, *result).ptr - buffer));
        if (const ByteCodeValue* found = find(text)) {
            // When the result's text is the name of x itself, x already holds what the lookup
            // gives.
            if (found != x) *x = *found;
        } else {
            // For 5 plus 3, x gets the text 8 with the number 8 ready for the next reading. For
            // 2147483647 plus 1 the text is 2147483648 and numberKnown is false, so the next
            // reading scans the text.
            x->kind = Kind::string;
            x->text.assign(text);
            // The lenient reading saturates at 32 bits; within them it gives the number back.
            x->numberKnown = *result >= INT32_MIN && *result <= INT32_MAX;
            x->number = x->numberKnown ? *result : 0;
        }
        index = static_cast<std::int64_t>(last);
        return true;
    }

private:
    // A plain name's variable, local before global.
    const ByteCodeValue* find(std::string_view name) {
        if (mayBeLocal(name)) {
            if (const auto it = e_.localVariables.find(name); it != e_.localVariables.end()) return &it->second;
        }
        if (s_.macroGlobals.empty()) return nullptr;
        if (const auto it = s_.macroGlobals.find(name); it != s_.macroGlobals.end()) return &it->second;
        return nullptr;
    }

    bool mayBeLocal(std::string_view name) {
        // A cheap filter in front of the map lookup: with locals hp and gold only the bytes h and
        // g are set, so the text 120 can't be a local. It may say yes wrongly but must not say no
        // wrongly. A change is noticed by the number of locals alone, so replacing one name by
        // another between two lookups would go unseen.
        LocalSlotCache& cache = e_.localSlots;
        if (cache.namesSeen != e_.localVariables.size()) {
            cache.firstBytes.reset();
            cache.emptyName = false;
            for (const auto& [local, value] : e_.localVariables) {
                if (local.empty()) {
                    cache.emptyName = true;
                } else {
                    // The cast keeps bytes above 127 from becoming negative indexes where char is
                    // signed.
                    cache.firstBytes.set(static_cast<unsigned char>(local.front()));
                }
            }
            cache.namesSeen = e_.localVariables.size();
        }
        return name.empty() ? cache.emptyName : cache.firstBytes.test(static_cast<unsigned char>(name.front()));
    }

    void remember(std::uint32_t slot, ByteCodeValue& value) {
        auto& slots = e_.localSlots.slots;
        // New places are null, which local takes as not looked up yet.
        if (slot >= slots.size()) slots.resize(slot + 1, nullptr);
        slots[slot] = &value;
    }

    ByteCodeExecution& e_;
    ByteCodeEngine::State& s_;
};

}  // namespace

// Steps past the operation just run. A called frame that has reached its end is popped, and its
// caller is then moved past the call, which may end that frame too, so several can go at once. The
// root frame is never popped; its index reaching the end is what finishes the run.
void CallStack::advance() {
    if (rest.empty()) {
        ++root.byteCodeIndex;
        return;
    }
    while (!rest.empty()) {
        StackFrame& frame = rest.back();
        // A frame is pushed with index -1, so this first step brings it to 0. If its script is
        // empty, it is popped right here.
        ++frame.byteCodeIndex;
        if (frame.byteCodeIndex < static_cast<std::int64_t>(frame.script->byteCode.size())) return;
        rest.pop_back();
    }
    ++root.byteCodeIndex;
}

SourcePosition ByteCodeExecution::currentLocation() {
    const StackFrame& frame = callStack.top();
    const auto& code = frame.script->byteCode;
    // An index outside the code, such as the -1 of a frame that hasn't started, gives an empty
    // location.
    if (frame.byteCodeIndex < 0 || frame.byteCodeIndex >= static_cast<std::int64_t>(code.size())) return {};
    return code[static_cast<std::size_t>(frame.byteCodeIndex)].location;
}

std::string StackFrame::description() const {
    std::string out = script->name + "\n";
    const auto& code = script->byteCode;
    for (std::size_t i = 0; i < code.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%02zu", i);
        if (i) out += "\n";
        // The current operation is marked with an arrow, as in "> 03" followed by its listing; an
        // index outside the code marks none.
        out += static_cast<std::int64_t>(i) == byteCodeIndex ? "> " : "  ";
        out += number;
        out += ' ';
        out += code[i].operation.listing();
    }
    return out;
}

std::string CallStack::description() const {
    if (rest.empty()) return root.description();
    std::string out;
    const auto line = [&](const StackFrame& frame) {
        out += frame.script->name + "[" + std::to_string(frame.byteCodeIndex) + "]\n";
    };
    line(root);
    // The loop stops one short of the end, because the innermost frame is listed in full instead
    // of as a single line.
    for (std::size_t i = 0; i + 1 < rest.size(); ++i) line(rest[i]);
    return out + rest.back().description();
}

void ByteCodeExecution::appendError(TWMError error) {
    effects.push_back(MacroEffect{MacroEffect::sidebarError{std::move(error)}});
    // The execution's own setting wins over the global one when it is present. The pointer to the
    // global settings is filled in by run and is tested first, so a null one counts as debug off.
    const bool debug = macroEnvVars.debugEnabled.value_or(globalSettings && globalSettings->debugEnabled);
    if (debug && !describedCallStack) {
        // Set before the listing is added, so that a run with many errors describes the call stack
        // once.
        describedCallStack = true;
        effects.push_back(MacroEffect{MacroEffect::sidebarMessage{callStack.description()}});
    }
}

// Unlike the report helper inside run, this also asks for a pause, so the script stops after the
// failed operation instead of going straight on.
void ByteCodeExecution::reportError(const std::string& message) {
    appendError(TWMError::makeSyntaxError(message, currentLocation()));
    status.pauseAtLeast(0);
}

MacroEngineCompilationResult<ByteCodeScript> ByteCodeEngine::compile(const TWMFile& file) const {
    MacroEngineCompilationResult<ByteCodeScript> result;
    for (const auto& [name, block] : file.namedMacros) {
        // Each block gets a new compiler, since labels and gotos must not carry over from one
        // macro to the next.
        auto script = std::make_shared<ByteCodeScript>(ByteCodeCompiler().compile(block->elements));
        // Named as the interpreting engine names its scripts, for the call stack's description.
        script->name = name;
        // Copied beforehand, because the script itself is moved away in the call that needs the
        // attributes.
        const TWMAttributes attributes = script->attributes;
        fileNamedMacro<ByteCodeScript>(result, name, attributes, std::move(script));
    }
    completeRightButtonClicks(result);
    auto setup = std::make_shared<ByteCodeScript>(ByteCodeCompiler().compile(file.setupStatements->elements));
    setup->name = "Setup";
    result.setupStatements = std::move(setup);
    // These are the errors from reading the file; the warnings from compiling stay in the
    // parseErrors of the single scripts.
    result.parseErrors = file.parseErrors;
    return result;
}

std::unique_ptr<ByteCodeExecution> ByteCodeEngine::makeExecution(const MacroScriptRef<Script>& script,
                                                                 MacroVariables<Value> localVariables) const {
    auto execution = std::make_unique<ByteCodeExecution>();
    // The root starts at 0 and not at -1, since run carries out an operation before it first steps
    // on.
    execution->callStack.root = StackFrame{script, 0};
    execution->localVariables = std::move(localVariables);
    return execution;
}

// Goes on until the code ends, which finishes the run, or until a pause, the effect limit or the
// time slice stops it, which suspends it. Either way the effects so far move into the result and
// the execution's own list is cleared, so none is delivered twice.
EngineExecutionResult ByteCodeEngine::run(ByteCodeExecution& e, State& state, const MacroRunLimits& limits) const {
    Resolver resolver(e, state, *options_.random);
    FastNames names(e, state);
    auto& stack = e.stack;
    // An empty stack gives a value of the kind asked for, so a missing operand never underflows
    // the stack and each operation can choose how to treat it.
    const auto pop = [&](ByteCodeValue::Kind missing) {
        if (stack.empty()) return ByteCodeValue{missing, 0, {}};
        ByteCodeValue v = std::move(stack.back());
        stack.pop_back();
        return v;
    };
    const auto report = [&](const std::string& message) {
        e.appendError(TWMError::makeSyntaxError(message, e.currentLocation()));
    };
    // Both are set anew for each run: the settings must belong to the state passed in, and the
    // call stack may be described once more.
    e.globalSettings = &state.macroEnvVars;
    e.describedCallStack = false;
    // Pushes the text of `left` followed by that of `right` (an error past the value length cap),
    // reusing the left string's storage.
    const auto pushJoined = [&](ByteCodeValue& left, const ByteCodeValue& right) {
        std::string joined = left.kind == ByteCodeValue::Kind::string ? std::move(left.text) : left.asText();
        char buffer[24];
        const std::string_view tail = textView(right, buffer);
        // Tested before the texts are joined, so a value over the limit is never built.
        if (joined.size() + tail.size() > maxMacroValueLength) {
            report(lengthError);
            stack.push_back(ByteCodeValue::makeError());
            return;
        }
        joined += tail;
        stack.push_back(ByteCodeValue::makeString(std::move(joined)));
    };
    const double start = options_.clock->now();
    const std::optional<double> slice = timeLimit(limits);
    std::uint32_t operations = 0;
    while (true) {
        StackFrame& frame = e.callStack.top();
        const auto& code = frame.script->byteCode;
        // Called frames are popped when they reach their end, so only the root can be found here
        // with no code left.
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
            const auto& slots = frame.script->nameSlots;
            const std::uint32_t slot = at < slots.size() ? slots[at] : 0;
            const auto& fused = frame.script->fused;
            // The fused form is tried first as it covers the whole statement. On success it has
            // moved the index to the statement's last operation, and the common step at the end of
            // the turn goes past it.
            if (slot && at < fused.size() && fused[at] != ByteCodeScript::Fused::none &&
                names.runFused(*frame.script, slot - 1, at, frame.byteCodeIndex)) {
                break;
            }
            if (slot && next == Code::load) {
                names.load(slot - 1, op.value, stack);
                // Skips the load, which has just been done here.
                ++frame.byteCodeIndex;
                break;
            }
            if (slot && next == Code::store) {
                ByteCodeValue value = pop(Kind::empty);
                const TWMScope scope = code[at + 1].operation.scope;
                // An error value is taken off the stack but not stored, so the variable keeps what
                // it had.
                if (value.kind != Kind::error && !names.store(slot - 1, op.value.text, scope, value)) {
                    resolver.assign(op.value.text, scope, value, {});
                }
                ++frame.byteCodeIndex;
                break;
            }
            // A name without a slot takes the same shortcut, but through the resolver.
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
            // A missing name counts as an error, which drops the store, while a missing value is
            // stored as empty.
            ByteCodeValue name = pop(Kind::error);
            ByteCodeValue value = pop(Kind::empty);
            if (name.kind == Kind::error || value.kind == Kind::error) break;
            resolver.assign(name.kind == Kind::string ? name.text : name.asText(), op.scope, value, {});
            break;
        }
        // One less than the target, because the step at the end of the turn adds one.
        case Code::jump: frame.byteCodeIndex = op.index - 1; break;
        case Code::jumpIfFalse: {
            if (stack.empty()) break;
            ByteCodeValue v = pop(Kind::empty);
            // Only these values skip the true block: a false bool, a number other than 1, or one
            // of the three texts. An error value, an empty value or any other text goes on into
            // it, so the number 2 jumps while the string "2" does not.
            const bool jumps = (v.kind == Kind::boolean && v.number == 0) ||
                               (v.kind == Kind::number && v.number != 1) ||
                               (v.kind == Kind::string && (v.text == "False" || v.text == "false" || v.text == "0"));
            if (jumps) frame.byteCodeIndex = op.index - 1;
            break;
        }
        case Code::jumpRandom:
            // With no targets the script goes on with the next operation. Otherwise the number
            // drawn must be below the count of targets, as it is used as an index.
            if (!op.targets.empty()) frame.byteCodeIndex = op.targets[options_.random->uniform(op.targets.size())] - 1;
            break;
        case Code::call: {
            // The target may be the name of a variable that holds the macro's name, so it is
            // resolved first; the message below shows both names when they differ.
            const std::string name = resolver.resolve(op.text).asText();
            const auto it = state.callableMacros.find(name);
            if (it == state.callableMacros.end()) {
                e.reportError(name == op.text ? "Couldn't find anything to call named '" + sourceExcerpt(name) + "'."
                                              : "Couldn't find anything to call named '" + sourceExcerpt(name) +
                                                    "' (Current value of '" + sourceExcerpt(op.text) + "').");
                break;
            }
            const bool tail = at < frame.script->tailPosition.size() && frame.script->tailPosition[at];
            if (tail) {
                // Nothing is left to do in this frame after a tail call, so it is replaced instead
                // of kept. Macros that call each other in tail position can therefore go on
                // without growing the stack. The local references op and code still belong to the
                // old script and must not be used for the new frame.
                frame = StackFrame{it->second, -1};
            } else if (e.callStack.rest.size() >= maxMacroCallDepth) {
                // The call is skipped and the script pauses; when resumed it goes on after the
                // call.
                e.reportError("Macro Error: call " + sourceExcerpt(op.text) + " - Calls are nested too deeply (more than " +
                              std::to_string(maxMacroCallDepth) + ").");
            } else {
                // Pushing may move the frames in memory, so the reference frame must not be used
                // after this.
                e.callStack.rest.push_back(StackFrame{it->second, -1});
            }
            break;
        }
        case Code::error: e.appendError(TWMError::makeSyntaxError(op.text, op.errorLocation)); break;
        case Code::emit: {
            ByteCodeValue v = pop(Kind::empty);
            if (v.kind == Kind::error) break;
            const std::string text = v.asText();
            // Text that would take the buffer past the limit is dropped as a whole; what was
            // already waiting stays.
            if (e.outBuffer.size() + text.size() > maxMacroValueLength) {
                e.reportError(lengthError);
                break;
            }
            e.outBuffer += text;
            // Complete lines are cut out of the buffer as they arrive, so only the new text can
            // hold a carriage return.
            if (text.find('\r') == std::string::npos) break;
            const bool echo = resolver.echo();
            std::size_t begin = 0;
            // Sends one message per carriage return and keeps the rest. With "say h" waiting and
            // "i", a return and "go" arriving, "say hi" is sent and "go" waits for its own return.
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
            // Stays 0 for an empty or error value, and text that can't be read as a number also
            // gives 0.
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
            // Popped in the reverse of the order in which the compiler pushes them, speed first
            // and direction second.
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
            // Both operands are dropped and nothing is pushed; a later operation that then finds
            // the stack empty gets an empty value from pop.
            if (a.kind == Kind::error || b.kind == Kind::error) break;
            pushJoined(a, b);
            break;
        }
        case Code::plus: {
            ByteCodeValue right = pop(Kind::empty);
            ByteCodeValue left = pop(Kind::empty);
            // The left side decides: "5" plus "3" is 8 and "a" plus 3 is the text a3, but 3 plus
            // "a" is an error.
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
            pushJoined(left, right);
            break;
        }
        case Code::minus:
        case Code::times:
        case Code::divide:
        case Code::modulo: {
            const Arithmetic arithmetic = arithmeticOf(op.code);
            const std::string verb(macrovalues::arithmeticVerb(arithmetic));
            ByteCodeValue right = pop(Kind::empty);
            ByteCodeValue left = pop(Kind::empty);
            const auto l = numeric(left);
            const auto r = numeric(right);
            if (!l || !r) {
                // When neither side is a number, the message names the left one.
                const ByteCodeValue& bad = !l ? left : right;
                report("Cannot " + verb + "; '" + sourceExcerpt(bad.optionalText().value_or("")) + "' is not a number.");
                stack.push_back(ByteCodeValue::makeError());
            } else if (const auto computed = macrovalues::checkedArithmetic(arithmetic, *l, *r)) {
                stack.push_back(ByteCodeValue::makeNumber(*computed));
            } else {
                // A zero on the right explains the failure only for divide and modulo; minus and
                // times fail only by leaving the range.
                report(*r == 0 && arithmetic != Arithmetic::minus && arithmetic != Arithmetic::times
                           ? "Cannot " + verb + "; division by zero."
                           : "Cannot " + verb + "; the result is out of range.");
                stack.push_back(ByteCodeValue::makeError());
            }
            break;
        }
        case Code::dynamicCompare: {
            ByteCodeValue operatorValue = pop(Kind::empty);
            const auto parsed = operatorValue.kind == Kind::string
                                    ? staticComparisonFromOperatorText(operatorValue.text)
                                    : std::nullopt;
            if (parsed) {
                ByteCodeValue right = pop(Kind::empty);
                ByteCodeValue left = pop(Kind::empty);
                stack.push_back(compareValues(*parsed, left, right));
                break;
            }
            // The two operands are still taken off, so the bad operator leaves a single error
            // value, just as a good one leaves a single result.
            pop(Kind::empty);
            pop(Kind::empty);
            stack.push_back(ByteCodeValue::makeError());
            report(operatorValue.kind == Kind::string ? "Can't use '" + sourceExcerpt(operatorValue.text) + "' as a comparison."
                                                      : "Can't use <unknown error value> as a comparison.");
            break;
        }
        case Code::load: {
            if (stack.empty()) {
                stack.push_back(ByteCodeValue::makeError());
                break;
            }
            ByteCodeValue& v = stack.back();
            // An empty or error value names no variable and stays as it is; a number or a bool is
            // looked up by its text.
            if (v.kind == Kind::empty || v.kind == Kind::error) break;
            v = v.kind == Kind::string ? resolver.resolve(v.text) : resolver.resolve(v.asText());
            break;
        }
        case Code::noOp:
            // Labels and the ends of conditions come in runs; nothing happens in between.
            while (frame.byteCodeIndex + 1 < static_cast<std::int64_t>(code.size()) &&
                   code[static_cast<std::size_t>(frame.byteCodeIndex + 1)].operation.code == Code::noOp) {
                ++frame.byteCodeIndex;
            }
            break;
        }
        // The usual case of no open call is handled in place; it does the same as the first branch
        // of advance.
        if (e.callStack.rest.empty()) {
            ++e.callStack.root.byteCodeIndex;
        } else {
            e.callStack.advance();
        }
        // A condition with a missing operand leaves its error value behind (the compiled form
        // pushes it and then a false); in a loop that would pile up without end. No statement
        // needs more than a few values, so the bottom of an overgrown stack is dropped.
        if (stack.size() > maxOperandStackDepth) {
            stack.erase(stack.begin(), stack.end() - static_cast<std::ptrdiff_t>(keptOperandsAfterOverflow));
        }

        // The limits are tested after the step, so the operation just run is complete and isn't
        // repeated when the run is resumed.
        bool timedOut = reachedEffectLimit(limits, e.effects.size());
        // Reading the clock for every operation would be costly, so it is read on every 64th turn,
        // and also whenever the script has stopped by itself.
        if (!timedOut && slice && (!e.status.running || (++operations & 63) == 0)) {
            timedOut = options_.clock->now() - start > *slice;
        }
        if (!timedOut && e.status.running) continue;
        // A run cut short by a limit is treated as a pause of no length, unless a pause is already
        // due.
        if (timedOut) e.status.pauseAtLeast(0);
        StackFrame& top = e.callStack.top();
        // If the code is used up there is nothing to resume, so the loop goes round once more and
        // the test at its top finishes the run, even when the last operation was a pause.
        if (top.byteCodeIndex < static_cast<std::int64_t>(top.script->byteCode.size())) {
            EngineExecutionResult result{MacroRunDisposition::suspend(e.status.frames), std::move(e.effects)};
            e.effects.clear();
            // Text still without a carriage return is shown as input if echo is on, and is dropped
            // from the buffer either way, so it doesn't carry over into the resumed run.
            if (!e.outBuffer.empty()) {
                if (resolver.echo()) result.effects.push_back(MacroEffect{MacroEffect::echoInput{e.outBuffer}});
                e.outBuffer.clear();
            }
            return result;
        }
    }
}
