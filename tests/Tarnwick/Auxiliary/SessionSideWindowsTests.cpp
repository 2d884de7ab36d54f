/*
 * Runs a real game session whose side windows come from the factory and checks that log-ins, state
 * changes and session commands show up in the inventory, players and text log windows. A test
 * changes the session, then spins the event loop until the widgets agree, because many updates
 * arrive through queued work and not within the call. The inventory window is null before a
 * log-in, so its pointer is waited for before anything reaches through it.
 */
#include "tests/Tarnwick/Auxiliary/SideWindowTestSupport.h"
#include "Tarnwick/Auxiliary/SessionSideWindows.h"
#include "Tarnwick/Auxiliary/SideWindow.h"

#include <QTest>

#include <functional>

namespace {

class SessionSideWindowsTest : public SideWindowTest {
protected:
    // SetUp calls this after sideEnvironment has its store and clock and before it creates the
    // session, so the factory is built from a filled environment and is in place in time.
    void configure(GameSessionEnvironment& environment) override {
        environment.makeSideWindows = SessionSideWindows::factory(sideEnvironment);
    }
    // The cast is unchecked: it holds only because configure installed the factory of this very
    // class.
    SessionSideWindows& windows() { return static_cast<SessionSideWindows&>(session->windows().sideWindows()); }
};

}  // namespace

TEST_F(SessionSideWindowsTest, ALogInOpensTheSideWindowsWhichFollowThePlay) {
    EXPECT_EQ(windows().inventory(), nullptr);
    session->windows().showInventoryWindow();  // ready: nothing happens
    EXPECT_EQ(windows().inventory(), nullptr);

    session->setState(TWGameSession::State{TWGameSession::State::loginSucceeded{"Bob", nullptr, connection}});
    // The opening is queued, so both pointers can still be null here. ASSERT stops the test before
    // the lines below would dereference them.
    ASSERT_TRUE(processEventsUntil([&] { return windows().inventory() && windows().players(); }));
    EXPECT_TRUE(windows().inventory()->window()->isVisible());
    EXPECT_TRUE(windows().players()->window()->isVisible());
    EXPECT_TRUE(windows().logger().window()->isVisible());
    EXPECT_TRUE(windows().ownsWindow(windows().players()->window()));
    EXPECT_FALSE(windows().ownsWindow(nullptr));

    // The session log reaches the text log through the port's view.
    session->appendClientMessage("* Recording started.");
    ASSERT_TRUE(processEventsUntil([&] {
        return windows().logger().controller()->textView()->toPlainText() == QStringLiteral("* Recording started.");
    }));

    // Kept in a variable because the item selected further down is taken from the same inventory
    // that the session was given.
    auto state = withItems({{7, std::nullopt, false}, {20, std::nullopt, true}});
    setActive(state);
    ASSERT_TRUE(processEventsUntil([&] { return windows().inventory()->controller()->model()->rows().size() == 2; }));

    // The session's selected item selects its row.
    session->selectItem(state.inventory().items()[1]);
    // Items map to rows in order here: the item at index 1 is expected at row 1.
    ASSERT_TRUE(
        processEventsUntil([&] { return windows().inventory()->controller()->tableView()->selectedRow() == 1; }));

    // Closing hides the side windows within the call, with no event processing in between, and
    // keeps the objects: the pointers are still used below.
    session->windows().mainWindowWillClose();
    EXPECT_FALSE(windows().inventory()->window()->isVisible());
    EXPECT_FALSE(windows().logger().window()->isVisible());
}

// The lines a log-in brings before its windows open (a movie's start, logged before the queued
// opening of the windows has run) reach the text log made after them, as they reach the sidebar.
TEST_F(SessionSideWindowsTest, ALogInsFirstLinesReachTheTextLogMadeAfterThem) {
    // The logger itself exists before the log-in; only its text view is missing.
    EXPECT_EQ(windows().logger().controller()->textView(), nullptr);
    // No events are processed from here to the null check below, so both lines are appended while
    // there is still no view to show them.
    session->setState(TWGameSession::State{TWGameSession::State::loginSucceeded{"Bob", nullptr, connection}});
    session->appendClientMessage("* Starting movie 'a.twmov'...");
    session->appendClientMessage("* Recorded by Bob.");
    EXPECT_EQ(windows().logger().controller()->textView(), nullptr) << "the windows open later";
    ASSERT_TRUE(processEventsUntil([&] {
        const LogTextView* text = windows().logger().controller()->textView();
        // Comparing the whole text also catches a line that is repeated or out of order.
        return text && text->isVisible() &&
               text->toPlainText() == QStringLiteral("* Starting movie 'a.twmov'...\n* Recorded by Bob.");
    }));
}

// Choosing a minimized side window from the Window menu (or Ctrl-L for the text log) brings it
// back, in front and active.
TEST_F(SessionSideWindowsTest, AMinimizedSideWindowComesBackWhenChosen) {
    session->setState(TWGameSession::State{TWGameSession::State::loginSucceeded{"Bob", nullptr, connection}});
    ASSERT_TRUE(processEventsUntil([&] { return windows().inventory() && windows().players(); }));
    const struct {
        const char* name;
        // A function and not a pointer, so the window is looked up when its case runs.
        std::function<SideWindow*()> window;
        std::function<void()> choose;
    } cases[] = {
        {"players", [&] { return windows().players()->window(); }, [&] { session->windows().showPlayersWindow(); }},
        {"inventory", [&] { return windows().inventory()->window(); },
         [&] { session->windows().showInventoryWindow(); }},
        {"text log", [&] { return windows().logger().window(); }, [&] { session->windows().showLoggerWindow(false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SideWindow* window = c.window();
        window->showMinimized();
        // Without this check a window that never got minimized would pass the test.
        ASSERT_TRUE(window->isMinimized());
        c.choose();
        EXPECT_FALSE(window->isMinimized());
        // The window system grants activation later, so this waits, while the minimized state is
        // checked at once.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    }
}

// The session's selected player, and its clearing, reach the players window's table.
TEST_F(SessionSideWindowsTest, ThePlayersWindowFollowsTheSelectedPlayerAndItsClearing) {
    setActive(TWGameState(OnlineList{OnlineList::Loaded{{"Bob", "Cid"}}}));
    session->windows().showPlayersWindow();
    session->postStatusChanged();
    ASSERT_NE(windows().players(), nullptr);
    const auto& controller = windows().players()->controller();
    ASSERT_TRUE(processEventsUntil([&] { return controller->model()->rows().size() == 2; }));
    // Reads the highlight from the table's own selection model, so the checks cover what the
    // player sees and not just what the session stores.
    const auto selectedRows = [&] {
        std::vector<int> rows;
        for (const QModelIndex& index : controller->table()->selectionModel()->selectedRows())
            rows.push_back(index.row());
        return rows;
    };

    // Cid is the second of the two names online, hence row 1.
    session->selectPlayer(std::string("Cid"), false);
    ASSERT_TRUE(processEventsUntil([&] { return selectedRows() == std::vector<int>{1}; }));
    session->selectPlayer(std::nullopt, false);
    EXPECT_TRUE(processEventsUntil([&] { return selectedRows().empty(); })) << "the old row stays highlighted";
    EXPECT_EQ(session->commands().selectedCharacterName(), std::nullopt);
}
