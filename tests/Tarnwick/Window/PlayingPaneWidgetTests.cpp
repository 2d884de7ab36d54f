// The playing pane's widgets under the offscreen platform: text box history and character set,
// play-field pointer reports and painting, sidebar lines and links, power bars.

#include "MacroLib/MacroContext.h"
#include "tests/Tarnwick/App/AppTestSupport.h"
#include "MacroLib/OriginalEngine.h"
#include "MacroLib/TWMTokenStream.h"
#include "Platform/Core/NeverDestroyed.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Render/Software/RasterLayer.h"
#include "Tarnwick/Render/TWRenderContext.h"
#include "Tarnwick/RenderBackends/RenderContextRegistry.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Session/SessionInterfaces/MovieWriterPort.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Updates/UpdateManager.h"
#include "Tarnwick/Render/GPU/GLFramePresenter.h"
#include "Tarnwick/Render/GPU/GLRenderContext.h"
#include "Tarnwick/Render/Software/CairoRenderContext.h"
#include "Tarnwick/Window/TWGameView.h"
#include "Tarnwick/Window/RenderBackendRegistry.h"
#include "Tarnwick/Window/PlayFieldGLSurface.h"
#include "Tarnwick/Window/PlayFieldSurface.h"
#include "Tarnwick/Window/RasterPlayFieldSurface.h"
#include "Tarnwick/Window/PlayingPane.h"
#include "Tarnwick/Window/AlertToastViewController.h"
#include "Tarnwick/Window/TWMainWindowController.h"
#include "Tarnwick/Window/TopBarController.h"
#include "Tarnwick/Window/WalkingCursorListener.h"
#include "Tarnwick/Window/RecordingIndicatorView.h"
#include "Tarnwick/Window/TWDecorativeWindowFrameView.h"
#include "Tarnwick/Window/ZoomSteps.h"
#include "Tarnwick/Window/TWPowerBarView.h"
#include "Tarnwick/Window/LogLineFormat.h"
#include "Tarnwick/Window/LogLinks.h"
#include "Tarnwick/Window/MainWindowSidebar.h"
#include "Tarnwick/Window/TWSidebarLogView.h"
#include "Tarnwick/Window/TWTypedLineTextBox.h"
#include "tests/Tarnwick/Render/CairoRenderContextProbe.h"
#include "tests/Tarnwick/Render/FrameFixtures.h"
#include "tests/Tarnwick/RenderGPU/GPUTestSupport.h"
#include "tests/Tarnwick/Window/AnimationClock.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTextBlock>
#include <QTextLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QPainter>
#include <QPointingDevice>
#include <QKeyEvent>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace {

// ---- typed-line text box ----

TEST(CommandHistoryTest, KeepsTheNewestHundredWithoutRepeats) {
    CommandHistory history;
    history.record("");
    history.record("");
    EXPECT_EQ(history.entries().size(), 1u);
    for (int i = 0; i < 101; ++i) history.record("line " + std::to_string(i));
    ASSERT_EQ(history.entries().size(), 100u);
    EXPECT_EQ(history.entries().front(), "line 1");
    EXPECT_EQ(history.entries().back(), "line 100");
}

TEST(CommandHistoryTest, StepsWrapAndSkipTheShownText) {
    CommandHistory history;
    EXPECT_EQ(history.stepBack("x"), std::nullopt);
    history.record("a");
    history.record("b");
    history.record("c");
    EXPECT_EQ(history.stepBack("c"), "b");  // newest equals the box: the one before it
    history.resetCursor();
    EXPECT_EQ(history.stepForward(""), "a");  // forward from no cursor: the oldest
    EXPECT_EQ(history.stepBack(""), "c");     // back from the oldest: the newest
}

TEST(TypedLineTextBoxTest, RefusesCharactersOutsideMacRoman) {
    TWTypedLineTextBox box({});
    box.setEditable(true);
    box.show();
    QTest::keyClicks(&box, QStringLiteral("caf"));
    auto type = [&](const char* utf8) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8(utf8));
        QApplication::sendEvent(&box, &press);
    };
    type("\xC3\xA9");  // é: in the set
    type("\xD0\xB6");  // ж: not in the set
    EXPECT_EQ(box.toPlainText(), QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_FALSE(box.shouldChangeText(0, 0, QString::fromUtf8("ok \xE2\x98\x83")));  // a pasted snowman
    EXPECT_TRUE(box.shouldChangeText(0, 0, QStringLiteral("ok ")));
}

TEST(TypedLineTextBoxTest, TabSelectsAllAndReturnIsNotHandledOutsideLivePlay) {
    TWTypedLineTextBox box({});
    box.setEditable(true);
    box.setPlainText("hello");
    QTest::keyClick(&box, Qt::Key_Tab);
    EXPECT_EQ(box.textCursor().selectedText(), "hello");
    EXPECT_FALSE(box.submitTypedLine());
    EXPECT_TRUE(box.history().entries().empty());
}

// ---- play field ----

// A renderer that paints its whole picture in one colour per frame and lists fixed characters.
class FakeRenderContext final : public TWRenderContext,
                                public RenderLayerDelegate,
                                public std::enable_shared_from_this<FakeRenderContext> {
public:
    FakeRenderContext(int w, int h) : w_(w), h_(h) {}
    void render(const TWGameState& state, const std::optional<std::string>&,
                std::shared_ptr<const LabelConfigurationProtocol>) override {
        frames_++;
        colour_ = state.health().health == 255 ? CanvasColor::rgb(1, 0, 0) : CanvasColor::rgb(0, 0, 1);
        layer_->setDelegate(weak_from_this());
        layer_->setNeedsDisplay();
    }
    std::shared_ptr<RenderLayer> layer() const override { return layer_; }
    std::vector<VisibleCharacter> charactersFromTopDown() const override { return characters_; }
    std::uint32_t lastRenderedFrame() const override { return frames_; }
    void resetBubbles() override {}
    int width() const override { return w_; }
    int height() const override { return h_; }
    void drawLayer(RenderLayer&, Canvas& canvas) override {
        canvas.setFillColor(colour_);
        canvas.fillRect({0, 0, double(w_), double(h_)});
    }

    std::vector<VisibleCharacter> characters_;

private:
    int w_, h_;
    std::uint32_t frames_ = 0;
    CanvasColor colour_;
    std::shared_ptr<RasterLayer> layer_ = std::make_shared<RasterLayer>();
};

// A main window that hands the session the play field's hooks it was given, as the real one
// hands out those of the field it built.
class FieldWindow final : public HeadlessMainWindow {
public:
    std::shared_ptr<GameViewPort> gameView(bool) override { return hooks; }
    std::shared_ptr<GameViewPort> hooks;
};

// The settings, holder of the shared assets and renderer backends these tests' sessions and
// fields share, as the application's share its own.
UserDefaults& settings() { return QtTestEnvironment::settings(); }
TWAppSession& appSession() {
    static NeverDestroyed<TWAppSession> holder;  // kept to the end: queued blocks may reach it
    return *holder;
}
const std::shared_ptr<RenderBackendRegistry>& backends() {
    static const auto registry = RenderBackendRegistry::makeBuiltIn();
    return registry;
}

// A session environment on `center` with the application's update manager.
GameSessionEnvironment testEnvironment(const std::shared_ptr<NotificationCenter>& center) {
    GameSessionEnvironment env;
    env.updateManager = apptest::applicationUpdateManager(center, settings(), appSession());
    env.appSession = &appSession();
    env.defaults = &settings();
    env.characterDb = [] { return std::shared_ptr<CharacterDb>(); };
    env.notificationCenter = center;
    return env;
}

// A session of its own whose main window is `window`.
std::shared_ptr<TWGameSession> sessionWithWindow(const std::shared_ptr<NotificationCenter>& center,
                                                 std::shared_ptr<FieldWindow> window) {
    GameSessionEnvironment env = testEnvironment(center);
    env.makeMainWindow = [window](TWGameSession&) { return window; };
    return TWGameSession::create(1, env);
}

class PlayFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        GameSessionEnvironment env = testEnvironment(center_);
        session_ = TWGameSession::create(1, env);
        renderer_ = std::make_shared<FakeRenderContext>(640, 480);
        view_ = std::make_unique<TWGameView>(session_, renderer_, *backends(), QSize(640, 480));
        view_->show();
    }
    void TearDown() override {
        view_.reset();
        session_.reset();
        QCoreApplication::processEvents();
    }
    void becomeActive(std::shared_ptr<GameplayDelegateProtocol> delegate = nullptr,
                      std::shared_ptr<MacroContextProtocol> macros = nullptr) {
        TWGameSession::State::active active{TWGameState(OnlineList{}), std::move(delegate), std::move(macros), nullptr,
                                            nullptr};
        session_->replaceState(TWGameSession::State{active});
        session_->postStatusChanged();
        ASSERT_TRUE(processEventsUntil([&] { return view_->playing(); }));
    }
    // The field made again for a session whose main window hands it the field's hooks, as the
    // real one does, so that the pointer reports the field publishes reach the session; playing.
    void playPublishingThePointer() {
        auto window = std::make_shared<FieldWindow>();
        view_.reset();
        session_ = sessionWithWindow(center_, window);
        view_ = std::make_unique<TWGameView>(session_, renderer_, *backends(), QSize(640, 480));
        window->hooks = view_->hooks();
        view_->show();
        becomeActive();
    }
    // A play field as a child of `host`, as in the main window, with `host` the active window and
    // the session playing; null when that cannot be had.
    TWGameView* playingInActiveWindow(QWidget& host) {
        auto* child = new TWGameView(session_, renderer_, *backends(), QSize(640, 480), &host);
        host.resize(640, 480);
        host.show();
        host.activateWindow();
        if (!QTest::qWaitForWindowActive(&host)) return nullptr;
        becomeActive();
        return processEventsUntil([&] { return child->playing(); }) ? child : nullptr;
    }

    std::shared_ptr<NotificationCenter> center_ = std::make_shared<NotificationCenter>();
    std::shared_ptr<TWGameSession> session_;
    std::shared_ptr<FakeRenderContext> renderer_;
    std::unique_ptr<TWGameView> view_;
};

TEST_F(PlayFieldTest, PaintsTheFrameDrawnFromTheGameState) {
    becomeActive();
    const QImage grab = view_->grab().toImage();
    EXPECT_EQ(QColor(grab.pixel(320, 240)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(grab.pixel(5, 470)), QColor(255, 0, 0));
}

// A frame's notice that reaches the play field after the session has left play is not drawn: the
// window is back at the welcome bar by then.
TEST_F(PlayFieldTest, AFrameWhoseNoticeArrivesAfterPlayEndedIsNotDrawn) {
    becomeActive();
    const std::uint32_t drawn = renderer_->lastRenderedFrame();
    session_->publishState(TWGameSession::State{
        TWGameSession::State::active{TWGameState(OnlineList{}), nullptr, nullptr, nullptr, nullptr}});
    // The session leaves play before the frame's notice is delivered; its own notice comes after.
    session_->replaceState(TWGameSession::State{TWGameSession::State::ready{}});
    session_->postStatusChanged();
    ASSERT_TRUE(processEventsUntil([&] { return !view_->playing(); }));
    EXPECT_EQ(renderer_->lastRenderedFrame(), drawn);
}

TEST_F(PlayFieldTest, TheRecordingMarkerBlinksOnlyWhileItShows) {
    RecordingIndicatorView* marker = view_->recordingView();
    becomeActive();
    EXPECT_FALSE(marker->isVisible());
    EXPECT_FALSE(marker->isBlinking()) << "hidden from the start";
    view_->setRecording(true);
    EXPECT_TRUE(marker->isVisible());
    EXPECT_TRUE(marker->isBlinking());
    EXPECT_TRUE(processEventsUntil([&] { return marker->dotOpacity() < 1.0; })) << "the dot fades";
    view_->setRecording(false);
    EXPECT_FALSE(marker->isBlinking());
    view_->setRecording(true);
    EXPECT_EQ(marker->dotOpacity(), 1.0) << "shown again from full";
    EXPECT_TRUE(marker->isBlinking());
}

TEST_F(PlayFieldTest, MouseDownDragUpGivesThePointerReports) {
    view_->setPointerSource([] { return QPointF(480, 480 - 120); });  // (480, 120) from the bottom-left
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_FALSE(view_->mouseIsDown()) << "no play before the first frame";
    becomeActive();
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, QPoint(100, 100));
    PointerMovement report = view_->mouseMovementOffset();
    EXPECT_EQ(report.x, 160);
    EXPECT_EQ(report.y, 120);
    EXPECT_TRUE(report.buttonDown);
    view_->setPointerSource([] { return QPointF(0, 0); });  // dragged to the top-left corner
    report = view_->mouseMovementOffset();
    EXPECT_EQ(report.x, -320);
    EXPECT_EQ(report.y, -240);
    QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, QPoint(0, 0));
    EXPECT_FALSE(view_->mouseMovementOffset().buttonDown);
}

// The report each frame's answer carries is published as the pointer, its button and the movement
// commands change, so the connection never has to ask the GUI thread for it.
TEST_F(PlayFieldTest, PointerChangesArePublishedForTheConnectionAtOnce) {
    playPublishingThePointer();
    const auto published = [&] { return session_->publishedPointerReport()->current(); };

    QPointF pointer(480, 480 - 120);  // (480, 120) from the bottom-left
    view_->setPointerSource([&pointer] { return pointer; });
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(published(), (UdpResponse{160, 120, 0xFFFF})) << "pressed";
    pointer = QPointF(0, 0);
    QTest::mouseMove(view_.get(), QPoint(0, 0));
    EXPECT_EQ(published(), (UdpResponse{-320, -240, 0xFFFF})) << "dragged to the top-left corner";
    QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, QPoint(0, 0));
    EXPECT_EQ(published(), (UdpResponse{-320, -240, 0})) << "released";
    view_->applyMoveCommand(MoveCommandParameter::Move{MoveCommandSpeed::run, MoveCommandDirection::east});
    EXPECT_EQ(published(), (UdpResponse{320, 0, 0xFFFF})) << "\\MOVE";
    view_->applyMoveCommand(MoveCommandParameter::Stop{});
    EXPECT_EQ(published(), (UdpResponse{-320, -240, 0})) << "stopped";

    // A frame asks where the pointer is once, and the held button walks toward it.
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, QPoint(0, 0));
    int queries = 0;
    view_->setPointerSource([&queries] {
        ++queries;
        return QPointF(640, 0);  // the top-right corner
    });
    const std::uint32_t drawn = renderer_->lastRenderedFrame();
    session_->publishState(TWGameSession::State{
        TWGameSession::State::active{TWGameState(OnlineList{}), nullptr, nullptr, nullptr, nullptr}});
    session_->publishPointerSample();  // as the frame's delivery does
    ASSERT_TRUE(processEventsUntil([&] { return renderer_->lastRenderedFrame() > drawn; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(published(), (UdpResponse{320, -240, 0xFFFF})) << "walking to the top-right";
    QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, QPoint(0, 0));
}

// With the registered default "OnlyMoveWhileKey", the held button walks only while the play
// field's window is the active one; the play field is a child, as in the main window.
TEST_F(PlayFieldTest, HeldButtonWalksWhileItsTopLevelWindowIsActive) {
    ASSERT_TRUE(settings().boolForKey(DefaultsKey::onlyMoveWhileKey));
    QWidget host;
    TWGameView* child = playingInActiveWindow(host);
    ASSERT_TRUE(child);
    QTest::mousePress(child, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(child->mouseMovementOffset().buttonDown);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(child->mouseMovementOffset().buttonDown) << "another window is key";
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    EXPECT_TRUE(child->mouseMovementOffset().buttonDown);
    QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(100, 100));
}

// Records what the play fields tell the walking cursor on `center`.
class RecordingCursor final : public WalkingCursorListener {
public:
    explicit RecordingCursor(NotificationCenter& center) : reportsHeard_(followPlayFields(center, *this)) {}
    void activate(int sessionIndex) override { reports.push_back("front " + std::to_string(sessionIndex)); }
    void setMoving(bool moving, int sessionIndex) override {
        reports.push_back((moving ? "walks " : "stops ") + std::to_string(sessionIndex));
    }
    std::vector<std::string> reports;

private:
    std::vector<NotificationObserverToken> reportsHeard_;
};

TEST_F(PlayFieldTest, TheWalkingCursorHearsOfWalksAndOfTheWindowInFront) {
    RecordingCursor cursor(*center_);
    QWidget host;
    TWGameView* field = playingInActiveWindow(host);
    ASSERT_TRUE(field);
    QTest::mousePress(field, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseRelease(field, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mousePress(field, Qt::LeftButton, Qt::ControlModifier, QPoint(100, 100));  // stops: no walk
    ASSERT_FALSE(cursor.reports.empty());
    EXPECT_EQ(cursor.reports.front(), "front 1") << "the active window's session is in front";
    std::erase(cursor.reports, "front 1");  // told again when the focus window is set again
    EXPECT_EQ(cursor.reports, (std::vector<std::string>{"walks 1", "stops 1"}));

    // Toggle mode: a press starts, the release keeps walking, the next press stops.
    cursor.reports.clear();
    settings().set(DefaultsKey::clickMode, std::string("Toggle"));
    field->applyUserDefaults();
    QTest::mousePress(field, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseRelease(field, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(cursor.reports, (std::vector<std::string>{"walks 1", "walks 1"}));
    // Leaving play mid-walk stops the turning cursor too: no release will come.
    session_->replaceState(TWGameSession::State{TWGameSession::State::ready{}});
    session_->postStatusChanged();
    ASSERT_TRUE(processEventsUntil([&] { return !field->playing(); }));
    EXPECT_EQ(cursor.reports.back(), "stops 1");
    settings().removeObject(DefaultsKey::clickMode);
}

// A field put into a window that is already active, as the main window puts a new playing pane in
// at log-in (or a field moved on into another active window), hears of no activation: it takes
// its window's state as it arrives there. The held button walks at once, and the walking cursor
// knows the session is in front.
TEST_F(PlayFieldTest, AFieldPutIntoAnAlreadyActiveWindowWalksAtOnce) {
    ASSERT_TRUE(settings().boolForKey(DefaultsKey::onlyMoveWhileKey));
    RecordingCursor cursor(*center_);
    for (const bool throughAPane : {true, false}) {
        SCOPED_TRACE(throughAPane ? "a pane made apart, then laid into the window" : "the field moved on");
        cursor.reports.clear();
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        host.resize(640, 480);
        host.show();
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        TWGameView* field = nullptr;
        if (throughAPane) {
            auto* pane = new QWidget;  // made without a parent, as the playing pane is
            field = new TWGameView(session_, renderer_, *backends(), QSize(640, 480), pane);
            field->show();
            layout->addWidget(pane);
        } else {
            QWidget elsewhere;  // a window that is not active
            field = new TWGameView(session_, renderer_, *backends(), QSize(640, 480), &elsewhere);
            ASSERT_FALSE(field->isActiveWindow());
            layout->addWidget(field);
        }
        ASSERT_TRUE(processEventsUntil([&] { return field->isVisible(); }));
        becomeActive();
        ASSERT_TRUE(processEventsUntil([&] { return field->playing(); }));
        QTest::mousePress(field, Qt::LeftButton, {}, QPoint(100, 100));
        EXPECT_TRUE(field->isMoving());
        EXPECT_TRUE(field->mouseMovementOffset().buttonDown);
        ASSERT_FALSE(cursor.reports.empty());
        EXPECT_EQ(cursor.reports.front(), "front 1") << "the session is in front before it walks";
        std::erase(cursor.reports, "front 1");
        EXPECT_EQ(cursor.reports, (std::vector<std::string>{"walks 1"}));
        QTest::mouseRelease(field, Qt::LeftButton, {}, QPoint(100, 100));
    }
}

// A walk held in hold mode ends once its button is up, though the release never reached the
// field: the window was taken away mid-walk (minimized, or another window put in front) and the
// button let go meanwhile, or the release went elsewhere while the window stayed. The field looks
// at the button when its window comes back and at the next pointer event. A toggled walk goes on,
// and so does a walk whose button is still down.
TEST_F(PlayFieldTest, AHeldWalkWhoseReleaseWentElsewhereEndsWithItsButton) {
    ASSERT_TRUE(settings().boolForKey(DefaultsKey::onlyMoveWhileKey));
    RecordingCursor cursor(*center_);
    struct Way {
        const char* name;
        std::function<bool(QWidget& host, TWGameView& field)> goAndComeBack;  // false: not done
    };
    const Way ways[] = {
        // As a minimized window goes and comes back: its widgets are hidden and the focus goes
        // elsewhere, then they are shown again and it comes to the front (the offscreen platform
        // minimizes nothing).
        {"hidden, then shown again in front",
         [](QWidget& host, TWGameView& field) {
             host.hide();
             QWidget other;
             other.show();
             other.activateWindow();
             if (!processEventsUntil([&] { return other.isActiveWindow() && !field.isVisible(); })) return false;
             host.show();
             host.activateWindow();
             return processEventsUntil([&] { return field.isVisible() && field.isActiveWindow(); });
         }},
        {"another window in front, then back",
         [](QWidget& host, TWGameView& field) {
             QWidget other;
             other.show();
             other.activateWindow();
             if (!processEventsUntil([&] { return other.isActiveWindow() && !field.isActiveWindow(); })) return false;
             host.activateWindow();
             return processEventsUntil([&] { return field.isActiveWindow(); });
         }},
        {"the window stays and the pointer moves",
         [](QWidget&, TWGameView& field) {
             QTest::mouseMove(&field, QPoint(200, 150));
             return true;
         }},
    };
    for (const bool toggles : {false, true}) {
        settings().set(DefaultsKey::clickMode, std::string(toggles ? "Toggle" : "Hold"));
        for (const Way& way : ways) {
            for (const bool letGo : {true, false}) {
                SCOPED_TRACE(std::string(toggles ? "toggle mode, " : "hold mode, ") + way.name +
                             (letGo ? ", the button let go" : ", the button still down"));
                QWidget host;
                TWGameView* field = playingInActiveWindow(host);
                ASSERT_TRUE(field);
                bool down = true;  // the button as the display server holds it
                field->setButtonSource([&down] { return std::optional<bool>(down); });
                QTest::mousePress(field, Qt::LeftButton, {}, QPoint(100, 100));
                if (toggles) QTest::mouseRelease(field, Qt::LeftButton, {}, QPoint(100, 100));
                ASSERT_TRUE(field->isMoving());
                cursor.reports.clear();
                down = !letGo;  // no release reaches the field
                ASSERT_TRUE(way.goAndComeBack(host, *field));
                const bool walks = toggles || !letGo;
                EXPECT_EQ(field->isMoving(), walks);
                EXPECT_EQ(field->mouseMovementOffset().buttonDown, walks);
                EXPECT_EQ(std::ranges::count(cursor.reports, "stops 1"), walks ? 0 : 1)
                    << "the walking cursor hears the walk end";
            }
        }
    }
    settings().removeObject(DefaultsKey::clickMode);
}

// A click on the recording marker is the marker's alone: it stops the recording, and the field
// beneath begins no walk (in either click mode), so no frame's answer carries the button.
TEST_F(PlayFieldTest, AClickOnTheRecordingMarkerStopsTheRecordingAndBeginsNoWalk) {
    struct Writer final : MovieWriterPort {
        void writePacketFrame(const std::vector<std::uint8_t>&) override {}
        void finish() override { finished = true; }
        bool finished = false;
    };
    playPublishingThePointer();
    RecordingCursor cursor(*center_);
    RecordingIndicatorView* marker = view_->recordingView();
    const auto button = [&] { return session_->publishedPointerReport()->current().buttonState; };
    for (const bool toggles : {false, true}) {
        SCOPED_TRACE(toggles ? "toggle mode" : "hold mode");
        settings().set(DefaultsKey::clickMode, std::string(toggles ? "Toggle" : "Hold"));
        auto writer = std::make_shared<Writer>();
        session_->movies().setMovieWriter(writer);
        view_->setRecording(true);
        ASSERT_TRUE(marker->isVisible());
        cursor.reports.clear();
        const QPoint onTheDot(10, marker->height() / 2);
        QTest::mousePress(marker, Qt::LeftButton, {}, onTheDot);
        EXPECT_FALSE(view_->mouseIsDown()) << "the press is the marker's";
        EXPECT_EQ(button(), 0);
        QTest::mouseRelease(marker, Qt::LeftButton, {}, onTheDot);
        // The record command stops it on a later turn of the main queue.
        EXPECT_TRUE(processEventsUntil([&] { return writer->finished; })) << "the recording stopped";
        EXPECT_FALSE(session_->movies().isRecordingMovie());
        EXPECT_FALSE(view_->mouseIsDown());
        EXPECT_EQ(button(), 0);
        EXPECT_EQ(std::ranges::count(cursor.reports, "walks 1"), 0);
    }
    settings().removeObject(DefaultsKey::clickMode);
}

// A widget over the field that lets a press through to it keeps the press's release: a held walk
// that the press began ends with that release all the same; a toggled one goes on.
TEST_F(PlayFieldTest, AHeldWalkEndsWithItsReleaseThatAWidgetOverTheFieldTook) {
    struct TakesReleases final : QWidget {
        using QWidget::QWidget;
        void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    };
    RecordingCursor cursor(*center_);
    for (const bool toggles : {false, true}) {
        SCOPED_TRACE(toggles ? "toggle mode" : "hold mode");
        settings().set(DefaultsKey::clickMode, std::string(toggles ? "Toggle" : "Hold"));
        QWidget host;
        TWGameView* field = playingInActiveWindow(host);
        ASSERT_TRUE(field);
        auto* over = new TakesReleases(field);
        over->setGeometry(300, 200, 40, 40);
        over->show();
        cursor.reports.clear();
        QTest::mousePress(over, Qt::LeftButton, {}, QPoint(20, 20));
        ASSERT_TRUE(field->isMoving()) << "the press came through to the field";
        QTest::mouseRelease(over, Qt::LeftButton, {}, QPoint(20, 20));
        EXPECT_EQ(field->isMoving(), toggles);
        EXPECT_EQ(field->mouseMovementOffset().buttonDown, toggles);
        EXPECT_EQ(std::ranges::count(cursor.reports, "stops 1"), toggles ? 0 : 1)
            << "the walking cursor hears the walk end";
    }
    settings().removeObject(DefaultsKey::clickMode);
}

// The display server's buttons are the mouse's: a walk held by a finger (a touch the platform
// turned into a press) is not ended by them.
TEST_F(PlayFieldTest, AWalkHeldByAFingerIsNotEndedByTheMouseButton) {
    QWidget host;
    TWGameView* field = playingInActiveWindow(host);
    ASSERT_TRUE(field);
    field->setButtonSource([] { return std::optional<bool>(false); });
    const QPointingDevice finger("finger", 4242, QInputDevice::DeviceType::TouchScreen,
                                 QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 1, 0);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 100), field->mapToGlobal(QPointF(100, 100)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, &finger);
    QApplication::sendEvent(field, &press);
    ASSERT_TRUE(field->isMoving());
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 150), field->mapToGlobal(QPointF(200, 150)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier, &finger);
    QApplication::sendEvent(field, &move);
    EXPECT_TRUE(field->isMoving());
}

TEST_F(PlayFieldTest, MoveCommandsGiveFixedReportsUntilTheMouseLeads) {
    struct Case {
        MoveCommandSpeed speed;
        MoveCommandDirection direction;
        int x, y;
    };
    for (const Case& c : {Case{MoveCommandSpeed::walk, MoveCommandDirection::north, 0, -24},
                          Case{MoveCommandSpeed::walk, MoveCommandDirection::northeast, 22, -16},
                          Case{MoveCommandSpeed::run, MoveCommandDirection::east, 320, 0},
                          Case{MoveCommandSpeed::run, MoveCommandDirection::southwest, -226, 169}}) {
        center_->postEvent(MoveCommandRequested{MoveCommandParameter::Move{c.speed, c.direction}}, session_);
        ASSERT_TRUE(processEventsUntil([&] { return view_->movementForFrame().has_value(); }));
        const auto report = *view_->movementForFrame();
        EXPECT_EQ(report.x, c.x);
        EXPECT_EQ(report.y, c.y);
        EXPECT_TRUE(report.buttonDown);
        center_->postEvent(MoveCommandRequested{MoveCommandParameter::Stop{}}, session_);
        ASSERT_TRUE(processEventsUntil([&] { return !view_->movementForFrame(); }));
    }
}

TEST_F(PlayFieldTest, MoveCommandFromAnotherThreadReachesTheViewOnTheGuiThread) {
    std::thread poster([&] { center_->postEvent(MoveCommandRequested{MoveCommandParameter::Move{}}, session_); });
    poster.join();
    EXPECT_FALSE(view_->movementCommand()) << "applied only by the GUI thread's event loop";
    EXPECT_TRUE(processEventsUntil([&] { return view_->movementCommand().has_value(); }));
}

// Records the label steps a click asks for.
class StepRecordingLabels final : public LabelConfigurationProtocol {
public:
    std::vector<std::string> allLabels() const override { return {}; }
    std::optional<LabelColor> color(const std::string&) const override { return std::nullopt; }
    void cycleLabel(const std::string& name, bool backwards) override {
        steps.push_back(name + (backwards ? " back" : " on"));
    }
    LabelStatus status(const std::string&) const override { return LabelStatus::notLabeled(); }
    std::optional<std::string> label(const std::string&) const override { return std::nullopt; }
    void setLabel(const std::string&, const std::string&) override {}
    void removeLabel(const std::string&) override {}
    void block(const std::string&) override {}
    void ignore(const std::string&) override {}
    std::vector<std::string> steps;
};

TEST_F(PlayFieldTest, ControlClickAndTheSecondaryButtonStepAPlayersLabel) {
    renderer_->characters_ = {VisibleCharacter{"Fen", CanvasRect{300, 220, 40, 40}, 1, true, false}};
    auto labels = std::make_shared<StepRecordingLabels>();
    TWGameSession::State::active active{TWGameState(OnlineList{}), nullptr, nullptr, nullptr, labels};
    session_->replaceState(TWGameSession::State{active});
    session_->postStatusChanged();
    ASSERT_TRUE(processEventsUntil([&] { return view_->playing(); }));
    const QPoint onFen(320, 480 - 240);
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::MetaModifier, onFen);
    QTest::mouseClick(view_.get(), Qt::RightButton, {}, onFen);
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::MetaModifier | Qt::AltModifier, onFen);
    QTest::mouseClick(view_.get(), Qt::RightButton, Qt::AltModifier, onFen);
    QTest::mouseClick(view_.get(), Qt::RightButton, Qt::ShiftModifier, onFen);  // no rule
    EXPECT_EQ(labels->steps, (std::vector<std::string>{"Fen on", "Fen on", "Fen back", "Fen back"}));
    EXPECT_FALSE(view_->mouseIsDown()) << "a consumed click does not walk";
}

TEST(PlayFieldHitTest, TopmostExactHitThenNearPlayersButNotNameTags) {
    auto player = [](std::string name, CanvasRect r, bool tag = false) {
        return VisibleCharacter{std::move(name), r, 1, true, tag};
    };
    const std::vector<VisibleCharacter> overlap{player("a", {0, 0, 20, 20}), player("b", {10, 10, 20, 20})};
    EXPECT_EQ(TWGameView::hitTest(overlap, {15, 15})->name, "b");
    EXPECT_EQ(TWGameView::hitTest({player("a", {0, 0, 20, 20})}, {25, 10})->name, "a");
    EXPECT_FALSE(TWGameView::hitTest({player("tag", {0, 0, 20, 20}, true)}, {25, 10}));
}

// ---- playing pane geometry ----

// A 640 × 480 play field at (10, 10) with 250 points of layout to its right and 110 below it.
TWWindowDef paneLayout() {
    TWWindowDef layout;
    layout.width = 900;
    layout.height = 600;
    layout.playField = {10, 10, 490, 650};  // top, left, bottom, right
    layout.inputBox = {540, 10, 580, 650};
    layout.healthBar = {496, 10, 520, 140};
    layout.spiritBar = {496, 150, 520, 280};
    layout.balanceBar = {496, 290, 520, 420};
    layout.leftHand = {492, 470, 524, 502};
    layout.rightHand = {492, 530, 524, 562};
    layout.textLog = {14, 664, 584, 888};
    return layout;
}

TEST(PlayingPaneGeometryTest, TheFieldGrowsByZoomStepsAndTheRestKeepsItsPlaceBesideIt) {
    struct Case {
        QSize pane;
        QRect field;
        QRect textBoxBorder;
        QRect sidebar;
        QPoint shift;  // of the bars and hands (below the field) from their places in the layout
    };
    const Case cases[] = {
        // the layout's own size: every rectangle as drawn
        {{900, 600}, {10, 10, 640, 480}, {10, 540, 640, 40}, {660, 11, 232, 574}, {0, 0}},
        // grown by exactly the zoom menu's 1.5 and 2: what lies right of or below the field follows it
        {{1220, 840}, {10, 10, 960, 720}, {10, 780, 640, 40}, {980, 11, 232, 814}, {0, 240}},
        {{1540, 1080}, {10, 10, 1280, 960}, {10, 1020, 640, 40}, {1300, 11, 232, 1054}, {0, 480}},
        // between steps: the step below; the text box and the sidebar's foot keep to the bottom edge
        {{1060, 720}, {10, 10, 640, 480}, {10, 660, 640, 40}, {660, 11, 232, 694}, {0, 0}},
        {{1500, 1000}, {10, 10, 960, 720}, {10, 940, 640, 40}, {980, 11, 232, 974}, {0, 240}},
        // wider only: the height holds the field back
        {{1600, 600}, {10, 10, 640, 480}, {10, 540, 640, 40}, {660, 11, 232, 574}, {0, 0}},
        // smaller than the layout: nothing shrinks or moves over the field
        {{700, 500}, {10, 10, 640, 480}, {10, 540, 640, 40}, {660, 11, 232, 474}, {0, 0}},
    };
    const TWWindowDef layout = paneLayout();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pane.width() << " x " << c.pane.height());
        const PlayingPaneGeometry g = PlayingPaneGeometry::compute(layout, c.pane);
        EXPECT_EQ(g.playField, c.field);
        EXPECT_EQ(g.textBoxBorder, c.textBoxBorder);
        EXPECT_EQ(g.textBox, QRect(2, 3, 636, 34));
        EXPECT_EQ(g.sidebar, c.sidebar);
        EXPECT_EQ(g.healthBar, QRect(10, 496, 130, 24).translated(c.shift));
        EXPECT_EQ(g.balanceBar, QRect(290, 496, 130, 24).translated(c.shift));
        EXPECT_EQ(g.rightHand, QRect(530, 492, 32, 32).translated(c.shift));
    }
    // At any size: a half step of the field's own size, and no two views over each other.
    for (int w = 600; w <= 2000; w += 37)
        for (int h = 400; h <= 1500; h += 53) {
            const PlayingPaneGeometry g = PlayingPaneGeometry::compute(layout, {w, h});
            const double zoom = g.playField.width() / 640.0;
            ASSERT_EQ(zoom * 2, std::floor(zoom * 2)) << w << " x " << h;
            ASSERT_EQ(g.playField.height(), 480 * zoom) << w << " x " << h;
            const QRect views[] = {g.playField, g.textBoxBorder, g.healthBar, g.balanceBar,
                                   g.spiritBar, g.leftHand,      g.rightHand, g.sidebar};
            for (std::size_t i = 0; i < std::size(views); ++i)
                for (std::size_t j = i + 1; j < std::size(views); ++j)
                    ASSERT_FALSE(views[i].intersects(views[j])) << w << " x " << h << ": " << i << " and " << j;
        }
}

TEST(PlayingPaneGeometryTest, OutputPixelsFollowTheScalingModeAndTheScreensDensity) {
    struct Case {
        ScalingMode mode;
        double ratio;
        QSize pixels;
    };
    const Case cases[] = {
        {ScalingMode::smooth, 1.0, {800, 600}},   {ScalingMode::smooth, 2.0, {800, 600}},
        {ScalingMode::jagged, 2.0, {800, 600}},   {ScalingMode::retina, 1.0, {800, 600}},
        {ScalingMode::retina, 2.0, {1600, 1200}}, {ScalingMode::retina, 1.5, {1200, 900}},
        {ScalingMode::retina, 0.0, {800, 600}},  // no density known: one pixel a point
    };
    for (const Case& c : cases)
        EXPECT_EQ(playFieldOutputPixels({800, 600}, c.mode, c.ratio), c.pixels)
            << rawValue(c.mode) << " at " << c.ratio;
    EXPECT_EQ(playFieldOutputPixels({0, 0}, ScalingMode::smooth, 1.0), QSize(1, 1));
}

TEST(ZoomStepsTest, StepsAndMenuItemStates) {
    const std::pair<double, double> larger[] = {{1.0, 1.5}, {1.5, 2.0}, {1.7, 2.0}, {2.0, 2.5}, {0.5, 1.5}, {3.2, 3.5}};
    for (const auto& [from, to] : larger) EXPECT_EQ(nextLargerZoom(from), to) << from;
    const std::pair<double, std::optional<double>> smaller[] = {{2.0, 1.5},          {1.5, 1.0}, {1.25, 1.0},
                                                                {1.0, std::nullopt}, {0.8, 1.0}, {3.0, 2.5}};
    for (const auto& [from, to] : smaller) EXPECT_EQ(nextSmallerZoom(from), to) << from;

    // At 1.5 the one-and-a-half item is on and disabled, the other fixed sizes off and enabled.
    EXPECT_EQ(validateZoomItem(ZoomAction::zoomHalfBiggerSize, 1.5), (ZoomItemState{false, true}));
    EXPECT_EQ(validateZoomItem(ZoomAction::zoomClassicSize, 1.5), (ZoomItemState{true, false}));
    EXPECT_EQ(validateZoomItem(ZoomAction::zoomDoubleSize, 1.5), (ZoomItemState{true, false}));
    EXPECT_EQ(validateZoomItem(ZoomAction::zoomSmaller, 1.0005), (ZoomItemState{false, std::nullopt}));
    // Before the playing pane exists: fixed sizes mixed and disabled, Smaller disabled.
    for (ZoomAction fixed : {ZoomAction::zoomClassicSize, ZoomAction::zoomHalfBiggerSize, ZoomAction::zoomDoubleSize})
        EXPECT_EQ(validateZoomItem(fixed, std::nullopt), (ZoomItemState{false, std::nullopt}));
    EXPECT_FALSE(validateZoomItem(ZoomAction::zoomSmaller, std::nullopt).enabled);
    EXPECT_TRUE(validateZoomItem(ZoomAction::zoomLarger, std::nullopt).enabled);
}

TEST(PlayFieldZoomTest, ZoomIsTheSmallerRatioAndSizeChangeTheGrowthToAZoom) {
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    GameSessionEnvironment env = testEnvironment(center);
    auto session = TWGameSession::create(1, env);
    TWGameView view(session, std::make_shared<FakeRenderContext>(320, 240), *backends(), QSize(640, 480));
    EXPECT_EQ(view.currentZoom(), 2.0);
    EXPECT_EQ(view.sizeChange(1.5), QSizeF(-160, -120));
}

class PlayingPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        GameSessionEnvironment env = testEnvironment(center_);
        session_ = TWGameSession::create(1, env);
        PlayingPaneResources resources;
        resources.layout = paneLayout();
        pane_ = std::make_unique<PlayingPane>(session_, resources, nullptr, backends(),
                                              [](int w, int h) { return std::make_shared<FakeRenderContext>(w, h); });
        pane_->show();
    }
    void TearDown() override {
        settings().removeObject(DefaultsKey::scalingMode);
        pane_.reset();
        session_.reset();
        QCoreApplication::processEvents();
    }

    std::shared_ptr<NotificationCenter> center_ = std::make_shared<NotificationCenter>();
    std::shared_ptr<TWGameSession> session_;
    std::unique_ptr<PlayingPane> pane_;
};

TEST_F(PlayingPaneTest, TheFieldAndItsPictureGrowWithThePane) {
    ASSERT_EQ(pane_->gameView()->geometry(), QRect(10, 10, 640, 480));
    pane_->resize(1220, 840);
    EXPECT_EQ(pane_->gameView()->geometry(), QRect(10, 10, 960, 720));
    ASSERT_TRUE(pane_->gameView()->surface());
    // The renderer draws at the field's size, not at its own 640 × 480 enlarged afterwards.
    EXPECT_EQ(pane_->gameView()->surface()->outputSize(), QSize(960, 720));
    for (const char* mode : {"Jagged", "Retina", "Smooth"}) {
        settings().set(DefaultsKey::scalingMode, std::string(mode));
        pane_->gameView()->applyUserDefaults();
        const double ratio = pane_->gameView()->devicePixelRatioF();
        EXPECT_EQ(pane_->gameView()->surface()->outputSize(),
                  playFieldOutputPixels({960, 720}, *scalingModeFromRawValue(mode), ratio))
            << mode;
    }
}

TEST_F(PlayingPaneTest, TheTopBarIsExactlyAsWideAsTheFieldWhateverItShows) {
    TopBarController bar;
    pane_->setTopBarView(&bar);
    auto* wide = new QLabel(QString(200, QChar('W')));  // far wider than the field
    bar.setContent(wide);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.geometry().topLeft(), QPoint(10, 10));
    EXPECT_EQ(bar.width(), 640);
    auto delegate = std::make_shared<GenericToastDelegate>("Disconnected from the server: gone");
    bar.present(new AlertToastViewController(delegate), delegate);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.width(), 640) << "a toast must not widen the bar";
    pane_->resize(1220, 840);
    EXPECT_EQ(bar.width(), 960);
    bar.setParent(nullptr);
}

// Over the play field the first content slides down into view as it does anywhere: half-way
// through the slide the band shows the bottom part of it, both at the first start and after a
// game was left (the content cleared while playing, then the welcome set again).
TEST_F(PlayingPaneTest, TheTopBarSlidesItsFirstContentIntoViewOverTheField) {
    AnimationClock clock;
    TopBarController bar;
    pane_->setTopBarView(&bar);
    for (const char* when : {"at the start", "after leaving a game"}) {
        SCOPED_TRACE(when);
        auto* welcome = new QLabel("welcome");
        welcome->setFixedHeight(80);
        bar.setContent(welcome);
        clock.pass(250);
        const int shown = welcome->parentWidget()->height();
        EXPECT_GT(shown, 0);
        EXPECT_LT(shown, 80);
        EXPECT_GT(bar.height(), shown) << "the band with its shadow";
        EXPECT_LT(bar.height(), 80 + TopBarShadowView::kHeight);
        clock.pass(250);
        EXPECT_EQ(bar.height(), 80 + TopBarShadowView::kHeight);
        bar.clearContent();  // logged in: playing
        clock.pass(500);
        EXPECT_EQ(bar.height(), 0);
    }
    bar.setParent(nullptr);
}

TEST_F(PlayingPaneTest, ClickingAHandSaysInTheSidebarThatItDoesNotCycleYet) {
    for (QToolButton* hand : {pane_->leftHand(), pane_->rightHand()}) {
        const std::size_t before = session_->log()->lineCount();
        QTest::mouseClick(hand, Qt::LeftButton);
        ASSERT_EQ(session_->log()->lineCount(), before + 1);
        EXPECT_EQ(session_->log()->lastLine()->text, "* Cycling items by clicking hands doesn't work yet");
    }
}

// The main window hands the session the play field's hooks once, when it builds the pane. A field
// rebuilt for another renderer (and rebuilt again) must steer through those same hooks: the held
// button walks towards the pointer, and the hover the session reads is the new field's.
TEST(PlayingPaneSteeringTest, AFieldRebuiltForAnotherRendererSteersAsTheFirstOne) {
    auto window = std::make_shared<FieldWindow>();
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    auto session = sessionWithWindow(center, window);
    PlayingPaneResources resources;
    resources.layout = paneLayout();
    std::shared_ptr<FakeRenderContext> renderer;
    const RenderContextFactory factory = [&renderer](int w, int h) {
        renderer = std::make_shared<FakeRenderContext>(w, h);
        return renderer;
    };
    PlayingPane pane(session, resources, nullptr, backends(), factory);
    window->hooks = pane.gameView()->hooks();
    pane.show();
    pane.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&pane));

    for (int rebuilds = 0; rebuilds < 3; ++rebuilds) {
        SCOPED_TRACE("after " + std::to_string(rebuilds) + " rebuilds");
        if (rebuilds > 0) pane.rebuildGameView(factory);
        TWGameView* field = pane.gameView();
        session->publishState(TWGameSession::State{
            TWGameSession::State::active{TWGameState(OnlineList{}), nullptr, nullptr, nullptr, nullptr}});
        ASSERT_TRUE(processEventsUntil([&] { return field->playing(); }));
        field->setPointerSource([] { return QPointF(480, 480 - 120); });  // (480, 120) from the bottom-left
        QTest::mousePress(field, Qt::LeftButton, {}, QPoint(100, 100));
        EXPECT_EQ(session->pointerSample(), (UdpResponse{160, 120, 0xFFFF}));
        EXPECT_EQ(session->publishedPointerReport()->current(), (UdpResponse{160, 120, 0xFFFF}));
        QTest::mouseRelease(field, Qt::LeftButton, {}, QPoint(100, 100));
        EXPECT_EQ(session->pointerSample(), (UdpResponse{160, 120, 0}));

        const auto moveTo = [field](QPointF point) {
            QMouseEvent move(QEvent::MouseMove, point, field->mapToGlobal(point), Qt::NoButton, Qt::NoButton, {});
            QCoreApplication::sendEvent(field, &move);
        };
        renderer->characters_ = {{"Aria", CanvasRect{0, 0, 640, 480}, 7, true, false}};
        moveTo({320, 240});
        EXPECT_TRUE(session->currentHoverState().is<TWGameState::HoverState::Hovering>());
        renderer->characters_.clear();
        moveTo({321, 240});
        EXPECT_TRUE(session->currentHoverState().is<TWGameState::HoverState::NotHovering>());
    }
    pane.close();
    session.reset();
    QCoreApplication::processEvents();
}

// A running play field switches renderers when "UsePrototypeRenderer" changes, and back: the GL
// surface of the real GPU renderer replaces the raster one, draws, and gives way again, the field
// keeping its place. The offscreen platform has no OpenGL: this runs on a virtual X display
// (Mesa's llvmpipe through GLX), as its own test of the build (see CMakeLists.txt).
TEST(PlayingPaneRendererTest, TheRunningFieldFollowsTheRendererSetting) {
    if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "no OpenGL on the offscreen platform";
    struct Restore {
        ~Restore() { settings().removeObject(DefaultsKey::usePrototypeRenderer); }
    } restore;
    settings().set(DefaultsKey::usePrototypeRenderer, false);

    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    GameSessionEnvironment env = testEnvironment(center);
    auto session = TWGameSession::create(1, env);
    PlayingPaneResources resources;
    resources.layout = paneLayout();
    resources.imageCache = std::make_shared<TWImageCacheImpl>(framefixtures::sceneImageFile());
    PlayingPane pane(session, resources, nullptr, backends(), {});
    pane.show();
    const auto onGL = [&] { return dynamic_cast<PlayFieldGLSurface*>(pane.gameView()->surface()) != nullptr; };
    const auto onRaster = [&] { return dynamic_cast<RasterPlayFieldSurface*>(pane.gameView()->surface()) != nullptr; };
    ASSERT_TRUE(onRaster());
    const QRect place = pane.gameView()->geometry();
    // The window itself stays the same native window: one made anew lands wherever the window
    // manager puts new windows.
    const WId window = pane.winId();

    // The session is at a scene and gets no new frame (a paused movie, a quiet server): each field
    // made anew shows that scene, drawn by its own renderer, rather than black.
    session->replaceState(TWGameSession::State{TWGameSession::State::active{
        framefixtures::firstState(), nullptr, nullptr, nullptr, std::make_shared<framefixtures::TableLabels>()}});
    const auto showsTheScene = [&] {
        const QImage shot = pane.gameView()->surface()->grab().toImage();
        return !shot.isNull() && shot.pixelColor(shot.width() / 2, shot.height() / 2) != QColor(Qt::black);
    };

    settings().set(DefaultsKey::usePrototypeRenderer, true);
    ASSERT_TRUE(QTest::qWaitFor(onGL, 5000)) << "the GPU renderer's surface replaces the raster one";
    EXPECT_EQ(pane.gameView()->geometry(), place);
    EXPECT_EQ(pane.winId(), window);
    EXPECT_TRUE(QTest::qWaitFor(showsTheScene, 5000)) << "the GPU renderer's field";
    settings().set(DefaultsKey::usePrototypeRenderer, false);
    EXPECT_TRUE(QTest::qWaitFor(onRaster, 5000)) << "and back";
    EXPECT_EQ(pane.gameView()->geometry(), place);
    EXPECT_EQ(pane.winId(), window);
    EXPECT_TRUE(QTest::qWaitFor(showsTheScene, 5000)) << "the software renderer's field";
    pane.close();
    QCoreApplication::processEvents();
}

// The GL surface paints the picture of the renderer's presentation as it gives it (rows from the
// top), frame after frame, whether the frame is played or shows what the picture shows already.
// The presentation itself is tested off screen (tests/Tarnwick/RenderGPU/GLFramePresenterTests).
TEST(PlayingPaneRendererTest, TheGLSurfacePaintsThePresentationsPicture) {
    if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "no OpenGL on the offscreen platform";
    using namespace framefixtures;
    RendererOptions options;
    options.imageCache = std::make_shared<TWImageCacheImpl>(sceneImageFile());
    options.random = [](std::uint32_t) { return 0u; };
    options.defaults = &settings();
    const auto gpu = GLRenderContext::create(kWidth, kHeight, DispatchQueue::main(), options);
    const auto labels = std::make_shared<TableLabels>();
    const auto layer = gputest::glLayerOf(*gpu);
    PlayFieldGLSurface surface(layer, QSize(kWidth, kHeight), PlayFieldGLSurface::glContexts());
    surface.resize(kWidth, kHeight);
    GLFramePresenter presenter(layer, kWidth, kHeight, PlayFieldGLSurface::glContexts());
    ASSERT_EQ(presenter.failure(), "");
    FrameInput input;
    input.groundEverywhere().addStatic(kLamp, -120, -60);
    input.define(1, MobileType::player, "Ann", std::uint16_t(kWalker)).place(1, -100, -150, 0x02, 0x00);
    TWGameState state = firstState();
    for (const auto& [x, what] :
         {std::pair{-100, "a frame"}, std::pair{-100, "the same picture"}, std::pair{-90, "a step"}}) {
        input.place(1, std::int16_t(x), -150, 0x02, 0x00);
        state = input.step(state, state.frameNumber() + 1);
        ASSERT_TRUE(gputest::describeNow(*gpu, state, std::nullopt, labels, [](auto done) {
            return processEventsUntil(done);
        })) << what;
        const QImage shown = surface.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const GLFramePresenter::Picture picture = presenter.present(kWidth, kHeight, ScalingMode::jagged);
        ASSERT_TRUE(picture.pixels) << what;
        ASSERT_EQ(shown.size(), QSize(picture.width, picture.height)) << what;
        std::size_t differing = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                differing += shown.pixel(x, y) != picture.pixels[std::size_t(y) * kWidth + std::size_t(x)];
        EXPECT_EQ(differing, 0u) << what;
    }
}

// A paused movie gets no new frame: a field made anew for the other renderer draws the scene the
// session stands at once more. The bubbles on show stay, where they stood, whichever way the
// switch goes and however often: each renderer shows what it would had it drawn the movie itself.
// The GPU renderer's frames are read from its layer, so no OpenGL is needed.
TEST(PlayingPaneRendererTest, APausedScenesBubblesStayThroughEverySwitchOfRenderer) {
    using namespace framefixtures;
    RendererOptions options;
    options.imageCache = std::make_shared<TWImageCacheImpl>(sceneImageFile());
    options.defaults = &settings();
    options.random = [](std::uint32_t) { return 0u; };
    options.nametagCache = nametagCache();
    options.bubbleFactory = bubbleFactory();
    std::shared_ptr<CairoRenderContext> software;
    std::shared_ptr<GLRenderContext> gpu;
    const RenderContextFactory makeSoftware = [&](int w, int h) -> std::shared_ptr<TWRenderContext> {
        gpu.reset();
        return software = CairoRenderContext::create(w, h, DispatchQueue::main(), options);
    };
    const RenderContextFactory makeGPU = [&](int w, int h) -> std::shared_ptr<TWRenderContext> {
        software.reset();
        return gpu = GLRenderContext::create(w, h, DispatchQueue::main(), options);
    };
    // The raster surface only: the GPU renderer's field stays black here, its frames are still made.
    auto rasterOnly = std::make_shared<RenderBackendRegistry>(RenderContextRegistry::makeBuiltIn({}));
    rasterOnly->addSurface([](const std::shared_ptr<TWRenderContext>& renderer, QWidget* parent) -> PlayFieldSurface* {
        auto layer = std::dynamic_pointer_cast<RasterLayer>(renderer->layer());
        return layer ? new RasterPlayFieldSurface(layer, QSize(renderer->width(), renderer->height()), parent)
                     : nullptr;
    });

    // Ann says something, and the movie stops one quiet frame later.
    const auto labels = std::make_shared<TableLabels>();
    FrameInput quiet;
    quiet.groundEverywhere().define(1, MobileType::player, "Ann", std::uint16_t(kWalker)).place(1, -60, 40);
    FrameInput said = quiet;
    said.say(1, "Wait for me at the well!");
    const TWGameState spoken = said.step(firstState(), 1);
    const TWGameState paused = quiet.step(spoken, 2);

    // Where the bubbles stand in a renderer's newest frame, as drawn: the software renderer's
    // placed bubbles, the GPU renderer's bubble records.
    const auto softwareBubbles = [&] {
        Canvas target(software->width(), software->height(), CanvasFormat::rgba);
        software->draw(target);
        std::vector<IntRect> rects;
        for (const auto& bubble : CairoRenderContextProbe(*software).bubbleRenderer()->visibleBubbles())
            rects.push_back(bubble.drawRect);
        return rects;
    };
    const auto gpuBubbles = [&](const GLRenderContext& renderer) {
        std::vector<CanvasRect> rects;
        if (const auto frame = gputest::glLayerOf(renderer)->frame())
            for (const DrawRecord& record : frame->overlay)
                if (record.role == DrawRole::bubble) rects.push_back(record.rect);
        return rects;
    };
    const auto sameRects = [](const std::vector<CanvasRect>& a, const std::vector<CanvasRect>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
                   return x.x == y.x && x.y == y.y && x.width == y.width && x.height == y.height;
               });
    };
    // What the GPU renderer shows having drawn both frames itself.
    const auto reference = GLRenderContext::create(kWidth, kHeight, DispatchQueue::main(), options);
    for (const TWGameState* state : {&spoken, &paused})
        ASSERT_TRUE(gputest::describeNow(*reference, *state, std::nullopt, labels,
                                         [](auto done) { return processEventsUntil(done); }));
    const std::vector<CanvasRect> gpuShows = gpuBubbles(*reference);
    ASSERT_FALSE(gpuShows.empty());

    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    auto session = TWGameSession::create(1, testEnvironment(center));
    PlayingPaneResources resources;
    resources.layout = paneLayout();
    resources.layout.playField = {10, 10, 10 + kHeight, 10 + kWidth};
    PlayingPane pane(session, resources, nullptr, rasterOnly, makeSoftware);
    pane.show();
    std::vector<IntRect> softwareShows;
    for (const TWGameState* state : {&spoken, &paused}) {
        session->publishState(
            TWGameSession::State{TWGameSession::State::active{*state, nullptr, nullptr, nullptr, labels}});
        ASSERT_TRUE(processEventsUntil([&] { return software->lastRenderedFrame() == state->frameNumber(); }));
        softwareShows = softwareBubbles();
    }
    ASSERT_FALSE(softwareShows.empty());

    // Past a bubble's whole life of 32 drawn frames.
    for (int round = 1; round <= 17; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        pane.rebuildGameView(makeGPU);
        ASSERT_TRUE(processEventsUntil([&] { return gputest::glLayerOf(*gpu)->frame() != nullptr; }));
        EXPECT_TRUE(sameRects(gpuBubbles(*gpu), gpuShows)) << gpuBubbles(*gpu).size() << " bubbles on the GPU renderer";
        pane.rebuildGameView(makeSoftware);
        EXPECT_EQ(softwareBubbles(), softwareShows);
        if (HasFailure()) break;
    }
    pane.close();
    session.reset();
    QCoreApplication::processEvents();
}

// ---- sidebar ----

// Waits for the lines handed to a shown view to reach its text, at its next refresh.
void waitForRefresh(const LogTextView& view) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.refreshPending(); }, 10000));
}

TEST(SidebarLogViewTest, AppendsSidebarLinesJoinedByLineFeeds) {
    TWSidebarLogView view(settings(), {});
    view.show();
    TWSessionLog::Line a;
    a.text = "one";
    TWSessionLog::Line hidden;
    hidden.text = "not here";
    hidden.sidebar = false;
    TWSessionLog::Line b;
    b.text = "two";
    b.bold = true;
    view.sink()->append({a, hidden});
    view.sink()->append({b});
    waitForRefresh(view);
    EXPECT_EQ(view.toPlainText(), "one\ntwo");
    view.sink()->clear();
    EXPECT_EQ(view.toPlainText(), "");
}

// Text without end (a looping macro's messages) keeps only the newest lines, in the view and in
// the window's store that hands them to a new view; emptying the view keeps the bound.
TEST(SidebarLogViewTest, KeepsOnlyTheNewestLines) {
    const std::size_t cap = TWSessionLog::sidebarMaximumLineCount;
    std::vector<TWSessionLog::Line> batch(cap / 4);
    TWSidebarLogView view(settings(), {}, nullptr, 400);
    view.show();
    MainWindowSidebar store;
    int number = 0;
    for (int round = 0; round < 5; ++round) {
        for (auto& line : batch) line.text = "spin " + std::to_string(++number);
        store.append(batch);
        // The view with a few of them (a view of the real size takes long to fill).
        view.sink()->append(std::vector<TWSessionLog::Line>(batch.end() - 150, batch.end()));
        waitForRefresh(view);
    }
    const auto kept = store.lines();
    ASSERT_EQ(kept.size(), cap);
    EXPECT_EQ(kept.front().text, "spin " + std::to_string(number - cap + 1));
    EXPECT_EQ(kept.back().text, "spin " + std::to_string(number));
    // Once over its bound, the view makes room for a sixteenth of it at once.
    EXPECT_LE(view.document()->blockCount(), 400);
    EXPECT_GE(view.document()->blockCount(), 400 - 400 / 16);
    EXPECT_EQ(view.document()->lastBlock().text().toStdString(), "spin " + std::to_string(number));
    view.sink()->clear();
    for (int round = 0; round < 3; ++round) {
        view.sink()->append(std::vector<TWSessionLog::Line>(batch.begin(), batch.begin() + 150));
        waitForRefresh(view);
    }
    EXPECT_LE(view.document()->blockCount(), 400);
    EXPECT_GE(view.document()->blockCount(), 400 - 400 / 16);
}

std::vector<TWSessionLog::Line> numberedLines(int from, int count) {
    std::vector<TWSessionLog::Line> lines(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) lines[std::size_t(i)].text = "line " + std::to_string(from + i);
    return lines;
}

// A view that is not shown lays nothing out: its lines wait, no more than it keeps, and fill its
// text when it is shown. A batch larger than the view keeps brings only its newest lines, and a
// batch into a full view changes the document a few times (each change is laid out), not once
// or twice a line.
TEST(SidebarLogViewTest, LinesWaitForTheViewToBeShownAndABatchChangesItOnlyAFewTimes) {
    TWSidebarLogView view(settings(), {}, nullptr, 400);
    int changes = 0;
    QObject::connect(view.document(), &QTextDocument::contentsChange, &view, [&] { ++changes; });
    view.sink()->append(numberedLines(0, 700));
    view.sink()->append(numberedLines(700, 300));
    EXPECT_TRUE(view.document()->isEmpty()) << "nothing laid out while not shown";
    EXPECT_EQ(changes, 0);

    view.show();
    EXPECT_EQ(view.document()->blockCount(), 400);
    EXPECT_EQ(view.document()->firstBlock().text().toStdString(), "line 600");
    EXPECT_EQ(view.document()->lastBlock().text().toStdString(), "line 999");

    // The newest lines, without a gap, never more than the view keeps; once over its bound, the
    // view makes room for a sixteenth of it at once.
    struct Batch {
        int from, count;
    };
    for (const Batch batch : {Batch{1000, 1000}, Batch{2000, 100}, Batch{2100, 1}, Batch{2101, 30}}) {
        SCOPED_TRACE(batch.count);
        changes = 0;
        view.sink()->append(numberedLines(batch.from, batch.count));
        waitForRefresh(view);
        EXPECT_LE(changes, 3);
        const int last = batch.from + batch.count - 1;
        const int blocks = view.document()->blockCount();
        EXPECT_LE(blocks, 400);
        EXPECT_GE(blocks, 400 - 400 / 16);
        EXPECT_EQ(view.document()->firstBlock().text().toStdString(), "line " + std::to_string(last - blocks + 1));
        EXPECT_EQ(view.document()->lastBlock().text().toStdString(), "line " + std::to_string(last));
    }

    // Hidden again: the lines wait; a clear meanwhile drops them.
    view.hide();
    changes = 0;
    view.sink()->append(numberedLines(5000, 10));
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.refreshPending());
    EXPECT_EQ(changes, 0);
    view.show();
    EXPECT_EQ(view.document()->lastBlock().text().toStdString(), "line 5009");
    view.hide();
    view.sink()->append(numberedLines(6000, 10));
    view.sink()->clear();
    view.sink()->append(numberedLines(7000, 2));
    view.show();
    EXPECT_EQ(view.toPlainText(), "line 7000\nline 7001");
}

// What a view shows of a line: each paragraph cut at its length, the whole at its own, never
// half a surrogate pair, however long the line.
TEST(SidebarLogViewTest, ShownLinesAreCut) {
    const int n = maximumShownLineLength;
    const QString mark(QChar(0x2026));
    const auto x = [](int count) { return std::string(std::size_t(count), 'x'); };
    std::string euros;
    for (int i = 0; i < n + 5; ++i) euros += "\xE2\x82\xAC";
    std::string manyLines;
    for (int i = 0; i < 200; ++i) manyLines += std::string(299, 'y') + "\n";
    struct Case {
        std::string text;
        QString shown;
    };
    const Case cases[] = {
        {"short", QStringLiteral("short")},
        {x(n), QString(n, 'x')},
        {x(n + 1), QString(n, 'x') + mark},
        {x(60000), QString(n, 'x') + mark},
        {x(10'000'000), QString(n, 'x') + mark},
        {std::string(std::size_t(n - 1), 'a') + "\xF0\x9F\x98\x80"
                                                "b",
         QString(n - 1, 'a') + mark},
        {euros, QString(n, QChar(0x20AC)) + mark},
        {x(n + 10) + "\nshort\r\n" + x(5), QString(n, 'x') + mark + "\nshort\r\n" + QString(5, 'x')},
        {manyLines, QString::fromStdString(manyLines).left(maximumShownEntryLength) + mark},
    };
    for (const auto& c : cases) EXPECT_EQ(shownLogLineText(c.text), c.shown) << c.text.substr(0, 40);
}

// A giant line is cut for display; lines of any length keep the view, and the window's store
// behind it, within their budgets, the newest line always kept whole as shown.
TEST(SidebarLogViewTest, GiantLinesAreCutAndTheTextStaysWithinItsBudget) {
    const std::size_t budget = 10 * maximumShownLineLength;
    TWSidebarLogView view(settings(), {}, nullptr, TWSessionLog::sidebarMaximumLineCount, budget);
    view.show();
    TWSessionLog::Line giant;
    giant.text = std::string(60000, 'x');
    view.sink()->append({giant});
    waitForRefresh(view);
    EXPECT_EQ(view.toPlainText(), QString(maximumShownLineLength, 'x') + QChar(0x2026));

    MainWindowSidebar store;
    std::vector<TWSessionLog::Line> lines(30);
    std::string words;
    for (int i = 0; i < 200000; ++i) words += "word ";  // a million bytes, with spaces
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i].text = "line " + std::to_string(i) + " " + words;
    for (const auto& line : lines) {
        view.sink()->append({line});
        waitForRefresh(view);
        store.append({line});
        EXPECT_LE(static_cast<std::size_t>(view.document()->characterCount()), budget);
    }
    EXPECT_TRUE(view.document()->lastBlock().text().startsWith(QStringLiteral("line 29 word")));
    EXPECT_EQ(view.document()->lastBlock().text(), shownLogLineText(lines.back().text));
    EXPECT_GT(view.document()->blockCount(), 1);

    const auto kept = store.lines();
    std::size_t keptBytes = 0;
    for (const auto& line : kept) keptBytes += line.text.size();
    EXPECT_LE(keptBytes, MainWindowSidebar::maximumKeptBytes);
    EXPECT_GT(kept.size(), 1u);
    EXPECT_EQ(shownLogLineText(kept.back().text), shownLogLineText(lines.back().text));

    // A budget smaller than one line still shows the newest.
    TWSidebarLogView tiny(settings(), {}, nullptr, TWSessionLog::sidebarMaximumLineCount, 10);
    tiny.show();
    tiny.sink()->append({lines[0], lines[1]});
    waitForRefresh(tiny);
    EXPECT_EQ(tiny.toPlainText(), shownLogLineText(lines[1].text));
}

TEST(SidebarLogViewTest, LinksOnlyForWebAndMailAddresses) {
    std::vector<QUrl> opened;
    const auto links = detectLinks(
        QStringLiteral("see https://example.com/x, www.example.org or bob@example.net; not javascript:alert(1) "
                       "file:///etc/passwd"));
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].url, QUrl("https://example.com/x"));
    EXPECT_EQ(links[1].url, QUrl("http://www.example.org"));
    EXPECT_EQ(links[2].url, QUrl("mailto:bob@example.net"));

    // A click reaches the opener the view was handed, only for a safe link.
    TWSidebarLogView view(settings(), [&](const QUrl& url) { opened.push_back(url); });
    for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "smb://host/share", "data:text/html,x"})
        emit view.anchorClicked(QUrl(bad));
    emit view.anchorClicked(QUrl("https://example.com"));
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://example.com")});
}

// Where a click lands on the character at `position` of a view's text (viewport coordinates).
QPoint pointOnCharacter(const QPlainTextEdit& view, int position) {
    QTextCursor cursor(view.document());
    cursor.setPosition(position);
    const QRect caret = view.cursorRect(cursor);
    return {caret.left() + 2, caret.center().y()};
}

// Only a click on a link's characters opens it, and only when pressed and released on it; the
// pointer shows which text is a link.
TEST(SidebarLogViewTest, AClickOnALinkOpensItAndAClickElsewhereNothing) {
    std::vector<QUrl> opened;
    TWSidebarLogView view(settings(), [&](const QUrl& url) { opened.push_back(url); });
    view.resize(400, 200);
    view.show();
    TWSessionLog::Line line;
    line.text = "see https://example.com/x or not";
    view.sink()->append({line, line});
    waitForRefresh(view);
    const QString text = view.document()->lastBlock().text();
    const int lastLine = view.document()->lastBlock().position();
    const QPoint onLink = pointOnCharacter(view, lastLine + int(text.indexOf(QStringLiteral("example"))));
    const QPoint onWords = pointOnCharacter(view, lastLine + int(text.indexOf(QStringLiteral("not"))));
    const QPoint besideLine(view.viewport()->width() - 4, onLink.y());
    const QPoint belowText(onLink.x(), view.viewport()->height() - 4);
    ASSERT_LT(pointOnCharacter(view, lastLine + int(text.size()) - 1).x(), besideLine.x());
    ASSERT_LT(onLink.y() + 10, belowText.y());

    const auto pointer = [&](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, view.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &move);
        return view.viewport()->cursor().shape();
    };
    EXPECT_EQ(pointer(onLink), Qt::PointingHandCursor);
    EXPECT_EQ(pointer(onWords), Qt::ArrowCursor);
    EXPECT_EQ(pointer(besideLine), Qt::ArrowCursor);

    for (const QPoint at : {onWords, besideLine, belowText}) QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseClick(view.viewport(), Qt::RightButton, {}, onLink);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, onLink);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, onWords);
    EXPECT_TRUE(opened.empty());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, onLink);
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://example.com/x")});
    EXPECT_TRUE(view.textCursor().selectedText().isEmpty()) << "the sidebar's text is never selected";
}

// Batches that come faster than the view refreshes wait for its refresh and go in together: a
// flood of them changes its text at most once a refresh interval, not once a batch, and the
// newest line shows soon after it came.
TEST(SidebarLogViewTest, BatchesFasterThanItsRefreshGoInTogether) {
    TWSidebarLogView view(settings(), {}, nullptr, 400);
    int changes = 0;
    QObject::connect(view.document(), &QTextDocument::contentsChange, &view, [&] { ++changes; });
    // From before the view's first refresh (its showing): each later one comes an interval after
    // the one before, so however slowly a loaded machine runs the batches, the time they took
    // bounds the refreshes among them.
    QElapsedTimer clock;
    clock.start();
    view.show();
    for (int from = 0; from < 100; from += 2) view.sink()->append(numberedLines(from, 2));
    const auto took = std::chrono::milliseconds(clock.elapsed());
    const int changedMeanwhile = changes;
    EXPECT_LE(changedMeanwhile, took / LogTextView::refreshInterval)
        << "50 batches in " << took.count() << " ms: one change a refresh at most";
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.document()->lastBlock().text() == QStringLiteral("line 99"); },
                                10000));
    EXPECT_EQ(view.document()->blockCount(), 100);
    EXPECT_EQ(view.document()->firstBlock().text().toStdString(), "line 0");
    EXPECT_LE(changes, changedMeanwhile + 1) << "what waited went in with one refresh";
}

// A shown view lays out only what it shows and what it scrolls past: a batch into a full view
// costs what the batch brings, not what the view holds. The newest line stays in view.
TEST(SidebarLogViewTest, AShownViewLaysOutOnlyWhatItShows) {
    TWSidebarLogView view(settings(), {}, nullptr, 3000);
    view.resize(220, 300);
    view.show();
    for (int from = 0; from < 6000; from += 1500) {
        view.sink()->append(numberedLines(from, 1500));
        waitForRefresh(view);
    }
    QCoreApplication::processEvents();
    int laidOut = 0;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        if (block.layout() && block.layout()->lineCount() > 0) ++laidOut;
    EXPECT_GE(view.document()->blockCount(), 3000 - 3000 / 16);
    EXPECT_LT(laidOut, 200);
    QTextCursor end(view.document());
    end.movePosition(QTextCursor::End);
    EXPECT_TRUE(view.viewport()->rect().contains(view.cursorRect(end).center()));
    EXPECT_EQ(view.document()->lastBlock().text().toStdString(), "line 5999");
}

// ---- power bars ----

TEST(PowerBarViewTest, SegmentsFollowHealthAndCapacity) {
    struct Case {
        PowerBar level;
        QColor at10, at150, at240;
    };
    const QColor green(0, 136, 0), grey(136, 136, 136), olive(153, 153, 0);
    for (const Case& c : {Case{{100, 200}, green, grey, olive}, Case{{200, 100}, green, olive, olive},
                          Case{{0, 255}, grey, grey, grey}, Case{{9, 0}, olive, olive, olive}}) {
        QImage image(255, 4, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        TWPowerBarView::paintBar(painter, QRectF(0, 0, 255, 4), c.level, std::nullopt);
        painter.end();
        EXPECT_EQ(QColor(image.pixel(10, 1)), c.at10);
        EXPECT_EQ(QColor(image.pixel(150, 1)), c.at150);
        EXPECT_EQ(QColor(image.pixel(240, 1)), c.at240);
    }
    TWPowerBarView bar;
    bar.setLevel({1, 2});
    bar.setLevel({1, 2});
    EXPECT_EQ(bar.repaintRequests(), 1);
}

// ---- decorative frame ----

// Counts the events of one type that reach a widget.
class EventCounter final : public QObject {
public:
    EventCounter(QWidget* widget, QEvent::Type type, int& count) : type_(type), count_(count) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == type_) ++count_;
        return false;
    }

private:
    QEvent::Type type_;
    int& count_;
};

// Under a dark colour scheme the picture is multiplied over the window colour; under a light one
// it is drawn as it is. A change of scheme while the frame shows repaints it.
TEST(DecorativeFrameTest, ADarkSchemeMultipliesThePictureOverTheWindowColour) {
    TWWindowDef layout;
    layout.width = 40;
    layout.height = 30;
    layout.playField = {5, 5, 15, 35};
    layout.textLog = {20, 5, 28, 35};
    QImage picture(40, 30, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(200, 100, 50));
    TWDecorativeWindowFrameView frame;
    frame.configure(picture, layout);
    frame.resize(40, 30);
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(40, 80, 160));
    const auto corner = [&] { return QColor(frame.grab().toImage().pixel(1, 1)); };
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
               std::abs(a.blue() - b.blue()) <= 1;
    };

    ASSERT_FALSE(TWDecorativeWindowFrameView::prefersDarkAppearance(light));
    EXPECT_EQ(corner(), QColor(200, 100, 50));

    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    int paints = 0;
    EventCounter counter(&frame, QEvent::Paint, paints);
    QApplication::setPalette(dark);
    EXPECT_TRUE(processEventsUntil([&] { return paints > 0; })) << "the new scheme is painted at once";
    EXPECT_TRUE(TWDecorativeWindowFrameView::prefersDarkAppearance(frame.palette()));
    // 200 x 40, 100 x 80 and 50 x 160, each over 255.
    EXPECT_TRUE(near(corner(), QColor(31, 31, 31))) << corner().name().toStdString();
    paints = 0;
    QApplication::setPalette(light);
    EXPECT_TRUE(processEventsUntil([&] { return paints > 0; }));
    EXPECT_EQ(corner(), QColor(200, 100, 50));
}

// ---- macros from the typed-line box and the play field ----

// A game-play delegate that keeps the macro results handed to it.
class RecordingDelegate final : public GameplayDelegateProtocol {
public:
    bool takesTypedInput() const override { return true; }
    void applyMacroResult(const MacroInvocationResult& result) override {
        for (const auto& effect : result.effects) applied.push_back(describe(effect));
    }
    MacroInputText macroInputText() const override { return {"typed", "typed"}; }
    std::vector<std::string> applied;
};

std::shared_ptr<MacroContextProtocol> macrosFrom(std::string_view text) {
    auto context =
        std::make_shared<MacroContext<OriginalEngine>>(OriginalEngine{}, TWMTokenStream("Test", text).parse(nullptr));
    context->tick({});
    return context;
}

TEST_F(PlayFieldTest, ReturnWritesTheReplacementIntoTheBoxAndTheHistoryKeepsIt) {
    auto delegate = std::make_shared<RecordingDelegate>();
    becomeActive(delegate, macrosFrom("'brb' \"be right back\"\n"));
    TWTypedLineTextBox box(session_);
    box.setEditable(true);
    box.setPlainText("ok brb");
    EXPECT_TRUE(box.submitTypedLine());
    EXPECT_EQ(box.toPlainText().toStdString(), "ok be right back");
    EXPECT_EQ(box.textCursor().selectedText().toStdString(), "ok be right back");
    ASSERT_FALSE(box.history().entries().empty());
    EXPECT_EQ(box.history().entries().back(), "ok be right back");
}

// While typing, a replacement macro gets the whole new line as its typed text, the separator just
// typed included, and replaces only the word before the separator.
TEST_F(PlayFieldTest, TypingASeparatorGivesTheReplacementMacroTheWholeNewLine) {
    auto delegate = std::make_shared<RecordingDelegate>();
    becomeActive(delegate, macrosFrom("'dup' @text\n"));
    TWTypedLineTextBox box(session_);
    box.setEditable(true);
    box.setPlainText("say dup");
    EXPECT_FALSE(box.shouldChangeText(7, 7, QStringLiteral(",")));
    EXPECT_EQ(box.toPlainText().toStdString(), "say say dup,,");
}

TEST_F(PlayFieldTest, ClicksAndWheelTurnsRunClickMacros) {
    auto delegate = std::make_shared<RecordingDelegate>();
    becomeActive(delegate, macrosFrom("click2 {\n$any_click\n\"second \" @click.button \\r\n}\n"
                                      "shift-wheeldown {\nwheel @text \\r\n}\n"));
    QTest::mousePress(view_.get(), Qt::RightButton, {}, QPoint(100, 100));
    EXPECT_EQ(delegate->applied, (std::vector<std::string>{".sendMessage(\"second 2\", false)"}));
    delegate->applied.clear();
    QWheelEvent down(QPointF(100, 100), view_->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view_.get(), &down);
    EXPECT_EQ(delegate->applied, (std::vector<std::string>{".sendMessage(\"wheeltyped\", false)"}));
    // A left click on empty ground has no macro: it starts walking.
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(view_->mouseIsDown());
}

// The recording marker takes the left click that stops the recording and nothing else: a press of
// another button over it reaches the play field beneath and its click macros, as anywhere else on
// the field. The presses come through the window, which hands each to the widget under the pointer.
TEST_F(PlayFieldTest, OnlyTheLeftClickIsTheRecordingMarkersOtherPressesReachTheFieldsClickMacros) {
    struct Writer final : MovieWriterPort {
        void writePacketFrame(const std::vector<std::uint8_t>&) override {}
        void finish() override { finished = true; }
        bool finished = false;
    };
    auto delegate = std::make_shared<RecordingDelegate>();
    becomeActive(delegate, macrosFrom("click1 {\n$any_click\n\"first \" @click.button \\r\n}\n"
                                      "click2 {\n$any_click\n\"second \" @click.button \\r\n}\n"
                                      "click3 {\n$any_click\n\"third \" @click.button \\r\n}\n"));
    auto writer = std::make_shared<Writer>();
    session_->movies().setMovieWriter(writer);
    view_->setRecording(true);
    RecordingIndicatorView* marker = view_->recordingView();
    ASSERT_TRUE(marker->isVisible());
    QWindow* window = view_->windowHandle();
    ASSERT_NE(window, nullptr);
    const QPoint onTheDot = marker->mapTo(view_.get(), QPoint(10, marker->height() / 2));
    ASSERT_EQ(view_->childAt(onTheDot), marker);

    const struct {
        Qt::MouseButton button;
        const char* macro;
    } others[] = {{Qt::RightButton, "second 2"}, {Qt::MiddleButton, "third 3"}};
    for (const auto& other : others) {
        SCOPED_TRACE(other.macro);
        delegate->applied.clear();
        QTest::mouseClick(window, other.button, {}, onTheDot);
        EXPECT_EQ(delegate->applied,
                  (std::vector<std::string>{".sendMessage(\"" + std::string(other.macro) + "\", false)"}))
            << "the press never reached the field's click macros";
        EXPECT_TRUE(session_->movies().isRecordingMovie());
    }

    delegate->applied.clear();
    QTest::mouseClick(window, Qt::LeftButton, {}, onTheDot);
    EXPECT_TRUE(processEventsUntil([&] { return writer->finished; })) << "the recording stopped";
    EXPECT_FALSE(session_->movies().isRecordingMovie());
    EXPECT_TRUE(delegate->applied.empty()) << "the left click went on to the field";
    EXPECT_FALSE(view_->mouseIsDown());
}

}  // namespace
