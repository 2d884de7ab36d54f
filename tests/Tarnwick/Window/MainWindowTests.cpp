// The main window's panes, the start-up and update panes, the top bar and its toasts.

// Project headers first: Qt's `emit` keyword macro must not precede the logging header.
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Updates/UpdateManager.h"
#include "Tarnwick/Window/TWMainWindowController.h"
#include "Tarnwick/Window/TWStartupViewController.h"
#include "Tarnwick/Window/AlertToastViewController.h"
#include "Tarnwick/Window/TopBarController.h"
#include "Tarnwick/Window/TWUpdateViewController.h"
#include "tests/support/DataFileFixtures/TestAssets.h"
#include "tests/support/UpdateManagerTesting.h"
#include "tests/Tarnwick/Window/AnimationClock.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include <QAbstractAnimation>
#include <QVariantAnimation>
#include <QApplication>
#include <QFrame>
#include <QLayout>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

std::shared_ptr<TWAssets> makeAssets() { return datafixtures::makeTestAssets(TWVersion::specific(1223, 0)); }

// Handling one event may post another, so a single pass could stop halfway through a chain of
// them. These passes don't wait for timers that are not yet due, and they don't carry out
// deleteLater() outside an event loop; tests that need that send the DeferredDelete events
// themselves.
void drainMain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Stands in for the playing pane: a plain widget that records what the window asks of it.
class FakeViews final : public GamePlayViews {
public:
    explicit FakeViews(TWVersion version) : version_(version), widget_(new QWidget) {}
    // The widget may already have been deleted by a Qt parent. The QPointer is null then and the
    // delete does nothing, where a plain pointer would be deleted twice.
    ~FakeViews() override { delete widget_.data(); }
    QWidget* widget() override { return widget_; }
    TWVersion imageFileVersion() const override { return version_; }
    // Taking the top bar as a child also takes ownership: a top bar still in here when the widget
    // is deleted goes with it.
    void setTopBarView(QWidget* topBar) override { topBar->setParent(widget_); }
    // Idle locks the text box as far as the tests can see; it stays locked until clearTextBox is
    // called with unlock set.
    void showIdle() override {
        ++idleCount;
        locked = true;
    }
    void clearTextBox(bool unlock) override {
        ++clearCount;
        if (unlock) locked = false;
    }
    void update(const TWGameState&) override { ++updateCount; }
    void setMovieProgress(std::optional<double>) override {}
    void setMacrosRunning(bool) override {}
    std::shared_ptr<GameViewPort> gameViewHooks() override { return nullptr; }
    std::weak_ptr<TypedLineTextBox> textBox() override { return {}; }
    // The whole widget stands for a play field over a 200 × 150 render.
    std::optional<double> currentZoom() const override {
        // The smaller ratio wins, so the whole render fits: a 400 by 225 widget gives min(2.0,
        // 1.5), a zoom of 1.5.
        return std::min(widget_->width() / 200.0, widget_->height() / 150.0);
    }
    // The result is a difference and not a size: from 200 by 150, a zoom of 1.5 gives (100, 75),
    // and from 400 by 300, a zoom of 1.0 gives (-200, -150).
    std::optional<QSizeF> sizeChange(double zoom) const override {
        return QSizeF(200 * zoom - widget_->width(), 150 * zoom - widget_->height());
    }

    int idleCount = 0, clearCount = 0, updateCount = 0;
    bool locked = false;

private:
    TWVersion version_;
    QPointer<QWidget> widget_;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run side by side out of each other's folder.
        // Tests within one process reuse the name, which works because TearDown removes the
        // folder.
        data_ = std::filesystem::temp_directory_path() / ("tw-mainwindow-" + std::to_string(::getpid()));
        std::filesystem::create_directories(data_);
        defaults_ = std::make_unique<UserDefaults>(data_ / "defaults.json");
        UpdateManager::Environment updates;
        // The environment takes a plain pointer to the settings, so defaults_ has to be made first
        // and must outlive the update manager.
        updates.files = UpdateEnvironment{data_, defaults_.get(), center_};
        // The update manager, the windows and the session all get this same app session, so assets
        // set on it by a test are seen by each of them.
        updates.appSession = &appSession_;
        updateManager_ = UpdateManager::create(updates);

        MainWindowEnvironment windows;
        windows.appSession = &appSession_;
        // Counting the builds lets a test show that one playing pane is kept through several state
        // changes.
        windows.makeGamePlayViews = [this](TWGameSession&, const std::shared_ptr<TWAssets>& assets,
                                           MainWindowSidebar&) -> std::unique_ptr<GamePlayViews> {
            ++viewsBuilt_;
            return std::make_unique<FakeViews>(assets->presentedImageFileVersion());
        };
        // Records the request and answers later on the main queue, so a test must drain events
        // before it looks for the outcome. The error is copied when the import is asked for, so
        // importError_ has to be set before the click; left empty, it reports success.
        windows.importMovie = [this](const std::filesystem::path& movie, bool moveOriginal,
                                     std::function<void(std::optional<std::string>)> done) {
            imports_.emplace_back(movie, moveOriginal);
            DispatchQueue::main()->async([done, error = importError_] { done(error); });
        };
        GameSessionEnvironment environment;
        environment.updateManager = updateManager_;
        environment.appSession = &appSession_;
        // The session's settings are the test environment's shared ones, separate from defaults_,
        // which serves the update manager.
        environment.defaults = &QtTestEnvironment::settings();
        environment.characterDb = [] { return std::shared_ptr<CharacterDb>(); };
        environment.notificationCenter = center_;
        environment.makeMainWindow = TWMainWindowController::windowsFactory(windows);
        // The 2 is the session number, which the title shows as "(#2)" while there is no player
        // name to show.
        session_ = TWGameSession::create(2, environment);
        drainMain();
    }
    // The session goes first, while everything it points to still exists. Widgets it handed to
    // deleteLater() are then really deleted, the remaining events run, and only after that is the
    // folder removed. The error code keeps a failed removal from throwing out of the teardown.
    void TearDown() override {
        session_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drainMain();
        std::error_code ignored;
        std::filesystem::remove_all(data_, ignored);
    }
    // The cast holds because SetUp gave the session this controller's own window factory.
    TWMainWindowController& controller() {
        return static_cast<TWMainWindowController&>(session_->windows().mainWindow());
    }
    // Null until the playing pane has been built, which happens once there are assets; tests wait
    // for it or assert it before use.
    FakeViews* views() { return static_cast<FakeViews*>(controller().gamePlayViews()); }
    // Puts the state straight into the update manager, so no update has to run for the window to
    // see it.
    void publish(UpdateManager::State state) {
        UpdateManagerTesting::set(*updateManager_, state);
        drainMain();
    }
    // The unnamed argument only makes the call read well; the state set is a fresh ready either
    // way. Replacing the state does not by itself tell the window, which is why the status change
    // is posted after it.
    void setSessionState(TWGameSession::State::ready) {
        session_->replaceState(TWGameSession::State{TWGameSession::State::ready{}});
        session_->postStatusChanged();
        drainMain();
    }
    // Stands for a login without a server: the two null arguments are parts of the state these
    // tests don't need. An empty name is allowed and makes the title fall back to the session
    // number.
    void logIn(const std::string& name) {
        session_->replaceState(TWGameSession::State{TWGameSession::State::loginSucceeded{name, nullptr, nullptr}});
        session_->postStatusChanged();
        drainMain();
    }

    std::filesystem::path data_;
    std::unique_ptr<UserDefaults> defaults_;
    // Members are destroyed in reverse order, so the session and the update manager below go
    // before the app session and the settings they hold plain pointers to. Keep that order when
    // adding members.
    TWAppSession appSession_;
    std::shared_ptr<NotificationCenter> center_ = std::make_shared<NotificationCenter>();
    std::shared_ptr<UpdateManager> updateManager_;
    std::shared_ptr<TWGameSession> session_;
    int viewsBuilt_ = 0;
    // The movie's path, and true when the original was to be moved and not copied.
    std::vector<std::pair<std::filesystem::path, bool>> imports_;
    std::optional<std::string> importError_;
};

TEST_F(MainWindowTest, StartsOnTheStartupPaneWithTheSessionNumberInTheTitle) {
    EXPECT_EQ(controller().pane(), TWMainWindowController::Pane::startup);
    ASSERT_NE(controller().startupPane(), nullptr);
    EXPECT_EQ(controller().startupPane()->message().toStdString(), "Looking for Tarnwick data files\u2026");
    // The window is not shown in this test, so isVisible() would be false for any button.
    // isVisibleTo asks whether the button would appear if its pane did.
    EXPECT_FALSE(controller().startupPane()->retryButton()->isVisibleTo(controller().startupPane()));
    EXPECT_EQ(controller().window()->windowTitle().toStdString(), "Tarnwick (#2)");
}

// Bringing the main window forward (the Window menu, Ctrl-M, stepping through the sessions) takes
// it back from the minimized state; raising alone would leave it minimized.
TEST_F(MainWindowTest, BringingTheWindowForwardTakesItBackFromMinimized) {
    QWidget* window = controller().window();
    // Two routes to the front are tried, and the window is minimized anew before each one.
    for (const bool stepping : {false, true}) {
        SCOPED_TRACE(stepping ? "bringMainWindowToFront" : "showMainWindow");
        window->showMinimized();
        ASSERT_TRUE(window->isMinimized());
        if (stepping)
            controller().bringMainWindowToFront();
        else
            EXPECT_FALSE(controller().showMainWindow()) << "not yet in front";
        EXPECT_FALSE(window->isMinimized());
        // The window system activates a window in its own time. Without this wait the next check,
        // that the window is already in front, could run too early.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        EXPECT_TRUE(controller().showMainWindow()) << "already in front";
    }
}

TEST_F(MainWindowTest, UpdateStatusesDriveStartupAndUpdatePanes) {
    publish(UpdateManager::State{UpdateManager::State::checkingForUpdate{makeAssets(), {}, {}, nullptr}});
    // The pointer is kept to show below that a failure changes this pane and does not replace it.
    auto* startup = controller().startupPane();
    ASSERT_NE(startup, nullptr);
    EXPECT_EQ(startup->message().toStdString(), "Checking for updates\u2026");

    publish(UpdateManager::State{UpdateManager::State::failed{"The server could not be reached."}});
    // The same start-up pane is reconfigured: message, no spinner, a retry button.
    ASSERT_EQ(controller().startupPane(), startup);
    EXPECT_EQ(startup->message().toStdString(), "The server could not be reached.");
    EXPECT_FALSE(startup->spinnerVisible());
    EXPECT_TRUE(startup->retryButton()->isVisibleTo(startup));
    EXPECT_TRUE(startup->retryButton()->isEnabled());

    // After a failure the window listens again: a new check is followed.
    publish(UpdateManager::State{UpdateManager::State::checkingForFirstLoad{nullptr}});
    EXPECT_EQ(controller().startupPane()->message().toStdString(), "Looking for Tarnwick data files\u2026");
}

TEST_F(MainWindowTest, UpdatingKeepsTheShownUpdatePane) {
    // The session is only an object for the pane to show: the state is set by hand, and the
    // default-made status gives the pane nothing to fill its labels with yet.
    auto updateSession =
        UpdateSession::create(UpdateSession::State{}, UpdateEnvironment{data_, defaults_.get(), center_});
    publish(UpdateManager::State{UpdateManager::State::updating{updateSession}});
    auto* pane = controller().updatePane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->session(), updateSession);
    // Only labels that are still empty are checked. Their text comes later, and plain text format
    // keeps Qt from reading tags in it as markup.
    for (auto* label : pane->findChildren<QLabel*>("", Qt::FindChildrenRecursively))
        if (label->text().isEmpty()) EXPECT_EQ(label->textFormat(), Qt::PlainText) << "server text is never markup";
    publish(UpdateManager::State{UpdateManager::State::checkingForFirstLoad{nullptr}});
    publish(UpdateManager::State{UpdateManager::State::updating{updateSession}});
    // Taken after the return from the start-up pane, so the comparison does not ask for the
    // earlier pane back. It asks that a repeated updating state leave the present pane alone,
    // where a rebuilt one would lose what it shows.
    auto* again = controller().updatePane();
    publish(UpdateManager::State{UpdateManager::State::updating{updateSession}});
    EXPECT_EQ(controller().updatePane(), again);
}

TEST_F(MainWindowTest, PanesFollowTheSessionIntoPlayAndBack) {
    auto assets = makeAssets();
    appSession_.setAssets(assets);
    // The result is not looked at here because the assertion after it reports a pane that never
    // came.
    processEventsUntil([&] { return views() != nullptr; });
    ASSERT_NE(views(), nullptr);  // built beneath the start-up pane as soon as the assets exist

    setSessionState(TWGameSession::State::ready{});
    EXPECT_EQ(controller().pane(), TWMainWindowController::Pane::topBar);
    ASSERT_NE(controller().topBar()->shownContent(), nullptr);
    EXPECT_TRUE(views()->locked);
    // The pane fills the window's page, so a larger window is a larger play field.
    controller().window()->resize(1100, 900);
    controller().window()->show();
    // The new size reaches the pane through layout events, so the loop has to run before the sizes
    // are compared.
    QTest::qWait(20);
    EXPECT_EQ(views()->widget()->size(), views()->widget()->parentWidget()->size());
    EXPECT_GT(views()->widget()->height(), 800);
    // A second ready report (the update manager's) keeps the one welcome screen.
    publish(UpdateManager::State{UpdateManager::State::ready{assets}});
    // Both counts matter: a second welcome screen would lie on the first in the content stack, and
    // a second showIdle would mean the pane had been set up again.
    EXPECT_EQ(controller().topBar()->contentCount(), 1u);
    EXPECT_EQ(views()->idleCount, 1);

    logIn("Aria");
    EXPECT_EQ(controller().pane(), TWMainWindowController::Pane::playing);
    // Logging in empties the top bar's content stack and clears the text box with unlock set, so
    // the player can type.
    EXPECT_EQ(controller().topBar()->contentCount(), 0u);
    EXPECT_FALSE(views()->locked);
    EXPECT_EQ(controller().window()->windowTitle().toStdString(), "Tarnwick (Aria)");

    // An active game with an empty online list; the null parts are not needed to see updates reach
    // the pane.
    session_->replaceState(TWGameSession::State{
        TWGameSession::State::active{TWGameState(OnlineList{}), nullptr, nullptr, nullptr, nullptr}});
    session_->postStatusChanged();
    session_->postStatusChanged();
    drainMain();
    // The count runs from the start of the test, so exactly two means one update for each post,
    // with none merged and none caused by the login.
    EXPECT_EQ(views()->updateCount, 2);

    setSessionState(TWGameSession::State::ready{});
    EXPECT_EQ(controller().pane(), TWMainWindowController::Pane::topBar);
    EXPECT_TRUE(views()->locked);
    // Going back to the welcome screen keeps the last player's name in the title.
    EXPECT_EQ(controller().window()->windowTitle().toStdString(), "Tarnwick (Aria)");
    // One pane served the whole way from start-up through play and back.
    EXPECT_EQ(viewsBuilt_, 1);

    // A movie whose player has no name: the window's own title, no empty brackets.
    logIn("");
    EXPECT_EQ(controller().window()->windowTitle().toStdString(), "Tarnwick (#2)");
}

// The session only needs some player to be present for a movie to count as playing, so its
// controls do nothing.
class StandInMoviePlayer final : public MoviePlayerPort {
public:
    void cancel() override {}
    void join() override {}
    void faster() override {}
    void slower() override {}
};

TEST_F(MainWindowTest, AMovieThatEndsGivesBackTheWelcomeScreenAndTheCloseButton) {
    appSession_.setAssets(makeAssets());
    setSessionState(TWGameSession::State::ready{});
    // Two windows, so that being the last one is no reason to refuse closing. What refuses it
    // during play is the playing state, which makes the final check show that play is really over.
    controller().setWindowClosable(2);
    // A movie plays in the window, then ends (its end and Stop Movie both stop the playback).
    session_->movies().setMoviePlayer(std::make_shared<StandInMoviePlayer>());
    logIn("Aria");
    session_->replaceState(TWGameSession::State{
        TWGameSession::State::active{TWGameState(OnlineList{}), nullptr, nullptr, nullptr, nullptr}});
    session_->postStatusChanged();
    drainMain();
    ASSERT_EQ(controller().pane(), TWMainWindowController::Pane::playing);
    session_->movies().stopMoviePlayback();
    // Stopping the playback changes the pane through the event queue, so the change is waited for
    // and not expected at once.
    EXPECT_TRUE(processEventsUntil([&] { return controller().pane() == TWMainWindowController::Pane::topBar; }));
    EXPECT_NE(controller().topBar()->shownContent(), nullptr);
    EXPECT_TRUE(controller().windowShouldClose());
}

TEST_F(MainWindowTest, DamagedMovieOffersStandOneAtATime) {
    controller().window()->show();
    // A box that was answered may remain a child of the window until Qt deletes it, so only
    // visible ones count as standing.
    const auto alerts = [&] {
        std::vector<QMessageBox*> shown;
        for (QMessageBox* box : controller().window()->findChildren<QMessageBox*>())
            if (box->isVisible()) shown.push_back(box);
        return shown;
    };
    // Collects the file of each repair callback that runs. The five offers below name two files,
    // so the list must end with two entries, in the order the files were first offered.
    std::vector<std::string> repaired;
    for (const char* movie : {"/m/a.twmov", "/m/a.twmov", "/m/b.twmov", "/m/a.twmov", "/m/b.twmov"})
        controller().offerMovieRepair(movie, [&repaired, movie] { repaired.push_back(movie); });
    drainMain();
    ASSERT_EQ(alerts().size(), 1u) << "every offer stacked an alert of its own";
    // Answered, the alert makes way for the next file's, and a file is offered once.
    for (const char* movie : {"/m/a.twmov", "/m/b.twmov"}) {
        // The second alert appears only after the first has been answered, some events later,
        // hence the wait on each round.
        ASSERT_TRUE(processEventsUntil([&] { return alerts().size() == 1; })) << movie;
        QMessageBox* alert = alerts().front();
        QAbstractButton* repair = nullptr;
        for (QAbstractButton* button : alert->buttons())
            if (button->text() == "Repair") repair = button;
        ASSERT_NE(repair, nullptr);
        repair->click();
        // Looking at the newest entry ties the callback to the alert just answered: after the
        // second click the list still ends in the first file until the second callback has run.
        ASSERT_TRUE(processEventsUntil([&] { return repaired.size() >= 1 && repaired.back() == movie; })) << movie;
    }
    drainMain();
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(repaired, (std::vector<std::string>{"/m/a.twmov", "/m/b.twmov"}));
}

// The alert reads whole: the title fits the title bar a window manager draws over the alert's
// width (its bold title beside the window's icon and three buttons, each as wide as the bar is
// high), and the message stands on one line.
TEST_F(MainWindowTest, TheDamagedMovieAlertShowsItsTitleAndMessageWhole) {
    controller().window()->show();
    controller().offerMovieRepair("/m/a.twmov", [] {});
    QMessageBox* alert = nullptr;
    // The alert opens through the event queue, so the search is repeated until a visible one is
    // found, and the pointer is kept for the checks below.
    ASSERT_TRUE(processEventsUntil([&] {
        for (QMessageBox* box : controller().window()->findChildren<QMessageBox*>())
            if (box->isVisible()) alert = box;
        return alert != nullptr;
    }));
    EXPECT_EQ(alert->text().toStdString(), "This movie file is damaged");
    EXPECT_EQ(alert->informativeText().toStdString(),
              "Depending on the type of damage, it may be possible to repair it.  Would you like to try?");

    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const QFontMetrics title(titleFont);
    // The bar is taken as the title's text height plus 8 pixels, and its icon and three buttons
    // are as wide as that. With a text height of 16 the bar is 24 high, so the alert must be at
    // least the title's width plus 4 * 24 + 16, or 112 pixels more.
    const int bar = title.height() + 8;
    EXPECT_GE(alert->width(), title.horizontalAdvance(alert->windowTitle()) + 4 * bar + 16)
        << "the title \"" << alert->windowTitle().toStdString() << "\" is cut in a " << alert->width()
        << " pixel wide title bar";

    // This is the object name Qt itself gives the message label. The null check makes a Qt that
    // names it otherwise fail here and not crash below.
    auto* message = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), alert->text());
    EXPECT_GE(message->width(), message->fontMetrics().horizontalAdvance(message->text()));
    // One line is less than two line spacings high, which leaves room for the label's margins but
    // not for a second line.
    EXPECT_LT(message->height(), 2 * message->fontMetrics().lineSpacing()) << "the message is wrapped";
}

TEST_F(MainWindowTest, ZoomResizesTheWindowByThePlayFieldsChangeWhenItFitsTheScreen) {
    appSession_.setAssets(makeAssets());
    setSessionState(TWGameSession::State::ready{});
    ASSERT_NE(views(), nullptr);
    TWMainWindow* window = controller().window();
    window->resize(200, 150);
    window->show();
    QTest::qWait(20);
    // The sizes below hold only if the pane fills the window, since the window is resized by the
    // pane's change. At 200 by 150 the zoom is 1.0.
    ASSERT_EQ(views()->widget()->size(), QSize(200, 150));
    const QPoint corner = window->pos();
    struct Step {
        ZoomAction action;
        QSize size;
    };
    // The steps build on one another. From 1.0, larger gives 1.5, which adds (100, 75) and makes
    // 300 by 225, and larger again gives 2.0. Smaller goes back to 1.5 and classic to 1.0, where
    // smaller changes nothing, and double ends at 400 by 300.
    const Step steps[] = {
        {ZoomAction::zoomLarger, {300, 225}},     {ZoomAction::zoomLarger, {400, 300}},
        {ZoomAction::zoomSmaller, {300, 225}},    {ZoomAction::zoomClassicSize, {200, 150}},
        {ZoomAction::zoomSmaller, {200, 150}},  // nothing below 1.0
        {ZoomAction::zoomDoubleSize, {400, 300}},
    };
    for (const Step& step : steps) {
        controller().zoom(step.action);
        QTest::qWait(20);
        EXPECT_EQ(window->size(), step.size) << int(step.action);
    }
    EXPECT_EQ(window->pos(), corner) << "the top-left corner stays";
    // Asked while the window already stands at double size, where the steps above left it.
    EXPECT_EQ(controller().validateZoomItem(ZoomAction::zoomDoubleSize), (ZoomItemState{false, true}));
    // Far larger than the screen: ignored.
    controller().setZoom(40);
    QTest::qWait(20);
    // A zoom of 40 would need a play field of 8000 by 6000 pixels. The request is dropped whole
    // and not cut down to the screen, so the size is still that of the last step.
    EXPECT_EQ(window->size(), QSize(400, 300));
}

TEST_F(MainWindowTest, StatusPostedFromAnotherThreadReachesTheWidgetsOnTheMainThread) {
    appSession_.setAssets(makeAssets());
    processEventsUntil([&] { return views() != nullptr; });
    session_->replaceState(TWGameSession::State{TWGameSession::State::ready{}});
    // Written on the posting thread and read here after the join.
    std::atomic<bool> paneChangedOffMain{false};
    std::thread poster([&] {
        session_->postStatusChanged();
        // Nothing may have touched the widgets from this thread.
        paneChangedOffMain = controller().pane() == TWMainWindowController::Pane::topBar;
    });
    // The main thread waits here without running its event loop, so the posted status cannot have
    // been handled yet. If the pane did change before the join, the posting thread changed it.
    poster.join();
    EXPECT_FALSE(paneChangedOffMain);
    EXPECT_TRUE(processEventsUntil([&] { return controller().pane() == TWMainWindowController::Pane::topBar; }));
}

TEST_F(MainWindowTest, LastWindowAndPlayingWindowRefuseToClose) {
    // The flags are read anew at each call, since the controller changes them as the number of
    // windows changes.
    auto hasCloseButton = [&] { return controller().window()->windowFlags().testFlag(Qt::WindowCloseButtonHint); };
    // A new window is its session's only one until told otherwise: no close button from the start.
    EXPECT_FALSE(hasCloseButton());
    // The number is how many windows there are: 1 makes this the last one, which must stay open,
    // and 2 lets it close.
    controller().setWindowClosable(1);
    drainMain();
    EXPECT_FALSE(controller().windowShouldClose());
    EXPECT_FALSE(hasCloseButton());
    controller().setWindowClosable(2);
    drainMain();
    EXPECT_TRUE(controller().windowShouldClose());
    // The answer to a close request and the button in the title bar are checked apart, because a
    // close can be asked for without the button.
    EXPECT_TRUE(hasCloseButton());
    controller().setWindowClosable(1);
    drainMain();
    EXPECT_FALSE(hasCloseButton());
    controller().setWindowClosable(2);
    drainMain();
    logIn("Aria");
    // There are still two windows here, so the refusal comes from the login alone.
    EXPECT_FALSE(controller().windowShouldClose());
}

TEST_F(MainWindowTest, GlobalSidebarErrorsReachTheSessionLog) {
    struct Case {
        GlobalSidebarError event;
        std::string text;
    };
    // The first text is the message and the second the detail. A message is shown without its
    // detail, the detail shows only when there is no message, and with neither a general sentence
    // is left.
    const std::vector<Case> cases = {
        {{"Disk full", std::nullopt}, "* Disk full"},
        {{"Disk full", "ENOSPC"}, "* Disk full"},
        {{std::nullopt, "ENOSPC"}, "* An error occurred: ENOSPC"},
        {{}, "* An error occurred"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.event.sidebarText(), c.text);
    // From here the event takes the real path: posted to the notification center, picked up on the
    // main thread and appended to the session's log.
    center_->postEvent(GlobalSidebarError{"Disk full", "ENOSPC"});
    drainMain();
    session_->log()->lineCount();  // waits for the appended line
    ASSERT_TRUE(session_->log()->lastLine());
    EXPECT_EQ(session_->log()->lastLine()->text, "* Disk full");
}

TEST_F(MainWindowTest, AMovieFromOutsideIsOfferedForImportAndAFailedImportSaysWhy) {
    importError_ = "Couldn't import the movie file 'trip.twmov': No space left on device";
    controller().offerMovieImport("/elsewhere/trip.twmov");
    ASSERT_EQ(controller().topBar()->toasts().size(), 1u);
    auto* offer = controller().topBar()->toasts()[0];
    EXPECT_EQ(offer->messageText().toStdString(),
              "Would you like to import the movie file 'trip.twmov' into your movie library?");
    std::vector<std::string> labels;
    QPushButton* copy = nullptr;
    for (QPushButton* button : offer->buttons()) {
        labels.push_back(button->text().toStdString());
        if (button->text() == "Copy To Library") copy = button;
    }
    // The order is part of the check: the choice that leaves the file alone comes first.
    EXPECT_EQ(labels, (std::vector<std::string>{"Don't Import", "Move To Library", "Copy To Library"}));
    ASSERT_NE(copy, nullptr);
    copy->click();
    drainMain();
    // False means that the original stays where it is, as "Copy" promises.
    EXPECT_EQ(imports_, (std::vector<std::pair<std::filesystem::path, bool>>{{"/elsewhere/trip.twmov", false}}));
    // Still one toast, but another one: the offer went with its answer and the error took its
    // place.
    ASSERT_EQ(controller().topBar()->toasts().size(), 1u);
    EXPECT_EQ(controller().topBar()->toasts()[0]->messageText().toStdString(),
              "Something went wrong: " + *importError_);
}

// One file handed over again and again (a desktop's repeated opens) stands one offer; another
// file gets its own, and a file whose offer was answered is offered again when opened again.
TEST_F(MainWindowTest, AMovieFileIsOfferedForImportOnceWhileItsOfferStands) {
    // The toasts' texts in the order they stand, so one comparison covers their number, order and
    // wording.
    const auto offers = [&] {
        std::vector<std::string> texts;
        for (auto* toast : controller().topBar()->toasts()) texts.push_back(toast->messageText().toStdString());
        return texts;
    };
    const std::string trip = "Would you like to import the movie file 'trip.twmov' into your movie library?";
    const std::string walk = "Would you like to import the movie file 'walk.twmov' into your movie library?";
    for (int i = 0; i < 100; ++i) controller().offerMovieImport("/elsewhere/trip.twmov");
    controller().offerMovieImport("/elsewhere/walk.twmov");
    controller().offerMovieImport("/elsewhere/trip.twmov");
    drainMain();
    // 102 calls for two files leave two toasts, and the late repeat of the first file does not
    // move its offer behind the second.
    EXPECT_EQ(offers(), (std::vector<std::string>{trip, walk}));
    // "Don't Import" on the first: opened again, the file is offered again, once.
    QPushButton* dont = nullptr;
    // The first toast is the one for trip.twmov, as the comparison above has shown.
    for (QPushButton* button : controller().topBar()->toasts()[0]->buttons())
        if (button->text() == "Don't Import") dont = button;
    ASSERT_NE(dont, nullptr);
    dont->click();
    drainMain();
    EXPECT_EQ(offers(), (std::vector<std::string>{walk}));
    for (int i = 0; i < 3; ++i) controller().offerMovieImport("/elsewhere/trip.twmov");
    drainMain();
    // The renewed offer is a new toast and so stands last, and three calls still make one.
    EXPECT_EQ(offers(), (std::vector<std::string>{walk, trip}));
    EXPECT_TRUE(imports_.empty());
}

TEST_F(MainWindowTest, AConnectionLostMidPlayIsShownInTheTopBarOfThatSessionOnly) {
    // No window factory is set, so this session has no main window. It shares the notification
    // center with the fixture's session, so the event below does reach the window's side and has
    // to be turned away by its sender.
    GameSessionEnvironment headless;  // another session, without windows
    headless.updateManager = updateManager_;
    headless.appSession = &appSession_;
    headless.defaults = &QtTestEnvironment::settings();
    headless.characterDb = [] { return std::shared_ptr<CharacterDb>(); };
    headless.notificationCenter = center_;
    center_->postEvent(SessionConnectionLost{"Connection closed."}, TWGameSession::create(3, headless));
    drainMain();
    EXPECT_TRUE(controller().topBar()->toasts().empty());
    // The same event with this window's own session as its sender, which is now shown.
    center_->postEvent(SessionConnectionLost{"Connection closed."}, session_);
    drainMain();
    ASSERT_EQ(controller().topBar()->toasts().size(), 1u);
    EXPECT_EQ(controller().topBar()->toasts()[0]->messageText().toStdString(),
              "Disconnected from the server: Connection closed.");
}

// ---- start-up pane ----

TEST(StartupPaneTest, RetryDisablesAtOnceAndRestartsHalfASecondLater) {
    // The callback counts, so the test can tell a retry that has not run yet from one that ran
    // once.
    int retries = 0;
    TWStartupViewController pane([&] { ++retries; });
    pane.showMessage("Could not connect", true);
    for (auto* label : pane.findChildren<QLabel*>())
        if (label->text() == "Could not connect") EXPECT_EQ(label->textFormat(), Qt::PlainText) << "server text";
    QTest::mouseClick(pane.retryButton(), Qt::LeftButton);
    EXPECT_FALSE(pane.retryButton()->isEnabled());
    EXPECT_FALSE(pane.messageVisible());
    EXPECT_TRUE(pane.spinnerVisible());
    // 200 milliseconds is well short of the half second, so a retry that ran at once or on the
    // next event would be counted by now.
    QTest::qWait(200);
    EXPECT_EQ(retries, 0);
    EXPECT_TRUE(processEventsUntil([&] { return retries == 1; }));
}

// ---- update pane model ----

TEST(UpdateViewModelTest, FileProgressFollowsTheStatus) {
    const TWVersion v1 = TWVersion::specific(1222, 0), v2 = TWVersion::specific(1223, 0);
    struct Case {
        FileUpdateStatus status;
        std::string action;
        std::optional<double> progress;
    };
    // Downloading fills the first 75 percent and decompressing the last 25: 300 of 1200 bytes
    // gives 0.25 * 75 = 18.75, and a full decompression 75 + 25 = 100. A total of 0 must not be
    // divided by and stays at 75. Installing and errors have no progress. The file name shown is
    // the last part of the URL's path, without the query.
    const std::vector<Case> cases = {
        {{FileUpdateStatus::starting{}}, "Looking for update file\u2026", 0.0},
        {{FileUpdateStatus::downloading{"http://h/updates/TW_Images_1223.zip?x=1", 300, 1200}},
         "Downloading TW_Images_1223.zip\u2026",
         18.75},
        {{FileUpdateStatus::decompressing{1200, 1200}}, "Decompressing\u2026", 100.0},
        {{FileUpdateStatus::decompressing{0, 0}}, "Decompressing\u2026", 75.0},
        {{FileUpdateStatus::installing{}}, "Installing\u2026", std::nullopt},
        {{FileUpdateStatus::finished{}}, "Updated.", 100.0},
        {{FileUpdateStatus::error{"Checksum mismatch"}}, "Checksum mismatch", std::nullopt},
    };
    for (const auto& c : cases) {
        // Starts empty for each case, so applyFile has to make the model and nothing carries over
        // from the status before.
        std::optional<FileUpdateViewModel> model;
        UpdateViewModel::applyFile(model, c.status, v1, v2);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->currentAction, c.action);
        EXPECT_EQ(model->progress, c.progress) << c.action;
    }
}

TEST(UpdateViewModelTest, OnlyFilesThatChangeGetAModel) {
    UpdateStatus status;
    // Equal versions mean that the image file stays as it is, so it gets no model; the sound file
    // goes from an unknown version to 1223.
    status.imageFrom = status.imageTo = TWVersion::specific(1223, 0);
    status.soundFrom = TWVersion::unknown();
    status.soundTo = TWVersion::specific(1223, 0);
    UpdateViewModel model;
    model.apply(status);
    EXPECT_FALSE(model.imageUpdate);
    ASSERT_TRUE(model.soundUpdate);
    EXPECT_EQ(model.soundUpdate->from, "Unknown");
    // A minor version of 0 is left out of the text.
    EXPECT_EQ(model.soundUpdate->to, "1223");
    EXPECT_FALSE(model.showImageDivider());
    status.imageTo = TWVersion::specific(1224, 0);
    // The same model is used again, so a later status has to add the image part to what is there.
    // With both files changing, there is now something to divide.
    model.apply(status);
    EXPECT_TRUE(model.showImageDivider());
    EXPECT_FALSE(model.showProtocolDivider());
}

// ---- top bar and toasts ----

class RecordingToastDelegate final : public AlertToastDelegate {
public:
    std::string message(const AlertToastViewController&) override { return "Import the movie?"; }
    // The tags, 1 and 3, differ from the buttons' positions, 0 and 1, so the two can't be mistaken
    // for each other.
    std::vector<Choice> choices(const AlertToastViewController&) override { return {{"Don't", 1}, {"Copy", 3}}; }
    void toastClicked(AlertToastViewController&, int tag) override { clicked.push_back(tag); }
    std::vector<int> clicked;
};

// The fixed height lets the tests work out the bar's height exactly. The label has no parent; the
// bar takes it over when it is set as content.
QLabel* labelOfHeight(const char* text, int height) {
    auto* label = new QLabel(text);
    label->setFixedHeight(height);
    return label;
}

TEST(TopBarTest, ListsChangeAtOnceAndTheViewsSettleHalfASecondLater) {
    // Made before the bar, so that it is already driving Qt's animations when the first one starts
    // and outlives the last. Time moves only in pass(), so the states halfway through can be
    // checked exactly.
    AnimationClock clock;
    TopBarController bar;
    bar.resize(300, 0);
    bar.show();
    // Content joins this layout when its animation ends, so an index of -1 below means that it is
    // still moving.
    QLayout* band = bar.findChild<QFrame*>("TopBarBand")->layout();
    const int shadow = TopBarShadowView::kHeight;

    // The first content slides down into view, hung from its bottom edge.
    QPointer<QLabel> welcome = labelOfHeight("welcome", 40);
    bar.setContent(welcome);
    EXPECT_EQ(bar.shownContent(), welcome);
    EXPECT_TRUE(bar.shadowVisible());
    EXPECT_EQ(band->indexOf(welcome), -1) << "not settled yet";
    clock.pass(250);
    // During the slide the label's parent is a frame that shows part of it, and that frame's
    // height is what can be seen after half of the 500 milliseconds.
    const int shownPart = welcome->parentWidget()->height();
    EXPECT_GT(shownPart, 0);
    EXPECT_LT(shownPart, 40);
    // The label's lower edge lies on the frame's: with 20 of its 40 pixels in view, its y would be
    // -20.
    EXPECT_EQ(welcome->y() + 40, shownPart) << "its bottom shows first";
    clock.pass(250);
    EXPECT_EQ(band->indexOf(welcome), 0);
    EXPECT_FALSE(bar.isAnimating());
    EXPECT_EQ(bar.height(), 40 + shadow);

    // The next one fades in over it and the band takes its height.
    QPointer<QLabel> form = labelOfHeight("form", 60);
    bar.setContent(form);
    EXPECT_EQ(bar.shownContent(), form);
    EXPECT_EQ(band->indexOf(form), -1);
    clock.pass(250);
    EXPECT_GT(bar.height(), 40 + shadow);
    EXPECT_LT(bar.height(), 60 + shadow);
    clock.pass(250);
    // Index 0 means that the welcome label has left the layout, though it stays in the stack to
    // come back later.
    EXPECT_EQ(band->indexOf(form), 0);
    EXPECT_TRUE(welcome->isHidden()) << "listed, out of view";
    EXPECT_EQ(bar.height(), 60 + shadow);

    // A call during an animation: the pop settles at once, then the new content fades in.
    auto owner = std::make_shared<int>(1);
    std::weak_ptr<int> ownerWeak = owner;
    // Starts the animation that the next content interrupts: the form leaves the list now, and
    // only 100 milliseconds pass before setContent is called.
    bar.dismissViewController(form);
    EXPECT_EQ(bar.shownContent(), welcome);
    clock.pass(100);
    QPointer<QLabel> third = labelOfHeight("third", 30);
    bar.setContent(third, std::move(owner));
    // The welcome label and the third one. The form no longer counts, although its widget may
    // still exist.
    EXPECT_EQ(bar.contentCount(), 2u);
    clock.pass(500);
    // The bar lets Qt delete dismissed content later, so the deletion has to be forced before the
    // pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(band->indexOf(third), 0);
    EXPECT_EQ(bar.height(), 30 + shadow);

    bar.dismissViewController(third);
    EXPECT_TRUE(ownerWeak.expired()) << "the owner goes with the entry, at once";
    clock.pass(500);
    EXPECT_EQ(band->indexOf(welcome), 0);
    EXPECT_FALSE(welcome->isHidden());

    // The last content slides up out of view, and the shadow with it.
    bar.dismissViewController(welcome);
    EXPECT_EQ(bar.contentCount(), 0u);
    EXPECT_FALSE(bar.shadowVisible());
    clock.pass(250);
    // The stack is already empty, but the widget must live until its slide is over or there would
    // be nothing left to show leaving.
    ASSERT_FALSE(welcome.isNull()) << "still leaving";
    EXPECT_LT(welcome->parentWidget()->height(), 40);
    clock.pass(250);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(welcome.isNull());
    EXPECT_EQ(bar.height(), 0);
}

// A welcome screen that is still waiting on the keyring when its slide starts (after "Leave
// Game") grows during the slide: the slide shows its part of the grown screen, not nothing until
// the end.
TEST(TopBarTest, ContentThatGrowsDuringItsSlideSlidesInAtItsNewHeight) {
    AnimationClock clock;
    TopBarController bar;
    bar.resize(300, 0);
    bar.show();
    // One pixel high at first, so a slide that kept to its starting height would show at most that
    // one pixel.
    QPointer<QLabel> welcome = labelOfHeight("welcome", 1);
    bar.setContent(welcome);
    clock.pass(100);
    welcome->setFixedHeight(80);
    clock.pass(150);
    // 250 milliseconds have passed in all, half the slide, and the label has been 80 high since
    // 100. The part in view must follow the new height, so it lies well above the old one.
    const int shownPart = welcome->parentWidget()->height();
    EXPECT_GT(shownPart, 20);
    EXPECT_LT(shownPart, 80);
    EXPECT_EQ(welcome->y() + 80, shownPart) << "its bottom shows first";
    clock.pass(250);
    EXPECT_EQ(bar.height(), 80 + TopBarShadowView::kHeight);
}

// A field the player is typing into while its form slides in keeps the keyboard focus.
TEST(TopBarTest, SettlingKeepsTheFocusOfTheContent) {
    AnimationClock clock;
    QWidget window;
    window.resize(300, 200);
    auto* bar = new TopBarController(&window);
    bar->resize(300, 0);
    window.show();
    window.activateWindow();
    // A widget has the keyboard focus only in an active window; without this the check before the
    // animation would fail already.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* form = new QWidget;
    auto* field = new QLineEdit(form);
    form->setFixedHeight(30);
    bar->setContent(form);
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    // At the end of the slide the form moves into the band, and Qt takes the focus from a widget
    // whose parent changes. The bar has to give it back.
    clock.pass(TopBarController::kAnimationMilliseconds);
    EXPECT_TRUE(field->hasFocus());
}

TEST(TopBarTest, AToastShowsAtMostTenLinesOfItsMessage) {
    // Thirty lines, three times what a toast may show.
    QStringList lines;
    for (int i = 1; i <= 30; ++i) lines << QStringLiteral("line %1").arg(i);
    auto delegate = std::make_shared<GenericToastDelegate>(lines.join('\n').toStdString());
    AlertToastViewController toast(delegate);
    toast.resize(400, 100);
    toast.show();
    QCoreApplication::processEvents();
    const int lineSpacing = toast.label()->fontMetrics().lineSpacing();
    EXPECT_LE(toast.label()->height(), AlertToastViewController::kMaximumLines * lineSpacing);
    // The lower bound shows that the label really uses its ten lines and was not cut to fewer.
    EXPECT_GT(toast.label()->height(), (AlertToastViewController::kMaximumLines - 1) * lineSpacing);
    // The toast as a whole has to ask for a small height too; a hint made from all thirty lines
    // would stretch the top bar.
    EXPECT_LT(toast.sizeHint().height(), 12 * lineSpacing + 16);
}

TEST(TopBarTest, ToastsStackAboveContentAndGoAwayWithTheirChoice) {
    AnimationClock clock;
    TopBarController bar;
    EXPECT_FALSE(bar.shadowVisible());
    bar.setContent(new QLabel("welcome"));
    // Runs the whole slide, so that the content has joined the layout and has an index there.
    clock.pass(TopBarController::kAnimationMilliseconds);
    auto first = std::make_shared<RecordingToastDelegate>();
    auto second = std::make_shared<GenericToastDelegate>("Saved.");
    std::weak_ptr<RecordingToastDelegate> firstWeak = first;
    std::weak_ptr<GenericToastDelegate> secondWeak = second;
    auto* firstToast = new AlertToastViewController(first);
    auto* secondToast = new AlertToastViewController(second);
    bar.present(firstToast, first);
    bar.present(secondToast, second);
    // With the local references gone, the delegates live only as long as the bar and the toasts
    // keep them, so the weak pointers show when they are let go.
    first.reset();
    second.reset();
    EXPECT_TRUE(bar.shadowVisible());
    ASSERT_EQ(bar.toasts().size(), 2u);
    EXPECT_EQ(bar.toasts()[0], firstToast);
    // Toasts in arrival order, above the content.
    auto* layout = bar.findChild<QFrame*>("TopBarBand")->layout();
    EXPECT_EQ(layout->indexOf(firstToast), 0);
    EXPECT_EQ(layout->indexOf(secondToast), 1);
    EXPECT_EQ(layout->indexOf(bar.shownContent()), 2);

    EXPECT_EQ(firstToast->messageText().toStdString(), "Import the movie?");
    auto buttons = firstToast->buttons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[1]->text().toStdString(), "Copy");
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    EXPECT_EQ(bar.toasts().size(), 1u);
    // No clock time has passed since the click, so the toast and its owner go at once and not at
    // the end of an animation.
    EXPECT_TRUE(firstWeak.expired());  // the owner went with its toast

    auto okay = secondToast->buttons();
    // The generic delegate gives a message with nothing to choose, so one button is there to close
    // it.
    ASSERT_EQ(okay.size(), 1u);
    EXPECT_EQ(okay[0]->text().toStdString(), "Okay");
    QTest::mouseClick(okay[0], Qt::LeftButton);
    EXPECT_TRUE(secondWeak.expired());
    EXPECT_TRUE(bar.toasts().empty());
    EXPECT_TRUE(bar.shadowVisible());  // the content is still there
    bar.clearContent();
    EXPECT_FALSE(bar.shadowVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// No animation clock is needed here: the stack and the owners change during the calls themselves,
// whatever the views still show.
TEST(TopBarTest, ContentIsAStackAndOnlyTheTopCanBeDismissed) {
    TopBarController bar;
    auto* welcome = new QLabel("welcome");
    auto* form = new QLabel("form");
    auto owner = std::make_shared<int>(7);
    std::weak_ptr<int> ownerWeak = owner;
    bar.setContent(welcome);
    bar.setContent(form, std::move(owner));
    EXPECT_EQ(bar.shownContent(), form);
    // The welcome label lies beneath the form. Taking it out would leave nothing to return to when
    // the form is dismissed.
    bar.dismissViewController(welcome);  // mid-stack: refused
    EXPECT_EQ(bar.contentCount(), 2u);
    bar.dismissViewController(form);
    EXPECT_EQ(bar.shownContent(), welcome);
    // The bar held the last reference to the owner, which was moved in with the form.
    EXPECT_TRUE(ownerWeak.expired());
    EXPECT_FALSE(welcome->isHidden());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
