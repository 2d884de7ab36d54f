#pragma once
// The playing pane: the classic game window of one session. A background picture from the image
// data file with the play field, the typed-line box, the three power bars, the two hands and the
// sidebar log placed on it at the rectangles of the file's window layout ("Lay3" record 0).
//
// The main window makes one per session once the shared assets exist, rebuilds it when the image
// file's version changes, replaces only the play field when the renderer setting changes, and
// hands it every new game state. Main thread only.
//
// Geometry keeps the arrangement of the layout's rectangles at every size: the play field keeps
// its top-left corner and aspect ratio and grows by zoom steps; what lies right of it or below it
// moves along by as much as it grew; the text box keeps its size and its distance to the bottom
// edge; hands and bars keep their size; the sidebar keeps its width and grows in height.

#include "TWProtocolLib/TWVersion.h"
#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/DataFiles/TWImageFile.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Window/LifeGuard.h"
#include "Tarnwick/Window/TWGameView.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QColor;
class QToolButton;
class TWAssets;
class TWGameSession;
class TWGameState;
class TWImageCache;
class TWNametagCache;
class TWSpeechBubbleFactory;
class TWRenderContext;
class RenderBackendRegistry;
struct ShownBubbles;

class CustomTextBorder;
class TWDecorativeWindowFrameView;
class TWPowerBarView;
class TWSidebarLogView;
class TWTypedLineTextBox;

// What the pane is built from, read out of the shared assets (or made by a test).
struct PlayingPaneResources {
    TWVersion imageFileVersion;
    TWWindowDef layout;
    PixelImage background;
    // The empty-hand pictures (pictures 6 and 78) as read; none when they could not be read.
    std::optional<PixelImage> leftHandPicture;
    std::optional<PixelImage> rightHandPicture;
    // Held item pictures come from here; may be null (hands then show the empty-hand picture).
    std::shared_ptr<TWImageCache> imageCache;
    // The renderer's shared name-tag cache and speech-bubble artwork; either may be null (no name
    // tags cached across renderers, no bubbles drawn).
    std::shared_ptr<TWNametagCache> nametagCache;
    std::shared_ptr<const TWSpeechBubbleFactory> bubbleFactory;

    // Reads layout record 0, the background and the empty-hand pictures. A missing layout or
    // background throws TWResourceFileError (the update manager publishes no such file, as it
    // downloads it again).
    static PlayingPaneResources fromAssets(const TWAssets& assets);
};

// Makes the play field's renderer for a render size in game pixels.
using RenderContextFactory = std::function<std::shared_ptr<TWRenderContext>(int width, int height)>;

// The pane's rectangles for a given pane size (all in the pane's coordinates, y downwards).
struct PlayingPaneGeometry {
    QRect playField;
    QRect textBoxBorder;
    QRect textBox;  // inside the border, in the border's coordinates
    QRect healthBar, balanceBar, spiritBar;
    QRect leftHand, rightHand;
    QRect sidebar;

    static PlayingPaneGeometry compute(const TWWindowDef& layout, QSize paneSize);
    // The zoom the play field is shown at in a pane of that size: the largest half step (1, 1.5,
    // 2, ...) whose field fits the room the layout's margins leave; at least 1.
    static double fieldZoom(const TWWindowDef& layout, QSize paneSize);
};

class PlayingPane : public QWidget {
    Q_OBJECT
public:
    // `sidebar` is the main window's sidebar log view (made with the window, fed by the session
    // log from the start); the pane reparents it and places it. The pane holds `session` weakly:
    // the session owns the window that owns the pane, and its window's closing must free it. `backends` (required) brings the
    // play field's renderers and surfaces. `makeRenderContext` defaults to the renderer the
    // session's settings prefer (preferredRendererFactory).
    PlayingPane(std::shared_ptr<TWGameSession> session, PlayingPaneResources resources, TWSidebarLogView* sidebar,
                std::shared_ptr<const RenderBackendRegistry> backends, RenderContextFactory makeRenderContext = {},
                QWidget* parent = nullptr);
    ~PlayingPane() override;

    // The pane for the shared assets (PlayingPaneResources::fromAssets, software renderer).
    static PlayingPane* build(std::shared_ptr<TWGameSession> session, const TWAssets& assets, TWSidebarLogView* sidebar,
                              std::shared_ptr<const RenderBackendRegistry> backends, QWidget* parent = nullptr);

    // The renderer "UsePrototypeRenderer" asks for when the play field is made: the GPU renderer
    // when on, falling back to the software renderer (said once in the sidebar) when it cannot
    // start. The pane rebuilds its play field when the setting changes. The setting is read from
    // `defaults`, which must outlive the factory.
    static RenderContextFactory preferredRendererFactory(const PlayingPaneResources& resources,
                                                         std::shared_ptr<const RenderBackendRegistry> backends,
                                                         std::weak_ptr<TWGameSession> session, UserDefaults& defaults);

    // ---- the views ----
    const TWVersion& imageFileVersion() const { return resources_.imageFileVersion; }
    const TWWindowDef& layout() const { return resources_.layout; }
    TWGameView* gameView() const { return gameView_; }
    TWTypedLineTextBox* textBox() const { return textBox_; }
    CustomTextBorder* textBoxFrame() const { return textBoxFrame_; }
    QToolButton* leftHand() const { return leftHand_; }
    QToolButton* rightHand() const { return rightHand_; }
    TWPowerBarView* healthBar() const { return healthBar_; }
    TWPowerBarView* balanceBar() const { return balanceBar_; }
    TWPowerBarView* spiritBar() const { return spiritBar_; }

    // The top bar's view: placed over the top edge of the play field, full play-field width, at
    // its own height; it follows the play field when that is rebuilt or moved.
    void setTopBarView(QWidget* topBar);

    // The pane's natural size: the layout's width and height.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // ---- updates ----
    // Replaces the play field with one over a new renderer (the renderer setting changed); the
    // top bar stays over it. An empty factory keeps the one given at construction.
    void rebuildGameView(RenderContextFactory makeRenderContext = {});
    // Bars and hands from a new game state (once per received frame).
    void updatePlayingPane(const TWGameState& gameState);

    // The picture enlarged by a whole factor towards (minimumWidth × minimumHeight) pixels, over
    // `background` when one is given; unchanged when it is wide enough and taller than wanted.
    static QImage enlargedImage(const QImage& picture, int minimumWidth, int minimumHeight,
                                const std::optional<QColor>& background);
    // The hand background: sRGB (0.4, 0.4, 0.4), opaque.
    static const QColor& handBackgroundColor();

    // The hand buttons' actions. Cycling what a hand holds is not offered yet: the session's
    // sidebar says so.
    void cycleLeftHand();
    void cycleRightHand();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeViews();
    // A field that replaces another takes over its hooks and the bubbles its renderer showed.
    void makeGameView(const std::shared_ptr<TWGameSession>& session,
                      std::shared_ptr<TWGameView::Hooks> replacedFieldHooks = nullptr,
                      std::shared_ptr<const ShownBubbles> replacedFieldBubbles = nullptr);
    void updateHand(QToolButton* button, const QImage& emptyImage, const TWGameState& gameState, bool rightSlot);

    std::weak_ptr<TWGameSession> session_;
    PlayingPaneResources resources_;
    std::shared_ptr<const RenderBackendRegistry> backends_;
    UserDefaults* defaults_ = nullptr;  // the session's settings
    RenderContextFactory makeRenderContext_;

    TWDecorativeWindowFrameView* decorativeFrame_ = nullptr;
    TWGameView* gameView_ = nullptr;
    TWTypedLineTextBox* textBox_ = nullptr;
    CustomTextBorder* textBoxFrame_ = nullptr;
    QToolButton* leftHand_ = nullptr;
    QToolButton* rightHand_ = nullptr;
    QImage leftHandImage_;
    QImage rightHandImage_;
    TWPowerBarView* healthBar_ = nullptr;
    TWPowerBarView* balanceBar_ = nullptr;
    TWPowerBarView* spiritBar_ = nullptr;
    QPointer<TWSidebarLogView> sidebar_;
    QPointer<QWidget> topBar_;
    bool followsRendererSetting_ = false;
    bool usesPrototypeRenderer_ = false;
    DefaultsObservation rendererObservation_;
    LifeGuard guard_;
};
