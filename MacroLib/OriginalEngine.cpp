/*
 * Runs macros by walking their statement trees, with every value held as text. compile turns a
 * parsed file into scripts and settles which attributes they carry; makeExecution pairs a script
 * with its local variables; run then calls step, one statement at a time, until the macro ends or
 * has to wait. The execution carries what must last between runs: the stack of scopes, the pause
 * status, the waiting output and the effects, which run hands over and empties whenever it
 * returns. A statement that can't be carried out is reported and the macro goes on.
 */
#include "MacroLib/OriginalEngine.h"

#include "Internal/MacroLib/MacroValues.h"
#include "MacroLib/TWMError.h"

#include <functional>
#include <iterator>
#include <type_traits>
#include <vector>

namespace {

using K = TWMStatementKind;
using macrovalues::Arithmetic;

// Tells the shared Resolver template how to treat this engine's values. They are plain text, so a
// number or truth value exists only in its written form and is parsed again wherever one is
// needed.
struct StringTraits {
    using Value = std::string;
    static Value fromText(std::string text) { return text; }
    static Value fromBool(bool value) { return value ? "true" : "false"; }
    static Value fromNumber(std::int64_t number) { return std::to_string(number); }
    static Value empty() { return {}; }
    static std::optional<std::string> text(const Value& value) { return value; }
    static std::string listing(const Value& value) { return value; }
    static std::optional<std::int64_t> index(const Value& value) { return macrovalues::strictNumber(value); }
    // Only these six spellings count, so "TRUE" or "yes" is no truth value.
    static std::optional<bool> truth(const Value& value) {
        if (value == "true" || value == "True" || value == "1") return true;
        if (value == "false" || value == "False" || value == "0") return false;
        return std::nullopt;
    }
    static std::string quotedForTruthError(const std::string& original, const Value&) { return original; }
};

using Resolver = macrovalues::Resolver<StringTraits, TWMExecution, OriginalEngine::State>;

const std::string lengthError = "A macro value can't be longer than " + std::to_string(maxMacroValueLength) + " bytes.";

}  // namespace

MacroEngineCompilationResult<TWMScript> OriginalEngine::compile(const TWMFile& file) const {
    // An entry is stored only after the macro's body has been scanned, so the cache can't stop
    // macros that call each other in a circle; the depth limit does.
    std::unordered_map<std::string, TWMAttributes> cache;
    std::function<TWMAttributes(const std::string&, const TWMBlockRef&, int)> collect =
        [&](const std::string& name, const TWMBlockRef& block, int depth) -> TWMAttributes {
        if (auto it = cache.find(name); it != cache.end()) return it->second;
        TWMAttributes attributes;
        if (block) {
            // Only the block's top-level statements are looked at: an attribute or call inside a
            // conditional or random block adds nothing. A call's target is taken as written, since
            // variables have no values yet.
            for (const auto& statement : block->elements) {
                if (const auto* a = statement.as<K::attribute>()) {
                    attributes.insert(a->type);
                } else if (const auto* c = statement.as<K::call>()) {
                    if (depth < 1) continue;
                    if (auto target = file.namedMacros.find(c->target); target != file.namedMacros.end()) {
                        const TWMAttributes called = collect(c->target, target->second, depth - 1);
                        attributes.insert(called.begin(), called.end());
                    }
                }
            }
        }
        cache[name] = attributes;
        return attributes;
    };
    MacroEngineCompilationResult<TWMScript> result;
    for (const auto& [name, block] : file.namedMacros) {
        const TWMAttributes attributes = collect(name, block, 2);
        fileNamedMacro<TWMScript>(result, name, attributes, TWMScript::make(name, block, attributes));
    }
    completeRightButtonClicks(result);
    result.setupStatements = TWMScript::make("Setup", file.setupStatements, collect("Setup", file.setupStatements, 2));
    result.parseErrors = file.parseErrors;
    return result;
}

std::unique_ptr<TWMExecution> OriginalEngine::makeExecution(const MacroScriptRef<Script>& script,
                                                            MacroVariables<Value> localVariables) const {
    return std::make_unique<TWMExecution>(script, std::move(localVariables));
}

EngineExecutionResult OriginalEngine::run(TWMExecution& e, State& state, const MacroRunLimits& limits) const {
    const double start = options_.clock->now();
    const std::optional<double> slice = timeLimit(limits);
    // A resumed execution may still be marked as paused; without this the check below would
    // suspend it again after a single statement.
    e.status = ExecutionStatus::makeRunning();
    while (true) {
        if (e.pc.isAtEnd()) {
            EngineExecutionResult result{MacroRunDisposition::finish(), std::move(e.effects)};
            // A moved-from vector has no promised contents, so it is emptied before it is used
            // again.
            e.effects.clear();
            return result;
        }
        // The limits are checked after the statement, so even a slice of zero makes some progress
        // at each call.
        step(e, state);
        if ((slice && options_.clock->now() - start > *slice) || reachedEffectLimit(limits, e.effects.size()))
            e.status.pauseAtLeast(0);
        // The end takes precedence over a pause: when the last statement is a pause, the loop goes
        // round once more and finishes instead of suspending.
        if (!e.pc.isAtEnd() && !e.status.running) {
            EngineExecutionResult result{MacroRunDisposition::suspend(e.status.frames), std::move(e.effects)};
            e.effects.clear();
            // Text still waiting in the output buffer goes out before the wait, behind the effects
            // gathered so far.
            for (auto& effect : e.flushOutput(state.macroEnvVars.echoEnabled))
                result.effects.push_back(std::move(effect));
            return result;
        }
    }
}

// Carries out one statement; the program counter must not be at its end. Every branch has to move
// the counter itself, by advancing, entering a block or replacing scopes, also when it reports an
// error. A branch that left it in place would run the same statement again at the next step.
void OriginalEngine::step(TWMExecution& e, State& state) const {
    Resolver resolver(e, state, *options_.random);
    const TWMStatement& statement = *e.pc.currentStatement();
    // Gives none only for an expression that failed to parse, and reports that error here, each
    // time the expression is reached. Callers just choose how to go on.
    const auto evaluate = [&](const TWMExpression& expression) -> std::optional<std::string> {
        return std::visit(
            [&](const auto& x) -> std::optional<std::string> {
                using X = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<X, TWMExpression::literal>) {
                    return x.value;
                } else if constexpr (std::is_same_v<X, TWMExpression::getVariable>) {
                    return resolver.resolve(x.name);
                } else {
                    e.effects.push_back(
                        MacroEffect{MacroEffect::sidebarError{TWMError::makeSyntaxError(x.message, x.location)}});
                    return std::nullopt;
                }
            },
            expression.value);
    };
    const auto evaluateAll = [&](const std::vector<TWMExpression>& expressions,
                                 std::string_view separator) -> std::optional<std::string> {
        std::string joined;
        bool ok = true;
        for (std::size_t i = 0; i < expressions.size(); ++i) {
            const auto value = evaluate(expressions[i]);
            // Goes on after a failure so that the remaining expressions report their errors too;
            // the joined text is then given up as a whole.
            if (!value) {
                ok = false;
                continue;
            }
            if (i) joined += separator;
            joined += *value;
            if (joined.size() > maxMacroValueLength) {
                e.reportError(lengthError);
                return std::nullopt;
            }
        }
        if (!ok) return std::nullopt;
        return joined;
    };
    const auto enter = [&](const TWMBlockRef& block) {
        // An empty or missing block would leave a scope with no statement to stand on, so the
        // statement is passed over instead. Callers of enter must not advance as well.
        if (block && !block->elements.empty()) {
            e.pc.push(block);
        } else {
            e.pc.advance();
        }
    };

    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, K::emit>) {
                if (auto text = evaluateAll(s.expression, "")) {
                    // The limit covers the waiting output and the new text together; text that
                    // doesn't fit is dropped whole, not cut.
                    if (e.outBuffer.size() + text->size() > maxMacroValueLength) {
                        e.reportError(lengthError);
                    } else {
                        e.emitText(*text, state.macroEnvVars.echoEnabled);
                    }
                }
                e.pc.advance();
            } else if constexpr (std::is_same_v<S, K::message>) {
                if (auto text = evaluateAll(s.expression, " ")) {
                    e.effects.push_back(MacroEffect{MacroEffect::sidebarMessage{std::move(*text)}});
                }
                e.pc.advance();
            } else if constexpr (std::is_same_v<S, K::set>) {
                const std::string name = resolver.substituteIndex(s.name, 0);
                const auto value = evaluate(s.value);
                if (!value) {
                    e.pc.advance();
                    return;
                }
                if (s.operation == TWMOperation::noop) {
                    resolver.assign(name, s.scope, *value, *value);
                    e.pc.advance();
                    return;
                }
                // An unset variable counts as the empty text here.
                const std::string current = resolver.lookup(name).value_or("");
                // The statement is written out only for an error: a loop's `set` runs often.
                const auto fail = [&](const std::string& why) {
                    e.reportError("Macro Error: " + sourceExcerpt(syntax(statement)) + " - " + why);
                };
                std::optional<std::string> result;
                // The left side decides what plus means. "5" plus "3" gives "8", "a" plus "3"
                // joins to "a3", and "5" plus "x" is an error rather than "5x".
                if (s.operation == TWMOperation::plus) {
                    const auto left = macrovalues::strictNumber(current);
                    if (!left) {
                        if (current.size() + value->size() > maxMacroValueLength) {
                            e.reportError(lengthError);
                        } else {
                            result = current + *value;
                        }
                    } else if (const auto right = macrovalues::strictNumber(*value)) {
                        if (auto sum = macrovalues::checkedArithmetic(Arithmetic::plus, *left, *right)) {
                            result = std::to_string(*sum);
                        } else {
                            fail("The result is out of range.");
                        }
                    } else {
                        fail("Number plus string is not allowed.");
                    }
                } else {
                    const auto left = macrovalues::strictNumber(current);
                    const auto right = macrovalues::strictNumber(*value);
                    if (!left) {
                        fail(sourceExcerpt(s.name) + " value '" + sourceExcerpt(current) + "' is not a number.");
                    } else if (!right) {
                        fail(sourceExcerpt(syntax(s.value)) + " value '" + sourceExcerpt(*value) + "' is not a number.");
                    } else {
                        // noop and plus are dealt with above, so whatever is left after three
                        // tests counts as modulo. A new operation needs its own arm here.
                        const Arithmetic op = s.operation == TWMOperation::minus    ? Arithmetic::minus
                                              : s.operation == TWMOperation::times  ? Arithmetic::times
                                              : s.operation == TWMOperation::divide ? Arithmetic::divide
                                                                                    : Arithmetic::modulo;
                        // No result can mean a zero divisor or a value out of range; the divisor
                        // is looked at afterwards only to pick the right message.
                        if (auto computed = macrovalues::checkedArithmetic(op, *left, *right)) {
                            result = std::to_string(*computed);
                        } else if (*right == 0 && (op == Arithmetic::divide || op == Arithmetic::modulo)) {
                            fail("Division by zero.");
                        } else {
                            fail("The result is out of range.");
                        }
                    }
                }
                // After an error there is no result, and the variable keeps its old value.
                if (result) resolver.assign(name, s.scope, *result, *result);
                e.pc.advance();
            } else if constexpr (std::is_same_v<S, K::conditional>) {
                const auto lhs = evaluate(s.comparison.lhs);
                // An operand that can't be evaluated selects the false block; its error has been
                // reported by evaluate.
                if (!lhs) return enter(s.falseBlock);
                const auto rhs = evaluate(s.comparison.rhs);
                if (!rhs) return enter(s.falseBlock);
                TWMStaticComparisonOperation op;
                if (const auto* fixed =
                        std::get_if<TWMComparisonOperation::staticComparison>(&s.comparison.operation.value)) {
                    op = fixed->operation;
                } else {
                    const std::string& variable =
                        std::get<TWMComparisonOperation::dynamic>(s.comparison.operation.value).variableName;
                    const std::string text = resolver.resolve(variable);
                    const auto parsed = staticComparisonFromOperatorText(text);
                    if (!parsed) {
                        // When the name resolves to itself there is no separate value to show, so
                        // the message quotes it once.
                        e.reportError(text == variable ? "Can't use '" + sourceExcerpt(text) + "' as a comparison"
                                                       : "Can't use '" + sourceExcerpt(text) +
                                                             "' as a comparison (current value of '" +
                                                             sourceExcerpt(variable) + "')");
                        return enter(s.trueBlock);
                    }
                    op = *parsed;
                }
                bool result = false;
                // Numbers are compared only when both sides are numbers, so "10" is greater than
                // "9". Otherwise equality ignores case, and whatever other operator is given asks
                // whether the left text contains the right one.
                const auto a = macrovalues::scanDecimalInt(*lhs);
                const auto b = macrovalues::scanDecimalInt(*rhs);
                if (a && b) {
                    result = macrovalues::compareNumbers(op, *a, *b);
                } else if (op == TWMStaticComparisonOperation::equal) {
                    result = macrovalues::equalIgnoringCase(*lhs, *rhs);
                } else if (op == TWMStaticComparisonOperation::notEqual) {
                    result = !macrovalues::equalIgnoringCase(*lhs, *rhs);
                } else {
                    result = macrovalues::contains(*lhs, *rhs);
                }
                enter(result ? s.trueBlock : s.falseBlock);
            } else if constexpr (std::is_same_v<S, K::gotoStatement>) {
                const std::string target = resolver.resolve(s.name);
                auto& frames = e.pc.frames;
                const TWMScript* script = frames.back().script;
                std::vector<TWMProgramCounter::Scope> jump;
                // The script is held by a plain pointer, so its weak reference is checked before
                // the pointer is followed. The label is found before scopes are dropped, which
                // lets a failed goto simply move on to the next statement.
                if (!script || frames.back().scriptRef.expired() || !script->appendJumpTarget(target, jump)) {
                    e.reportError(target == s.name
                                      ? "No label '" + sourceExcerpt(target) + "' found for goto."
                                      : "No label '" + sourceExcerpt(target) + "' (value of '" +
                                            sourceExcerpt(s.name) + "') found for goto.");
                    e.pc.advance();
                    return;
                }
                // The scopes of this script's run give way to the label's; those of the macros
                // that called it stay below.
                bool callEntry = false;
                bool runStart = true;
                // One run can hold several root scopes, because a macro's direct call to itself
                // doesn't start a new run. If A calls itself midway and the inner A jumps, both
                // invocations are dropped. If A calls B and B calls A, only the inner A goes, as
                // its root has runStart set.
                while (!frames.empty() && frames.back().script == script) {
                    const TWMProgramCounter::Scope popped = std::move(frames.back());
                    frames.pop_back();
                    callEntry = popped.callEntry;
                    runStart = popped.runStart;
                    if (popped.root && popped.runStart) break;
                }
                // The label's outermost scope takes over the marks of the last scope dropped, so
                // call depth and later jumps still see the same run.
                jump.front().callEntry = callEntry;
                jump.front().runStart = runStart;
                frames.insert(frames.end(), std::make_move_iterator(jump.begin()), std::make_move_iterator(jump.end()));
            } else if constexpr (std::is_same_v<S, K::pause>) {
                const auto value = evaluate(s.duration);
                if (!value) {
                    e.reportError("Couldn't parse an integer for a pause duration.");
                } else if (const auto n = macrovalues::strictNumber(*value)) {
                    // A pause of 5 gives 4, while 1, 0 and negative numbers give 0. Testing first
                    // keeps the subtraction from underflowing.
                    e.status = ExecutionStatus::pausing(*n <= 1 ? 0 : *n - 1);
                } else {
                    e.reportError("Couldn't turn '" + sourceExcerpt(*value) + "' into an integer for a pause duration.");
                }
                e.pc.advance();
            } else if constexpr (std::is_same_v<S, K::call>) {
                const std::string name = resolver.resolve(s.target);
                const auto it = state.callableMacros.find(name);
                if (it == state.callableMacros.end()) {
                    e.reportError("Couldn't find anything to call named '" + sourceExcerpt(name) + "' (Current value of '" +
                                  sourceExcerpt(s.target) + "').");
                    e.pc.advance();
                    return;
                }
                const auto& called = it->second;
                // Pushing an empty macro would leave a scope without a current statement.
                if (called->statements()->elements.empty()) {
                    e.pc.advance();
                    return;
                }
                auto& frames = e.pc.frames;
                // In tail position (every scope of the calling invocation stands on its last
                // statement) the call replaces the caller's scopes.
                const TWMScript* caller = frames.back().script;
                bool tail = true;
                // Counts the calls still open over the whole stack, while the tail test below
                // stops at the calling macro's root.
                std::size_t depth = 0;
                for (auto it2 = frames.rbegin(); it2 != frames.rend(); ++it2) {
                    if (it2->callEntry) ++depth;
                }
                for (auto it2 = frames.rbegin(); it2 != frames.rend(); ++it2) {
                    // A call that ends an if block which itself ends the macro is in tail
                    // position, as both scopes stand on their last statement. One more statement
                    // after the if makes it an ordinary call.
                    if (!it2->blockExists() || it2->statementIndex + 1 < it2->block->elements.size()) {
                        tail = false;
                        break;
                    }
                    if (it2->root) break;
                }
                TWMProgramCounter::Scope scope = called->rootScope();
                scope.callEntry = true;
                // A macro calling itself continues its current run, which lets a goto unwind
                // through the nested invocations.
                scope.runStart = called.get() != caller;
                if (tail) {
                    // Drops scopes up to and including the caller's root. The new scope inherits
                    // callEntry instead of adding an entry, so a macro that ends by calling itself
                    // can loop without end at the same depth.
                    while (!frames.empty()) {
                        const TWMProgramCounter::Scope popped = std::move(frames.back());
                        frames.pop_back();
                        if (!popped.root) continue;
                        scope.callEntry = popped.callEntry;
                        if (called.get() == caller) scope.runStart = popped.runStart;
                        break;
                    }
                } else if (depth >= maxMacroCallDepth) {
                    // Only calls outside tail position get here. The call is skipped once
                    // maxMacroCallDepth entries are open, and the caller carries on after it.
                    e.reportError("Macro Error: " + sourceExcerpt(syntax(statement)) + " - Calls are nested too deeply (more than " +
                                  std::to_string(maxMacroCallDepth) + ").");
                    e.pc.advance();
                    return;
                }
                frames.push_back(std::move(scope));
            } else if constexpr (std::is_same_v<S, K::random>) {
                // With no blocks there is no index to draw.
                if (s.blocks.empty()) {
                    e.pc.advance();
                    return;
                }
                enter(s.blocks[options_.random->uniform(s.blocks.size())]);
            } else if constexpr (std::is_same_v<S, K::moveStart>) {
                e.effects.push_back(
                    MacroEffect{MacroEffect::move{resolver.resolve(s.speed), resolver.resolve(s.direction)}});
                e.pc.advance();
            } else if constexpr (std::is_same_v<S, K::moveStop>) {
                e.effects.push_back(MacroEffect{MacroEffect::moveStop{}});
                e.pc.advance();
            } else {
                // Other kinds do nothing at run time, such as attribute lines, which compile has
                // already read.
                e.pc.advance();
            }
        },
        statement.kind.value);
}
