// The playing pane's widgets under the offscreen platform: text box history and character set,
// play-field pointer reports and painting, sidebar lines and links, power bars.

#include "MacroLib/MacroContext.h"
#include "MacroLib/OriginalEngine.h"
#include "MacroLib/TWMTokenStream.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Core/UserDefaultsKeys.h"
#include "Tarnwick/Render/Software/RasterLayer.h"
#include "Tarnwick/Render/TWRenderContext.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Updates/UpdateManager.h"
#include "Tarnwick/Window/PlayField.h"
#include "Tarnwick/Window/PowerBarView.h"
#include "Tarnwick/Window/SidebarLogView.h"
#include "Tarnwick/Window/TypedLineTextBox.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include <QImage>
#include <QPainter>
#include <QKeyEvent>
#include <QTest>
#include <QWheelEvent>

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

class PlayFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        GameSessionEnvironment env;
        env.updateManager = UpdateManager::create({});
        env.notificationCenter = &center_;
        session_ = TWGameSession::create(1, env);
        renderer_ = std::make_shared<FakeRenderContext>(640, 480);
        view_ = std::make_unique<TWGameView>(session_, renderer_, QSize(640, 480));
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

    NotificationCenter center_;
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

// With the registered default "OnlyMoveWhileKey", the held button walks only while the play
// field's window is the active one; the play field is a child, as in the main window.
TEST_F(PlayFieldTest, HeldButtonWalksWhileItsTopLevelWindowIsActive) {
    ASSERT_TRUE(UserDefaults::standard().boolForKey(DefaultsKey::onlyMoveWhileKey));
    QWidget host;
    auto* child = new TWGameView(session_, renderer_, QSize(640, 480), &host);
    host.resize(640, 480);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    becomeActive();
    ASSERT_TRUE(processEventsUntil([&] { return child->playing(); }));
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
        center_.postEvent(MoveCommandRequested{MoveCommandParameter::Move{c.speed, c.direction}}, session_);
        ASSERT_TRUE(processEventsUntil([&] { return view_->movementForFrame().has_value(); }));
        const auto report = *view_->movementForFrame();
        EXPECT_EQ(report.x, c.x);
        EXPECT_EQ(report.y, c.y);
        EXPECT_TRUE(report.buttonDown);
        center_.postEvent(MoveCommandRequested{MoveCommandParameter::Stop{}}, session_);
        ASSERT_TRUE(processEventsUntil([&] { return !view_->movementForFrame(); }));
    }
}

TEST_F(PlayFieldTest, MoveCommandFromAnotherThreadReachesTheViewOnTheGuiThread) {
    std::thread poster([&] { center_.postEvent(MoveCommandRequested{MoveCommandParameter::Move{}}, session_); });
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

// ---- sidebar ----

TEST(SidebarLogViewTest, AppendsSidebarLinesJoinedByLineFeeds) {
    TWSidebarLogView view;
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
    EXPECT_EQ(view.toPlainText(), "one\ntwo");
    view.sink()->clear();
    EXPECT_EQ(view.toPlainText(), "");
}

TEST(SidebarLogViewTest, LinksOnlyForWebAndMailAddresses) {
    std::vector<QUrl> opened;
    TWSidebarLogView::setLinkOpener([&](const QUrl& url) { opened.push_back(url); });
    const auto links = TWSidebarLogView::detectLinks(
        QStringLiteral("see https://example.com/x, www.example.org or bob@example.net; not javascript:alert(1) "
                       "file:///etc/passwd"));
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].url, QUrl("https://example.com/x"));
    EXPECT_EQ(links[1].url, QUrl("http://www.example.org"));
    EXPECT_EQ(links[2].url, QUrl("mailto:bob@example.net"));

    TWSidebarLogView view;
    for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "smb://host/share", "data:text/html,x"})
        EXPECT_FALSE(view.openLink(QUrl(bad))) << bad;
    EXPECT_TRUE(view.openLink(QUrl("https://example.com")));
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://example.com")});
    TWSidebarLogView::setLinkOpener({});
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

}  // namespace
