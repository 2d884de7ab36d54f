// A game window's session lives as long as its window, in the application as the program puts it
// together: real main windows with their playing pane over the data files, side windows, log-in
// screens and menus.

// Project headers first: Qt's `emit` keyword macro must not precede the logging header.
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/App/AppDelegate.h"
#include "Tarnwick/App/MenuCommands.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Movies/MoviePlayback.h"
#include "Tarnwick/Session/GameSessionManager.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Window/TWMainWindowController.h"
#include "tests/Tarnwick/App/AppTestSupport.h"
#include "tests/Tarnwick/Window/ProcessEventsUntil.h"
#include "tests/support/DemoServer/DemoWorld.h"
#include "tests/support/MovieFixtures/MovieBuilder.h"
#include "tests/support/TempFolder.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using namespace std::chrono_literals;
using State = TWGameSession::State;

// True once `condition` holds after at most `turns` turns of the main queue (each turn runs what
// was queued before it).
bool withinMainQueueTurns(int turns, const std::function<bool()>& condition) {
    for (int turn = 0; turn < turns && !condition(); ++turn) {
        bool ran = false;
        DispatchQueue::main()->async([&ran] { ran = true; });
        if (!processEventsUntil([&] { return ran; }, 30s)) return false;
    }
    return condition();
}

// Closing a game window (opened with New Game Session, Ctrl+N) frees its session with its window,
// and a movie still being opened or repaired in it stops searching its file (a count never
// written, or a snapshot whose end lies beyond gigabytes of holes): the next movie handed to the
// application plays at once, though the application opens its movies one at a time.
TEST(SessionWindowTest, ClosingAGameWindowFreesItsSessionAndEndsItsMovieSearch) {
    TempFolder folder;
    TWAppSession appSession;
    // The demo server's data files: a window layout with its artwork, for the playing pane.
    appSession.setAssets(std::make_shared<TWAssets>(
        MovieFixtures::kRecorderVersion,
        std::make_shared<TWImageFile>(std::make_shared<TWFileCore>(demo::buildImageFile(), "TW_Images.twdata")),
        std::make_shared<TWSoundFile>(std::make_shared<TWFileCore>(demo::buildSoundFile(), "TW_Sounds.twdata"))));
    auto center = std::make_shared<NotificationCenter>();
    AppDelegate::Options options;
    options.startSessions = false;
    options.notificationCenter = center;
    options.makeSoundClient = [](const TWSoundFile&) { return std::shared_ptr<SoundClient>(); };
    AppDelegate delegate(apptest::programObjects(appSession), options);
    delegate.startUp();
    const std::shared_ptr<GameSessionManager>& manager = delegate.manager();
    ASSERT_TRUE(manager);
    const auto kept = manager->newSession();
    std::atomic<bool> played{false};
    const auto token = center->observe<SessionStatusChanged>([&](const SessionStatusChanged& event) {
        if (event.state.is<State::active>()) played = true;
    });
    const auto good = MovieFixtures::recordMovie(folder.path(), 2);

    struct Case {
        const char* name;
        std::uint32_t frameCount;  // 0: never written, a repair is offered and accepted
    };
    for (const Case& c : {Case{"opening", 100}, Case{"repairing", 0}}) {
        SCOPED_TRACE(c.name);
        runMenuCommand(delegate, MenuCommand::newGameSession, nullptr, std::nullopt);
        ASSERT_EQ(manager->sessionList().size(), 2u);
        std::shared_ptr<TWGameSession> closing = manager->sessionList().back();
        auto* controller = dynamic_cast<TWMainWindowController*>(&closing->windows().mainWindow());
        ASSERT_NE(controller, nullptr);
        QPointer<QWidget> window = controller->window();
        // Ready, as after the update check: the welcome screen over its playing pane, and its close
        // button (one of two windows).
        closing->setState(State{State::ready{}});
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return controller->pane() == TWMainWindowController::Pane::topBar && controller->gamePlayViews() &&
                       window->windowFlags().testFlag(Qt::WindowCloseButtonHint);
            },
            30s));

        MoviePlayback::playMovie(closing, MovieFixtures::endlessMovie(folder.path(), std::string(c.name) + ".twmov",
                                                                      0, c.frameCount));
        if (c.frameCount == 0) {
            QMessageBox* alert = nullptr;
            ASSERT_TRUE(processEventsUntil(
                [&] {
                    alert = window->findChild<QMessageBox*>();
                    return alert && alert->isVisible();
                },
                30s))
                << "no repair offered";
            for (QAbstractButton* button : alert->buttons())
                if (button->text() == "Repair") button->click();
        }

        std::weak_ptr<TWGameSession> weak = closing;
        closing.reset();
        ASSERT_TRUE(window->close()) << "the window refused to close";
        ASSERT_TRUE(withinMainQueueTurns(5, [&] { return weak.expired(); })) << "the closed window's session lives on";
        EXPECT_TRUE(processEventsUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return window.isNull();
        })) << "the closed window lives on";

        played = false;
        delegate.openFile(good);
        ASSERT_TRUE(processEventsUntil([&] { return played.load(); }, 30s))
            << "the next movie waits behind the closed window's search";
        // It plays in the window kept open, and ends there before the next case.
        ASSERT_TRUE(processEventsUntil([&] { return !kept->movies().isPlayingMovieNow(); }, 30s));
    }
}

}  // namespace
