/*
 * Checks how trigger names such as control-a or right-click become keystroke and mouse triggers,
 * and how input events are matched against them. Names go through fromName, which gives an empty
 * optional for a name it can't read, and the tables compare the whole resulting value. Equality
 * and hashing come next, as both trigger types are used in hash sets. The last two tests build
 * events from flags, characters, key codes and buttons and match them with triggers made by the
 * same fromName.
 */
#include "MacroLib/TWMKeystroke.h"
#include "MacroLib/TWMMouseTrigger.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

using Key = TWMKeystroke::Key;
using Kind = Key::Kind;
using Action = TWMMouseTrigger::Action;

// Returns the optional as it is, so the tables can expect a failure. Dereference it only for names
// known to parse.
std::optional<TWMKeystroke> key(std::string_view name, TWMAttributes attributes = {}) {
    return TWMKeystroke::fromName(name, attributes);
}
std::optional<TWMMouseTrigger> click(std::string_view name, TWMAttributes attributes = {}) {
    return TWMMouseTrigger::fromName(name, attributes);
}

// The order of the parts doesn't matter, and the case of modifiers and named keys is ignored, but
// a character keeps its case: control-a and control-A are different keys.
TEST(KeystrokeNames, ParseToModifiersAndKeys) {
    const TWMModifier control = TWMModifier::control;
    struct Case {
        std::string_view name;
        std::optional<TWMKeystroke> expected;
    };
    // A dash separates parts, and a final one after a modifier is the minus key, so control--
    // works while a-- has two keys and fails. For the same reason f-5 fails, though f+5 reads as
    // 5. Digits after f make a function key, f alone is a letter, and a number that overflows is
    // refused. A name needs exactly one key, so shift alone is nothing. An accented letter is
    // stored decomposed: the two bytes of é become e and a combining accent.
    const Case cases[] = {
        {"control-a", TWMKeystroke{control, Key::character("a"), true}},
        {"a-control", TWMKeystroke{control, Key::character("a"), true}},
        {"CONTROL-a", TWMKeystroke{control, Key::character("a"), true}},
        {"control-A", TWMKeystroke{control, Key::character("A"), true}},
        {"control--", TWMKeystroke{control, Key::named(Kind::minus), true}},
        {"Escape", TWMKeystroke{{}, Key::named(Kind::escape), true}},
        {"PAGEUP", TWMKeystroke{{}, Key::named(Kind::pageup), true}},
        {"RETURNKEY", TWMKeystroke{{}, Key::named(Kind::returnKey), true}},
        {"+", TWMKeystroke{{}, Key::named(Kind::plus), true}},
        {"f5", TWMKeystroke{{}, Key::fkey(5), true}},
        {"F5", TWMKeystroke{{}, Key::fkey(5), true}},
        {"f+5", TWMKeystroke{{}, Key::fkey(5), true}},
        {"f0", TWMKeystroke{{}, Key::fkey(0), true}},
        {"f99", TWMKeystroke{{}, Key::fkey(99), true}},
        {"f", TWMKeystroke{{}, Key::character("f"), true}},
        {"F", TWMKeystroke{{}, Key::character("F"), true}},
        {"shift-option-\xC3\xA9",
         TWMKeystroke{TWMModifier::shift | TWMModifier::option, Key::character("e\xCC\x81"), true}},
        {"fx", std::nullopt},
        {"shift", std::nullopt},
        {"control-shift", std::nullopt},
        {"", std::nullopt},
        {"--", std::nullopt},
        {"-", std::nullopt},
        {"a--", std::nullopt},
        {"control-", std::nullopt},
        {"-shift-", std::nullopt},
        {"wheel-up", std::nullopt},
        {"f-5", std::nullopt},
        {"f99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(key(c.name), c.expected) << c.name;
    // The attribute clears overrideDefault, the third value in the table above.
    EXPECT_FALSE(key("f1", {TWMAttribute::noOverride})->overrideDefault);
    // The flag is part of equality, so the same key with and without it makes two different
    // triggers.
    EXPECT_NE(key("f1", {TWMAttribute::noOverride}), key("f1"));
    EXPECT_EQ(key("control-a-shift"), key("shift-control-a"));
}

// Minus has two codes, as the main keyboard and the keypad each have one. Codes end at f20,
// although the parser accepts f99: a higher number is a valid name with no physical key. Plain
// characters have no codes and are matched by the text they type.
TEST(KeystrokeNames, KeyCodes) {
    EXPECT_EQ(Key::named(Kind::minus).keyCodes(), (std::vector<std::uint16_t>{27, 78}));
    EXPECT_EQ(Key::fkey(1).keyCodes(), (std::vector<std::uint16_t>{122}));
    EXPECT_EQ(Key::fkey(20).keyCodes(), (std::vector<std::uint16_t>{90}));
    EXPECT_TRUE(Key::fkey(21).keyCodes().empty());
    EXPECT_TRUE(Key::character("a").keyCodes().empty());
}

// right-click is stored as Control with button 1, so adding control- to it changes nothing,
// whereas click2 means the second button itself. The two therefore differ, and right-click2 is
// refused.
TEST(ClickNames, ParseToActions) {
    const TWMModifier control = TWMModifier::control;
    struct Case {
        std::string_view name;
        TWMAttributes attributes;
        std::optional<TWMMouseTrigger> expected;
    };
    // The first flag says that the click needs a target. It is set for clicks, cleared by
    // anyClick, and not set for the wheel. The second is cleared by noOverride.
    const Case cases[] = {
        {"click", {}, TWMMouseTrigger{{}, Action::click(1), true, true}},
        {"Click", {}, TWMMouseTrigger{{}, Action::click(1), true, true}},
        {"left-click", {}, TWMMouseTrigger{{}, Action::click(1), true, true}},
        {"click", {TWMAttribute::anyClick}, TWMMouseTrigger{{}, Action::click(1), false, true}},
        {"right-click", {}, TWMMouseTrigger{control, Action::click(1), true, true}},
        {"click-right", {}, TWMMouseTrigger{control, Action::click(1), true, true}},
        {"control-right-click", {}, TWMMouseTrigger{control, Action::click(1), true, true}},
        {"click2", {}, TWMMouseTrigger{{}, Action::click(2), true, true}},
        {"click0", {}, TWMMouseTrigger{{}, Action::click(0), true, true}},
        {"shift-wheeldown",
         {},
         TWMMouseTrigger{TWMModifier::shift, Action::wheel(Action::Kind::wheelDown), false, true}},
        {"WheelUp",
         {TWMAttribute::noOverride},
         TWMMouseTrigger{{}, Action::wheel(Action::Kind::wheelUp), false, false}},
        {"right-click2", {}, std::nullopt},
        {"clickx", {}, std::nullopt},
        {"wheel-up", {}, std::nullopt},
        {"shift", {}, std::nullopt},
        {"", {}, std::nullopt},
        {"a-b-c", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(click(c.name, c.attributes), c.expected) << c.name;
}

// Equal triggers must hash alike, or a set would keep both. Of the three keystrokes two are
// spellings of one, and the third differs by its override flag, which leaves 2; the three clicks
// shrink to 2 likewise.
TEST(TriggerKeys, HashAgreesWithEquality) {
    std::unordered_set<TWMKeystroke, TWMKeystrokeHash> keys{*key("control-a"), *key("a-control"),
                                                            *key("control-a", {TWMAttribute::noOverride})};
    EXPECT_EQ(keys.size(), 2u);
    std::unordered_set<TWMMouseTrigger, TWMMouseTriggerHash> clicks{*click("right-click"),
                                                                    *click("control-right-click"), *click("click2")};
    EXPECT_EQ(clicks.size(), 2u);
}

}  // namespace

#include "MacroLib/TWMEvent.h"

namespace {

// The parameters are ordered by how often the tests need them; in TWMKeyEvent itself the text
// without modifiers comes before the key code.
TWMKeyEvent keyEvent(std::uint64_t flags, std::optional<std::string> characters, std::uint16_t code = 0xFFFF,
                     std::optional<std::string> ignoring = std::nullopt) {
    return TWMKeyEvent{flags, std::move(characters), std::move(ignoring), code};
}

// Caps Lock is ignored, but an extra Shift or a missing Control prevents a match.
TEST(TriggerMatching, KeyEvents) {
    using F = std::uint64_t;
    const F control = TWMEventFlags::control, caps = TWMEventFlags::capsLock, shift = TWMEventFlags::shift;
    const F numpad = TWMEventFlags::numericPad, function = TWMEventFlags::function;
    const auto k = [](std::string_view name) { return *TWMKeystroke::fromName(name, {}); };
    // With Control held the typed text is the control character \x01, so the match has to come
    // from the text without modifiers.
    EXPECT_TRUE(matchesKeystroke(keyEvent(control | caps, "\x01", 0, std::string("a")), k("control-a")));
    EXPECT_FALSE(matchesKeystroke(keyEvent(control | shift, "\x01", 0, std::string("a")), k("control-a")));
    EXPECT_FALSE(matchesKeystroke(keyEvent(0, "a"), k("control-a")));
    // Arrow keys carry the numeric pad and function flags by themselves, so these must not count
    // as modifiers. There is no text here; code 126 alone decides.
    EXPECT_TRUE(matchesKeystroke(keyEvent(numpad | function, std::nullopt, 126), k("up")));
    // Code 78 is in the list for minus, yet the keypad flag keeps this event for numpad-minus, so
    // a macro can tell the two keys apart.
    EXPECT_FALSE(matchesKeystroke(keyEvent(numpad, "-", 78), k("minus")));
    EXPECT_TRUE(matchesKeystroke(keyEvent(numpad, "-", 78), k("numpad-minus")));
    EXPECT_TRUE(matchesKeystroke(keyEvent(function, std::nullopt, 96), k("f5")));
    // f99 has no key codes, so no code can match it; 96 belongs to f5, as the line above shows.
    EXPECT_FALSE(matchesKeystroke(keyEvent(0, std::nullopt, 96), k("f99")));
    EXPECT_FALSE(matchesKeystroke(keyEvent(0, std::nullopt), k("a")));
}

TEST(TriggerMatching, MouseEvents) {
    using Type = TWMMouseEvent::Type;
    const auto t = [](std::string_view name, TWMAttributes attributes = {}) {
        return *TWMMouseTrigger::fromName(name, attributes);
    };
    const std::optional<std::string> someone = std::string("Bob");
    // Events count buttons from 0 and names from 1, so button 1 is click2 and button 2 is click3.
    EXPECT_TRUE(matchesMouseTrigger({Type::rightMouseDown, 1}, t("click2"), someone));
    EXPECT_TRUE(matchesMouseTrigger({Type::otherMouseDown, 2}, t("click3"), someone));
    EXPECT_FALSE(matchesMouseTrigger({Type::otherMouseDown, 2}, t("click0"), someone));
    // A plain click needs a clicked name; with the anyClick attribute it also matches when there
    // is none.
    EXPECT_FALSE(matchesMouseTrigger({Type::leftMouseDown, 0}, t("click"), std::nullopt));
    EXPECT_TRUE(matchesMouseTrigger({Type::leftMouseDown, 0}, t("click", {TWMAttribute::anyClick}), std::nullopt));
    // Control with the left button acts as right-click. Caps Lock is ignored here too, while the
    // added Shift below prevents the match.
    EXPECT_TRUE(matchesMouseTrigger({Type::leftMouseDown, 0, 0, 0, TWMEventFlags::control | TWMEventFlags::capsLock},
                                    t("right-click"), someone));
    EXPECT_FALSE(matchesMouseTrigger({Type::leftMouseDown, 0, 0, 0, TWMEventFlags::control | TWMEventFlags::shift},
                                     t("right-click"), someone));
    EXPECT_TRUE(
        matchesMouseTrigger({Type::scrollWheel, 0, 0, -1, TWMEventFlags::shift}, t("shift-wheeldown"), std::nullopt));
    // A delta of -1 is wheel down; 0 has no direction and must not match, even with the right
    // modifier held.
    EXPECT_FALSE(
        matchesMouseTrigger({Type::scrollWheel, 0, 0, 0, TWMEventFlags::shift}, t("shift-wheeldown"), std::nullopt));
    EXPECT_EQ(clickMatch({Type::rightMouseDown, 1, 0, 0, 0, 2}), (ClickMatch{false, 2, 2}));
}

}  // namespace
