#include "Platform/Logging/Logging.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Render/Raster/TWSpeechBubbleFactory.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/RenderBackends/RenderContextRegistry.h"
#include "Tarnwick/Window/RenderBackendRegistry.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Window/PlayingPane.h"
#include "Tarnwick/Window/TWGameView.h"
#include "Tarnwick/Window/TWPowerBarView.h"
#include "Tarnwick/Window/TWSidebarLogView.h"
#include "Tarnwick/Window/TWTypedLineTextBox.h"
#include "Tarnwick/Window/CustomTextBorder.h"
#include "Tarnwick/Window/TWDecorativeWindowFrameView.h"
#include "Tarnwick/Window/PixelImageQt.h"

#include <QPainter>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

namespace {

constexpr std::uint32_t emptyLeftHandPicture = 6;
constexpr std::uint32_t emptyRightHandPicture = 78;

int rectWidth(const TWWindowDefRect& r) { return std::abs(int(r.right) - int(r.left)); }
int rectHeight(const TWWindowDefRect& r) { return std::abs(int(r.top) - int(r.bottom)); }

std::optional<PixelImage> readPicture(const TWImageFile& file, std::uint32_t id) {
    try {
        return file.image(id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

PlayingPaneResources PlayingPaneResources::fromAssets(const TWAssets& assets) {
    const TWImageFile& file = *assets.imageFile();
    PlayingPaneResources resources;
    resources.imageFileVersion = assets.presentedImageFileVersion();
    TWWindowArtwork artwork = file.windowArtwork();
    resources.layout = artwork.layout;
    resources.background = std::move(artwork.background);
    resources.leftHandPicture = readPicture(file, emptyLeftHandPicture);
    resources.rightHandPicture = readPicture(file, emptyRightHandPicture);
    resources.imageCache = assets.imageCache();
    resources.nametagCache = assets.nametagCache();
    try {
        resources.bubbleFactory = std::make_shared<const TWSpeechBubbleFactory>(file);
    } catch (const std::exception& error) {
        // A data file without the bubble artwork still plays; it just shows no speech bubbles.
        Logger("ui.mainWindow")
            .error("Speech-bubble artwork unreadable; bubbles are not drawn", {{"error", error.what()}});
    }
    return resources;
}

RenderContextFactory PlayingPane::preferredRendererFactory(const PlayingPaneResources& resources,
                                                           std::shared_ptr<const RenderBackendRegistry> backends,
                                                           std::weak_ptr<TWGameSession> session,
                                                           UserDefaults& defaults) {
    if (!backends) fatalError("A play field needs its renderer backends");
    return [imageCache = resources.imageCache, nametagCache = resources.nametagCache,
            bubbleFactory = resources.bubbleFactory, backends = std::move(backends), session,
            defaults = &defaults](int width, int height) -> std::shared_ptr<TWRenderContext> {
        const bool preferGPU = defaults->boolForKey(DefaultsKey::usePrototypeRenderer);
        RendererChoice choice =
            makePreferredRenderer(*backends->contexts(), width, height, {imageCache, nametagCache, bubbleFactory, defaults},
                                  preferGPU);
        static std::atomic<bool> told{false};
        if (choice.fallbackReason && !told.exchange(true)) {
            Logger("ui.playField")
                .error("GPU renderer unavailable; the software renderer draws", {{"reason", *choice.fallbackReason}});
            if (auto live = session.lock())
                live->notificationCenter().postEvent(
                    GlobalSidebarError{"The GPU renderer could not start (" + *choice.fallbackReason +
                                           "); the software renderer draws the play field.",
                                       std::nullopt});
        }
        return choice.renderer;
    };
}

double PlayingPaneGeometry::fieldZoom(const TWWindowDef& L, QSize pane) {
    const TWWindowDefRect& P = L.playField;
    const int pfW = std::max(1, rectWidth(P)), pfH = std::max(1, rectHeight(P));
    // The room the layout's margins leave the field.
    const int availW = pane.width() - (int(L.width) - pfW);
    const int availH = pane.height() - (int(L.height) - pfH);
    const double fits = std::min(double(availW) / pfW, double(availH) / pfH);
    // Half steps, as the zoom menu makes them: any window size between two steps shows the
    // step below, so the picture is never enlarged to an odd size (whole multiples of it are
    // cheap to draw and sharp), and the menu's own sizes come out exactly. The tolerance takes
    // in sizes rounded to whole points.
    return std::max(1.0, std::floor(fits * 2 + 0.01) / 2);
}

PlayingPaneGeometry PlayingPaneGeometry::compute(const TWWindowDef& L, QSize pane) {
    const int fh = pane.height();
    auto top = [](const TWWindowDefRect& r) { return int(std::min(r.top, r.bottom)); };
    auto left = [](const TWWindowDefRect& r) { return int(std::min(r.left, r.right)); };
    PlayingPaneGeometry g;

    // Play field: its top-left corner stays, it grows by a zoom step keeping its aspect ratio.
    const TWWindowDefRect& P = L.playField;
    const int pfW = std::max(1, rectWidth(P)), pfH = std::max(1, rectHeight(P));
    const double zoom = fieldZoom(L, pane);
    g.playField = QRect(left(P), top(P), int(std::lround(pfW * zoom)), int(std::lround(pfH * zoom)));

    // Everything else keeps its place beside the field as drawn at the layout's size: what lies
    // to the right of the field moves right by as much as the field grew, what lies below it
    // moves down, so nothing ever comes to lie over the field. (Pinning the bars and hands to
    // the top-left and the sidebar to the left edge, as fixed offsets, would put them over a
    // field that grew.)
    const int dW = g.playField.width() - pfW, dH = g.playField.height() - pfH;
    const int fieldRight = left(P) + pfW, fieldBottom = top(P) + pfH;
    auto follow = [&](QRect r, const TWWindowDefRect& from) {
        if (left(from) >= fieldRight) r.translate(dW, 0);
        if (top(from) >= fieldBottom) r.translate(0, dH);
        return r;
    };
    auto fixed = [&](const TWWindowDefRect& r) {
        return follow(QRect(left(r), top(r), rectWidth(r), rectHeight(r)), r);
    };
    g.healthBar = fixed(L.healthBar);
    g.balanceBar = fixed(L.balanceBar);
    g.spiritBar = fixed(L.spiritBar);
    g.leftHand = fixed(L.leftHand);
    g.rightHand = fixed(L.rightHand);

    // Text box: fixed size, fixed distance to the bottom edge (never above where it follows the
    // field to).
    const TWWindowDefRect& I = L.inputBox;
    const int ibW = rectWidth(I), ibH = rectHeight(I);
    QRect textBox = fixed(I);
    textBox.moveBottom(std::max(textBox.bottom(), fh + (int(std::max(I.top, I.bottom)) - int(L.height)) - 1));
    g.textBoxBorder = textBox;
    g.textBox = QRect(2, 3, std::max(0, ibW - 4), std::max(0, ibH - 6));

    // Sidebar: fixed width, its bottom edge follows the pane's.
    const TWWindowDefRect& T = L.textLog;
    QRect sidebar = follow(QRect(int(T.left) - 4, int(T.top) - 3, rectWidth(T) + 8, 0), T);
    const int sBottom = fh + (int(T.bottom) + 1 - int(L.height));
    sidebar.setHeight(std::max(0, sBottom - sidebar.top()));
    g.sidebar = sidebar;
    return g;
}

PlayingPane::PlayingPane(std::shared_ptr<TWGameSession> session, PlayingPaneResources resources,
                         TWSidebarLogView* sidebar, std::shared_ptr<const RenderBackendRegistry> backends,
                         RenderContextFactory makeRenderContext, QWidget* parent)
    : QWidget(parent),
      session_(session),
      resources_(std::move(resources)),
      backends_(std::move(backends)) {
    if (!session || !backends_) fatalError("A playing pane needs its session and renderer backends");
    defaults_ = &session->environment().resolvedDefaults();
    makeRenderContext_ = makeRenderContext ? std::move(makeRenderContext)
                                           : preferredRendererFactory(resources_, backends_, session_, *defaults_);
    followsRendererSetting_ = !makeRenderContext;
    usesPrototypeRenderer_ = defaults_->boolForKey(DefaultsKey::usePrototypeRenderer);
    const TWWindowDef& L = resources_.layout;
    decorativeFrame_ = new TWDecorativeWindowFrameView(this);
    decorativeFrame_->configure(toQImage(resources_.background), L);

    makeGameView(session);

    textBoxFrame_ = new CustomTextBorder(decorativeFrame_);
    textBox_ = new TWTypedLineTextBox(session_, textBoxFrame_);
    textBox_->setFrameShape(QFrame::NoFrame);

    auto makeHand = [&](const std::optional<PixelImage>& picture, const TWWindowDefRect& r, QImage& image) {
        auto* button = new QToolButton(decorativeFrame_);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        if (picture) image = enlargedImage(toQImage(*picture), 2 * rectWidth(r), 2 * rectHeight(r), std::nullopt);
        if (!image.isNull()) button->setIcon(QIcon(QPixmap::fromImage(image)));
        return button;
    };
    leftHand_ = makeHand(resources_.leftHandPicture, L.leftHand, leftHandImage_);
    rightHand_ = makeHand(resources_.rightHandPicture, L.rightHand, rightHandImage_);
    connect(leftHand_, &QToolButton::clicked, this, [this] { cycleLeftHand(); });
    connect(rightHand_, &QToolButton::clicked, this, [this] { cycleRightHand(); });

    healthBar_ = new TWPowerBarView(decorativeFrame_);
    balanceBar_ = new TWPowerBarView(decorativeFrame_);
    spiritBar_ = new TWPowerBarView(decorativeFrame_);

    sidebar_ = sidebar;
    if (sidebar_) {
        sidebar_->setParent(decorativeFrame_);
        sidebar_->setFrameShape(QFrame::NoFrame);
        sidebar_->document()->setDocumentMargin(4);
        sidebar_->show();
    }
    resize(sizeHint());
    placeViews();
    // The top bar asks its parent for room when its content or toasts change: place it again.
    decorativeFrame_->installEventFilter(this);

    // A running play field switches renderers when the setting changes.
    if (followsRendererSetting_)
        rendererObservation_ = defaults_->addObserver(
            DefaultsKey::usePrototypeRenderer, [this, guard = guard_.weak()](const std::optional<nlohmann::json>&) {
                runOnGuiThread(guard, [this] {
                    const bool wanted = defaults_->boolForKey(DefaultsKey::usePrototypeRenderer);
                    if (wanted == usesPrototypeRenderer_) return;
                    usesPrototypeRenderer_ = wanted;
                    rebuildGameView();
                });
            });
}

PlayingPane::~PlayingPane() {
    guard_.expire();
    rendererObservation_.invalidate();
}

PlayingPane* PlayingPane::build(std::shared_ptr<TWGameSession> session, const TWAssets& assets,
                                TWSidebarLogView* sidebar, std::shared_ptr<const RenderBackendRegistry> backends,
                                QWidget* parent) {
    return new PlayingPane(std::move(session), PlayingPaneResources::fromAssets(assets), sidebar, std::move(backends),
                           {}, parent);
}

void PlayingPane::makeGameView(const std::shared_ptr<TWGameSession>& session,
                               std::shared_ptr<TWGameView::Hooks> replacedFieldHooks,
                               std::shared_ptr<const ShownBubbles> replacedFieldBubbles) {
    const int pfW = std::max(1, rectWidth(resources_.layout.playField));
    const int pfH = std::max(1, rectHeight(resources_.layout.playField));
    auto renderContext = makeRenderContext_(pfW, pfH);
    if (!renderContext) fatalError("No renderer for the play field");
    // Before the new field draws the scene the session stands at: a session that gets no frame
    // for a while (a paused movie) would otherwise show it without the bubbles it showed.
    if (replacedFieldBubbles) renderContext->takeOverBubbles(*replacedFieldBubbles);
    gameView_ = new TWGameView(session, std::move(renderContext), *backends_, QSize(pfW, pfH), decorativeFrame_,
                               std::move(replacedFieldHooks));
    gameView_->show();
    if (topBar_) topBar_->raise();
}

void PlayingPane::rebuildGameView(RenderContextFactory makeRenderContext) {
    if (makeRenderContext) makeRenderContext_ = std::move(makeRenderContext);
    // A pane whose session has ended (its window is closing) keeps the field it shows.
    const auto session = session_.lock();
    if (!session) return;
    const QRect frame = gameView_->geometry();
    // The session reads the pointer and hover through the field's hooks, which the main window
    // handed it once: the new field answers through the same ones.
    auto hooks = gameView_->fieldHooks();
    auto bubbles = gameView_->renderContext()->shownBubbles();
    delete gameView_;
    gameView_ = nullptr;
    makeGameView(session, std::move(hooks), std::move(bubbles));
    gameView_->setGeometry(frame);
    placeViews();
}

void PlayingPane::setTopBarView(QWidget* topBar) {
    topBar_ = topBar;
    if (!topBar_) return;
    topBar_->setParent(decorativeFrame_);
    topBar_->setMinimumSize(0, 0);
    topBar_->show();
    topBar_->raise();
    placeViews();
}

QSize PlayingPane::sizeHint() const { return {int(resources_.layout.width), int(resources_.layout.height)}; }

QSize PlayingPane::minimumSizeHint() const { return sizeHint(); }

namespace {
void tellHandsDoNotCycle(const std::weak_ptr<TWGameSession>& weak) {
    const auto session = weak.lock();
    if (session && session->log())
        session->log()->appendClientMessage("* Cycling items by clicking hands doesn't work yet");
}
}  // namespace

void PlayingPane::cycleLeftHand() { tellHandsDoNotCycle(session_); }

void PlayingPane::cycleRightHand() { tellHandsDoNotCycle(session_); }

bool PlayingPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == decorativeFrame_ && event->type() == QEvent::LayoutRequest) placeViews();
    return QWidget::eventFilter(watched, event);
}

void PlayingPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeViews();
}

void PlayingPane::placeViews() {
    decorativeFrame_->setGeometry(rect());
    const PlayingPaneGeometry g = PlayingPaneGeometry::compute(resources_.layout, size());
    decorativeFrame_->setPlayFieldArea(g.playField);
    gameView_->setGeometry(g.playField);
    if (topBar_) {
        // Exactly the field's width: its content wraps or squeezes, it never spills over the
        // bars, hands or sidebar beside the field.
        const int width = g.playField.width();
        const int height = topBar_->hasHeightForWidth() ? topBar_->heightForWidth(width) : topBar_->sizeHint().height();
        topBar_->setGeometry(g.playField.x(), g.playField.y(), width, std::max(height, 0));
    }
    textBoxFrame_->setGeometry(g.textBoxBorder);
    textBox_->setGeometry(g.textBox);
    healthBar_->setGeometry(g.healthBar);
    balanceBar_->setGeometry(g.balanceBar);
    spiritBar_->setGeometry(g.spiritBar);
    leftHand_->setGeometry(g.leftHand);
    rightHand_->setGeometry(g.rightHand);
    leftHand_->setIconSize(g.leftHand.size());
    rightHand_->setIconSize(g.rightHand.size());
    if (sidebar_) sidebar_->setGeometry(g.sidebar);
}

// ---- per-frame updates ----

const QColor& PlayingPane::handBackgroundColor() {
    static const QColor color = QColor::fromRgbF(0.4f, 0.4f, 0.4f, 1.0f);
    return color;
}

QImage PlayingPane::enlargedImage(const QImage& picture, int minimumWidth, int minimumHeight,
                                  const std::optional<QColor>& background) {
    const int w = picture.width(), h = picture.height();
    if (w <= 0 || h <= 0) return picture;
    if (w >= minimumWidth && h > minimumHeight) return picture;
    const int s = std::max(1, int(std::max(double(minimumHeight) / h, double(minimumWidth) / w)));
    QImage result(w * s, h * s, QImage::Format_ARGB32_Premultiplied);
    result.fill(background ? *background : QColor(Qt::transparent));
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);  // whole factors, sharp pixels
    painter.drawImage(QRect(0, 0, w * s, h * s), picture);
    return result;
}

void PlayingPane::updateHand(QToolButton* button, const QImage& emptyImage, const TWGameState& gameState,
                             bool rightSlot) {
    const ItemSlot slot = rightSlot ? ItemSlot::right : ItemSlot::left;
    const TWGameState::Inventory::Item* held = nullptr;
    for (const auto& item : gameState.inventory().items()) {
        if (item.slot == slot && item.equipped) {
            held = &item;
            break;
        }
    }
    // The tooltip records which item the hand shows: rebuild only when the name changes.
    const QString name = held ? QString::fromStdString(held->itemName) : QString();
    if (button->toolTip() == name) return;
    button->setToolTip(name);
    QImage picture = emptyImage;
    if (held && resources_.imageCache) {
        try {
            const CachedImagePtr cached = resources_.imageCache->staticImage(held->imageA);
            if (cached && !cached->frames.empty()) {
                const QSize size = button->size();
                picture = enlargedImage(toQImage(cached->frames.front()), 2 * size.width(), 2 * size.height(),
                                        handBackgroundColor());
            }
        } catch (const std::exception&) {
            // An item picture that cannot be read: the hand shows its empty-hand picture.
        }
    }
    button->setIcon(picture.isNull() ? QIcon() : QIcon(QPixmap::fromImage(picture)));
}

void PlayingPane::updatePlayingPane(const TWGameState& gameState) {
    healthBar_->setLevel(gameState.health());
    balanceBar_->setLevel(gameState.balance());
    spiritBar_->setLevel(gameState.spirit());
    updateHand(rightHand_, rightHandImage_, gameState, true);
    updateHand(leftHand_, leftHandImage_, gameState, false);
}
