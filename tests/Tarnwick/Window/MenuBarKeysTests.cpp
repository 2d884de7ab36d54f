#include "Tarnwick/Window/MenuBarKeys.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

// A menu opened with Alt and its letter and closed with Escape leaves the menu bar's keyboard
// mode: the typed line gets the next keys. Moving from menu to menu with the arrow keys still
// works.
TEST(MenuBarKeys, ClosingAMenuGivesTheKeysBackToTheTypedLine) {
    QMainWindow window;
    auto* line = new QLineEdit;
    window.setCentralWidget(line);
    QMenu* game = window.menuBar()->addMenu("&Game");
    game->addAction("Leave Game");
    giveKeysBackWhenMenusClose(window.menuBar());
    QMenu* item = window.menuBar()->addMenu("&Item");  // added later, as the window's own menus are
    item->addAction("Use");
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    line->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return line->hasFocus(); }));

    const auto shown = [](QMenu* menu) {
        return processEventsUntil([&] { return QApplication::activePopupWidget() == menu; });
    };
    // The window's keyboard focus is back in the line and no menu title is lit: the bar has left
    // its keyboard mode. (The offscreen platform may leave no window active once a popup has
    // gone, so the keys are then typed into the window's focus widget.)
    const auto closeWithEscape = [&] {
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        return processEventsUntil([&] {
            return !QApplication::activePopupWidget() && window.focusWidget() == line &&
                   !window.menuBar()->activeAction();
        });
    };

    QTest::keyClick(&window, Qt::Key_G, Qt::AltModifier);
    ASSERT_TRUE(shown(game));
    QTest::keyClick(game, Qt::Key_Right);
    ASSERT_TRUE(shown(item)) << "the arrow keys move on to the next menu";
    ASSERT_TRUE(closeWithEscape());
    QTest::keyClicks(window.focusWidget(), "xyzi");
    EXPECT_EQ(line->text().toStdString(), "xyzi");
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}
