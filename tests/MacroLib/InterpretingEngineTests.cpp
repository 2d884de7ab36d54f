/*
 * Runs small macro scripts through a MacroContext and compares the effects they cause with
 * expected text. Script parses a text into a context whose engine has a stepping clock and a fixed
 * random seed, and its go and tick methods then drive that context. Setup statements and reports
 * of parse problems belong to the first loaded tick, so the tests tick once before they trigger a
 * macro. A macro that pauses or uses up its time slice stays in the context and goes on at later
 * ticks. The last test builds its context directly, because it needs to step the context's own
 * clock rather than the engine's.
 */
#include "MacroLib/MacroContext.h"
#include "MacroLib/OriginalEngine.h"
#include "MacroLib/TWMTokenStream.h"
#include "tests/support/MacroFixtures/MacroTestSupport.h"

#include <gtest/gtest.h>

namespace {


// Holds one parsed script and the context that runs it. The text is parsed under the file name "F"
// with no import handler, so scripts given here can't rely on include.
struct Script {
    std::shared_ptr<MacroContext<OriginalEngine>> context;
    // With the defaults the engine has no execution timeout and its clock stands still. A test of
    // time slices must pass both values, since a timeout can't be reached while the clock step is
    // 0.
    explicit Script(std::string_view text, std::optional<double> timeout = std::nullopt, double clockStep = 0) {
        MacroEngineOptions options;
        options.executionTimeout = timeout;
        options.clock = std::make_shared<SteppingClock>(clockStep);
        // The fixed seed keeps random choices the same from run to run.
        options.random = std::make_shared<MacroRandomSource>(7);
        context = std::make_shared<MacroContext<OriginalEngine>>(OriginalEngine(options),
                                                                 TWMTokenStream("F", text).parse(nullptr));
    }
    // The triggered macro "go" started with the rest of the line `text`.
    MacroInvocationResult go(const std::string& text = "") {
        // The space is added only when there is text, so that an empty argument sends exactly
        // "go". Only the results are kept; a test that needs wasInvoked must call the context
        // itself.
        return context->invokeTriggeredMacro({text.empty() ? "go" : "go " + text, ""}).results;
    }
    // Default tick data counts as loaded, so the first call also runs the setup statements.
    MacroInvocationResult tick() { return context->tick(MacroTickData{}); }
};

// Keeps one string per effect with its kind visible, such as .insertInput("SirTom3rd"), for checks
// where the flattened text of sent would say too little.
std::vector<std::string> described(const std::vector<MacroEffect>& effects) {
    std::vector<std::string> out;
    for (const auto& effect : effects) out.push_back(describe(effect));
    return out;
}

// In the flattened text a carriage return shows as "|", a message stands in square brackets and an
// error in braces.
std::string sent(const std::vector<MacroEffect>& effects) { return sentAndShown(effects); }

// Runs "go" and then ticks until it ends (at most 50 ticks), gathering the text it produced.
std::string runAll(std::string_view body) {
    // The body gets lines of its own, so the braces of the macro stay apart from whatever the body
    // starts or ends with.
    Script run(std::string("\"go\" {\n") + std::string(body) + "\n}");
    // The effects of this tick are dropped, so a parse report made here would not show up in the
    // returned text.
    run.tick();
    MacroInvocationResult result = run.go();
    std::string out = sent(result.effects);
    // The bound keeps a macro that never ends from hanging the test; the text gathered so far is
    // then compared and shows the difference.
    for (int i = 0; i < 50 && result.macroRunning; ++i) {
        result = run.tick();
        out += sent(result.effects);
    }
    return out;
}

// Each case gets a fresh context through runAll, so variables and globals don't leak from one case
// to the next.
TEST(InterpretingEngine, StatementsOnSmallScripts) {
    struct Case {
        std::string_view body;
        std::string expected;
    };
    // Bare words run together, while quoted text keeps its spaces. For +, the left value decides:
    // "5 apples" + 3 joins to "5 apples3", but 5 + apples is an error that leaves x at 5, and the
    // script goes on. Division drops the fraction, so 7 / -2 is -3. The smallest 64-bit integer
    // divided by -1 would be 9223372036854775808, one past the largest, hence the range error,
    // while its remainder is simply 0. Comparison is numeric where both sides are numbers: 10 > 9
    // holds, though as text it would not.
    const Case cases[] = {
        {"hello world\\r", "helloworld|"},
        {"\"hello world\" \\r", "hello world|"},
        {"a\nb \\r", "ab|"},
        {"set x 5\nset x + 3\nx \\r", "8|"},
        {"set x \"5 apples\"\nset x + 3\nx \\r", "5 apples3|"},
        {"set x + 1\nx \\r", "1|"},
        {"set x 5\nset x + apples\nx \\r", "{Macro Error: set x + apples - Number plus string is not allowed.}5|"},
        {"set x * 2", "{Macro Error: set x * '2' - x value '' is not a number.}"},
        {"set x +7\nset x - 3\nx \\r", "4|"},
        {"set x 7\nset x / 0", "{Macro Error: set x / '0' - Division by zero.}"},
        {"set x 7\nset x % 0", "{Macro Error: set x % '0' - Division by zero.}"},
        {"set x -9223372036854775808\nset x / -1", "{Macro Error: set x / '-1' - The result is out of range.}"},
        {"set x 9223372036854775807\nset x + 1", "{Macro Error: set x + '1' - The result is out of range.}"},
        {"set x -9223372036854775808\nset x % -1\nx \\r", "0|"},
        {"set x 7\nset x / -2\nx \\r", "-3|"},
        {"set b x\nset a b\na \\r", "x|"},
        {"if 10 > 9\nyes \\r\nend if", "yes|"},
        {"if \" 10\" == 10\nyes \\r\nend if", "yes|"},
        {"if abc == ABC\nyes \\r\nend if", "yes|"},
        {"if hello > ell\nyes \\r\nend if", "yes|"},
        {"if abc > d\nyes \\r\nelse\nno \\r\nend if", "no|"},
        {"set op =\nif a op b\nt \\r\nend if", "{Can't use '=' as a comparison (current value of 'op')}t|"},
        {"message hello there", "[hello there]"},
        {"message", "[]"},
        {"goto nowhere", "{No label 'nowhere' found for goto.}"},
        {"set n 0\nlabel top\nset n + 1\nif n < 3\ngoto top\nend if\nn \\r", "3|"},
        {"call nothing", "{Couldn't find anything to call named 'nothing' (Current value of 'nothing').}"},
        {"pause \"3 \"", "{Couldn't turn '3 ' into an integer for a pause duration.}"},
        {"@env.client \\r", "Quorrel|"},
        {"@env \\r @env.nonsense \\r", "@env|@env.nonsense|"},
        {"set x \"  alpha  beta \"\nx.word[0] \\r\nx.num_words \\r\nx.word[2] \\r", "alpha|2|x.word[2]|"},
        {"set x abc\nx.Word[0] \\r", "{Unknown accessor suffix 'Word[0]'.}x.Word[0]|"},
        {"set i 1\nset list[1] one\nlist[i] \\r", "one|"},
        {"set @env.echo maybe", "{Couldn't make a true or false value out of 'maybe'.}"},
        {"a\\rb \\r", "a|b|"},
        // Lookup order: settings, locals, built-ins, globals, then the name itself.
        {"set @my.name mine\n@my.name \\r", "mine|"},
        {"setglobal @my.name theirs\n@my.name \\r", "|"},
        {"setglobal g 1\nset g 2\ng \\r", "2|"},
        {"setglobal g 1\ng \\r", "1|"},
        {"set a x\nset a.b y\na.b \\r", "{Unknown accessor suffix 'b'.}a.b|"},
        {"set @env.echo 1\n@env.echo @ENV.echo \\r", "truefalse|"},
    };
    // The script is printed with a failure, because the expected text alone doesn't tell which
    // case it was.
    for (const auto& c : cases) EXPECT_EQ(runAll(c.body), c.expected) << c.body;
}

// A pause of 5 ends on the fourth tick after the macro started. Counts of 1, 0 and -4 all end on
// the first, so even a zero or negative pause gives up the rest of the current run.
TEST(InterpretingEngine, PausesCountFramesOneLess) {
    // Only the first element spells out std::pair; the loop takes its type from that one and the
    // others convert to it.
    for (auto [count, ticks] : {std::pair{"1", 1}, {"0", 1}, {"-4", 1}, {"5", 4}}) {
        Script run(std::string("\"go\" {\npause ") + count + "\ndone \\r\n}");
        run.tick();
        EXPECT_TRUE(run.go().macroRunning);
        int n = 0;
        std::string out;
        // Stops at the first output or after 20 ticks, so a pause that never ended would fail the
        // checks below instead of hanging.
        while (out.empty() && n < 20) {
            out = sent(run.tick().effects);
            ++n;
        }
        EXPECT_EQ(out, "done|");
        EXPECT_EQ(n, ticks) << count;
    }
}

// Each reading moves the engine's clock by 0.01 s against a timeout of 0.1 s, so the endless loop
// is cut off after a few readings. Being cut off is no error: the execution stays active and the
// next tick continues it.
TEST(InterpretingEngine, EndlessLoopYieldsEverySliceAndResumes) {
    Script run("\"go\" {\nset n 0\nlabel a\nset n + 1\ngoto a\n}", 0.1, 0.01);
    run.tick();
    EXPECT_TRUE(run.go().macroRunning);
    EXPECT_TRUE(run.tick().macroRunning);
    EXPECT_EQ(run.context->activeExecutionCount(), 1u);
    // Ctrl-Escape stops every macro.
    const auto result = run.context->invokeKeystrokeMacro(
        [](const TWMKeystroke& k) {
            // The script defines no keystroke macro, so a match here comes from a chord the
            // context offers by itself. Modifiers are compared as a whole, so Control together
            // with Shift would not match.
            return k.modifiers == TWMModifier::control && k.key.kind == TWMKeystroke::Key::Kind::escape;
        },
        {});
    EXPECT_TRUE(result.wasInvoked);
    EXPECT_EQ(run.context->activeExecutionCount(), 0u);
}

// The first script counts n up to 5000, five times the limit of 1000 nested calls, and still
// finishes within one go. A call in tail position therefore adds no level, even when it sits
// inside an if block.
TEST(InterpretingEngine, TailCallsLoopForeverAndOtherCallsAreCapped) {
    // 5000 self-calls in tail position, then a line.
    Script tail(
        "\"go\" {\nset n 0\ncall loop\n}\nloop {\nset n + 1\nif n < 5000\ncall loop\nelse\ndone n \\r\nend if\n}");
    tail.tick();
    MacroInvocationResult result = tail.go();
    EXPECT_EQ(sent(result.effects), "done5000|");

    // The line after the call takes it out of tail position: each level must be kept in order to
    // return to "after", so the depth grows until the cap stops it.
    Script deep("\"go\" {\ncall loop\n}\nloop {\ncall loop\nafter\n}");
    deep.tick();
    result = deep.go();
    // An assertion, because front() on an empty vector is undefined.
    ASSERT_FALSE(result.effects.empty());
    // Only the first effect is compared, so the test says nothing about what follows the error.
    EXPECT_EQ(sent({result.effects.front()}),
              "{Macro Error: call loop - Calls are nested too deeply (more than 1000).}");
}

// x starts with 16 bytes and doubles on each pass. After 16 doublings it has 16 * 65536 = 1048576
// bytes, exactly the limit, and the seventeenth is refused. The error also ends the macro; with no
// timeout set, the goto would otherwise loop without end.
TEST(InterpretingEngine, ValuesAreCappedInLength) {
    Script run("\"go\" {\nset x abcdefghijklmnop\nlabel a\nset x + x\ngoto a\n}");
    run.tick();
    const MacroInvocationResult result = run.go();
    EXPECT_EQ(sent(result.effects), "{A macro value can't be longer than 1048576 bytes.}");
}

// One script holds each kind of trigger, and the calls below share its context, so their order
// matters. The unfinished "broken {" at the end doesn't keep the macros before it from loading.
TEST(MacroContextCalls, TriggersReplacementsAndTicks) {
    Script run(
        "set greeting hi\n\"aa\" /action @text \\r\n'brb' \"be right back\"\n@login {\nmessage greeting\n}\n"
        "control-a {\npressed \\r\n}\nright-click {\n$any_click\nclicked @click.name \\r\n}\n'slow' {\npause "
        "2\nx\n}\nbroken {");
    // The first loaded tick runs the setup statements and the login macro.
    EXPECT_EQ(sent(run.tick().effects), "[hi]");
    EXPECT_EQ(sent(run.context->invokeTriggeredMacro({"aa  hello", ""}).results.effects), "/action hello|");
    // "aab" only begins with the trigger, which has to match a whole word.
    EXPECT_FALSE(run.context->invokeTriggeredMacro({"aab", ""}).wasInvoked);

    // The 6 is the end of "ok brb". The word before it starts at 3 and is 3 long, which gives the
    // range {3, 3} to replace.
    auto replaced = run.context->invokeReplacementMacro("ok brb", 6);
    // Must hold before std::get below, which throws when the variant holds the other type.
    ASSERT_TRUE(std::holds_alternative<MacroReplacementSuccess>(replaced.invocationOutcome));
    EXPECT_EQ(std::get<MacroReplacementSuccess>(replaced.invocationOutcome),
              (MacroReplacementSuccess{{3, 3}, "be right back"}));
    EXPECT_TRUE(std::holds_alternative<MacroReplacementFailure>(
        run.context->invokeReplacementMacro("okbrb", 5).invocationOutcome));
    // The macro is found but pauses, so there is no replacement, and the error is passed on as an
    // effect.
    replaced = run.context->invokeReplacementMacro("slow", 4);
    EXPECT_TRUE(std::holds_alternative<MacroReplacementFailure>(replaced.invocationOutcome));
    EXPECT_EQ(sent(replaced.results.effects),
              "[* Macro Error: A replacement macro can't pause or produce multiple lines.]");

    // Equality also covers whether the key overrides the default, so the name is parsed with no
    // attributes, just as the script declares it.
    const auto controlA = [](const TWMKeystroke& k) { return k == *TWMKeystroke::fromName("control-a", {}); };
    auto key = run.context->invokeKeystrokeMacro(controlA, {"typed", "typed"});
    EXPECT_TRUE(key.wasInvoked);
    EXPECT_EQ(sent(key.results.effects), "pressed|");

    // The right-button counterpart of the Control click.
    const auto secondButton = [](const TWMMouseTrigger& t,
                                 const std::optional<std::string>&) -> std::optional<ClickMatch> {
        // A trigger named right-click parses to Control with button 1. This matcher accepts only
        // button 2 without modifiers, so it succeeds only if the context tries that form as well.
        if (t.action == TWMMouseTrigger::Action::click(2) && t.modifiers.isEmpty()) return ClickMatch{false, 2, 2};
        return std::nullopt;
    };
    auto click = run.context->invokeClickMacro(secondButton, std::string("Sir Tom"), {});
    EXPECT_TRUE(click.wasInvoked);
    EXPECT_EQ(sent(click.results.effects), "clickedSir Tom|");
    const auto optionClick = [](const TWMMouseTrigger& t,
                                const std::optional<std::string>&) -> std::optional<ClickMatch> {
        // No macro in the script uses Option, so the context's own reaction answers: it inserts
        // the clicked name with spaces and commas removed.
        if (t.modifiers == TWMModifier::option) return ClickMatch{};
        return std::nullopt;
    };
    click = run.context->invokeClickMacro(optionClick, std::string("Sir Tom, 3rd"), {});
    EXPECT_EQ(described(click.results.effects), (std::vector<std::string>{".insertInput(\"SirTom3rd\")"}));
}

// The two problems are the invalid set statement and the line saying that macro 'm' had problems.
// A tick that isn't loaded neither reports them nor uses up the report.
TEST(MacroContextCalls, ParseProblemsAreReportedOnceAtTheFirstLoadedTick) {
    Script run("m {\nset x\n}");
    MacroTickData notLoaded;
    notLoaded.isLoaded = false;
    EXPECT_TRUE(run.context->tick(notLoaded).effects.empty());
    EXPECT_EQ(described(run.tick().effects), (std::vector<std::string>{".reportParsingProblems(2)"}));
    EXPECT_TRUE(run.tick().effects.empty());
}

// Each go starts an execution of its own, and @env.key_interrupts set inside one applies to that
// one alone. The key interrupt removes just the execution that chose true, 3 to 2; the server
// interrupt removes the other two whatever their setting.
TEST(MacroContextCalls, InterruptsFollowTheSettings) {
    Script run("\"go\" {\nset @env.key_interrupts @text\npause 100\nlater\n}");
    run.tick();
    run.go("true");
    run.go("false");
    run.go("");  // an error: the global setting (false) applies
    EXPECT_EQ(run.context->activeExecutionCount(), 3u);
    run.context->interruptMacros(MacroCancellationReason::key);
    EXPECT_EQ(run.context->activeExecutionCount(), 2u);
    run.context->interruptMacros(MacroCancellationReason::server);
    EXPECT_EQ(run.context->activeExecutionCount(), 0u);
}

// With carl selected in the list Alice, bob, carl, @prev gives bob and @next stays on carl, as
// nobody comes after him. The three spellings for the right hand give the same full item name, tag
// included.
TEST(MacroContextCalls, BuiltInsReadTheTickData) {
    Script run("\"go\" @my.name @my.simple_name @my.right_item @my.right.item @rhanditem @first @next @prev \\r");
    MacroTickData tick;
    tick.playerMobileName = "Sir Tom";
    tick.onlineList = std::set<std::string>{"bob", "Alice", "carl"};
    tick.selectedCharacterName = "carl";
    tick.inventory = {MacroInventoryItem{"Axe <#2: Old>", "Axe", 1, "Old", true, MacroItemSlot::right}};
    // go passes no tick data, so the built-ins read what the context kept from this tick.
    run.context->tick(tick);
    EXPECT_EQ(sent(run.go().effects), "Sir TomSirTomAxe <#2: Old>Axe <#2: Old>Axe <#2: Old>Alicecarlbob|");
}

}  // namespace

namespace {

// One tick spends at most its time budget running executions; those it left go
// first at the next tick.
TEST(MacroContextCalls, ATickLeavesWhatItDidNotReachForTheNextOne) {
    std::string text;
    for (int m = 1; m <= 4; ++m) {
        // Each macro prints its name and pauses for one frame forever, so all four are ready again
        // whenever a tick reaches them.
        text += "\"go" + std::to_string(m) + "\" {\nlabel a\nmessage go" + std::to_string(m) + "\npause 1\ngoto a\n}\n";
    }
    // Each reading of the context's clock is 0.1 s later: two executions fit in 0.15 s.
    MacroContext<OriginalEngine> context(OriginalEngine{}, TWMTokenStream("F", text).parse(nullptr),
                                         std::make_shared<SteppingClock>(0.1));
    context.tick({});
    // Each call runs its macro up to the first pause; those messages are dropped, and the checks
    // below see only what the ticks add.
    for (int m = 1; m <= 4; ++m) context.invokeTriggeredMacro({"go" + std::to_string(m), ""});
    EXPECT_EQ(sent(context.tick({}).effects), "[go1][go2]");
    EXPECT_EQ(sent(context.tick({}).effects), "[go3][go4]");
    EXPECT_EQ(sent(context.tick({}).effects), "[go1][go2]");
    // Being left over doesn't end an execution: after three ticks all four are still there.
    EXPECT_EQ(context.activeExecutionCount(), 4u);
}

}  // namespace
