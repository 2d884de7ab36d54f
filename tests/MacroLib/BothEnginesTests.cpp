// Small macro files run through both engines, each with the effects it must give; the frame
// budget of the macro context; long else-if chains; the main-thread check of the key and click
// calls; and the byte-code engine's call stack in its error report.

#include "Internal/MacroLib/ByteCodeExecution.h"
#include "MacroLib/ByteCodeEngine.h"
#include "MacroLib/MacroContext.h"
#include "MacroLib/OriginalEngine.h"
#include "MacroLib/TWMTokenStream.h"
#include "tests/support/MacroFixtures/MacroScriptCorpus.h"
#include "tests/support/MacroFixtures/MacroTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <thread>
#include <typeinfo>

namespace {

// Every file of the folder is the text under its name; other names are missing.
class FixedFiles : public MacroImportHandler {
public:
    explicit FixedFiles(std::map<std::string, std::string> files) : files_(std::move(files)) {}
    std::string contents(const std::string& name) override {
        const auto it = files_.find(name);
        if (it == files_.end()) throw std::runtime_error("no file");
        return it->second;
    }

private:
    std::map<std::string, std::string> files_;
};

std::string rendered(const std::vector<MacroEffect>& effects) { return sentAndShown(effects, true); }

struct Case {
    std::string_view name;
    std::string_view file;
    // "go <rest>" submits a line; "type <text>" types text; "tick" is a frame. The first tick is
    // always made (setup statements, parse problems).
    std::vector<std::string_view> calls;
    std::string expected;
};

template <class Engine> std::string run(const Case& c) {
    MacroEngineOptions options;
    options.random = std::make_shared<MacroRandomSource>(5);
    FixedFiles files(std::map<std::string, std::string>{{"Other", "\"other\" other \\r"}});
    MacroContext<Engine> context(Engine(options), TWMTokenStream("F", c.file).parse(&files));
    std::string out = rendered(context.tick({}).effects);
    for (const std::string_view call : c.calls) {
        out += " ";
        if (call == "tick") {
            out += rendered(context.tick({}).effects);
        } else if (call.starts_with("type ")) {
            const std::string typed(call.substr(5));
            const auto result = context.invokeReplacementMacro(typed, typed.size());
            if (const auto* success = std::get_if<MacroReplacementSuccess>(&result.invocationOutcome)) {
                out += "(" + std::to_string(success->replacedRange.location) + "+" +
                       std::to_string(success->replacedRange.length) + ":" + success->replacementValue + ")";
            } else {
                out += "(none)";
            }
        } else {
            out += rendered(context.invokeTriggeredMacro({std::string(call), ""}).results.effects);
        }
    }
    return out;
}

TEST(BothEngines, SmallFiles) {
    const Case cases[] = {
        // A macro that ends by calling another drops its own scopes; when that one comes back
        // to the first, a goto in it must not take the outer call's scopes with it.
        {"goto after a tail call",
         "\"go\" {\nset n 0\ncall BB\n}\nBB {\nset n + 1\nif n == 1\ncall AA\nmessage back\nend if\ngoto L\nlabel "
         "L\n}\nAA call BB",
         {"go"},
         " [back]"},
        // A goto in a macro called by itself (not in tail position) stays in the inner call.
        {"goto in a nested call of the same macro",
         "\"go\" {\nset n 0\ncall CC\nmessage n\n}\nCC {\nset n + 1\nif n < 3\ncall DD\nmessage up n\nend "
         "if\ngoto L\nlabel L\n}\nDD call CC",
         {"go"},
         " [up 3][up 3][3]"},
        // The joined text is looked up as a name once more: here it names the variable itself.
        {"set + on text", "\"go\" {\nset abc \"ab\"\nset abc + \"c\"\nmessage abc\n}", {"go"}, " [ab]"},
        {"set + on text naming another variable",
         "\"go\" {\nset abcd found\nset x \"ab\"\nset x + \"cd\"\nmessage x\n}",
         {"go"},
         " [found]"},
        // Labels in else-if branches, reached by goto from before the chain and from after it.
        {"goto into an else-if branch",
         "\"go\" {\nset n 0\ngoto b3\nif n == 1\nlabel b1\nmessage one\nelse if n == 2\nlabel b2\nmessage "
         "two\nelse if n == 3\nlabel b3\nmessage three\nset n + 1\nif n < 2\ngoto b2\nend if\nend if\nmessage "
         "end\n}",
         {"go"},
         " [three][two][end]"},
        // A replacement macro named '' matches where the typed text ends in white space.
        {"empty replacement name", "'' \"*\"", {"type ab ", "type ab", "type  "}, " (3+0:*) (none) (1+0:*)"},
        // An include without a name: the problem is on the line after it.
        {"include without a name", "include\n\n\"go\" go \\r", {"go"},
         "<1: Unexpected end of line.><2: Something went wrong importing '': no file> go|"},
        {"include with a name", "\"other\" mine \\r\ninclude Other", {"other"},
         "<2: A macro named <\"other\"> already exists; this one will be ignored.> mine|"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run<OriginalEngine>(c), c.expected) << "interpreting engine: " << c.name;
        EXPECT_EQ(run<ByteCodeEngine>(c), c.expected) << "byte-code engine: " << c.name;
    }
}


// A value of a hundred thousand letters that a run-time error names is quoted by its first bytes.
TEST(BothEngines, RunTimeErrorsQuoteOnlyAnExcerptOfLongValues) {
    const std::string giant(100000, 'x');
    const std::string file = "\"go\" {\nset v " + giant + "\ncall v\n}";
    const Case c{"call a long name", file, {"go"}, ""};
    const std::string expected =
        " {Couldn't find anything to call named '" + std::string(80, 'x') + "\xE2\x80\xA6' (Current value of 'v').}";
    EXPECT_EQ(run<OriginalEngine>(c), expected);
    EXPECT_EQ(run<ByteCodeEngine>(c), expected);
}

// Four looping macros, then one that pauses. Each reading of the context's clock is `step`
// later (the engines keep the real clock). Gives each tick's sidebar messages.
template <class Engine> std::vector<std::string> fairness(double step) {
    std::string text = "\"wait\" {\nmessage w1\npause 4\nmessage w2\n}\n";
    for (int m = 1; m <= 4; ++m) {
        text += "\"go" + std::to_string(m) + "\" {\nlabel a\nmessage g" + std::to_string(m) + "\npause 1\ngoto a\n}\n";
    }
    MacroContext<Engine> context(Engine{}, TWMTokenStream("F", text).parse(nullptr),
                                 std::make_shared<SteppingClock>(step));
    context.tick({});
    for (int m = 1; m <= 4; ++m) context.invokeTriggeredMacro({"go" + std::to_string(m), ""});
    context.invokeTriggeredMacro({"wait", ""});
    std::vector<std::string> ticks;
    for (int i = 0; i < 6; ++i) ticks.push_back(rendered(context.tick({}).effects));
    return ticks;
}

// Every execution is visited at every tick: a pause counts down even in a tick that has used
// its time, and the executions that tick could not run go first at the next, in turn.
template <class Engine> void checkFairness(int resumesAt, int resumesLateAt) {
    const std::vector<std::string> fast = fairness<Engine>(0);
    EXPECT_EQ(fast[0], "[g1][g2][g3][g4]");
    EXPECT_EQ(fast[resumesAt], "[g1][g2][g3][g4][w2]");
    const std::vector<std::string> slow = fairness<Engine>(0.1);  // two runs fit in 0.15 s
    EXPECT_EQ(slow[0], "[g1][g2]");
    EXPECT_EQ(slow[1], "[g3][g4]");
    EXPECT_EQ(slow[2], "[g1][g2]");
    // The paused macro became ready in a full tick, waited its turn behind two left before it,
    // and then ran first.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(slow[i].find("[w2]"), i == resumesLateAt ? 0 : std::string::npos) << i;
}

TEST(BothEngines, EveryExecutionIsVisitedAtEveryTick) {
    checkFairness<OriginalEngine>(2, 4);  // a pause of 4 waits 3 frames here
    checkFairness<ByteCodeEngine>(3, 5);  // and 4 here
}

// Endless macros, one printing without end and two that only loop: every call hands back at most
// its effect budget (the printing goes on at the next frame), a tick's runs share the tick's time
// instead of each taking a whole slice, and an interrupt stops what its setting says it stops.
template <class Engine> void checkEndlessMacros() {
    SCOPED_TRACE(typeid(Engine).name());
    using Context = MacroContext<Engine>;
    // One clock for the engine and the context: each reading is 10 microseconds later.
    auto clock = std::make_shared<SteppingClock>(0.00001);
    MacroEngineOptions options;
    options.executionTimeout = 0.1;
    options.clock = clock;
    Context context(Engine(options),
                    TWMTokenStream("F",
                                   "\"loopsay\" {\nlabel a\nmessage spin\ngoto a\n}\n"
                                   "\"spin\" {\nset @env.key_interrupts true\nlabel a\ngoto a\n}\n"
                                   "\"whirl\" {\nlabel a\ngoto a\n}\n")
                        .parse(nullptr),
                    clock);
    context.tick({});
    const auto countSpins = [](const std::vector<MacroEffect>& effects) {
        std::size_t spins = 0;
        for (const auto& effect : effects) {
            const auto* shown = std::get_if<MacroEffect::sidebarMessage>(&effect.value);
            if (shown && shown->message == "spin") ++spins;
        }
        return spins;
    };
    const MacroInvocationResult started = context.invokeTriggeredMacro({"loopsay", ""}).results;
    EXPECT_TRUE(started.macroRunning);
    EXPECT_EQ(countSpins(started.effects), Context::callEffectBudget);
    EXPECT_EQ(started.effects.size(), Context::callEffectBudget);
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(countSpins(context.tick({}).effects), Context::callEffectBudget);

    context.invokeTriggeredMacro({"spin", ""});
    context.invokeTriggeredMacro({"whirl", ""});
    for (int frame = 0; frame < 3; ++frame) {
        const double before = clock->now();
        const MacroInvocationResult ticked = context.tick({});
        const double spent = clock->now() - before;
        EXPECT_LE(spent, Context::tickTimeBudget + 0.001) << "frame " << frame;
        EXPECT_LE(ticked.effects.size(), Context::callEffectBudget);
    }
    // A key stops only the macro that asked for it, a click none of them, the server all.
    EXPECT_EQ(context.activeExecutionCount(), 3u);
    EXPECT_TRUE(context.interruptMacros(MacroCancellationReason::key).macroRunning);
    EXPECT_EQ(context.activeExecutionCount(), 2u);
    context.interruptMacros(MacroCancellationReason::click);
    EXPECT_EQ(context.activeExecutionCount(), 2u);
    EXPECT_FALSE(context.interruptMacros(MacroCancellationReason::server).macroRunning);
}

TEST(BothEngines, EndlessMacrosArePacedAndStop) {
    checkEndlessMacros<OriginalEngine>();
    checkEndlessMacros<ByteCodeEngine>();
}

template <class Engine> void runLongChain(const TWMFile& file) {
    MacroContext<Engine> context(Engine{}, file);
    context.tick({});
    EXPECT_EQ(rendered(context.invokeTriggeredMacro({"go", ""}).results.effects), "[last][done]");
    EXPECT_EQ(rendered(context.invokeTriggeredMacro({"go jump", ""}).results.effects), "[last][done]");
}

// Each else-if nests one level deeper in the tree; parsing (which counts braces through the
// whole chain), compiling, scanning for labels, running and freeing must not recurse that deep.
// How long a load takes is measured in bench_MacroLib.
void loadAndRunLongChain(int branches) {
    const TWMFile file = TWMTokenStream("F", "\"go\" {\n" + longElseIfChain(branches) + "}\n").parse(nullptr);
    ASSERT_TRUE(file.parseErrors.empty()) << file.parseErrors.front().message;
    runLongChain<OriginalEngine>(file);
    runLongChain<ByteCodeEngine>(file);
}

TEST(BothEngines, TenThousandElseIfBranches) { loadAndRunLongChain(10000); }
TEST(BothEngines, AHundredThousandElseIfBranches) { loadAndRunLongChain(100000); }

using MacroContextDeathTest = ::testing::Test;

TEST(MacroContextDeathTest, KeyAndClickCallsStopTheProgramOffTheMainThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto offMain = [](auto call) {
        MacroContext<OriginalEngine> context(OriginalEngine{}, TWMFile::empty());
        std::thread([&] { call(context); }).join();
    };
    EXPECT_DEATH(offMain([](auto& context) {
                     context.invokeKeystrokeMacro([](const TWMKeystroke&) { return false; }, {});
                 }),
                 "Fatal error: dispatchPrecondition failed: not on the main queue");
    EXPECT_DEATH(offMain([](auto& context) {
                     context.invokeClickMacro(
                         [](const TWMMouseTrigger&, const std::optional<std::string>&) { return std::nullopt; },
                         std::nullopt, {});
                 }),
                 "Fatal error: dispatchPrecondition failed: not on the main queue");
}

// With "@env.debug" on, the byte-code engine follows the first error of a run with the call
// stack: the frames below the top as name[index], then the top frame's listing.
TEST(ByteCodeEngine, ErrorsShowTheCallStackWhenDebugging) {
    const std::string text =
        "\"go\" {\nset @env.debug @text\ncall inner\nmessage back\n}\ninner {\ncall nothing\nset x * 2\n}\n"
        "\"top\" {\nset @env.debug true\nset y 4\nset y / 0\nset y * x\n}";
    MacroContext<ByteCodeEngine> context(ByteCodeEngine{}, TWMTokenStream("F", text).parse(nullptr));
    context.tick({});
    const std::string inner = "inner\n  00 CALL nothing\n  01 PUSH x\n  02 LOAD\n  03 PUSH 2\n  04 TIMES\n  05 PUSH "
                              "x\n  06 STORE local";
    const auto at = [&](std::size_t operation) {
        std::string listing = inner;
        listing[listing.find("  0" + std::to_string(operation))] = '>';
        return "[\"go\"[4]\n" + listing + "]";
    };
    EXPECT_EQ(rendered(context.invokeTriggeredMacro({"go true", ""}).results.effects),
              "{Couldn't find anything to call named 'nothing'.}" + at(0));
    // One description in each run: the next error comes in the next run, after the pause.
    EXPECT_EQ(rendered(context.tick({}).effects), "{Cannot multiply; 'x' is not a number.}" + at(4) + "[back]");
    // Without debugging, none.
    context.invokeTriggeredMacro({"go false", ""});
    EXPECT_EQ(rendered(context.tick({}).effects), "{Cannot multiply; 'x' is not a number.}[back]");
    // No calls: the root frame alone; a second error in the same run is not described again.
    EXPECT_EQ(rendered(context.invokeTriggeredMacro({"top", ""}).results.effects),
              "{Cannot divide; division by zero.}[\"top\"\n  00 PUSH true\n  01 LOAD\n  02 PUSH @env.debug\n  03 STORE "
              "local\n  04 PUSH 4\n  05 PUSH y\n  06 STORE local\n  07 PUSH y\n  08 LOAD\n  09 PUSH 0\n> 10 DIVIDE\n  11 "
              "PUSH y\n  12 STORE local\n  13 PUSH y\n  14 LOAD\n  15 PUSH x\n  16 LOAD\n  17 TIMES\n  18 PUSH y\n  19 STORE "
              "local]{Cannot multiply; 'x' is not a number.}");
}

}  // namespace
