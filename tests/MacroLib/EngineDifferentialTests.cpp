// The two engines must agree: every script of the corpus runs through both with the same
// seeded random source and the same sequence of calls, and after each call the results must
// be equal. Where the engines differ on purpose the corpus stays clear (see its comment) and
// the engine tests cover each engine on its own.

#include "MacroLib/ByteCodeEngine.h"
#include "MacroLib/MacroContext.h"
#include "MacroLib/OriginalEngine.h"
#include "MacroLib/TWMTokenStream.h"
#include "tests/support/MacroFixtures/MacroScriptCorpus.h"

#include <gtest/gtest.h>

namespace {

// What one call gave, in a form that can be compared and printed: effects are held as their
// descriptions, and the name of the call shows in a failure which step went wrong.
struct CallRecord {
    std::string call;
    bool wasInvoked = false;
    bool macroRunning = false;
    std::vector<std::string> effects;
    bool operator==(const CallRecord&) const = default;
};

void PrintTo(const CallRecord& r, std::ostream* os) {
    *os << r.call << " invoked=" << r.wasInvoked << " running=" << r.macroRunning << " [";
    for (const auto& e : r.effects) *os << e << " ";
    *os << "]";
}

// Turns any call's result into a record. Calls that report no invoked flag, such as ticks and
// interrupts, pass false, which is the same for both engines.
CallRecord record(std::string call, bool invoked, const MacroInvocationResult& result) {
    CallRecord r{std::move(call), invoked, result.macroRunning, {}};
    for (const auto& effect : result.effects) r.effects.push_back(describe(effect));
    return r;
}

// The data depends on the frame number alone, so both engines see the same world at the same step.
// It also changes between frames: odd ones have carl selected, even ones nobody, and the log line
// carries the number.
MacroTickData tickData(int frame) {
    MacroTickData tick;
    tick.playerMobileName = "Sir Bob";
    tick.onlineList = std::set<std::string>{"carl", "Alice", "Sir Bob"};
    tick.selectedCharacterName = frame % 2 ? std::optional<std::string>("carl") : std::nullopt;
    tick.incomingShares = {"Dark Knight"};
    tick.inventory = {MacroInventoryItem{"Axe <#2: Old>", "Axe", 1, "Old", true, MacroItemSlot::right},
                      MacroInventoryItem{"Shield", "Shield", 0, std::nullopt, true, MacroItemSlot::left}};
    tick.latestTextLog = "last line " + std::to_string(frame);
    return tick;
}

template <class Engine> std::vector<CallRecord> runSequence(const std::string& text) {
    MacroEngineOptions options;
    // Each run makes its own source from the same seed. One source shared by both engines would
    // give the second engine different numbers, as the first would already have drawn from it.
    options.random = std::make_shared<MacroRandomSource>(42);
    MacroContext<Engine> context(Engine(options), TWMTokenStream("Corpus", text).parse(nullptr));
    std::vector<CallRecord> out;
    int frame = 0;
    const auto tick = [&] {
        const MacroInvocationResult result = context.tick(tickData(frame++));
        out.push_back(record("tick", false, result));
    };
    const auto key = [&](const std::string& name) {
        // The name is used without a check, so only names that fromName knows may be passed in.
        const TWMKeystroke wanted = *TWMKeystroke::fromName(name, {});
        const auto result = context.invokeKeystrokeMacro(
            [&](const TWMKeystroke& k) { return k.modifiers == wanted.modifiers && k.key == wanted.key; },
            MacroInputText{"typed words", "words"});
        out.push_back(record("key " + name, result.wasInvoked, result.results));
    };
    const auto click = [&](TWMMouseTrigger::Action action, TWMModifier modifiers, std::optional<std::string> name) {
        const auto result = context.invokeClickMacro(
            [&](const TWMMouseTrigger& t, const std::optional<std::string>& clicked) -> std::optional<ClickMatch> {
                // A trigger that needs a target is refused when nothing was clicked, before action
                // and modifiers are compared.
                if (t.requireTarget && !clicked) return std::nullopt;
                if (t.action != action || t.modifiers != modifiers) return std::nullopt;
                return ClickMatch{action.isWheel(), action.button, action.button};
            },
            name, MacroInputText{"typed", "typed"});
        out.push_back(record("click", result.wasInvoked, result.results));
    };
    const auto replace = [&](const std::string& typed) {
        // The second argument is the length of the typed text, which puts the position at its end.
        const auto result = context.invokeReplacementMacro(typed, typed.size());
        CallRecord r = record("replace " + typed, false, result.results);
        if (const auto* success = std::get_if<MacroReplacementSuccess>(&result.invocationOutcome)) {
            // A replacement is reported apart from the effects, so its range and text are added as
            // one more entry; otherwise a difference in them would go unnoticed.
            r.effects.push_back("replaced " + std::to_string(success->replacedRange.location) + "+" +
                                std::to_string(success->replacedRange.length) + " by " + success->replacementValue);
        }
        out.push_back(r);
    };
    const auto trigger = [&](const std::string& line) {
        const auto result = context.invokeTriggeredMacro(MacroInputText{line, "sel"});
        out.push_back(record("trigger " + line, result.wasInvoked, result.results));
    };

    // Frame 0 goes to a tick whose data is not loaded yet, so the first loaded tick is frame 1.
    // The last tick of the sequence is frame 10.
    MacroTickData notLoaded = tickData(frame++);
    notLoaded.isLoaded = false;
    out.push_back(record("tick (not loaded)", false, context.tick(notLoaded)));
    tick();
    trigger("go  alpha beta gamma");
    // These ticks let paused macros go on before the keys and clicks start.
    for (int i = 0; i < 3; ++i) tick();
    key("control-a");
    key("f5");
    key("shift-f5");
    // The same button with a name and then without one, to reach both outcomes of the target check
    // above.
    click(TWMMouseTrigger::Action::click(1), {}, std::string("Sir Tom"));
    click(TWMMouseTrigger::Action::click(1), {}, std::nullopt);
    click(TWMMouseTrigger::Action::click(2), {}, std::string("Dark Knight"));
    click(TWMMouseTrigger::Action::wheel(TWMMouseTrigger::Action::Kind::wheelUp), {}, std::nullopt);
    click(TWMMouseTrigger::Action::click(1), TWMModifier::option, std::string("Ann-Marie"));
    replace("ok brb");
    replace("on OMW");
    // Here brb is the end of a longer word, unlike in the first replacement, where a space comes
    // before it.
    replace("xbrb");
    replace("slow");
    trigger("GO again");
    trigger("go");
    for (int i = 0; i < 4; ++i) tick();
    // The key interrupt comes before the server one, and a tick follows each, so the records also
    // show what was still running after it.
    out.push_back(record("interrupt key", false, context.interruptMacros(MacroCancellationReason::key)));
    tick();
    out.push_back(record("interrupt server", false, context.interruptMacros(MacroCancellationReason::server)));
    tick();
    return out;
}

TEST(EngineDifferential, BothEnginesGiveTheSameResultsForTheCorpus) {
    for (const auto& script : macroScriptCorpus()) {
        const auto original = runSequence<OriginalEngine>(script.text);
        const auto byteCode = runSequence<ByteCodeEngine>(script.text);
        // Must stop the test on failure, because the loop below uses one index for both lists. The
        // calls are fixed, so each list has 28 records.
        ASSERT_EQ(original.size(), byteCode.size());
        for (std::size_t i = 0; i < original.size(); ++i) {
            // Does not stop at the first difference, so a failure lists each call that differs,
            // with its index.
            EXPECT_EQ(original[i], byteCode[i]) << script.name << ", call " << i;
        }
    }
}

// The corpus does produce effects (a differential test of two silent engines proves nothing).
TEST(EngineDifferential, TheCorpusProducesEffects) {
    // Counting one engine is enough: the test above already demands that the other gives the same
    // effects.
    std::size_t effects = 0;
    for (const auto& script : macroScriptCorpus()) {
        for (const auto& call : runSequence<OriginalEngine>(script.text)) effects += call.effects.size();
    }
    EXPECT_GT(effects, 60u);
}

}  // namespace
