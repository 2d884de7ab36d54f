// Start-up pieces of the application: the Qt main executor, the quit confirmation with its key
// monitor, the cursor kinds, the macro-folder check.

#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/Accounts/LabelListStore.h"
#include "Tarnwick/App/AppDelegate.h"
#include "Tarnwick/App/ImpersonationDialog.h"
#include "Tarnwick/App/MacroFolderCheck.h"
#include "Tarnwick/App/SessionsInPlay.h"
#include "tests/Tarnwick/App/AppTestSupport.h"
#include "Tarnwick/App/Preferences/ImageDebugWindowController.h"
#include "Tarnwick/App/Preferences/PreferencesWindows.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Helpers/HelperClients.h"
#include "Tarnwick/Auxiliary/TWMusicWindowController.h"
#include "Tarnwick/App/Cursors.h"
#include "Tarnwick/App/QtMainExecutor.h"
#include "Tarnwick/App/QuitConfirmationWindowController.h"
#include "Tarnwick/Core/FolderBookmark.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Movies/MovieFileManager.h"
#include "Tarnwick/Movies/MovieStandIns.h"
#include "Tarnwick/Session/GameSessionManager.h"
#include "tests/support/DataFileFixtures/TestAssets.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WithoutFileOverrides.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

class AppTestEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        home_ = std::filesystem::temp_directory_path() / ("tw-app-tests-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_ / "config");
        std::filesystem::create_directories(home_ / "data");
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        static int argc = 1;
        static char name[] = "TarnwickAppTests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        executor_ = QtMainExecutor::install();
    }
    void TearDown() override {
        DispatchQueue::setMainExecutor(nullptr);
        executor_.reset();
        app_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

private:
    std::filesystem::path home_;
    std::unique_ptr<QApplication> app_;
    std::shared_ptr<QtMainExecutor> executor_;
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new AppTestEnvironment);

bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// ---- main executor ----

TEST(QtMainExecutorTest, BlocksFromOtherThreadsRunOnTheGuiThreadInOrder) {
    std::vector<int> order;
    std::atomic<bool> wrongThread{false};
    std::thread poster([&] {
        EXPECT_FALSE(isMainThread());
        for (int i = 0; i < 50; ++i)
            DispatchQueue::main()->async([&, i] {
                if (!isMainThread()) wrongThread = true;
                order.push_back(i);
            });
    });
    poster.join();
    ASSERT_TRUE(processUntil([&] { return order.size() == 50; }));
    EXPECT_FALSE(wrongThread);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(isMainThread());
}

// ---- quit confirmation ----

QKeyEvent quitPress(bool repeat = false) {
    return QKeyEvent(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, "q", repeat);
}

// Posts a key release of `key` to `target` after `ms`.
void releaseLater(QWidget* target, int ms, Qt::Key key, bool autoRepeat = false) {
    QTimer::singleShot(ms, [target, key, autoRepeat] {
        QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, Qt::ControlModifier,
                                                          key == Qt::Key_Q ? "q" : "x", autoRepeat));
    });
}

TEST(QuitConfirmationTest, OtherKeystrokesPassAndRepeatsAreSwallowed) {
    int quits = 0;
    QuitConfirmationWindowController confirmation([&] { ++quits; });
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool matches;
    };
    for (const auto& c : std::vector<Case>{{Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, false},
                                           {Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier, false},
                                           {Qt::Key_Q, Qt::MetaModifier, false},
                                           {Qt::Key_W, Qt::ControlModifier, false},
                                           {Qt::Key_Q, Qt::ControlModifier | Qt::KeypadModifier, true}}) {
        QKeyEvent event(QEvent::KeyPress, c.key, c.mods);
        EXPECT_EQ(QuitConfirmationWindowController::matchesQuitKeystroke(event), c.matches);
        if (!c.matches) {
            EXPECT_FALSE(confirmation.run(event));
        }
    }
    EXPECT_TRUE(confirmation.run(quitPress(/*repeat=*/true)));
    EXPECT_FALSE(confirmation.window()->isVisible());
    EXPECT_EQ(quits, 0);
}

TEST(QuitConfirmationTest, QuickReleaseCancelsAndHeldKeysQuit) {
    int quits = 0;
    QuitConfirmationWindowController confirmation([&] { ++quits; });
    QWidget target;
    // Released within the second: the window goes, nothing quits, even though the release is
    // only known to be one once the grace for a repeated press is over, after the second. A
    // release of another key in between is dropped. The confirmation does not wait in a loop of
    // its own: run answers at once and the release decides later.
    releaseLater(&target, 100, Qt::Key_Control);
    releaseLater(&target, 970, Qt::Key_Q);
    EXPECT_TRUE(confirmation.run(quitPress()));
    EXPECT_TRUE(confirmation.waiting());
    EXPECT_TRUE(confirmation.shouldBeVisible());
    ASSERT_TRUE(processUntil([&] { return !confirmation.waiting(); }));
    EXPECT_FALSE(confirmation.shouldBeVisible());
    processUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(quits, 0);

    // Held past the second: the message changes; the release then quits.
    // X11's auto-repeat sends synthetic releases while the keys are held: they must not count.
    releaseLater(&target, 300, Qt::Key_Q, /*autoRepeat=*/true);
    releaseLater(&target, 600, Qt::Key_Q, /*autoRepeat=*/true);
    // Qt does not always tell a synthetic release: one that a press of Q follows at once is one.
    releaseLater(&target, 800, Qt::Key_Q);
    QTimer::singleShot(810, [&target] {
        QCoreApplication::postEvent(&target,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, "q", true));
    });
    releaseLater(&target, 1300, Qt::Key_Q);
    EXPECT_TRUE(confirmation.run(quitPress()));
    ASSERT_TRUE(processUntil([&] { return confirmation.messageField()->text() == "Release Ctrl-Q to Quit"; }));
    EXPECT_TRUE(processUntil([&] { return quits == 1; }));
    EXPECT_TRUE(applicationIsTerminating);
    applicationIsTerminating = false;
}

// A busy client handles the keys late: the hold is what the keys' own times say, not when the
// client saw them. A release stamped 300 ms (or 999 ms, or the second exactly) after its press
// cancels though it arrives after the second, with the message to release shown. It quits only
// when both hold: the second ran out, so the message was shown, before the release came, and the
// release is stamped more than a second after the press; one stamped 1.2 s after that arrives at
// once, before the message, cancels.
TEST(QuitConfirmationTest, TheHoldIsTimedByTheKeysOwnTimes) {
    int quits = 0;
    QuitConfirmationWindowController confirmation([&] { ++quits; });
    QWidget target;
    const auto stampedRelease = [&target](int ms, unsigned long stamp) {
        QTimer::singleShot(ms, [&target, stamp] {
            auto* release = new QKeyEvent(QEvent::KeyRelease, Qt::Key_Q, Qt::ControlModifier, "q");
            release->setTimestamp(stamp);
            QCoreApplication::postEvent(&target, release);
        });
    };
    struct Case {
        unsigned long pressStamp, releaseStamp;
        int arrivesAfterMs;
        int quits;
    };
    for (const auto& c : std::vector<Case>{
             {5000, 5300, 1300, 0},
             {9000, 10200, 200, 0},
             {12000, 12999, 1300, 0},
             {15000, 16000, 1300, 0},
             {18000, 19001, 1300, 1}}) {
        QKeyEvent press = quitPress();
        press.setTimestamp(c.pressStamp);
        stampedRelease(c.arrivesAfterMs, c.releaseStamp);
        EXPECT_TRUE(confirmation.run(press));
        ASSERT_TRUE(processUntil([&] { return !confirmation.waiting(); }));
        // A quit comes one turn of the loop after the decision.
        if (c.quits > quits) EXPECT_TRUE(processUntil([&] { return quits == c.quits; }));
        EXPECT_EQ(quits, c.quits) << "released " << c.releaseStamp - c.pressStamp << " ms after the press";
    }
    applicationIsTerminating = false;
}

// The message to release shows only once letting go quits: a player who lets go the moment it
// shows has held the keys past the second by their own times, which the window system takes from
// the monotonic clock, as the keys here are stamped. Holds begun at four points of the clock's
// second: a timer that rounds its time to wake with others comes early at some of them.
TEST(QuitConfirmationTest, TheMessageToReleaseShowsOnlyWhenLettingGoQuits) {
    int quits = 0;
    QuitConfirmationWindowController confirmation([&] { ++quits; });
    QWidget target;
    using namespace std::chrono;
    const auto clockMs = [] { return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count(); };
    for (int startsAt : {120, 370, 620, 870}) {
        const auto phase = [&] { return clockMs() % 1000 - startsAt; };
        // Only where a hold begins; a starved machine that misses the point starts it later.
        processUntil([&] { return phase() >= 0 && phase() < 30; }, seconds(2));
        QKeyEvent press = quitPress();
        press.setTimestamp(static_cast<unsigned long>(clockMs()));
        const int quitsBefore = quits;
        ASSERT_TRUE(confirmation.run(press));
        ASSERT_TRUE(processUntil([&] { return confirmation.messageField()->text() == "Release Ctrl-Q to Quit"; }));
        auto* release = new QKeyEvent(QEvent::KeyRelease, Qt::Key_Q, Qt::ControlModifier, "q");
        release->setTimestamp(static_cast<unsigned long>(clockMs()));
        const unsigned long held = release->timestamp() - press.timestamp();
        QCoreApplication::postEvent(&target, release);
        ASSERT_TRUE(processUntil([&] { return !confirmation.waiting(); }));
        EXPECT_TRUE(processUntil([&] { return quits > quitsBefore; }))
            << "the message to release showed " << held << " ms into the hold begun at " << startsAt
            << " ms of the second, and letting go then cancelled";
        applicationIsTerminating = false;
    }
}

// While the confirmation waits, the player's other input waits too: a click and a typed key reach
// nothing until the release of Q cancels; then they arrive, in their order. A quit drops them.
TEST(QuitConfirmationTest, OtherInputWaitsUntilItIsDecided) {
    int quits = 0;
    QuitConfirmationWindowController confirmation([&] { ++quits; });
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton("Press", &window);
    auto* line = new QLineEdit(&window);
    layout->addWidget(button);
    layout->addWidget(line);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    line->setFocus();
    int clicks = 0;
    bool reachedWhileWaiting = false;
    QObject::connect(button, &QPushButton::clicked, [&] {
        ++clicks;
        reachedWhileWaiting = reachedWhileWaiting || confirmation.waiting();
    });
    QObject::connect(line, &QLineEdit::textChanged,
                     [&] { reachedWhileWaiting = reachedWhileWaiting || confirmation.waiting(); });
    const auto clickAndType = [&] {
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClick(line, Qt::Key_A);
    };

    QTimer::singleShot(200, clickAndType);
    releaseLater(&window, 500, Qt::Key_Q);
    EXPECT_TRUE(confirmation.run(quitPress()));
    ASSERT_TRUE(processUntil([&] { return !confirmation.waiting() && clicks == 1 && line->text() == "a"; }));
    EXPECT_FALSE(reachedWhileWaiting);
    EXPECT_EQ(quits, 0);

    QTimer::singleShot(200, clickAndType);
    releaseLater(&window, 1200, Qt::Key_Q);
    EXPECT_TRUE(confirmation.run(quitPress()));
    ASSERT_TRUE(processUntil([&] { return quits == 1; }));
    processUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(line->text(), "a");
    EXPECT_FALSE(reachedWhileWaiting);
    applicationIsTerminating = false;
}

// X11's auto-repeat of a held Ctrl-Q: a synthetic release and a repeated press, which passes
// through the shortcut map first. Neither may quit, neither through the confirmation nor through
// the window's own Quit shortcut, while the keys are released within the second.
TEST(QuitConfirmationTest, AutoRepeatWithinTheSecondNeitherQuitsNorFiresTheQuitShortcut) {
    int quits = 0, shortcuts = 0;
    QuitConfirmationWindowController confirmation([&] { ++quits; });
    QWidget window;
    auto* quit = new QAction(&window);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quit, &QAction::triggered, [&] { ++shortcuts; });
    window.addAction(quit);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::simulateEvent(&window, true, Qt::Key_Q, Qt::ControlModifier, "q", true);
    ASSERT_EQ(shortcuts, 1) << "the shortcut answers a repeated press outside the confirmation";
    shortcuts = 0;
    for (int ms : {250, 330, 410, 490}) {
        QTimer::singleShot(ms, [&window] {
            QTest::simulateEvent(&window, false, Qt::Key_Q, Qt::ControlModifier, "q", true);
            QTest::simulateEvent(&window, true, Qt::Key_Q, Qt::ControlModifier, "q", true);
        });
    }
    releaseLater(&window, 750, Qt::Key_Q);
    EXPECT_TRUE(confirmation.run(quitPress()));
    ASSERT_TRUE(processUntil([&] { return !confirmation.waiting(); }));
    processUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(shortcuts, 0);
    EXPECT_EQ(quits, 0);
    // Ctrl is up again for the tests that follow (Qt keeps the modifiers of the last key event).
    QTest::simulateEvent(&window, false, Qt::Key_Control, Qt::NoModifier, "", false);
}

// A key event as the window system delivers it, with its own time: offered to the shortcuts first
// when it is a press, then sent to the widget.
void deliverKey(QWidget* widget, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers mods, unsigned long stamp) {
    const QString text = key == Qt::Key_Q ? "q" : "";
    QKeyEvent event(type, key, mods, text);
    event.setTimestamp(stamp);
    QSpontaneKeyEvent::setSpontaneous(&event);
    if (type == QEvent::KeyPress && qt_sendShortcutOverrideEvent(widget, stamp, key, mods, text)) return;
    qApp->notify(widget, &event);  // as the window system's events come: sendEvent would make it look sent
}

// Ctrl-Q held in play with the keyboard's auto-repeat on and released within the second. X repeats
// a held key as a release and a press with one time; when Qt reads the release before the press
// has arrived it cannot tell them for a repeat, and neither is flagged. Those presses must not
// outlive the cancel: none may come back as a new press and start a confirmation with no key
// down, that would take every key and quit at the next "q" typed, nor type a "q" when Ctrl went
// up a moment before Q. Nor may the press of a repeat that comes only after the cancel decided
// (its release ended the confirmation).
TEST(QuitConfirmationTest, RepeatsOfTheHeldKeysEndWithTheCancel) {
    GameSessionEnvironment environment = apptest::applicationEnvironment();
    auto manager = GameSessionManager::create(environment);
    auto session = manager->newSession();
    AppDelegate playing(apptest::programObjects(), AppDelegate::Options{manager, false});
    playing.startUp();
    apptest::programObjects().defaults.set(DefaultsKey::delayQuittingWhilePlaying, true);
    session->replaceState(TWGameSession::State{TWGameSession::State::loginSucceeded{"Aria", nullptr, nullptr}});
    QLineEdit window;  // a line typed in play
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.setFocus();
    const auto settled = [] {
        bool turned = false;
        QMetaObject::invokeMethod(qApp, [&] { turned = true; }, Qt::QueuedConnection);
        return processUntil([&] { return turned; });
    };

    const unsigned long pressed = 20000;
    deliverKey(&window, QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, pressed);
    ASSERT_TRUE(playing.quitConfirmation()->waiting());
    for (unsigned long repeat = pressed + 660; repeat <= pressed + 860; repeat += 40) {
        deliverKey(&window, QEvent::KeyRelease, Qt::Key_Q, Qt::ControlModifier, repeat);
        deliverKey(&window, QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, repeat);
    }
    deliverKey(&window, QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, pressed + 890);
    deliverKey(&window, QEvent::KeyRelease, Qt::Key_Q, Qt::NoModifier, pressed + 900);
    deliverKey(&window, QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, pressed + 900);
    deliverKey(&window, QEvent::KeyRelease, Qt::Key_Q, Qt::NoModifier, pressed + 940);
    ASSERT_TRUE(processUntil([&] { return !playing.quitConfirmation()->waiting(); }));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(playing.quitConfirmation()->waiting()) << "a held repeat started another confirmation";
    EXPECT_EQ(window.text(), "") << "a repeat of the held Q was typed";

    // Held again; the keys' last repeat: its release comes, its press only after the grace for it
    // ran out and the release cancelled.
    deliverKey(&window, QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, pressed + 3000);
    ASSERT_TRUE(playing.quitConfirmation()->waiting());
    deliverKey(&window, QEvent::KeyRelease, Qt::Key_Q, Qt::ControlModifier, pressed + 3700);
    ASSERT_TRUE(processUntil([&] { return !playing.quitConfirmation()->waiting(); }));
    deliverKey(&window, QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, pressed + 3700);
    EXPECT_FALSE(playing.quitConfirmation()->waiting()) << "the last repeat's press started another confirmation";
    deliverKey(&window, QEvent::KeyRelease, Qt::Key_Q, Qt::ControlModifier, pressed + 3720);
    deliverKey(&window, QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, pressed + 3730);

    // A "q" typed in a line later is a letter.
    deliverKey(&window, QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, pressed + 5000);
    deliverKey(&window, QEvent::KeyRelease, Qt::Key_Q, Qt::NoModifier, pressed + 5080);
    ASSERT_TRUE(processUntil([&] { return !playing.quitConfirmation()->waiting(); }));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(applicationIsTerminating);
    EXPECT_EQ(window.text(), "q");
    EXPECT_TRUE(processUntil([&] { return !playing.quitConfirmation()->window()->isVisible(); }));

    // A new press afterwards starts a confirmation again.
    deliverKey(&window, QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, pressed + 9000);
    EXPECT_TRUE(playing.quitConfirmation()->waiting());
    deliverKey(&window, QEvent::KeyRelease, Qt::Key_Q, Qt::ControlModifier, pressed + 9100);
    deliverKey(&window, QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, pressed + 9110);
    ASSERT_TRUE(processUntil([&] { return !playing.quitConfirmation()->waiting(); }));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(applicationIsTerminating);
    applicationIsTerminating = false;

    apptest::programObjects().defaults.set(DefaultsKey::delayQuittingWhilePlaying, false);
    session->replaceState(TWGameSession::State{TWGameSession::State::ready{}});
    manager->remove(session);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(QuitConfirmationTest, TheMonitorAsksOnlyWhileASessionPlays) {
    GameSessionEnvironment environment = apptest::applicationEnvironment();
    auto manager = GameSessionManager::create(environment);
    AppDelegate delegate(apptest::programObjects(), AppDelegate::Options{manager, false});
    apptest::programObjects().defaults.set(DefaultsKey::delayQuittingWhilePlaying, true);
    QWidget target;
    auto press = quitPress();
    // Not started: no sessions, so nothing plays and Ctrl-Q passes on to the Quit shortcut.
    EXPECT_FALSE(delegate.keyMonitor().handleKeyDown(&target, &press));

    // Give the delegate the manager (the start-up does so), with one session logged in.
    auto session = manager->newSession();
    AppDelegate playing(apptest::programObjects(), AppDelegate::Options{manager, false});
    EXPECT_FALSE(SessionsInPlay(manager.get()).someLive());
    playing.startUp();  // registers defaults, installs the monitor, keeps the manager
    EXPECT_FALSE(SessionsInPlay(manager.get()).someLive());
    QKeyEvent other(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(playing.keyMonitor().handleKeyDown(&target, &other));
    EXPECT_FALSE(playing.keyMonitor().handleKeyDown(&target, &press));

    session->replaceState(TWGameSession::State{TWGameSession::State::loginSucceeded{"Aria", nullptr, nullptr}});
    EXPECT_TRUE(SessionsInPlay(manager.get()).someLive());
    QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_Q, Qt::ControlModifier, "q");
    EXPECT_TRUE(playing.keyMonitor().handleKeyDown(&target, &shortcut));  // the Quit shortcut must not fire
    releaseLater(&target, 50, Qt::Key_Q);
    EXPECT_TRUE(playing.keyMonitor().handleKeyDown(&target, &press));  // the confirmation runs
    ASSERT_TRUE(playing.quitConfirmation()->waiting());
    ASSERT_TRUE(processUntil([&] { return !playing.quitConfirmation()->waiting(); }));  // and cancels

    apptest::programObjects().defaults.set(DefaultsKey::delayQuittingWhilePlaying, false);
    EXPECT_FALSE(playing.keyMonitor().handleKeyDown(&target, &press));
    session->replaceState(TWGameSession::State{TWGameSession::State::ready{}});
    manager->remove(session);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---- cursors ----

TEST(CursorTest, KindsFollowTheMovingFlags) {
    UserDefaults& defaults = apptest::programObjects().defaults;
    CursorSpinner spinner(defaults);
    CursorSpinMultiplexer multiplexer(spinner, defaults);
    multiplexer.setOnlyMoveWhileKey(false);
    multiplexer.activate(5);
    EXPECT_EQ(multiplexer.movingFlags(), std::vector<bool>(6, false));
    multiplexer.activate(2);
    struct Case {
        bool one, two;
        bool onlyWhileKey;
        int kind;
    };
    for (const auto& c : std::vector<Case>{{true, false, false, 2},
                                           {true, true, false, 3},
                                           {false, true, false, 1},
                                           {false, false, false, 0},
                                           {true, false, true, 0},
                                           {true, true, true, 1}}) {
        multiplexer.setOnlyMoveWhileKey(c.onlyWhileKey);
        multiplexer.setMoving(c.one, 1);
        multiplexer.setMoving(c.two, 2);
        EXPECT_EQ(spinner.kind(), c.kind) << c.one << c.two << c.onlyWhileKey;
    }
    // The refresh timer runs exactly while someone walks.
    multiplexer.setOnlyMoveWhileKey(false);
    multiplexer.setMoving(false, 1);
    multiplexer.setMoving(true, 2);
    EXPECT_TRUE(processUntil([&] { return spinner.isRunning(); }));
    spinner.tick();
    EXPECT_EQ(spinner.shownKind(), 1);
    multiplexer.setMoving(false, 2);
    EXPECT_TRUE(processUntil([&] { return !spinner.isRunning(); }));
    EXPECT_EQ(spinner.shownKind(), 0);
}

TEST(CursorTest, FramesAndSets) {
    EXPECT_EQ(TWCursor::frameIndex(0.0), 0);
    EXPECT_EQ(TWCursor::frameIndex(0.9999), 88);
    EXPECT_EQ(TWCursor::frameIndex(0.5), 44);
    apptest::programObjects().defaults.set(DefaultsKey::cursorImage, "Classic");
    EXPECT_EQ(TWCursor::current(apptest::programObjects().defaults).design(), TWCursor::Design::classic);
    apptest::programObjects().defaults.set(DefaultsKey::cursorImage, "Fancy");
    EXPECT_EQ(TWCursor::current(apptest::programObjects().defaults).design(), TWCursor::Design::standard);
    QCursor frame = TWCursor::current(apptest::programObjects().defaults).doubleFrame(0.25);
    EXPECT_FALSE(frame.pixmap().isNull());
    EXPECT_EQ(frame.hotSpot(), QPoint(10, 10));
}

// The window system takes the hot spot in the image's pixels: it must sit on the reticle's centre
// whatever size the image is drawn at, not where the centre would be in points.
TEST(CursorTest, WalkingCrosshairHotSpotIsTheReticleCentre) {
    for (auto design : {TWCursor::Design::classic, TWCursor::Design::standard}) {
        const TWCursor& set = TWCursor::forDesign(design);
        const QCursor walking = set.rotatingFrame(0.5);
        const QSize image = walking.pixmap().size();  // in pixels
        EXPECT_EQ(image.width(), image.height());
        EXPECT_EQ(walking.hotSpot() * 2, QPoint(image.width(), image.height()));
        // Both walking: the large crosshair fills the top-left square of side s; its centre leads.
        const QCursor both = set.doubleFrame(0.5);
        const int side = design == TWCursor::Design::classic ? 16 : 20;
        const double scale = both.pixmap().devicePixelRatio();
        EXPECT_EQ(both.hotSpot(), QPoint(int(std::lround(side / 2.0 * scale)), int(std::lround(side / 2.0 * scale))));
    }
}

// ---- packet-loss settings ----

TEST(StartUpTest, PacketLossSettingsReachTheConnectionsThatLogInOrPlayAtOnce) {
    TempFolder folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    GameSessionEnvironment environment = apptest::applicationEnvironment();
    auto manager = GameSessionManager::create(environment);
    using State = TWGameSession::State;
    // Movie connections keep the shares they are given (and otherwise ignore them).
    auto loggingIn = std::make_shared<MovieConnection>();
    auto playing = std::make_shared<MovieConnection>();
    playing->setOutgoingPacketLossPercentage(-1);
    auto first = manager->newSession();
    auto second = manager->newSession();
    auto idle = manager->newSession();  // at the welcome screen: nothing to change
    first->replaceState(State{State::loggingIn{"Aria", nullptr, loggingIn}});
    second->replaceState(State{State::loginSucceeded{"Bo", nullptr, playing}});
    auto observations = GameSessionManager::followPacketLossSettings(defaults, manager);

    defaults.set(DefaultsKey::incomingPacketLossPercentage, 30);
    EXPECT_TRUE(processUntil([&] {
        return loggingIn->incomingPacketLossPercentage() == 30 && playing->incomingPacketLossPercentage() == 30;
    }));
    EXPECT_EQ(playing->outgoingPacketLossPercentage(), -1);        // only the changed setting is passed on
    defaults.set(DefaultsKey::outgoingPacketLossPercentage, 250);  // out of range: the most there is
    EXPECT_TRUE(processUntil([&] {
        return loggingIn->outgoingPacketLossPercentage() == 100 && playing->outgoingPacketLossPercentage() == 100;
    }));

    for (const auto& session : {first, second, idle}) {
        session->replaceState(State{State::ready{}});
        manager->remove(session);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---- settings on a full disk ----

// Every main window's sidebar is told once that the settings are not being saved, and once when
// they are saved again.
TEST(StartUpTest, SettingsThatCannotBeSavedAreToldOnceAndSoIsTheirRecovery) {
    TempFolder folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    defaults.set("Name", "kept");
    ASSERT_TRUE(defaults.synchronize());
    NotificationCenter center;
    std::mutex mutex;
    std::vector<std::string> sidebar;
    auto token = center.observe<GlobalSidebarError>([&](const GlobalSidebarError& error) {
        std::lock_guard lock(mutex);
        sidebar.push_back(error.sidebarText());
    });
    auto observation = AppDefaults(defaults).reportPersistence(center);
    {
        FileSizeLimit full(16);
        for (int i = 0; i < 3; ++i) {
            defaults.set("Name", "change " + std::to_string(i));
            EXPECT_FALSE(defaults.synchronize());
        }
    }
    defaults.set("Name", "saved");
    EXPECT_TRUE(defaults.synchronize());
    std::lock_guard lock(mutex);
    ASSERT_EQ(sidebar.size(), 2u);
    EXPECT_EQ(sidebar[0].rfind("* Your settings are not being saved (", 0), 0u) << sidebar[0];
    EXPECT_NE(sidebar[0].find("File too large"), std::string::npos) << sidebar[0];
    EXPECT_EQ(sidebar[1], "* Your settings are being saved again.");
}

// The movie library is made before the first window exists; a movie folder that could not be
// made is told by the start-up after it has made that window, so that its sidebar shows it.
TEST(StartUpTest, AMovieFolderThatCannotBeMadeIsToldToTheSidebars) {
    TempFolder folder;
    auto center = std::make_shared<NotificationCenter>();
    AppDelegate::Options options{GameSessionManager::create(apptest::applicationEnvironment()), false};
    options.notificationCenter = center;
    const std::string failure = "Something went very wrong trying to generate a movie directory";
    options.movieLibrary = MovieFileManager::create({folder.path(), center, nullptr, failure});
    std::mutex mutex;
    std::vector<std::string> sidebar;
    auto token = center->observe<GlobalSidebarError>([&](const GlobalSidebarError& error) {
        std::lock_guard lock(mutex);
        sidebar.push_back(error.sidebarText());
    });
    AppDelegate delegate(apptest::programObjects(), options);
    delegate.startUp();
    // What the start-up left on the main queue runs while the delegate lives.
    bool drained = false;
    DispatchQueue::main()->async([&] { drained = true; });
    ASSERT_TRUE(processUntil([&] { return drained; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count(sidebar.begin(), sidebar.end(), "* " + failure), 1);
}

// A settings file that could not be read was found before any window existed; the start-up tells
// the first window's sidebar: where it was moved aside to, or, when it is kept as it is (it may not
// be opened, a loop of links stands in its place), that the settings are not being saved. A file
// of mode 000 is opened on a thread that may not bypass permissions, so root cannot read it either.
TEST(StartUpTest, ASettingsFileThatCouldNotBeReadIsToldToTheSidebars) {
    const struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        bool noPermission;
        std::vector<std::string> told;  // pieces of the one sidebar line
    } cases[] = {
        {"nested too deep",
         [](const std::filesystem::path& file) {
             std::ofstream(file) << "{\"Deep\": " << std::string(60000, '[') << std::string(60000, ']') << "}";
         },
         false,
         {"Your settings file could not be read", "UserDefaults.json.corrupt-"}},
        {"mode 000",
         [](const std::filesystem::path& file) {
             std::ofstream(file) << "{}";
             std::filesystem::permissions(file, std::filesystem::perms::none);
         },
         true,
         {"Your settings file could not be read (Permission denied)", "your settings are not being saved"}},
        {"a loop of links",
         [](const std::filesystem::path& file) { std::filesystem::create_symlink(file.filename(), file); },
         false,
         {"Your settings file could not be read (Too many levels of symbolic links)",
          "your settings are not being saved"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto file = folder.path() / "UserDefaults.json";
        c.make(file);
        std::unique_ptr<UserDefaults> defaults;
        const auto open = [&] { defaults = std::make_unique<UserDefaults>(file); };
        if (!c.noPermission || !runWithoutFileOverrides(open)) {
            // Root that cannot drop its overrides reads any file: only that case cannot be tried.
            if (c.noPermission && ::geteuid() == 0) continue;
            open();
        }
        AppDefaults(*defaults).registerAppDefaults();
        registerLoginDefaults(*defaults);
        const ProgramObjects shared = apptest::programObjects();
        const ProgramObjects objects{*defaults, shared.appSession, shared.characterDb, shared.renderBackends,
                                     shared.secretStore};
        auto center = std::make_shared<NotificationCenter>();
        AppDelegate::Options options{GameSessionManager::create(apptest::applicationEnvironment()), false};
        options.notificationCenter = center;
        std::mutex mutex;
        std::vector<std::string> sidebar;
        auto token = center->observe<GlobalSidebarError>([&](const GlobalSidebarError& error) {
            std::lock_guard lock(mutex);
            sidebar.push_back(error.sidebarText());
        });
        {
            AppDelegate delegate(objects, options);
            delegate.startUp();
            bool drained = false;
            DispatchQueue::main()->async([&] { drained = true; });
            ASSERT_TRUE(processUntil([&] { return drained; }));
        }
        std::lock_guard lock(mutex);
        ASSERT_EQ(sidebar.size(), 1u);
        for (const std::string& piece : c.told) EXPECT_NE(sidebar[0].find(piece), std::string::npos) << sidebar[0];
    }
}

// A test runner or preview host sets one of two variables, to any value: the program then starts
// nothing. Without them the same start-up makes the helper clients, among the rest.
TEST(StartUpTest, NothingStartsUnderATestRunnersVariables) {
    struct Unset {
        const char* name;
        ~Unset() {
            if (*name) unsetenv(name);
        }
    };
    for (const char* variable : {"XCTestConfigurationFilePath", "XCODE_RUNNING_FOR_PREVIEWS", ""}) {
        const Unset restore{variable};
        if (*variable) setenv(variable, "", 1);
        AppDelegate::Options options{GameSessionManager::create(apptest::applicationEnvironment()), false};
        AppDelegate delegate(apptest::programObjects(), options);
        delegate.startUp();
        EXPECT_EQ(delegate.helpers() == nullptr, *variable != '\0') << variable;
        bool drained = false;
        DispatchQueue::main()->async([&] { drained = true; });
        ASSERT_TRUE(processUntil([&] { return drained; }));
    }
}

// ---- the impersonation question ----

TEST(StartUpTest, TheImpersonationQuestionIsADialogThatDoesNotWait) {
    const UpdateManager::ImpersonationQuestion question{"Do you want to impersonate?", "The server is older.", "OK",
                                                        "Cancel"};
    for (const bool clickOk : {true, false}) {
        std::optional<bool> answer;
        ImpersonationDialog::ask(question, [&](bool accepted) { answer = accepted; });
        EXPECT_FALSE(answer.has_value());  // the call returned before anyone answered
        QMessageBox* box = nullptr;
        ASSERT_TRUE(processUntil([&] {
            for (auto* widget : QApplication::topLevelWidgets())
                if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible())
                    box = candidate;
            return box != nullptr;
        }));
        EXPECT_EQ(box->text(), "Do you want to impersonate?");
        EXPECT_EQ(box->informativeText(), "The server is older.");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        const auto buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 2);
        QAbstractButton* ok = box->defaultButton();
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->text(), "OK");
        QAbstractButton* cancel = buttons[0] == ok ? buttons[1] : buttons[0];
        EXPECT_EQ(cancel->text(), "Cancel");
        (clickOk ? ok : cancel)->click();
        ASSERT_TRUE(processUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, clickOk);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// ---- macro folder ----

TEST(StartUpTest, MacroFolderProblemsAreWorded) {
    TempFolder base;
    UserDefaults defaults(base.path() / "defaults.json");
    EXPECT_EQ(MacroFolderCheck::problem(defaults), std::nullopt);  // none chosen
    std::filesystem::create_directories(base.path() / "Macros");
    setFolderUrl(defaults, DefaultsKey::macroFolder, base.path() / "Macros");
    EXPECT_EQ(MacroFolderCheck::problem(defaults), std::nullopt);
    // The folder deleted, then a file in its place: the stored record still names the place.
    std::filesystem::remove(base.path() / "Macros");
    const auto gone = MacroFolderCheck::problem(defaults);
    ASSERT_TRUE(gone);
    EXPECT_EQ(*gone,
              "The macro folder you have selected doesn't seem to exist.  If you've moved your macro folder, please "
              "open the preferences window and set the updated location.");
    std::ofstream(base.path() / "Macros") << "x";
    const auto file = MacroFolderCheck::problem(defaults);
    ASSERT_TRUE(file);
    EXPECT_NE(file->find("seems to have been replaced by a file.  If"), std::string::npos);
}

}  // namespace

namespace {

// Label changes are written a few seconds after they are made; quitting must not lose them.
TEST(StartUpTest, PendingLabelChangesAreSavedAtQuit) {
    auto folder = std::filesystem::temp_directory_path() / ("tw-labels-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto store = std::make_shared<LabelListStore>(folder);
    LabelConfiguration::Options options;
    options.store = store;
    options.saveDelay = std::chrono::hours(1);
    auto labels = LabelConfiguration::create("Aria", {}, options);
    labels->setLabel("Red", "Borin");
    ASSERT_TRUE(labels->hasUnsavedChanges());
    AppDelegate delegate(apptest::programObjects(), AppDelegate::Options{GameSessionManager::create(apptest::applicationEnvironment()), false});
    delegate.applicationWillTerminate();
    EXPECT_TRUE(applicationIsTerminating);
    applicationIsTerminating = false;
    EXPECT_FALSE(labels->hasUnsavedChanges());
    auto file = store->labelListFileURL("Aria");
    ASSERT_TRUE(file);
    EXPECT_TRUE(std::filesystem::exists(*file));
    labels.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// A movie still playing at quit is stopped, and its thread waited for, before the process exits.
TEST(StartUpTest, MoviesStillPlayingAreStoppedAndWaitedForAtQuit) {
    class RecordingPlayer final : public MoviePlayerPort {
    public:
        void cancel() override { steps.push_back("cancel"); }
        void join() override { steps.push_back("join"); }
        void faster() override {}
        void slower() override {}
        std::vector<std::string> steps;
    };
    auto manager = GameSessionManager::create(apptest::applicationEnvironment());
    auto playing = manager->newSession();
    manager->newSession();  // one without a movie
    auto player = std::make_shared<RecordingPlayer>();
    playing->movies().setMoviePlayer(player);
    AppDelegate delegate(apptest::programObjects(), AppDelegate::Options{manager, false});
    delegate.applicationWillTerminate();
    applicationIsTerminating = false;
    EXPECT_EQ(player->steps, (std::vector<std::string>{"cancel", "join"}));
}

// An update installs new data files: the sound helper gets a client for the new sound file (new
// sound ids were silent until a restart) and the image debug window shows the new image file.
TEST(StartUpTest, EachNewSetOfDataFilesGetsItsSoundClientAndPictures) {
    struct StandInSound final : SoundClient {
        explicit StandInSound(const TWSoundFile* file) : file(file) {}
        void play(std::int64_t, const std::vector<std::uint16_t>&) override {}
        void endSession(std::int64_t) override {}
        const TWSoundFile* file;
    };
    TWAppSession appSession;
    std::mutex mutex;
    std::vector<const TWSoundFile*> made;
    AppDelegate::Options options{GameSessionManager::create(apptest::applicationEnvironment()), false};
    options.makeSoundClient = [&](const TWSoundFile& file) -> std::shared_ptr<SoundClient> {
        std::lock_guard lock(mutex);
        made.push_back(&file);
        return std::make_shared<StandInSound>(&file);
    };
    AppDelegate delegate(apptest::programObjects(appSession), options);
    delegate.startUp();
    const auto soundFileHeard = [&](const std::shared_ptr<TWAssets>& assets) {
        // Held while it is looked at: the helpers replace (and let go of) it from another thread.
        const std::shared_ptr<SoundClient> sound = delegate.helpers()->sound();
        auto* client = dynamic_cast<StandInSound*>(sound.get());
        return client && client->file == assets->soundFile().get();
    };

    auto first = datafixtures::makeTestAssets(TWVersion::specific(366, 0));
    appSession.setAssets(first);
    ASSERT_TRUE(processUntil([&] { return soundFileHeard(first); }));
    ImageDebugWindowController* images = delegate.preferencesWindows().showImageDebug();
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(images->controller->representedObject(), first->imageFile());

    auto second = datafixtures::makeTestAssets(TWVersion::specific(367, 0));
    appSession.setAssets(second);
    EXPECT_TRUE(processUntil([&] { return soundFileHeard(second); }));
    EXPECT_TRUE(processUntil([&] { return images->controller->representedObject() == second->imageFile(); }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(made.size(), 2u);
}

// The image viewer chosen before the data files are loaded comes up once they arrive, once, with
// their image file.
TEST(StartUpTest, TheImageViewerChosenBeforeTheDataFilesComesUpWhenTheyArrive) {
    TWAppSession appSession;
    AppDelegate::Options options{GameSessionManager::create(apptest::applicationEnvironment()), false};
    AppDelegate delegate(apptest::programObjects(appSession), options);
    const auto shownViewers = [] {
        std::vector<ImageDebugWindowController*> shown;
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* viewer = qobject_cast<ImageDebugWindowController*>(widget); viewer && viewer->isVisible())
                shown.push_back(viewer);
        return shown;
    };
    EXPECT_EQ(delegate.preferencesWindows().showImageDebug(), nullptr);
    runMenuCommand(delegate, MenuCommand::showImageDebugWindow, nullptr, std::nullopt);  // chosen again
    processUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(shownViewers().empty());

    auto assets = datafixtures::makeTestAssets(TWVersion::specific(366, 0));
    appSession.setAssets(assets);
    ASSERT_TRUE(processUntil([&] { return !shownViewers().empty(); }));
    processUntil([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_EQ(shownViewers().size(), 1u);
    EXPECT_EQ(shownViewers()[0]->controller->representedObject(), assets->imageFile());
    shownViewers()[0]->close();
}

// A recording still running at quit gets its frame count: it is finished like a stopped one.
TEST(StartUpTest, ARecordingRunningAtQuitIsFinished) {
    class CountingWriter final : public MovieWriterPort {
    public:
        void writePacketFrame(const std::vector<std::uint8_t>&) override {}
        void finish() override { ++finished; }
        int finished = 0;
    };
    auto writer = std::make_shared<CountingWriter>();
    GameSessionEnvironment environment = apptest::applicationEnvironment();
    environment.movieRecorder = [&](const TWGameState&, TWConnectionProtocol&) { return writer; };
    auto manager = GameSessionManager::create(environment);
    auto session = manager->newSession();
    session->replaceState(TWGameSession::State{TWGameSession::State::active{
        TWGameState(OnlineList{}), nullptr, nullptr, std::make_shared<MovieConnection>(), nullptr}});
    ASSERT_TRUE(session->startMovieRecording().succeeded);
    ASSERT_TRUE(session->isRecordingMovie());
    AppDelegate delegate(apptest::programObjects(), AppDelegate::Options{manager, false});
    delegate.applicationWillTerminate();
    applicationIsTerminating = false;
    EXPECT_EQ(writer->finished, 1);
    EXPECT_FALSE(session->isRecordingMovie());
    session->replaceState(TWGameSession::State{TWGameSession::State::ready{}});
}

TEST(StartUpTest, TheComposerCommandOpensOneComposerWindowForTheWholeRun) {
    AppDelegate delegate(apptest::programObjects(), AppDelegate::Options{GameSessionManager::create(apptest::applicationEnvironment()), false});
    runMenuCommand(delegate, MenuCommand::showComposerWindow, nullptr, std::nullopt);
    auto composers = [] {
        int count = 0;
        for (auto* widget : QApplication::topLevelWidgets())
            if (qobject_cast<TWMusicWindowController*>(widget) && widget->isVisible()) ++count;
        return count;
    };
    EXPECT_EQ(composers(), 1);
    TWMusicWindowController& first = delegate.showComposerWindow();
    first.hide();
    runMenuCommand(delegate, MenuCommand::showComposerWindow, nullptr, std::nullopt);
    EXPECT_EQ(&delegate.showComposerWindow(), &first);
    EXPECT_EQ(composers(), 1);
}

}  // namespace
