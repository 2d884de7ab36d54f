#include "Tarnwick/Auxiliary/TWCharacterView.h"

#include "Platform/Core/FatalError.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Render/Raster/TWNametagCache.h"
#include "Tarnwick/Window/PixelImageQt.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QRadialGradient>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

struct TilePictures {
    CachedImagePtr icon;
    QImage nametag;
    QImage clickedNametag;  // only when asked for
    QSize size;
};

TWNametagCache::Key nametagKey(const std::string& name, NametagBackgroundColor background, bool chevron) {
    TWNametagCache::Key key;
    key.name = name;
    key.background = background;
    key.border = NametagBorderColor::black();
    key.textColor = NametagTextColor::black;
    key.textStyle = NametagTextStyle(0);
    key.chevron = chevron;
    return key;
}

QImage nametagPicture(TWNametagCache& cache, const TWNametagCache::Key& key) {
    auto image = cache.nametag(key);
    if (!image || image->frames.empty()) return {};
    return toQImage(image->frames.front());
}

// What the character database remembers of the name; the default character when it knows
// nothing, or when it cannot be read.
CharacterData characterFor(const std::string& name, const CharacterTileSources& sources) {
    std::shared_ptr<CharacterDb> db;
    try {
        if (!sources.characterDb) fatalError("Character tiles need the character database");
        db = sources.characterDb();
    } catch (const std::exception&) {}
    if (db) {
        try {
            if (auto row = db->queue()->sync([&] { return db->getIfExists(name); })) return *row;
        } catch (const std::exception&) {}
    }
    return CharacterData::placeholder();
}

// The sprite and name tags of a tile, on the calling (main) thread. None when the sprite cannot
// be made: an image id beyond 32 bits, or an image the data file cannot give.
std::optional<TilePictures> lookUpPictures(const std::string& name, bool chevron, bool withClicked,
                                           const CharacterTileSources& sources) {
    if (!sources.appSession) fatalError("Character tiles need the holder of the shared assets");
    const auto assets = sources.appSession->requiredAssets();
    const CharacterData character = characterFor(name, sources);
    if (character.imageId < 0 || character.imageId > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    TilePictures pictures;
    try {
        pictures.icon = assets->imageCache()->mobileImage(
            MobileCacheKey{static_cast<std::uint32_t>(character.imageId), character.imageColors});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!pictures.icon) return std::nullopt;
    TWNametagCache& tags = *assets->nametagCache();
    pictures.nametag = nametagPicture(tags, nametagKey(name, NametagBackgroundColor::white, chevron));
    if (withClicked)
        pictures.clickedNametag = nametagPicture(tags, nametagKey(name, NametagBackgroundColor::selected, chevron));
    pictures.size = QSize(std::max(pictures.icon->width, pictures.nametag.width()),
                          pictures.icon->height + 2 + pictures.nametag.height());
    return pictures;
}

bool hasMenu(const TWCharacterView::Behavior& behavior) {
    return std::holds_alternative<TWCharacterView::Behavior::menu>(behavior.value);
}

}  // namespace

// ---- the tile ----

TWCharacterView* TWCharacterView::make(const std::string& name, Behavior behavior, const CharacterTileSources& sources,
                                       QWidget* parent) {
    auto pictures = lookUpPictures(name, hasMenu(behavior), true, sources);
    if (!pictures) return nullptr;
    return new TWCharacterView(name, std::move(behavior), std::move(pictures->icon), std::move(pictures->nametag),
                               std::move(pictures->clickedNametag), pictures->size, parent);
}

QSize TWCharacterView::tileSize(const std::string& name, bool withMenu, const CharacterTileSources& sources) {
    auto pictures = lookUpPictures(name, withMenu, false, sources);
    return pictures ? pictures->size : QSize(0, 0);
}

TWCharacterView::TWCharacterView(std::string name, Behavior behavior, CachedImagePtr icon, QImage nametag,
                                 QImage clickedNametag, QSize size, QWidget* parent)
    : QWidget(parent),
      name_(std::move(name)),
      behavior_(std::move(behavior)),
      icon_(std::move(icon)),
      nametag_(std::move(nametag)),
      clickedNametag_(std::move(clickedNametag)) {
    setObjectName("characterTile");
    setAccessibleName(QString::fromStdString(name_));
    setFixedSize(size);
    if (auto* menu = std::get_if<Behavior::menu>(&behavior_.value)) {
        dropMenu_ = new QMenu(this);
        // The choice is only noted here: it is sent once the menu has closed (popUpDropMenu).
        for (std::size_t i = 0; i < menu->items.size(); ++i)
            dropMenu_->addAction(menu->items[i].first, this, [this, i] { chosenItem_ = i; });
    }
}

TWCharacterView::~TWCharacterView() = default;

void TWCharacterView::setSelected(bool selected) {
    if (isSelected_ == selected) return;
    isSelected_ = selected;
    update();
}

void TWCharacterView::setHighlightState(HighlightState state) {
    if (highlightState_ == state) return;
    highlightState_ = state;
    update();
}

int TWCharacterView::shownFrame() const {
    if (isSelected_ && icon_ && icon_->allowsCustomColors) return cheeringFrame;
    return mobileFrame_;
}

void TWCharacterView::setAnimation(Animation animation) {
    // Queued to the tile's own thread; dropped with the tile when it is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, animation] {
            if (animation == animation_) return;
            const Animation old = animation_;
            animation_ = animation;
            // A running chain of ticks carries on under the new rule; only a tile at rest starts one.
            if (old == Animation::none) advanceAnimation();
        },
        Qt::QueuedConnection);
}

void TWCharacterView::advanceAnimation() {
    bool finished = false;
    switch (animation_) {
    case Animation::none:
        mobileFrame_ = restingFrame;
        finished = true;
        break;
    case Animation::running: mobileFrame_ = mobileFrame_ == 9 ? 10 : 9; break;
    case Animation::celebrate:
        if (mobileFrame_ == 11) {
            mobileFrame_ = cheeringFrame;
        } else if (mobileFrame_ == cheeringFrame) {
            mobileFrame_ = restingFrame;
            finished = true;
        } else {
            mobileFrame_ = 11;
        }
        break;
    }
    update();
    if (finished) {
        animation_ = Animation::none;
        return;
    }
    // One chain of ticks at a time: a tile brought back to life while its last tick is still
    // due carries on with that one.
    if (tickScheduled_) return;
    tickScheduled_ = true;
    QTimer::singleShot(tickMilliseconds, this, [this] {
        tickScheduled_ = false;
        advanceAnimation();
    });
}

void TWCharacterView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds = rect();

    // The glow: the selection colour while selected or pressed for selection, else a neutral one.
    painter.setRenderHint(QPainter::Antialiasing, true);
    const bool lit = isSelected_ || highlightState_ == HighlightState::forSelection;
    const QPalette& colors = palette();
    QColor glow = lit ? colors.color(QPalette::Active, QPalette::Highlight) : colors.color(QPalette::Mid);
    const QPointF centre = bounds.center();
    const double radius = std::min(bounds.width() / 2, bounds.height() / 2);
    if (radius > 0) {
        // From a circle of a quarter of the radius (the start colour also filling its inside) out
        // to one of 0.9 of it.
        QRadialGradient gradient(centre, radius * 0.9, centre, radius * 0.25);
        QColor clear = glow;
        clear.setAlphaF(0);
        gradient.setColorAt(0, glow);
        gradient.setColorAt(1, clear);
        painter.fillRect(bounds, gradient);
    }

    // Pixel art stays sharp.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);

    const QImage& tag = isSelected_ ? clickedNametag_ : nametag_;
    if (icon_ && !icon_->frames.empty()) {
        const std::size_t index = std::min<std::size_t>(std::size_t(shownFrame()), icon_->frames.size() - 1);
        const QImage sprite = toQImage(icon_->frames[index]);
        const int x = (width() - icon_->width) / 2;
        // Two pixels above the name tag, which sits on the bottom edge.
        const int y = height() - tag.height() - 2 - icon_->height;
        painter.drawImage(QRect(x, y, icon_->width, icon_->height), sprite);
    }
    if (!tag.isNull()) painter.drawImage(QPoint((width() - tag.width()) / 2, height() - tag.height()), tag);
}

void TWCharacterView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (std::holds_alternative<Behavior::click>(behavior_.value)) {
        // The tile takes the press so that the release comes back to it.
        mouseDownLocation_ = event->scenePosition().toPoint();
        setHighlightState(HighlightState::forSelection);
        event->accept();
    } else if (std::holds_alternative<Behavior::menu>(behavior_.value)) {
        event->accept();
        popUpDropMenu();
    } else {
        QWidget::mousePressEvent(event);
    }
}

void TWCharacterView::popUpDropMenu() {
    setSelected(true);
    repaint();
    chosenItem_.reset();
    if (dropMenu_) {
        // Below the tile's bottom-right corner, 12 pixels in; returns when the menu closes.
        QPointer<TWCharacterView> self(this);
        dropMenu_->exec(mapToGlobal(QPoint(width() - 12, height())));
        if (!self) return;
    }
    setSelected(false);
    repaint();
    // The chosen action runs with the menu gone, so that what it opens (a prompt, say) is not
    // closed along with the menu.
    const auto* menu = std::get_if<Behavior::menu>(&behavior_.value);
    if (!menu || !chosenItem_ || *chosenItem_ >= menu->items.size()) return;
    const Action action = menu->items[*chosenItem_].second;
    chosenItem_.reset();
    if (action) action(*this);
}

void TWCharacterView::mouseReleaseEvent(QMouseEvent* event) {
    const auto* click = std::get_if<Behavior::click>(&behavior_.value);
    if (!click || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const bool pressed = highlightState_ == HighlightState::forSelection;
    setHighlightState(HighlightState::none);
    if (!pressed || !mouseDownLocation_) return;
    const QPoint delta = event->scenePosition().toPoint() - *mouseDownLocation_;
    // Within 3 pixels of the press: a click, not a drag.
    if (delta.x() * delta.x() + delta.y() * delta.y() <= 9 && click->action) {
        const Action action = click->action;
        action(*this);
    }
}
