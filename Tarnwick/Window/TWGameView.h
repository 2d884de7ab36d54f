#pragma once
// TWGameView: the play field of one session's main window. It hosts the surface its render
// context's backend brings (RenderBackendRegistry.h; the software renderer's raster surface blits
// the finished pixels, a GPU renderer draws its own) and turns
// the mouse into movement, hover and clicks. Once per received frame the session asks it for the
// pointer report that goes out with the frame (GameViewPort, via hooks()).
//
// Coordinates: the view's own (Qt, y downwards) are turned into game pixels of the render, y
// upwards from the bottom-left, as the renderer's character bounds are kept.

#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Core/DisplayModes.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Render/RenderGeometry.h"
#include "Tarnwick/Session/LocalCommands/MoveCommandParameter.h"
#include "Tarnwick/Session/SessionInterfaces/GameViewPort.h"
#include "Tarnwick/Session/SessionInterfaces/SessionKeyEvent.h"
#include "Tarnwick/Session/SessionInterfaces/TypedLineTextBox.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Window/LifeGuard.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class LabelConfigurationProtocol;
class MacroContextProtocol;
class PlayFieldSurface;
class RenderBackendRegistry;
struct TWMMouseEvent;
class RecordingIndicatorView;
class TWRenderContext;
struct VisibleCharacter;

class TWGameView : public QWidget {
    Q_OBJECT
public:
    // The field's own side of what the session asks of it (hooks()); only a field knows its
    // insides, the rest of the program passes it on from one field to the next.
    class Hooks;

    // The view holds the session without owning it; the render context it keeps alive. A play
    // field that replaces another (a new renderer) is given the hooks of the one it replaces
    // (replacedField's fieldHooks()): the session and the main window hold those, and they steer
    // through the new field from then on.
    // `backends` brings the surface that shows the renderer's picture; the view reads the session's
    // settings.
    TWGameView(std::shared_ptr<TWGameSession> session, std::shared_ptr<TWRenderContext> renderContext,
               const RenderBackendRegistry& backends, QSize size, QWidget* parent = nullptr,
               std::shared_ptr<Hooks> replacedFieldHooks = nullptr);
    ~TWGameView() override;

    const std::shared_ptr<TWRenderContext>& renderContext() const { return renderContext_; }
    // What the session asks of the play field (hover lock and state, per-frame movement). Stays
    // valid after the view is gone; it then reports nothing, unless a new field took it over.
    std::shared_ptr<GameViewPort> hooks() const;
    // The same hooks, for the field that replaces this one.
    const std::shared_ptr<Hooks>& fieldHooks() const { return hooks_; }

    // ---- following the session ----
    // The state a status notice carries (not the session's newest one).
    void sessionStateChanged(const TWGameSession::State& state);
    // Hands one frame to the render context and keeps what the mouse needs of it.
    void draw(const TWGameState& gameState, std::shared_ptr<LabelConfigurationProtocol> labels,
              const std::shared_ptr<MacroContextProtocol>& macroContext);
    void applyUserDefaults();
    // Shows the recording marker (the main window knows when the session records).
    void setRecording(bool recording);
    RecordingIndicatorView* recordingView() const { return recordingView_; }
    // The widget that shows the renderer's picture; null when no backend knows the renderer
    // (the field then stays black).
    PlayFieldSurface* surface() const { return surface_; }

    // ---- zoom ----
    double currentZoom() const;
    QSizeF sizeChange(double zoom) const;

    // ---- movement ----
    // The movement ordered by a command (\MOVE, macros), or nothing.
    std::optional<PointerMovement> movementForFrame() const;
    // The pointer's offset from the centre in game pixels (y downwards) and whether it steers.
    PointerMovement mouseMovementOffset() const;
    bool isMoving() const;
    void applyMoveCommand(const MoveCommandParameter& parameter);

    TWGameState::HoverState hoverState() const;
    bool playing() const { return playing_; }
    bool mouseIsDown() const { return mouseIsDown_; }
    const std::optional<MoveCommandParameter>& movementCommand() const { return movementCommand_; }

    // Where the pointer is now, in the view's coordinates (default: the system cursor). Tests
    // put their own pointer here; the per-frame report reads the pointer, not queued events.
    void setPointerSource(std::function<QPointF()> source) { pointerSource_ = std::move(source); }
    // Whether the primary button is down now, as the display server holds it; nothing when it
    // cannot be told (default: asked of the X server, nothing on other platforms). Tests put
    // their own button here.
    void setButtonSource(std::function<std::optional<bool>()> source) { buttonSource_ = std::move(source); }

    // A point of the view in the render's game pixels (y upwards).
    QPointF gamePoint(QPointF viewPoint) const;
    // The player a click at a game point hits: an exact hit on the topmost player entry, else
    // the topmost player entry that is no name tag and lies within 8 game pixels.
    static std::optional<VisibleCharacter> hitTest(const std::vector<VisibleCharacter>& characters, QPointF point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Hands the session the pointer report as it stands now, for the frames it answers next.
    void publishPointerReport();
    // The surface draws at the field's size in the scaling mode's pixels.
    void updateOutputSize();
    bool handleClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPointF viewPoint,
                     const TWMMouseEvent& mouse);
    // Offers the click to the click macros; true when one took it.
    bool runClickMacro(TWGameSession& session, const TWMMouseEvent& mouse, const std::optional<std::string>& name);
    void updateHover(QPointF viewPoint);
    void startOrStopMoving(Qt::KeyboardModifiers modifiers);
    // The walking cursor hears of every press and release that starts or stops a walk, and which
    // session's window is in front.
    void tellCursorMoving() const;
    void tellCursorInFront() const;
    // Whether the field's window is the active one, taken from the window it is in now; a field
    // coming to the front tells the walking cursor its session is in front.
    void followWindowKey();
    void setWindowIsKey(bool key);
    // Ends a walk without a release (mouseIsDown false), telling the cursor.
    void stopMouseMovement();
    // In hold mode, ends a walk whose button is no longer down though no release reached the
    // field (it went elsewhere while the window was away).
    void endWalkWithoutItsButton();
    // Ends a hold mode walk: its button is up.
    void endHeldWalk();

    std::weak_ptr<TWGameSession> session_;
    std::shared_ptr<TWRenderContext> renderContext_;
    std::shared_ptr<Hooks> hooks_;
    UserDefaults& defaults_;
    bool clickToggles_ = false;
    bool mouseIsDown_ = false;
    // The walk's press came from a mouse (not a touch or a pen turned into one).
    bool heldByMouse_ = false;
    bool windowIsKey_ = false;
    bool onlyMoveWhileKey_ = false;
    bool stopMovingWithModifiers_ = false;
    ScalingMode scalingMode_ = ScalingMode::smooth;
    std::weak_ptr<MacroContextProtocol> macroContext_;
    std::shared_ptr<LabelConfigurationProtocol> labelConfiguration_;
    bool playing_ = false;
    std::optional<MoveCommandParameter> movementCommand_;
    std::vector<NotificationObserverToken> observers_;
    DefaultsObservation defaultsObservation_;
    RecordingIndicatorView* recordingView_ = nullptr;
    PlayFieldSurface* surface_ = nullptr;
    std::function<QPointF()> pointerSource_;
    std::function<std::optional<bool>()> buttonSource_;
    LifeGuard guard_;
};
