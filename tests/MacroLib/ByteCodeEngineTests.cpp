/*
 * Checks the byte-code engine by itself, from compiled operations up to the effects of whole
 * macros. Small macro bodies are wrapped in a macro, parsed and compiled; the tests then compare
 * the operation listing, or run the script and compare the effects as text. Most runs go through a
 * context, which needs one tick before the first trigger. Tests that must see the value stack or
 * the variables call the engine directly: compile, make the state, make the execution, run. The
 * last test runs each body twice, with and without the compiler's quick-form tables, and demands
 * equal outcomes.
 */
#include "MacroLib/ByteCodeEngine.h"
#include "MacroLib/MacroContext.h"
#include "MacroLib/TWMTokenStream.h"

#include <gtest/gtest.h>

#include <map>

namespace {

std::string listing(std::string_view body) {
    const TWMFile file = TWMTokenStream("F", std::string("m {\n") + std::string(body) + "\n}").parse(nullptr);
    return ByteCodeCompiler().compile(file.namedMacros.at("m")->elements).listing();
}

TEST(ByteCodeCompiler, Listings) {
    // A false condition jumps to 08, the place where an else branch would begin. The true branch
    // ends with its own jump to 09, past that place.
    EXPECT_EQ(listing("if a == 1\n'x'\nend if"),
              "\n00 PUSH a\n01 LOAD\n02 PUSH 1\n03 COMPARE equal\n04 JUMP_IF_FALSE 8\n05 PUSH x\n06 EMIT\n07 JUMP "
              "9\n08 NOOP\n09 NOOP");
    EXPECT_EQ(listing("set n + 1"), "\n00 PUSH n\n01 LOAD\n02 PUSH 1\n03 PLUS\n04 PUSH n\n05 STORE local");
    // A label becomes a NOOP that jumps can aim at. The second goto stands before its label and
    // still gets the target 3, so forward jumps are filled in once the label's index is known.
    EXPECT_EQ(listing("label a\ngoto a\ngoto b\nlabel b"), "\n00 NOOP\n01 JUMP 0\n02 JUMP 3\n03 NOOP");
    // The targets are the starts of the three branches. The middle branch is empty, yet it keeps
    // an entry, 3, holding only the jump to the end; without it the other two would be chosen too
    // often.
    EXPECT_EQ(listing("random\nmove stop\nor\nor\nmove stop\nend random"),
              "\n00 JUMP_RANDOM [1, 3, 4]\n01 MOVESTOP\n02 JUMP 6\n03 JUMP 6\n04 MOVESTOP\n05 JUMP 6\n06 NOOP");
    EXPECT_EQ(listing("$any_click"), "\n");
    // Two operands are joined with a single space between them, which is the PUSH at 01 that seems
    // to have no operand.
    EXPECT_EQ(listing("message 'a' 'b'"), "\n00 PUSH a\n01 PUSH  \n02 CONCAT\n03 PUSH b\n04 CONCAT\n05 MESSAGE");

    const TWMFile file = TWMTokenStream("F", "m {\ngoto nowhere\nset x\n}").parse(nullptr);
    const ByteCodeScript script = ByteCodeCompiler().compile(file.namedMacros.at("m")->elements);
    ASSERT_EQ(script.parseErrors.size(), 2u);
    // The label problem is second although its line comes before that of the incomplete set: a
    // goto can only be found wrong after the whole body has been seen.
    EXPECT_EQ(script.parseErrors[1], (TWSyntaxError{"Could not find label nowhere", {"F", 2}}));
}

TEST(ByteCodeValues, ConversionsAndListings) {
    EXPECT_EQ(ByteCodeValue::literal("-12"), ByteCodeValue::makeNumber(-12));
    EXPECT_EQ(ByteCodeValue::literal("+3"), ByteCodeValue::makeNumber(3));
    // One more than the largest signed 64-bit integer, so it stays text instead of wrapping round
    // or being cut.
    EXPECT_EQ(ByteCodeValue::literal("9223372036854775808"), ByteCodeValue::makeString("9223372036854775808"));
    EXPECT_EQ(ByteCodeValue::literal("1.5"), ByteCodeValue::makeString("1.5"));
    // Only some values have a truth: the number 2 counts as false, while the text TRUE in capitals
    // has none at all, which is not the same as false.
    EXPECT_EQ(ByteCodeValue::makeNumber(2).truth(), false);
    EXPECT_EQ(ByteCodeValue::makeString("TRUE").truth(), std::nullopt);
    // An error value vanishes when it is used as text but is written out in a listing, so a
    // listing can still show where one sits.
    EXPECT_EQ(ByteCodeValue::makeError().asText(), "");
    EXPECT_EQ(ByteCodeValue::makeError().listing(), "error");
    ByteCodeOperation random = ByteCodeOperation::of(ByteCodeOperation::Code::jumpRandom);
    EXPECT_EQ(random.listing(), "JUMP_RANDOM []");
    random.repeatKey = "k";
    random.targets = {3, 7};
    EXPECT_EQ(random.listing(), "JUMP_RANDOM [k] [3, 7]");
}

struct ByteCodeRun {
    std::shared_ptr<MacroContext<ByteCodeEngine>> context;
    explicit ByteCodeRun(std::string_view body) {
        MacroEngineOptions options;
        options.random = std::make_shared<MacroRandomSource>(3);
        context = std::make_shared<MacroContext<ByteCodeEngine>>(
            ByteCodeEngine(options),
            TWMTokenStream("F", std::string("\"go\" {\n") + std::string(body) + "\n}").parse(nullptr));
        context->tick({});
    }
    // Gives only what the triggering call itself returns; effects that come after a pause have to
    // be fetched with later ticks.
    std::vector<std::string> go() {
        std::vector<std::string> out;
        for (const auto& effect : context->invokeTriggeredMacro({"go", ""}).results.effects)
            out.push_back(describe(effect));
        return out;
    }
};

// Builds the expected text through the same describe call as the real effects, so the two differ
// only if the message or the line does.
std::string error(const std::string& message, int line) {
    return describe(MacroEffect{MacroEffect::sidebarError{TWMError::makeSyntaxError(message, {"F", line})}});
}

// Where the byte-code engine behaves unlike the interpreting one, on purpose.
TEST(ByteCodeEngine, OwnRules) {
    struct Case {
        std::string_view body;
        std::vector<std::string> effects;
        bool running = false;
    };
    // A failed calculation reports its error and leaves the variable alone: after n is 1 and abc
    // is added, the next line still sends 1. Texts are not ordered by the alphabet, as hello > ell
    // is false and ell > hello is true. A word that cannot serve as a comparison gives an error,
    // and the body of the if still runs. Text without \r sends nothing, so the case with x and a
    // pause expects no effects.
    const Case cases[] = {
        // Several lines in one run; the rest stays buffered.
        {"\"a\\rb\\rc\"", {".sendMessage(\"a\", false)", ".sendMessage(\"b\", false)"}},
        {"set n 5\nset n + 1\nn \\r", {".sendMessage(\"6\", false)"}},
        {"set s abc\nset s + 1\ns \\r", {".sendMessage(\"abc1\", false)"}},
        {"set n 1\nset n + abc\nn \\r", {error("Number plus string is not allowed.", 3), ".sendMessage(\"1\", false)"}},
        {"set n 1\nset n / 0\nn \\r", {error("Cannot divide; division by zero.", 3), ".sendMessage(\"1\", false)"}},
        {"set n 1\nset n % 0\nn \\r", {error("Cannot modulo; division by zero.", 3), ".sendMessage(\"1\", false)"}},
        {"set n x\nset n - 1", {error("Cannot subtract; 'x' is not a number.", 3)}},
        {"if hello > ell\nyes \\r\nelse\nno \\r\nend if", {".sendMessage(\"no\", false)"}},
        {"if ell > hello\nyes \\r\nend if", {".sendMessage(\"yes\", false)"}},
        {"if hello < hello\nyes \\r\nelse\nno \\r\nend if", {".sendMessage(\"no\", false)"}},
        {"if abc <= ABC\nyes \\r\nelse\nno \\r\nend if", {".sendMessage(\"no\", false)"}},
        {"if \"10\" > 9\nyes \\r\nend if", {".sendMessage(\"yes\", false)"}},
        {"set op =\nif a op b\nyes \\r\nend if",
         {error("Can't use '=' as a comparison.", 3), ".sendMessage(\"yes\", false)"}},
        {"call nothing", {error("Couldn't find anything to call named 'nothing'.", 2)}, false},
        {"x\npause 3", {}},
        {"move run dir", {".move(run, dir)"}},
    };
    // A new context for each case, so that neither variables nor buffered text reach the next one.
    for (const auto& c : cases) {
        ByteCodeRun run(c.body);
        EXPECT_EQ(run.go(), c.effects) << c.body;
    }
}

TEST(ByteCodeEngine, PausesWaitTheirFullCountAndTimeSlicesResume) {
    ByteCodeRun run("pause 3\ndone \\r");
    run.go();
    int ticks = 0;
    std::string out;
    // The limit of 10 ends the loop if the text never arrives; the count below then fails instead
    // of the test hanging.
    while (out.empty() && ticks < 10) {
        for (const auto& effect : run.context->tick({}).effects) out += describe(effect);
        ++ticks;
    }
    EXPECT_EQ(ticks, 3);

    // With a clock that moves 10 ms a reading and a 0.1 s slice, an endless loop yields.
    class SteppingClock : public MacroClock {
    public:
        // Time depends on the number of readings and not on the machine: the first gives 0.01, and
        // a slice of 0.1 s is used up after about ten.
        double now() override { return t += 0.01; }
        double t = 0;
    };
    MacroEngineOptions options;
    options.executionTimeout = 0.1;
    options.clock = std::make_shared<SteppingClock>();
    MacroContext<ByteCodeEngine> looping(ByteCodeEngine(options),
                                         TWMTokenStream("F", "\"go\" {\nlabel a\nset n + 1\ngoto a\n}").parse(nullptr));
    looping.tick({});
    // The macro has no pause and no end, so this call returns only because the engine gives up its
    // slice. The tick after it shows that the loop was kept and resumed.
    EXPECT_TRUE(looping.invokeTriggeredMacro({"go", ""}).results.macroRunning);
    EXPECT_TRUE(looping.tick({}).macroRunning);
}

TEST(ByteCodeEngine, TailCallsRunInConstantDepthAndOtherCallsAreCapped) {
    // The call is the last thing its branch does, so it needs no frame to return to. The count
    // goes from 1 to 5000 with 4999 calls of loop by itself, far beyond the cap of 1000 tested
    // below; if frames were kept, this would end in the nesting error.
    const TWMFile tail = TWMTokenStream("F",
                                        "\"go\" {\nset n 0\ncall loop\n}\nloop {\nset n + 1\nif n < 5000\ncall loop\n"
                                        "else\ndone n \\r\nend if\n}")
                             .parse(nullptr);
    MacroContext<ByteCodeEngine> context(ByteCodeEngine{}, tail);
    context.tick({});
    const auto effects = context.invokeTriggeredMacro({"go", ""}).results.effects;
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(describe(effects[0]), ".sendMessage(\"done5000\", false)");

    const TWMFile deep = TWMTokenStream("F", "\"go\" {\ncall loop\n}\nloop {\ncall loop\nafter\n}").parse(nullptr);
    MacroContext<ByteCodeEngine> capped(ByteCodeEngine{}, deep);
    capped.tick({});
    const auto result = capped.invokeTriggeredMacro({"go", ""}).results.effects;
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(describe(result[0]), error("Macro Error: call loop - Calls are nested too deeply (more than 1000).", 5));
}

// A condition without its right operand leaves an error value on the stack each time it runs;
// a loop over it must not pile them up.
TEST(ByteCodeEngine, ALoopOverABrokenConditionKeepsTheStackSmall) {
    const TWMFile file =
        TWMTokenStream("F", "loop {\nset n 0\nlabel a\nset n + 1\nif n ==\nend if\nif n < 5000\ngoto a\nend if\n}")
            .parse(nullptr);
    // No context here: the engine is driven by hand because the test needs the execution's own
    // stack after the run.
    ByteCodeEngine engine;
    const auto scripts = engine.compile(file);
    auto state = engine.makeInitialState(scripts.callableMacros);
    auto execution = engine.makeExecution(scripts.callableMacros.at("loop"), {});
    const auto result = engine.run(*execution, state);
    // All the rounds must fit in one run, or the count of effects below would cover only a part of
    // them.
    EXPECT_TRUE(result.disposition.finished);
    EXPECT_EQ(result.effects.size(), 5000u);  // the missing operand, reported each time
    // One value left behind in each round would make 5000 entries, so a bound of 1024 fails if the
    // leftovers are not cleared.
    EXPECT_LE(execution->stack.size(), 1024u);
}

// The quick forms (a local kept by number, a name loaded or stored in place, a `set` or a
// condition on a literal run at once) against the operation-by-operation path: the same
// effects, locals and globals, including where the quick form must give way.
struct PathOutcome {
    std::vector<std::string> effects;
    // Values are kept with their kind, as made by kindAndText, so equal text of different kinds
    // does not pass as a match.
    std::map<std::string, std::string> locals;
    std::map<std::string, std::string> globals;
    bool operator==(const PathOutcome&) const = default;
};

// GoogleTest finds this function by the argument's type and uses it in failure messages; without
// it a mismatch would be shown as raw bytes.
void PrintTo(const PathOutcome& o, std::ostream* os) {
    for (const auto& e : o.effects) *os << e << " ";
    for (const auto& [k, v] : o.locals) *os << " L:" << k << "=" << v;
    for (const auto& [k, v] : o.globals) *os << " G:" << k << "=" << v;
}

// The number 6 and the text 6 look alike in a listing; the kind in front keeps them apart.
std::string kindAndText(const ByteCodeValue& value) {
    return std::to_string(static_cast<int>(value.kind)) + ":" + value.listing();
}

// Runs the body once and collects all that the two paths must agree on. The globals are put into
// the state as text before the run, even those that look like numbers.
PathOutcome runPath(std::string_view body, bool quick, const std::map<std::string, std::string>& globals) {
    const TWMFile file = TWMTokenStream("F", "loop {\n" + std::string(body) + "\n}").parse(nullptr);
    ByteCodeEngine engine;
    const auto scripts = engine.compile(file);
    auto state = engine.makeInitialState(scripts.callableMacros);
    for (const auto& [name, value] : globals) state.macroGlobals[name] = ByteCodeValue::makeString(value);
    // Works on a copy, so that clearing the tables below leaves the compiled script as it was.
    auto script = std::make_shared<ByteCodeScript>(*scripts.callableMacros.at("loop"));
    if (!quick) {
        // With both tables empty no operation has a numbered name or a quick form, which leaves
        // the plain path. The operations themselves are untouched, so both paths run the same
        // code.
        script->nameSlots.clear();
        script->fused.clear();
    }
    auto execution = engine.makeExecution(script, {});
    PathOutcome outcome;
    for (const auto& effect : engine.run(*execution, state).effects) outcome.effects.push_back(describe(effect));
    // Read after the run: a local that the quick path keeps by number must also be found here
    // under its name.
    for (const auto& [name, value] : execution->localVariables) outcome.locals[name] = kindAndText(value);
    for (const auto& [name, value] : state.macroGlobals) outcome.globals[name] = kindAndText(value);
    return outcome;
}

TEST(ByteCodeEngine, QuickFormsMatchTheOperationByOperationPath) {
    struct Case {
        std::string_view body;
        std::map<std::string, std::string> globals;
    };
    // No results are written down, since the plain path supplies them; a case is useful when it
    // lands on a border of the quick forms. For example, 5 + 1 gives 6, and 6 is then itself the
    // name of a variable, or 2147483647 + 1 no longer fits in 32 bits.
    const Case cases[] = {
        {"set n 5\nset n + 1\nn \\r", {}},
        {"set n + 1\nn \\r", {}},                        // not a local: the name's own text
        {"set n 5\nset 6 seven\nset n + 1", {}},         // the result's text names a local
        {"set n 5\nset n + 1", {{"6", "six"}}},          // ... or a global
        {"set n 2147483647\nset n + 1\nset n + 1", {}},  // beyond the 32-bit reading
        {"set n -2147483648\nset n - 1\nset n * 1", {}},
        {"set n -5\nset n * 3\nset n / 2\nset n % 4", {}},
        {"set n 7\nset n % 0\nset n / 0", {}},         // errors go the plain way
        {"set n 2\nset n * 9223372036854775807", {}},  // overflow
        {"set n 3\nset n + abc", {}},
        {"set n 12abc\nset n + 1", {}},  // the lenient reading
        {"set n \"\"\nset n + 1\nset m \"\"\nset m - 1", {}},
        {"set w ab\nset w + cd\nset w + 1", {}},
        {"set w ab\nset abcd found\nset w + cd", {}},
        {"set w ab\nset w + .x\nset v a\nset v + [0]", {}},  // accessor marks in the text
        {"set w @m\nset w + y\nset v x\\r\nset v + y", {}},
        {"set w ab\nset w + cd", {{"abcd", "global"}}},
        {"set n 5\nsetglobal n + 1\nsetglobal m n", {}},  // stores to globals
        {"set n 5\nn \\r", {{"n", "1"}}},                 // a local hides a global
        {"set b g\nset c zz\nb c \\r", {{"g", "gv"}}},
        {"set false no\nset b @env.echo\nset c b", {}},
        {"set i 0\nlabel top\nset i + 1\nif i < 100\ngoto top\nend if\ni \\r", {}},
        {"set n 20\nif n == 20\nyes \\r\nend if\nif n != 20\nno \\r\nend if", {}},
        {"set n 5\nif n <= 5\na \\r\nend if\nif n >= 6\nb \\r\nend if\nif n > 4\nc \\r\nend if", {}},
        {"set n abc\nif n < 5\nyes \\r\nelse\nno \\r\nend if", {}},  // text comparison
        {"if n < 5\nyes \\r\nelse\nno \\r\nend if", {{"n", "3"}}},   // a global in the condition
        {"set n 5\nif n < x\nyes \\r\nelse\nno \\r\nend if", {}},
        // set with a variable operand
        {"set n 5\nset m 3\nset n + m\nset n * m\nset n % m", {}},
        {"set w ab\nset v cd\nset w + v\nset n 1\nset w + n", {}},
        {"set w ab\nset w + w\nset n 4\nset n * n", {}},  // the operand is the variable itself
        {"set n 5\nset n + g", {{"g", "2"}}},              // a global operand
        {"set n 5\nset m abc\nset n + m\nset n / z\nset z 0\nset n / z", {}},
        {"set w ab\nset v .x\nset w + v\nset abcd hit\nset u cd\nset x ab\nset x + u", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runPath(c.body, true, c.globals), runPath(c.body, false, c.globals)) << c.body;
    }

    // The quick forms are found where the loop of the bench has them.
    const TWMFile file =
        TWMTokenStream("F", "m {\nset n + 1\nif n < 5\nx\nend if\nset n ab\nset t + n\n}").parse(nullptr);
    const ByteCodeScript script = ByteCodeCompiler().compile(file.namedMacros.at("m")->elements);
    using Fused = ByteCodeScript::Fused;
    // The indexes follow from the listing. The first set takes 00 to 05, so the condition starts
    // at 06. The whole if takes 06 to 16, because the unquoted x needs a LOAD as well, and the set
    // of n to ab takes 17 to 20. The last set therefore starts at 21. A change in what a statement
    // compiles to moves these numbers.
    EXPECT_EQ(script.fused[0], Fused::setWithLiteral);
    EXPECT_EQ(script.fused[6], Fused::compareToLiteral);
    EXPECT_EQ(script.fused[21], Fused::setWithVariable);
    EXPECT_NE(script.nameSlots[0], 0u);
    // Operations 0 and 4 both push the name n, once to read it and once to store it, so they must
    // share one slot.
    EXPECT_EQ(script.nameSlots[0], script.nameSlots[4]);
}

}  // namespace
