// The menus and the application's key handling: the validation of every item per session state,
// the menu bar applying it (menus and shortcuts alike), the key monitor's routing order and the
// translation of Qt keys for the sessions.

#include "Tarnwick/App/AppDelegate.h"
#include "Tarnwick/App/ImpersonationDialog.h"
#include "Tarnwick/App/MacroFolderCheck.h"
#include "Tarnwick/App/SessionsInPlay.h"
#include "tests/Tarnwick/App/AppTestSupport.h"
#include "Tarnwick/App/AppMenuBar.h"
#include "Tarnwick/App/MenuCommands.h"
#include "Tarnwick/Core/FolderBookmark.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Movies/MovieStandIns.h"
#include "Tarnwick/Session/GameSessionManager.h"
#include "Tarnwick/Window/MacroEvents.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Accounts/LabelListStore.h"
#include "Tarnwick/Session/LocalCommands/TWLocalCommandProcessor.h"
#include "tests/Tarnwick/Accounts/TempFolder.h"
// Qt last: its `emit` keyword must not precede the logging header.
#include "Tarnwick/Auxiliary/SessionSideWindows.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <map>

namespace {

// ---- validation per session state ----

struct Row {
    // The states in a row are what validateMenuCommand must return for this command, compared as
    // whole values: enabled flag, optional title and optional check mark.
    MenuCommand command;
    // Filled in only for the assignLabel rows, where it holds a label name or one of NONE, BLOCK
    // and IGNORE.
    std::optional<std::string> identifier;
    // Same order as the columns of the table. The first three are checked against the three view
    // functions below, the last against no view at all.
    MenuItemState welcome, playing, movie, ended;
};

// A default view still stands for an existing session, which differs from passing std::nullopt:
// Leave Game keeps its title and the label items keep an unchecked mark here, while both are lost
// without a session.
MenuSessionView welcomeView() { return {}; }  // ready or logging in: not active, nothing selected

// The label is stored as "red" while the table asks about "Red", so the checked row also shows
// that case is ignored. The item's true means it is equipped, which turns the title into "Unequip
// long sword", with the name in lower case.
MenuSessionView playingView() {
    MenuSessionView view;
    view.active = view.plays = true;
    view.selectedPlayer = "Fred Smith";
    view.selectedPlayerStatus = LabelStatus::labeled("red");
    view.selectedItem = MenuSessionView::Item{"Long Sword", true};
    return view;
}

// No player and no item are selected, so titles come without a name, "Info" instead of "Info Fred
// Smith". The playsMovie flag is what turns the title of Leave Game into "Stop Movie".
MenuSessionView movieView() {
    MenuSessionView view;
    view.active = view.plays = view.playsMovie = true;
    return view;
}

// Both constants are the same empty optional. This one fills the identifier column of a row.
const std::optional<std::string> none;
// Stands in the title position and means that validation gives no title, so the menu item keeps
// the text it has.
const std::optional<std::string> keep;
// An absent check mark and an unchecked one are different results: on() does not equal on(keep,
// false).
MenuItemState on(std::optional<std::string> title = std::nullopt, std::optional<bool> checked = std::nullopt) {
    return {true, std::move(title), checked};
}
// A disabled result can still carry a title or a check mark, as off("Equip") does when no item is
// selected.
MenuItemState off(std::optional<std::string> title = std::nullopt, std::optional<bool> checked = std::nullopt) {
    return {false, std::move(title), checked};
}

// One settings object serves the whole table. The settings that are not assigned here stay at
// their defaults until the checks after the loop change them.
TEST(MenuValidation, EveryItemInEverySessionState) {
    MenuSettings settings;
    settings.soundEnabled = true;
    settings.bardEnabled = false;
    // Makes the reloadMacros row off in all four states. The value is flipped after the loop to
    // show the item enabled.
    settings.macroFolderResolves = false;
    const std::vector<Row> rows = {
        // command, identifier: welcome (also logging in), playing, playing a movie, no session (ended)
        {MenuCommand::newGameSession, none, on(), on(), on(), on()},
        {MenuCommand::showPrefsWindow, none, on(), on(), on(), on()},
        {MenuCommand::showMainWindow, none, on(), on(), on(), on()},
        {MenuCommand::startTransferWizard, none, on(), on(), on(), on()},
        {MenuCommand::showImageDebugWindow, none, on(), on(), on(), on()},
        {MenuCommand::showMovieWindow, none, on(), on(), on(), on()},
        {MenuCommand::showComposerWindow, none, on(), on(), on(), on()},
        {MenuCommand::infoCommand, none, off(), on("Info Fred Smith"), on("Info"), off()},
        {MenuCommand::shareCommand, none, off(), on("Spirit Link Fred Smith"), on("Spirit Link"), off()},
        {MenuCommand::unshareCommand, none, off(), on("Un-Link Fred Smith"), on("Un-Link"), off()},
        {MenuCommand::karmaCommand, none, off(), on("Karma Fred Smith"), on("Karma"), off()},
        {MenuCommand::pullCommand, none, off(), on("Pull Fred Smith"), off("Pull"), off()},
        {MenuCommand::pushCommand, none, off(), on("Push Fred Smith"), off("Push"), off()},
        {MenuCommand::thankCommand, none, off(), on("Thank Fred Smith"), off("Thank"), off()},
        {MenuCommand::equipCommand, none, off("Equip"), on("Unequip long sword"), off("Equip"), off()},
        {MenuCommand::useCommand, none, off("Use"), on("Use long sword"), off("Use"), off()},
        {MenuCommand::leaveGame, none, off("Leave Game"), on("Leave Game"), on("Stop Movie"), off()},
        {MenuCommand::assignLabel, "NONE", off(keep, false), on(keep, false), off(keep, false), off()},
        {MenuCommand::assignLabel, "BLOCK", off(keep, false), on(keep, false), off(keep, false), off()},
        {MenuCommand::assignLabel, "IGNORE", off(keep, false), on(keep, false), off(keep, false), off()},
        {MenuCommand::assignLabel, "Red", off(keep, false), on(keep, true), off(keep, false), off()},
        {MenuCommand::assignLabel, "blue", off(keep, false), on(keep, false), off(keep, false), off()},
        {MenuCommand::toggleSound, none, on(keep, true), on(keep, true), on(keep, true), on(keep, true)},
        {MenuCommand::toggleMusic, none, on(keep, false), on(keep, false), on(keep, false), on(keep, false)},
        {MenuCommand::reloadMacros, none, off(), off(), off(), off()},
        {MenuCommand::openDocument, none, on(), on(), on(), on()},
        {MenuCommand::recordMovie, none, off(keep, false), on(keep, false), off(), off()},
        // The side windows: the session shows them only while it plays, and without a session
        // the command beeps.
        {MenuCommand::showInventoryWindow, none, on(), on(), on(), on()},
        {MenuCommand::showPlayersWindow, none, on(), on(), on(), on()},
        {MenuCommand::showLoggerWindow, none, on(), on(), on(), on()},
    };
    // A row is checked four times with only the session view changing, so a failing line tells
    // which state is wrong.
    for (const Row& row : rows) {
        // The command prints as a number. The identifier is added because five rows share
        // assignLabel and could not be told apart without it.
        const auto name = std::to_string(int(row.command)) + " " + row.identifier.value_or("");
        EXPECT_EQ(validateMenuCommand(row.command, welcomeView(), row.identifier, settings), row.welcome) << name;
        EXPECT_EQ(validateMenuCommand(row.command, playingView(), row.identifier, settings), row.playing) << name;
        EXPECT_EQ(validateMenuCommand(row.command, movieView(), row.identifier, settings), row.movie) << name;
        // An empty view means that no session belongs to the window. Items such as Preferences and
        // the sound switch must still be enabled then.
        EXPECT_EQ(validateMenuCommand(row.command, std::nullopt, row.identifier, settings), row.ended) << name;
    }
    settings.macroFolderResolves = true;
    // Even without a session the item is enabled, so a folder that resolves is enough.
    EXPECT_TRUE(validateMenuCommand(MenuCommand::reloadMacros, std::nullopt, none, settings).enabled);

    // While recording the item is checked and stops the recording; a movie's own session never
    // records.
    MenuSessionView recording = playingView();
    // Only this flag differs from the plain playing view, whose row expects on(keep, false), so
    // the check mark follows it alone.
    recording.records = true;
    EXPECT_EQ(validateMenuCommand(MenuCommand::recordMovie, recording, none, settings), on(keep, true));
    // Every session plays: a movie opens only in a new window, which needs several sessions.
    settings.someSessionDoesNotPlay = false;
    // The table found this item enabled while someSessionDoesNotPlay had its default. With that
    // false and several sessions not allowed, nothing could take the movie.
    EXPECT_EQ(validateMenuCommand(MenuCommand::openDocument, playingView(), none, settings), off());
    settings.enableMultipleGameSessions = true;
    // Either condition is enough: someSessionDoesNotPlay is still false here, and allowing several
    // sessions alone enables the item again.
    EXPECT_EQ(validateMenuCommand(MenuCommand::openDocument, playingView(), none, settings), on());
}

// Two functions must agree about the same status: validateMenuCommand gives the enabled state and
// check mark of a label item, and labelChange gives what choosing it does.
TEST(MenuValidation, LabelItemsFollowTheSelectedPlayersStatus) {
    MenuSettings settings;
    MenuSessionView view = playingView();
    view.selectedPlayerStatus = LabelStatus::blocked();
    // The current status is checked but stays enabled, because choosing it again takes the label
    // away, as the next expectation shows.
    EXPECT_EQ(validateMenuCommand(MenuCommand::assignLabel, view, std::string("BLOCK"), settings), on(keep, true));
    EXPECT_EQ(labelChange("BLOCK", LabelStatus::blocked()), LabelChange::remove);
    view.selectedPlayerStatus = LabelStatus::notLabeled();
    // With no label there is nothing to remove, so NONE is disabled although a player is selected,
    // and labelChange answers none to match.
    EXPECT_EQ(validateMenuCommand(MenuCommand::assignLabel, view, std::string("NONE"), settings), off(keep, false));
    EXPECT_EQ(labelChange("NONE", LabelStatus::notLabeled()), LabelChange::none);
    // Label names compare without regard to case: all three spellings name the label the player
    // has, so choosing one removes it instead of setting it again.
    for (const char* spelling : {"red", "Red", "RED"})
        EXPECT_EQ(labelChange(spelling, LabelStatus::labeled("red")), LabelChange::remove) << spelling;
    // A block does not stand in the way of a label. Choosing one on a blocked player sets it
    // directly, without a removal first.
    EXPECT_EQ(labelChange("red", LabelStatus::blocked()), LabelChange::setLabel);
    EXPECT_EQ(labelChange("IGNORE", LabelStatus::labeled("red")), LabelChange::ignore);
    // Without a selected player there is nobody to label, so the item is disabled whatever the
    // status field still holds.
    view.selectedPlayer.reset();
    EXPECT_EQ(validateMenuCommand(MenuCommand::assignLabel, view, std::string("red"), settings), off(keep, false));
}

// ---- the menu bar ----

class MenuBarTest : public ::testing::Test {
protected:
    // The handlers capture the fixture and read its fields when they are called. A test can
    // therefore change view or debug and see the effect at the next validation, without building a
    // new bar.
    void SetUp() override {
        AppMenuBar::Handler handler;
        // The bar must pass the window it belongs to, because the application finds the session
        // through that window.
        handler.validate = [this](MenuCommand command, QWidget* window, const std::optional<std::string>& identifier) {
            EXPECT_EQ(window, &window_);
            return validateMenuCommand(command, view, identifier, MenuSettings{});
        };
        // Only records the call, so runs shows which commands got past validation and in what
        // order.
        handler.run = [this](MenuCommand command, QWidget*, const std::optional<std::string>& identifier) {
            runs.push_back({command, identifier.value_or("")});
        };
        handler.labelNames = [] { return std::vector<std::string>{"red", "blue"}; };
        // The second flag stays false, which keeps the new-session item hidden even after a test
        // turns debug on.
        handler.visibility = [this] { return MenuVisibility{debug, false}; };
        bar_ = new AppMenuBar(&window_, handler);
        // The window takes ownership of the bar, so bar_ is a plain pointer that is not deleted
        // and is valid as long as window_ lives.
        window_.setMenuBar(bar_);
        window_.show();
        window_.activateWindow();
        // Qt delivers shortcuts to the active window, so key clicks sent before activation could
        // be lost.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    }
    // Titles are compared without their mnemonic marks, so "&Game" is found as "Game". The result
    // is null if no menu has that title.
    QMenu* menuTitled(const QString& title) {
        for (QAction* action : bar_->actions())
            if (action->menu() && action->text().remove('&') == title) return action->menu();
        return nullptr;
    }

    QMainWindow window_;
    AppMenuBar* bar_ = nullptr;
    // Optional so that a test can reset it, which makes the next validation run as if the window
    // had no session.
    std::optional<MenuSessionView> view = playingView();
    bool debug = false;
    std::vector<std::pair<MenuCommand, std::string>> runs;
};

TEST_F(MenuBarTest, OpeningAMenuValidatesItsItems) {
    QMenu* player = menuTitled("Player");
    ASSERT_NE(player, nullptr);
    // Sends the signal Qt emits before a menu opens. This runs the validation without showing a
    // popup, which would need real input to close.
    emit player->aboutToShow();
    EXPECT_EQ(bar_->action(MenuCommand::infoCommand)->text(), "Info Fred Smith");
    emit menuTitled("Game")->aboutToShow();
    EXPECT_EQ(bar_->action(MenuCommand::leaveGame)->text(), "&Leave Game") << "the mnemonic stays";
    EXPECT_TRUE(bar_->action(MenuCommand::pullCommand)->isEnabled());
    ASSERT_NE(bar_->labelAction("red"), nullptr) << "the label names are offered";
    // Checked because the playing view's player is labeled red. The action is looked up by the
    // stored name, while its text is capitalised.
    EXPECT_TRUE(bar_->labelAction("red")->isChecked());
    EXPECT_EQ(bar_->labelAction("red")->text(), "Red");
    // Qt reads a single ampersand in an item's text as a mnemonic, so the one in the name has to
    // be doubled to be shown.
    view->selectedPlayer = "Ann & Co";
    emit player->aboutToShow();
    EXPECT_EQ(bar_->action(MenuCommand::infoCommand)->text(), "Info Ann && Co") << "a name is no mnemonic";
    view = welcomeView();
    // For this view validation returns off() with no title, so the bar disables the item and
    // leaves the previous text standing.
    emit player->aboutToShow();
    EXPECT_FALSE(bar_->action(MenuCommand::infoCommand)->isEnabled());
    EXPECT_EQ(bar_->action(MenuCommand::infoCommand)->text(), "Info Ann && Co") << "a disabled item keeps its title";
    EXPECT_FALSE(bar_->action(MenuCommand::showImageDebugWindow)->isVisible());
    debug = true;
    // Visibility is asked for again at validation, so the changed debug flag takes effect here and
    // not when it was assigned.
    bar_->validateAll();
    EXPECT_TRUE(bar_->action(MenuCommand::showImageDebugWindow)->isVisible());
    EXPECT_FALSE(bar_->action(MenuCommand::newGameSession)->isVisible());
}

TEST_F(MenuBarTest, ShortcutsAndMenuItemsRunTheSameValidatedCommand) {
    // Validates while the session plays, so the items used below start out enabled. The second
    // half of the test depends on this, as it needs an item left enabled from an earlier
    // validation.
    bar_->validateAll();
    QTest::keyClick(&window_, Qt::Key_I, Qt::ControlModifier);
    bar_->action(MenuCommand::infoCommand)->trigger();
    // Label items share one command, so the label's name has to arrive as the identifier. The
    // third recorded run must hold "blue".
    bar_->labelAction("blue")->trigger();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].first, MenuCommand::infoCommand);
    EXPECT_EQ(runs[1].first, MenuCommand::infoCommand);
    EXPECT_EQ(runs[2], std::make_pair(MenuCommand::assignLabel, std::string("blue")));
    // The session ended since the menu was last validated: the shortcut finds the item still
    // enabled, but it is validated again before it runs, and runs nothing.
    view.reset();
    QTest::keyClick(&window_, Qt::Key_E, Qt::ControlModifier);
    bar_->action(MenuCommand::useCommand)->trigger();
    // Still the three runs from before the session ended: neither the shortcut nor the triggered
    // item added one.
    EXPECT_EQ(runs.size(), 3u);
    // The validation before the run also updates the item, so it is left disabled and not just
    // ignored.
    EXPECT_FALSE(bar_->action(MenuCommand::equipCommand)->isEnabled());
}

// ---- commands on real sessions ----

// A session's windows: a stand-in widget the menu is chosen in, and what was asked of them.
class MenuTestWindows final : public HeadlessMainWindow, public NoSideWindows {
public:
    // Compares addresses: this is how a command chosen in a window is matched to the session that
    // owns it.
    bool ownsWindow(const void* window) const override { return window == &widget; }
    void showInventoryWindow() override { asked.push_back("inventory"); }
    void showPlayersWindow() override { asked.push_back("players"); }
    void showLoggerWindow(bool behind) override { asked.push_back(behind ? "logger behind" : "logger"); }
    // Records the request and drops the callback, so no file is chosen and no movie opens.
    void chooseMovieFile(std::function<void(std::optional<std::filesystem::path>)>) override {
        asked.push_back("movie panel");
    }
    QWidget widget;
    // Requests in the order they came, from both the main-window and the side-window role of this
    // one object.
    std::vector<std::string> asked;
};

// Throws packets away and counts calls to finish, so a test can tell a recording that was finished
// once from one left open or finished twice.
class CountingMovieWriter final : public MovieWriterPort {
public:
    void writePacketFrame(const std::vector<std::uint8_t>&) override {}
    void finish() override { ++finished; }
    int finished = 0;
};

// Several short passes, so that work which queues further work is run too. A single pass could
// return before the later events are handled.
void runMainQueue() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Two sessions run side by side so that a command reaching the wrong one shows up in the other
// window's list.
TEST(MenuCommandsOnSessions, ActOnTheSessionOfTheWindowTheyWereChosenIn) {
    std::vector<std::shared_ptr<MenuTestWindows>> windows;
    std::vector<std::shared_ptr<CountingMovieWriter>> writers;
    GameSessionEnvironment environment = apptest::applicationEnvironment();
    environment.makeMainWindow = [&](TWGameSession&) {
        windows.push_back(std::make_shared<MenuTestWindows>());
        // A new window is added for each session, so windows[0] belongs to the first session and
        // windows[1] to the second.
        return windows.back();
    };
    // Returns the window made last, so a session's main window must be made before its side
    // windows. Both roles then write to the same asked list.
    environment.makeSideWindows = [&](TWGameSession&) { return windows.back(); };
    environment.movieRecorder = [&](const TWGameState&, TWConnectionProtocol&) {
        writers.push_back(std::make_shared<CountingMovieWriter>());
        return writers.back();
    };
    auto manager = GameSessionManager::create(environment);
    AppDelegate delegate(apptest::programObjects(), AppDelegate::Options{manager, false});
    delegate.startUp();  // takes the manager
    auto first = manager->newSession();
    auto second = manager->newSession();
    // Puts the sessions straight into the active state, without a login, so that the playing-only
    // commands are allowed.
    for (const auto& session : {first, second})
        session->replaceState(TWGameSession::State{TWGameSession::State::active{
            TWGameState(OnlineList{}), nullptr, nullptr, std::make_shared<MovieConnection>(), nullptr}});
    // The widgets live in shared objects, so these addresses stay valid even if the vector grows.
    QWidget* firstWindow = &windows[0]->widget;
    QWidget* secondWindow = &windows[1]->widget;

    runMenuCommand(delegate, MenuCommand::showInventoryWindow, secondWindow, none);
    runMenuCommand(delegate, MenuCommand::showPlayersWindow, secondWindow, none);
    runMenuCommand(delegate, MenuCommand::showLoggerWindow, firstWindow, none);
    // "logger" and not "logger behind" means the menu asks for the log in front.
    EXPECT_EQ(windows[0]->asked, (std::vector<std::string>{"logger"}));
    EXPECT_EQ(windows[1]->asked, (std::vector<std::string>{"inventory", "players"}));

    // Record Movie starts and stops the recording of its own window's session, its check mark
    // following.
    EXPECT_EQ(delegate.menuState().validate(MenuCommand::recordMovie, secondWindow, none), on(keep, false));
    runMenuCommand(delegate, MenuCommand::recordMovie, secondWindow, none);
    // The main queue has to run before the recording state is read, and again after the recording
    // is stopped.
    runMainQueue();
    ASSERT_TRUE(second->isRecordingMovie());
    EXPECT_FALSE(first->isRecordingMovie());
    EXPECT_EQ(delegate.menuState().validate(MenuCommand::recordMovie, secondWindow, none), on(keep, true));
    EXPECT_EQ(delegate.menuState().validate(MenuCommand::recordMovie, firstWindow, none), on(keep, false));
    runMenuCommand(delegate, MenuCommand::recordMovie, secondWindow, none);
    runMainQueue();
    EXPECT_FALSE(second->isRecordingMovie());
    // The second Record Movie must stop the running recording. Had it started another, there would
    // be two writers.
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_EQ(writers[0]->finished, 1) << "stopping finishes the file";

    // The open panel shows on the window the command was chosen in.
    runMenuCommand(delegate, MenuCommand::openDocument, firstWindow, none);
    EXPECT_EQ(windows[0]->asked.back(), "movie panel");
    // Still only inventory and players: the panel request did not reach the other session's
    // window.
    EXPECT_EQ(windows[1]->asked.size(), 2u);

    // A window whose session has ended: its commands do nothing.
    second->windows().mainWindowWillClose();
    runMenuCommand(delegate, MenuCommand::recordMovie, secondWindow, none);
    runMenuCommand(delegate, MenuCommand::showInventoryWindow, secondWindow, none);
    runMainQueue();
    EXPECT_FALSE(second->isRecordingMovie());
    EXPECT_EQ(windows[1]->asked.size(), 2u);
    // The result has no check mark, just as for a window with no session. A session that is merely
    // not playing would give off(keep, false).
    EXPECT_EQ(delegate.menuState().validate(MenuCommand::recordMovie, secondWindow, none), off());
    // Takes both sessions out of the active state before the delegate and the manager are
    // destroyed at the end of the test.
    for (const auto& session : {first, second})
        session->replaceState(TWGameSession::State{TWGameSession::State::ready{}});
}

// Every way of changing a player's label shows at once in the players window's row, without
// waiting for the next frame to rebuild the rows.
TEST(MenuCommandsOnSessions, LabelChangesShowInThePlayersWindowAtOnce) {
    // Declared first, so the folder outlives the other locals that keep files in it.
    TempFolder folder;
    UserDefaults store{folder.path() / "defaults.json"};
    SideWindowEnvironment sideEnvironment;
    sideEnvironment.store = &store;
    auto windows = std::make_shared<MenuTestWindows>();
    GameSessionEnvironment environment = apptest::applicationEnvironment();
    environment.makeMainWindow = [&](TWGameSession&) { return windows; };
    // Real side windows here, unlike the main window, because the test reads the rows of the
    // actual players window.
    environment.makeSideWindows = SessionSideWindows::factory(sideEnvironment);
    // The database is made once, when the lambda is built, and the same object is returned on
    // every call.
    environment.characterDb = [db = std::make_shared<CharacterDb>(folder.path() / "CharacterDb.sqlite")] { return db; };
    auto manager = GameSessionManager::create(environment);
    AppDelegate delegate(apptest::programObjects(), AppDelegate::Options{manager, false});
    delegate.startUp();
    auto session = manager->newSession();
    LabelConfiguration::Options labelOptions;
    labelOptions.store = std::make_shared<LabelListStore>(folder.path() / "labels");
    auto labels = LabelConfiguration::create("Me", {}, labelOptions);
    session->replaceState(TWGameSession::State{TWGameSession::State::active{
        TWGameState(OnlineList{OnlineList::Loaded{{"Bob", "Cid"}}}), nullptr, nullptr,
        std::make_shared<MovieConnection>(), labels}});
    session->windows().showPlayersWindow();
    session->postStatusChanged();
    // The unchecked cast is valid only because makeSideWindows was set to the SessionSideWindows
    // factory above.
    auto* players = static_cast<SessionSideWindows&>(session->windows().sideWindows()).players();
    ASSERT_NE(players, nullptr);
    PlayersTableModel* model = players->controller()->model();
    // The rows are built off the main thread.
    const auto processEventsUntil = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // Polls until the condition holds or three seconds have passed. The condition is evaluated
        // once more on return, so a change in the last round still counts.
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    // Both rows must exist before the steps begin, because the steps dereference the model's entry
    // for Bob without a null check.
    ASSERT_TRUE(processEventsUntil([&] { return model->rows().size() == 2 && model->info("Bob"); }));
    // The menu commands label the selected player, while the typed commands name Bob themselves.
    // Without this selection the menu steps would have no target.
    session->selectPlayer(std::string("Bob"), false);
    runMainQueue();

    // Builds a step's action without running it. The session is captured by reference and the text
    // by pointer, which is fine for the string literals passed below.
    const auto command = [&](const char* line) {
        return [&session, line] { session->localCommandProcessor()->process(line); };
    };
    const auto menu = [&](const char* label) {
        return [&delegate, &windows, label] {
            runMenuCommand(delegate, MenuCommand::assignLabel, &windows->widget, std::string(label));
        };
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        // Empty when the row must show no color, which holds for blocking, ignoring and removing a
        // label.
        std::optional<LabelColor> color;
    };
    // The order matters, as a step starts from the status left by the one before. Expected colors
    // alternate with none, so a row that was not updated fails: after "\\label Bob red" the row is
    // red, and "\\block Bob" must clear it.
    const std::vector<Step> steps = {
        {"\\label", command("\\label Bob red"), LabelColor::red},
        {"\\block", command("\\block Bob"), std::nullopt},
        {"menu Orange", menu("Orange"), LabelColor::orange},
        {"\\ignore", command("\\ignore Bob"), std::nullopt},
        {"menu Blue", menu("Blue"), LabelColor::blue},
        {"menu BLOCK", menu("BLOCK"), std::nullopt},
        {"\\label", command("\\label Bob green"), LabelColor::green},
        {"menu IGNORE", menu("IGNORE"), std::nullopt},
        {"menu Purple", menu("Purple"), LabelColor::purple},
        {"menu NONE", menu("NONE"), std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_TRUE(processEventsUntil([&] { return model->info("Bob")->labelColor == step.color; }));
        // Guards against a change that lands on the wrong row or repaints all of them.
        EXPECT_EQ(model->info("Cid")->labelColor, std::nullopt);
    }
    session->replaceState(TWGameSession::State{TWGameSession::State::ready{}});
}

// A session whose main window has the menu bar and whose text log is a window of its own.
class KeyTestWindows final : public HeadlessMainWindow, public NoSideWindows {
public:
    // Both windows belong to the session, but only the main one gets a menu bar, so keys pressed
    // in the log need another way to the items.
    bool ownsWindow(const void* window) const override { return window == &main || window == &log; }
    void showLoggerWindow(bool) override { asked.push_back("logger"); }
    QMainWindow main;
    QWidget log;
    std::vector<std::string> asked;
};

// Returns void because ASSERT_TRUE needs it. A failure here leaves only this helper, and the
// calling test goes on.
void activate(QWidget& window) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

TEST(KeyEquivalents, WorkFromWindowsWithoutAMenuBarAndFindTheirItemsValidated) {
    std::shared_ptr<KeyTestWindows> windows;
    GameSessionEnvironment environment = apptest::applicationEnvironment();
    // Assigns the outer pointer while returning it, so the test can reach the window once
    // newSession has run.
    environment.makeMainWindow = [&](TWGameSession&) { return windows = std::make_shared<KeyTestWindows>(); };
    environment.makeSideWindows = [&](TWGameSession&) { return windows; };
    auto manager = GameSessionManager::create(environment);
    AppDelegate delegate(apptest::programObjects(), AppDelegate::Options{manager, false});
    delegate.startUp();  // installs the key monitor
    auto session = manager->newSession();
    session->replaceState(TWGameSession::State{TWGameSession::State::active{
        TWGameState(OnlineList{}), nullptr, nullptr, std::make_shared<MovieConnection>(), nullptr}});
    windows->main.setMenuBar(delegate.makeMenuBar(&windows->main));
    // A menu the window adds to the bar, validated only when it opens, like the View menu.
    bool smallerAllowed = false;
    int smaller = 0;
    QMenu* view = windows->main.menuBar()->addMenu("View");
    QAction* smallerItem = view->addAction("Smaller");
    smallerItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    // The item's enabled state changes only when this signal arrives, so assigning smallerAllowed
    // alone has no effect on it.
    QObject::connect(view, &QMenu::aboutToShow, view, [&] { smallerItem->setEnabled(smallerAllowed); });
    QObject::connect(smallerItem, &QAction::triggered, view, [&] { ++smaller; });

    activate(windows->main);
    emit view->aboutToShow();  // opened and closed while it could not run
    smallerAllowed = true;
    // The item is still disabled from the last opening, and Qt does not run the shortcut of a
    // disabled action. The count can reach 1 only if the menu's signal is sent again before the
    // key is handled.
    QTest::keyClick(&windows->main, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(smaller, 1) << "the key validates its item again";

    activate(windows->log);
    QTest::keyClick(&windows->log, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(windows->asked, (std::vector<std::string>{"logger"})) << "the text log's session runs the item";
    QTest::keyClick(&windows->log, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(smaller, 1) << "the main window's own menu stays its own";

    QWidget preferences;  // a window of no session: the item finds no session and runs nothing
    activate(preferences);
    QTest::keyClick(&preferences, Qt::Key_L, Qt::ControlModifier);
    // The list still has the single entry from the log window, so the key pressed here did not
    // fall back to some other session.
    EXPECT_EQ(windows->asked.size(), 1u);
    session->replaceState(TWGameSession::State{TWGameSession::State::ready{}});
}

// A macro folder setting of an earlier form whose folder moved: validating the menu, at every key
// press, never asks for the folder; the start-up check asks once, however often it looks.
TEST(MenuValidation, NeverAsksForAMovedMacroFolder) {
    int asked = 0;
    // The chooser is shared by the whole process, so the previous one is kept and put back at the
    // end. This one only counts and gives no answer.
    const auto previous =
        setFolderChooser([&](const FolderChooserRequest&, std::function<void(FolderChooserResult)>) { ++asked; });
    // These defaults are shared with the other tests of the program, which is why the key is
    // removed again below.
    UserDefaults& store = apptest::programObjects().defaults;
    store.set("MacroFolder", (std::filesystem::temp_directory_path() / "tw-moved-macros-nowhere").string());
    AppDelegate delegate(apptest::programObjects(), AppDelegate::Options{GameSessionManager::create(apptest::applicationEnvironment()), false});
    // Thirty validations stand for thirty key presses. The item stays disabled because the folder
    // does not resolve, and the count must still be zero afterwards.
    for (int key = 0; key < 30; ++key)
        EXPECT_FALSE(delegate.menuState().validate(MenuCommand::reloadMacros, nullptr, none).enabled);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(MacroFolderCheck::problem(store));
    // A second look must not ask again: the count below is 1, not 2. Neither call reports a
    // problem.
    EXPECT_FALSE(MacroFolderCheck::problem(store));
    EXPECT_EQ(asked, 1);
    store.removeObject("MacroFolder");
    setFolderChooser(previous);
}

// The debug items and the new-session item follow their settings on every change, while nobody
// opens a menu or presses a key; a bar that is gone follows nothing.
TEST(MenuVisibility, FollowsTheSettingsAsTheyChange) {
    UserDefaults& store = apptest::programObjects().defaults;
    // Both settings are written before the bar is made, so its first visibility already has to
    // come from them.
    store.set("DebugEnabled", false);
    store.set("EnableMultipleGameSessions", false);
    AppDelegate delegate(apptest::programObjects(), AppDelegate::Options{GameSessionManager::create(apptest::applicationEnvironment()), false});
    // Held by pointer so that the test can destroy the window, and the bar with it, before the
    // test ends.
    auto window = std::make_unique<QMainWindow>();
    AppMenuBar* bar = delegate.makeMenuBar(window.get());
    window->setMenuBar(bar);
    window->show();
    // Keeps a plain pointer to the bar, so it must not be called once the window has been reset.
    const auto shown = [bar](MenuCommand command) { return bar->action(command)->isVisible(); };
    // Setting changes reach the bar through the event loop, so the test has to process events and
    // cannot look right after a write.
    const auto settle = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    EXPECT_FALSE(shown(MenuCommand::newGameSession));
    EXPECT_FALSE(shown(MenuCommand::showComposerWindow));

    store.set("EnableMultipleGameSessions", true);
    EXPECT_TRUE(settle([&] { return shown(MenuCommand::newGameSession); }));
    // The two settings are independent: allowing several sessions shows the new-session item but
    // no debug item.
    EXPECT_FALSE(shown(MenuCommand::showImageDebugWindow));
    store.set("DebugEnabled", true);
    EXPECT_TRUE(settle([&] { return shown(MenuCommand::showComposerWindow) && shown(MenuCommand::showImageDebugWindow); }));
    store.set("DebugEnabled", false);
    // Removing the key must hide the item as well, so an unset value counts the same as false.
    store.removeObject("EnableMultipleGameSessions");
    EXPECT_TRUE(settle([&] {
        return !shown(MenuCommand::showComposerWindow) && !shown(MenuCommand::showImageDebugWindow) &&
               !shown(MenuCommand::newGameSession);
    }));

    store.set("DebugEnabled", true);  // a change queued for the bar, then the bar goes
    window.reset();
    store.set("EnableMultipleGameSessions", true);
    // Delivers whatever is still queued after the bar is gone. No expectation follows: the test
    // passes by reaching its end without using the destroyed bar.
    QCoreApplication::processEvents();
    store.removeObject("DebugEnabled");
    store.removeObject("EnableMultipleGameSessions");
}

// ---- key monitor ----

TEST(KeyMonitor, RoutesToTheKeySessionFirstThenTheQuitConfirmation) {
    struct Case {
        const char* name;
        // In order: a session plays, one of them is live play and not a movie, and quitting is
        // delayed. The case "only a movie plays" is therefore {true, false, true}.
        KeyMonitor::Facts facts;
        std::optional<bool> session;  // none: no key session; else: the key goes on
        bool quitUsesUp;
        bool passes;
        bool sessionAsked, quitAsked;
    };
    // Traced for "passed on by the session, live play": the session returns true, so the quit
    // confirmation is asked next. It uses the key up, so the result is false and both were asked.
    const std::vector<Case> cases = {
        {"nobody plays", {false, false, true}, true, true, true, false, false},
        {"used up by the session's macros", {true, true, true}, false, true, false, true, false},
        {"passed on by the session, live play", {true, true, true}, true, true, false, true, true},
        {"passed on, only a movie plays", {true, false, true}, true, true, true, true, false},
        {"no key session, live play", {true, true, true}, std::nullopt, true, false, false, true},
        {"no key session, quitting not delayed", {true, true, false}, std::nullopt, true, true, false, false},
        {"not the quit keystroke", {true, true, true}, true, false, true, true, true},
    };
    for (const Case& c : cases) {
        bool sessionAsked = false, quitAsked = false;
        const bool passes = KeyMonitor::passesOn(
            c.facts,
            [&]() -> std::optional<bool> {
                // Counts as asked only when there is a key session. The callback may run without
                // one, and it then answers with an empty optional.
                if (c.session) sessionAsked = true;
                return c.session;
            },
            [&] {
                quitAsked = true;
                return c.quitUsesUp;
            });
        EXPECT_EQ(passes, c.passes) << c.name;
        // Who was asked matters as much as the result: when the session's macros use the key up,
        // the quit confirmation must not see it.
        EXPECT_EQ(sessionAsked, c.sessionAsked) << c.name;
        EXPECT_EQ(quitAsked, c.quitAsked) << c.name;
    }
}

TEST(KeyTranslation, CtrlIsCommandMetaIsControlAndHotKeysReadTheirDigit) {
    // Qt's control modifier must arrive as the command modifier, with the digit kept as the
    // character to match.
    QKeyEvent three(QEvent::KeyPress, Qt::Key_3, Qt::ControlModifier, "3");
    SessionKeyEvent event = sessionKeyEvent(three);
    EXPECT_EQ(event.modifiers, TWMModifier::command);
    EXPECT_EQ(event.charactersIgnoringModifiers, std::optional<std::string>("3"));
    // With control held the event's text is the control character 0x01, so the expected "a" cannot
    // come from the text. It has to be derived from the key itself, in lower case.
    QKeyEvent controlA(QEvent::KeyPress, Qt::Key_A, Qt::MetaModifier | Qt::AltModifier, "\x01");
    event = sessionKeyEvent(controlA);
    EXPECT_EQ(event.modifiers, TWMModifier::control | TWMModifier::option);
    EXPECT_EQ(event.charactersIgnoringModifiers, std::optional<std::string>("a"));
}

}  // namespace
