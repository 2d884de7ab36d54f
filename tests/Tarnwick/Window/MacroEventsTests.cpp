/*
 * Checks that Qt's key, mouse and wheel events come out matching the names players write in
 * macros. A name is parsed into a keystroke or mouse trigger, the Qt event is translated, and the
 * two are compared. Key events go through two translations, one for macros and one for the
 * session, which must agree on every case in the table.
 */
#include "Tarnwick/Window/MacroEvents.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// The parsed result is dereferenced unchecked, so a name used here must be one that parses.
TWMKeystroke key(std::string_view name) { return *TWMKeystroke::fromName(name, {}); }

// Qt's keys in the macro names' terms: Ctrl is Command, Alt is Option, Super is Control.
TEST(MacroEvents, KeysMatchTheirMacroNames) {
    struct Case {
        QKeyEvent event;
        std::string_view name;
        bool matches;
    };
    // Several events appear twice, with a name that fits and one that differs only in its
    // modifier, so a matcher that ignored modifiers would fail. The keypad flag counts for minus,
    // which is then numpad-minus and not minus, but not for the Up arrow, which stays plain up.
    const Case cases[] = {
        {QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::MetaModifier, "a"), "control-a", true},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "\x01"), "command-a", true},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "\x01"), "control-a", false},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A"), "shift-A", true},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A"), "a", false},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier), "f5", true},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_F5, Qt::AltModifier), "option-f5", true},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::MetaModifier), "control-escape", true},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_Minus, Qt::KeypadModifier, "-"), "numpad-minus", true},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_Minus, Qt::KeypadModifier, "-"), "minus", false},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_Up, Qt::KeypadModifier), "up", true},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier), "delete", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchesKeystroke(macroKeyEvent(c.event), key(c.name)), c.matches) << c.name;
        EXPECT_EQ(sessionKeyEvent(c.event).matches(key(c.name)), c.matches) << c.name;
    }
    // The text here is an ordinary "1" and not a control character, so Command has to come from
    // the modifier flag.
    EXPECT_EQ(sessionKeyEvent(QKeyEvent(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier, "1")).modifiers,
              TWMModifier::command);
}

TEST(MacroEvents, ClicksAndWheelsMatchTheirMacroNames) {
    const auto trigger = [](std::string_view name) {
        return *TWMMouseTrigger::fromName(name, {TWMAttribute::anyClick});
    };
    const QPointF at(5, 5);
    const QMouseEvent right(QEvent::MouseButtonPress, at, at, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    EXPECT_TRUE(matchesMouseTrigger(macroMouseEvent(right), trigger("click2"), std::nullopt));
    // Qt's right button is button 2 in macro terms and the middle one is button 3.
    EXPECT_EQ(clickMatch(macroMouseEvent(right)), (ClickMatch{false, 2, 2}));
    const QMouseEvent middle(QEvent::MouseButtonPress, at, at, Qt::MiddleButton, Qt::MiddleButton, Qt::AltModifier);
    EXPECT_TRUE(matchesMouseTrigger(macroMouseEvent(middle), trigger("option-click3"), std::nullopt));
    const QMouseEvent controlClick(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::MetaModifier);
    EXPECT_TRUE(matchesMouseTrigger(macroMouseEvent(controlClick), trigger("right-click"), std::nullopt));
    // The empty point is the pixel delta; the direction comes from the angle delta, where a
    // positive y of 120 is one notch away from the user.
    const QWheelEvent up(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
    EXPECT_TRUE(matchesMouseTrigger(macroWheelEvent(up), trigger("shift-wheelup"), std::nullopt));
    EXPECT_FALSE(matchesMouseTrigger(macroWheelEvent(up), trigger("shift-wheeldown"), std::nullopt));
    EXPECT_TRUE(clickMatch(macroWheelEvent(up)).isScroll);
}

}  // namespace
