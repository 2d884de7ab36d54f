#include "Platform/Core/FatalError.h"
#include "Platform/Pointer/PointerButtons.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Render/RenderLayer.h"
#include "Tarnwick/Render/SceneTypes.h"
#include "Tarnwick/Render/TWRenderContext.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Window/MacroEvents.h"
#include "Tarnwick/Window/TWGameView.h"
#include "Tarnwick/Window/RenderBackendRegistry.h"
#include "Tarnwick/Window/PlayFieldSurface.h"
#include "Tarnwick/Window/WalkingCursorListener.h"
#include "Tarnwick/Window/RecordingIndicatorView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr Qt::KeyboardModifiers relevantModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier;
// Command is Ctrl, Option is Alt, Control is Meta.
constexpr Qt::KeyboardModifiers movementStoppers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

bool exactly(Qt::KeyboardModifiers held, Qt::KeyboardModifiers wanted) { return (held & relevantModifiers) == wanted; }

bool onGuiThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Truncation towards zero into 16 bits; values outside the range are held at its ends.
std::int16_t truncate16(double value) {
    if (!std::isfinite(value)) return 0;
    const double t = std::trunc(value);
    return static_cast<std::int16_t>(std::clamp(t, double(std::numeric_limits<std::int16_t>::min()),
                                                double(std::numeric_limits<std::int16_t>::max())));
}

// Whether the primary button is down, as the X server holds it. Qt's own record of the buttons is
// built from the events its windows got, and keeps a press whose release went elsewhere.
std::optional<bool> primaryButtonDownAtTheServer() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11) return std::nullopt;
    return primaryPointerButtonDown(x11->connection());
}

}  // namespace

void TWGameView::tellCursorMoving() const {
    if (auto session = session_.lock())
        session->notificationCenter().postEvent(PlayFieldWalking{mouseIsDown_, session->sessionId()}, session);
}

void TWGameView::tellCursorInFront() const {
    if (auto session = session_.lock())
        session->notificationCenter().postEvent(PlayFieldInFront{session->sessionId()}, session);
}

void TWGameView::stopMouseMovement() {
    if (!mouseIsDown_) return;
    mouseIsDown_ = false;
    // A walk that ends without a release (the session left play, the field went away) must not
    // leave the turning cursor behind.
    tellCursorMoving();
}

void TWGameView::endWalkWithoutItsButton() {
    if (!mouseIsDown_ || clickToggles_ || !heldByMouse_) return;
    const std::optional<bool> down = buttonSource_ ? buttonSource_() : primaryButtonDownAtTheServer();
    if (!down || *down) return;
    endHeldWalk();
    publishPointerReport();
}

void TWGameView::endHeldWalk() {
    mouseIsDown_ = false;
    unsetCursor();
    tellCursorMoving();
}

// What the session holds of the view. The hover state lives here, so the frame builder can take
// its lock even while the view goes away; movement is asked of the view on the GUI thread only.
class TWGameView::Hooks final : public GameViewPort {
public:
    Hooks(TWGameView* view, std::weak_ptr<const void> guard) : view_(view), guard_(std::move(guard)) {}

    // A new play field takes over (GUI thread, where the view is asked for movement).
    void rebind(TWGameView* view, std::weak_ptr<const void> guard) {
        view_ = view;
        guard_ = std::move(guard);
    }

    std::timed_mutex& hoverLock() override { return hoverLock_; }
    TWGameState::HoverState hoverState() const override { return hoverState_; }
    std::optional<PointerMovement> movementForFrame() override {
        if (!usable()) return std::nullopt;
        return view_->movementForFrame();
    }
    std::optional<PointerMovement> mouseMovementOffset() override {
        if (!usable()) return std::nullopt;
        return view_->mouseMovementOffset();
    }

    TWGameState::HoverState hoverState_;  // under hoverLock_

private:
    bool usable() const { return onGuiThread() && !guard_.expired(); }

    std::timed_mutex hoverLock_;
    TWGameView* view_;
    std::weak_ptr<const void> guard_;
};

namespace {
UserDefaults& settingsOf(const std::shared_ptr<TWGameSession>& session) {
    if (!session) fatalError("A play field needs its session and renderer");
    return session->environment().resolvedDefaults();
}
}  // namespace

TWGameView::TWGameView(std::shared_ptr<TWGameSession> session, std::shared_ptr<TWRenderContext> renderContext,
                       const RenderBackendRegistry& backends, QSize size, QWidget* parent,
                       std::shared_ptr<Hooks> replacedFieldHooks)
    : QWidget(parent),
      session_(session),
      renderContext_(std::move(renderContext)),
      hooks_(std::move(replacedFieldHooks)),
      defaults_(settingsOf(session)) {
    if (!renderContext_ || !session) fatalError("A play field needs its session and renderer");
    if (hooks_) {
        hooks_->rebind(this, guard_.weak());
    } else {
        hooks_ = std::make_shared<Hooks>(this, guard_.weak());
    }
    resize(size);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);

    surface_ = backends.makeSurface(renderContext_, this);
    if (surface_) surface_->setGeometry(rect());

    // The scene the session is at, read before its notices are followed: a notice that comes
    // after brings a state published after this one, so the field never steps back to an older one.
    const TWGameSession::State current = session->state();
    NotificationCenter& center = session->notificationCenter();
    const auto guard = guard_.weak();
    // Each notice brings the state it announces: a batch of frames delivered at once reaches the
    // renderer state by state, in order, and the renderer folds what it could not draw.
    observers_.push_back(
        center.observe<SessionStatusChanged>(session, [this, guard](const SessionStatusChanged& event) {
            runOnGuiThread(guard, [this, state = event.state] { sessionStateChanged(state); });
        }));
    observers_.push_back(center.observe<MoveCommandRequested>(session, [this, guard](const MoveCommandRequested& move) {
        runOnGuiThread(guard, [this, p = move.parameters] { applyMoveCommand(p); });
    }));
    defaultsObservation_ = defaults_.addChangeObserver(
        [this, guard](const std::string&) { runOnGuiThread(guard, [this] { applyUserDefaults(); }); });

    recordingView_ = new RecordingIndicatorView(this);
    recordingView_->resize(recordingView_->sizeHint());
    recordingView_->move(10, 10);
    recordingView_->hide();
    recordingView_->raise();  // over the picture
    // Clicking the marker stops the recording it shows.
    QObject::connect(recordingView_, &RecordingIndicatorView::recordMovieRequested, this, [this] {
        if (auto session = session_.lock()) session->movies().toggleMovieRecording();
    });

    // Activation changes are told to top-level windows, not to the widgets inside them: follow the
    // application's focus window instead.
    followWindowKey();
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
        const QWidget* top = window();
        setWindowIsKey(focus && top->windowHandle() == focus);
    });
    qApp->installEventFilter(this);
    applyUserDefaults();
    // A field made anew (another renderer, a rebuilt pane) shows at once the scene its session is
    // at, drawn by its own renderer: a session that gets no frame for a while (a paused movie, a
    // quiet server) would otherwise show black until the next one comes.
    if (const auto* active = current.as<TWGameSession::State::active>())
        draw(active->gameState, active->labels, active->macroContext);
}

TWGameView::~TWGameView() {
    stopMouseMovement();
    guard_.expire();
    observers_.clear();
    defaultsObservation_.invalidate();
}

std::shared_ptr<GameViewPort> TWGameView::hooks() const { return hooks_; }

// ---- following the session ----

void TWGameView::sessionStateChanged(const TWGameSession::State& state) {
    auto session = session_.lock();
    if (!session) return;
    if (state.is<TWGameSession::State::loginSucceeded>()) {
        renderContext_->resetBubbles();
        stopMouseMovement();
    } else if (const auto* active = state.as<TWGameSession::State::active>()) {
        // A frame whose notice comes after the session has left play is no longer shown: the
        // window is back at the welcome bar.
        const TWGameSession::State now = session->state();
        if (!now.is<TWGameSession::State::active>() && !now.is<TWGameSession::State::loginSucceeded>()) return;
        draw(active->gameState, active->labels, active->macroContext);
        // The frame that brought this state published the pointer as it was delivered; asking
        // the display server where the pointer is costs a round trip, so once a frame is enough.
        if (!session->movies().isPlayingMovieNow()) return;
    } else if (state.is<TWGameSession::State::loading>() || state.is<TWGameSession::State::ready>()) {
        playing_ = false;
        stopMouseMovement();
    }
    publishPointerReport();
}

void TWGameView::draw(const TWGameState& gameState, std::shared_ptr<LabelConfigurationProtocol> labels,
                      const std::shared_ptr<MacroContextProtocol>& macroContext) {
    if (!onGuiThread()) fatalError("The play field draws on the main thread only");
    auto session = session_.lock();
    if (!session) return;
    renderContext_->render(gameState, session->commands().selectedCharacterName(), labels);
    playing_ = !session->movies().isPlayingMovieNow();
    setRecording(session->isRecordingMovie());
    macroContext_ = macroContext;
    labelConfiguration_ = std::move(labels);
}

void TWGameView::setRecording(bool recording) { recordingView_->setVisible(recording); }

void TWGameView::applyUserDefaults() {
    clickToggles_ = defaults_.stringForKey(DefaultsKey::clickMode) == std::optional<std::string>("Toggle");
    onlyMoveWhileKey_ = defaults_.boolForKey(DefaultsKey::onlyMoveWhileKey);
    stopMovingWithModifiers_ = defaults_.boolForKey(DefaultsKey::stopMovingWithModifiers);
    const ScalingMode scaling = AppDefaults(defaults_).scalingMode();
    const bool changed = scaling != scalingMode_;
    scalingMode_ = scaling;
    updateOutputSize();
    // The picture shown follows a new mode at once, not only with the next frame.
    if (changed && renderContext_->layer()) renderContext_->layer()->setNeedsDisplay();
    update();
    publishPointerReport();
}

void TWGameView::updateOutputSize() {
    if (!surface_) return;
    // "Jagged" keeps the pixels sharp wherever the picture is enlarged; "Smooth" and "Retina"
    // (and anything unknown) let the renderer smooth them.
    surface_->setSmoothScaling(scalingMode_ != ScalingMode::jagged);
    surface_->setOutputSize(playFieldOutputPixels(size(), scalingMode_, devicePixelRatioF()));
}

bool TWGameView::event(QEvent* event) {
    // The window moved to a screen of another pixel density: "Retina" follows it.
    if (event->type() == QEvent::ScreenChangeInternal) updateOutputSize();
    // A field (or the pane holding it) put into a window that is already active hears of no
    // activation or focus change: it takes its window's state as it comes into that window. The
    // panes come into their windows through a layout or with show(), so the field is shown then,
    // whichever of its ancestors was moved.
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) followWindowKey();
    // A held walk whose window was taken away (minimized, moved to another desktop) loses its
    // release: the display server sends it to whatever lies under the pointer then. The field
    // looks at the button itself when it is shown again and at the next pointer event, as it does
    // when its window comes to the front.
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::MouseMove:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::Wheel: endWalkWithoutItsButton(); break;
    default: break;
    }
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::Resize: publishPointerReport(); break;
    default: break;
    }
    return handled;
}

bool TWGameView::eventFilter(QObject* watched, QEvent* event) {
    // A modifier pressed or let go anywhere in the program can stop or resume a walk.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && mouseIsDown_ &&
        stopMovingWithModifiers_)
        publishPointerReport();
    // A release goes to the widget that lay under its press, which is not the field when a widget
    // over it let the press through: a held walk ends with its button, whichever widget of the
    // program takes the release (the field's own comes to mouseReleaseEvent; its window passes
    // it on first).
    if (event->type() == QEvent::MouseButtonRelease && watched != this && watched->isWidgetType() && mouseIsDown_ &&
        !clickToggles_ && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        endHeldWalk();
        publishPointerReport();
    }
    return QWidget::eventFilter(watched, event);
}

void TWGameView::publishPointerReport() {
    if (auto session = session_.lock()) session->publishPointerSample();
}

// ---- zoom ----

double TWGameView::currentZoom() const {
    return std::min(double(width()) / renderContext_->width(), double(height()) / renderContext_->height());
}

QSizeF TWGameView::sizeChange(double zoom) const {
    return {renderContext_->width() * zoom - width(), renderContext_->height() * zoom - height()};
}

// ---- painting ----

void TWGameView::paintEvent(QPaintEvent*) {
    // The surface covers the field; without one the field stays black.
    if (surface_) return;
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void TWGameView::resizeEvent(QResizeEvent* event) {
    if (surface_) surface_->setGeometry(rect());
    updateOutputSize();
    QWidget::resizeEvent(event);
}

// ---- coordinates and hit tests ----

QPointF TWGameView::gamePoint(QPointF p) const {
    const double w = std::max(1, width()), h = std::max(1, height());
    return {p.x() / w * renderContext_->width(), (h - p.y()) / h * renderContext_->height()};
}

std::optional<VisibleCharacter> TWGameView::hitTest(const std::vector<VisibleCharacter>& characters, QPointF point) {
    const CanvasPoint p{point.x(), point.y()};
    std::optional<VisibleCharacter> near;
    for (auto it = characters.rbegin(); it != characters.rend(); ++it) {
        if (!it->isPlayer) continue;
        if (it->bounds.contains(p)) return *it;
        if (!near && !it->isNametag) {
            const CanvasRect grown{it->bounds.x - 8, it->bounds.y - 8, it->bounds.width + 16, it->bounds.height + 16};
            if (grown.contains(p)) near = *it;
        }
    }
    return near;
}

// ---- mouse ----

bool TWGameView::handleClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPointF viewPoint,
                             const TWMMouseEvent& mouse) {
    auto session = session_.lock();
    if (!session) return false;
    session->interruptMacros(MacroCancellationReason::click);
    const auto hit = hitTest(renderContext_->charactersFromTopDown(), gamePoint(viewPoint));
    const bool primary = button == Qt::LeftButton;
    if (!hit) {
        if (primary && exactly(modifiers, Qt::ControlModifier)) {
            session->selectPlayer(std::nullopt, false);
            return true;
        }
        return runClickMacro(*session, mouse, std::nullopt);
    }
    if (runClickMacro(*session, mouse, hit->name)) return true;
    const std::string& name = hit->name;
    if (primary && exactly(modifiers, Qt::ControlModifier)) {
        const bool selected = session->commands().selectedCharacterName() == std::optional<std::string>(name);
        session->selectPlayer(selected ? std::nullopt : std::optional<std::string>(name), false);
        return true;
    }
    // Control-click (the Super key here) steps the label forwards, with Option (Alt) backwards.
    // Window managers take Super and a click for themselves, so the secondary button answers the
    // same, as a Control-click is a secondary click where these rules come from.
    const bool secondary = button == Qt::RightButton;
    const bool forwards = (primary && exactly(modifiers, Qt::MetaModifier)) || (secondary && exactly(modifiers, {}));
    const bool backwards = (primary && exactly(modifiers, Qt::MetaModifier | Qt::AltModifier)) ||
                           (secondary && exactly(modifiers, Qt::AltModifier));
    if (forwards || backwards) {
        if (labelConfiguration_) labelConfiguration_->cycleLabel(name, backwards);
        session->showPlayerInPlayersWindow(name);
        session->refreshLabelInPlayersWindow(name);
        return true;
    }
    return false;
}

bool TWGameView::runClickMacro(TWGameSession& session, const TWMMouseEvent& mouse,
                               const std::optional<std::string>& name) {
    auto context = macroContext_.lock();
    if (!context) return false;
    const TWGameSession::State state = session.state();
    const auto* active = state.as<TWGameSession::State::active>();
    const auto delegate =
        active && active->delegate && active->delegate->takesTypedInput() ? active->delegate : nullptr;
    return ::runClickMacro(*context, delegate, mouse, name);
}

void TWGameView::startOrStopMoving(Qt::KeyboardModifiers modifiers) {
    if (defaults_.boolForKey(DefaultsKey::stopMovingWithModifiers) && (modifiers & movementStoppers)) return;
    mouseIsDown_ = clickToggles_ ? !mouseIsDown_ : true;
    tellCursorMoving();
    if (mouseIsDown_) {
        movementCommand_.reset();  // the pointer leads now
    } else {
        unsetCursor();
    }
}

void TWGameView::mousePressEvent(QMouseEvent* event) {
    if (!playing_) return;
    const bool consumed = handleClick(event->button(), event->modifiers(), event->position(), macroMouseEvent(*event));
    if (event->button() != Qt::LeftButton || consumed) return;
    // The display server's button state speaks for the mouse only: a finger or a pen held on the
    // field is not looked up there (see endWalkWithoutItsButton).
    heldByMouse_ = event->deviceType() == QInputDevice::DeviceType::Mouse;
    startOrStopMoving(event->modifiers());
}

void TWGameView::mouseReleaseEvent(QMouseEvent* event) {
    if (!playing_ || event->button() != Qt::LeftButton) return;
    if (clickToggles_) {
        tellCursorMoving();
    } else {
        endHeldWalk();
    }
}

void TWGameView::wheelEvent(QWheelEvent* event) {
    if (playing_) handleClick(Qt::NoButton, event->modifiers(), event->position(), macroWheelEvent(*event));
}

void TWGameView::mouseMoveEvent(QMouseEvent* event) {
    // Motion with a button held is a drag: it does not change what is hovered.
    if (event->buttons() != Qt::NoButton) return;
    updateHover(event->position());
}

void TWGameView::enterEvent(QEnterEvent*) {
    if (!mouseIsDown_) unsetCursor();
}

void TWGameView::leaveEvent(QEvent*) {
    if (mouseIsDown_) unsetCursor();
}

void TWGameView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) followWindowKey();
    QWidget::changeEvent(event);
}

void TWGameView::followWindowKey() { setWindowIsKey(isActiveWindow()); }

void TWGameView::setWindowIsKey(bool key) {
    if (key && !windowIsKey_) {
        // Back in front: the button may have gone up while another window had the pointer.
        endWalkWithoutItsButton();
        tellCursorInFront();
    }
    windowIsKey_ = key;
    publishPointerReport();
}

void TWGameView::updateHover(QPointF viewPoint) {
    const QPointF point = gamePoint(viewPoint);
    const CanvasPoint p{point.x(), point.y()};
    const auto characters = renderContext_->charactersFromTopDown();
    const std::uint32_t frame = renderContext_->lastRenderedFrame();
    std::lock_guard lock(hooks_->hoverLock());
    auto& hover = hooks_->hoverState_;
    for (auto it = characters.rbegin(); it != characters.rend(); ++it) {
        if (!it->bounds.contains(p)) continue;
        const auto* current = hover.getIf<TWGameState::HoverState::Hovering>();
        if (!current || current->mobileId != it->mobileId)
            hover = TWGameState::HoverState::Hovering{it->mobileId, frame};
        return;
    }
    hover = TWGameState::HoverState::NotHovering{};
}

TWGameState::HoverState TWGameView::hoverState() const {
    std::lock_guard lock(hooks_->hoverLock());
    return hooks_->hoverState_;
}

// ---- movement ----

void TWGameView::applyMoveCommand(const MoveCommandParameter& parameter) {
    if (mouseIsDown_) return;
    if (parameter.is<MoveCommandParameter::Stop>()) {
        movementCommand_.reset();
    } else {
        movementCommand_ = parameter;
    }
    publishPointerReport();
}

std::optional<PointerMovement> TWGameView::movementForFrame() const {
    if (!movementCommand_) return std::nullopt;
    const auto* move = movementCommand_->getIf<MoveCommandParameter::Move>();
    if (!move) return std::nullopt;
    const double f = move->speed == MoveCommandSpeed::run ? 1.0 : move->speed == MoveCommandSpeed::walk ? 0.1 : 0.0;
    const double W = renderContext_->width(), H = renderContext_->height();
    const double r = 1.4142135623730951;
    const std::int16_t a = truncate16(f * (W * 0.5)), b = truncate16(f * (H * 0.5));
    const std::int16_t c = truncate16(f * ((W * 0.5) / r)), d = truncate16(f * ((H * 0.5) / r));
    auto report = [](int x, int y) { return PointerMovement{std::int16_t(x), std::int16_t(y), true}; };
    switch (move->direction) {
    case MoveCommandDirection::north: return report(0, -b);
    case MoveCommandDirection::northeast: return report(c, -d);
    case MoveCommandDirection::east: return report(a, 0);
    case MoveCommandDirection::southeast: return report(c, d);
    case MoveCommandDirection::south: return report(0, b);
    case MoveCommandDirection::southwest: return report(-c, d);
    case MoveCommandDirection::west: return report(-a, 0);
    case MoveCommandDirection::northwest: return report(-c, -d);
    }
    return std::nullopt;
}

PointerMovement TWGameView::mouseMovementOffset() const {
    const QPointF viewPoint = pointerSource_ ? pointerSource_() : QPointF(mapFromGlobal(QCursor::pos()));
    const float w = float(std::max(1, width())), h = float(std::max(1, height()));
    const float W = float(renderContext_->width()), H = float(renderContext_->height());
    const float x = float(viewPoint.x());
    const float y = h - float(viewPoint.y());  // from the bottom, as the game pixels count
    const float X = x / w * W + W * -0.5f;
    const float Y = y / h * H + H * -0.5f;
    return PointerMovement{truncate16(X), std::int16_t(-truncate16(Y)), isMoving()};
}

bool TWGameView::isMoving() const {
    if (!mouseIsDown_) return false;
    if (onlyMoveWhileKey_ && !windowIsKey_) return false;
    if (stopMovingWithModifiers_) {
        const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
        if (held & movementStoppers) return false;
    }
    return true;
}
