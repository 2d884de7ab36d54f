#include "Tarnwick/LoginUI/SavedAccountField.h"

#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Window/PixelImageQt.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

SavedAccountField::SavedAccountField(Kind kind, QWidget* parent) : QLineEdit(parent), kind_(kind) {
    if (kind_ == Kind::secure) {
        setEchoMode(QLineEdit::Password);
        return;
    }
    widgetAction_ = addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
    widgetAction_->setToolTip(tr("Saved account passwords"));
    widgetAction_->setVisible(false);
    connect(widgetAction_, &QAction::triggered, this, [this] { complete(); });
    connect(this, &QLineEdit::textEdited, this, [this] { updateSuggestions(false); });
    connect(this, &QLineEdit::returnPressed, this, [this] { emit fieldAction(); });
}

SavedAccountField::~SavedAccountField() { delete popup_.data(); }

void SavedAccountField::setSuggestionProvider(SuggestionProvider provider) {
    if (kind_ == Kind::secure) return;  // a password is never a search key
    provider_ = std::move(provider);
    updateWidget();
}

std::optional<std::string> SavedAccountField::selectedSuggestion() const {
    if (pickedOnClick_) return pickedOnClick_;
    if (!list_.shown()) return std::nullopt;
    return list_.selectedSuggestion();
}

bool SavedAccountField::popupVisible() const { return list_.shown(); }

bool SavedAccountField::hasNoSuggestions() const { return !provider_ || provider_("").empty(); }

void SavedAccountField::updateWidget() {
    if (widgetAction_) widgetAction_->setVisible(!hasNoSuggestions());
}

void SavedAccountField::updateSuggestions(bool force) {
    if (kind_ == Kind::secure || !provider_) return;
    if (!list_.update(provider_(text().toStdString()), force)) return;
    showPopup();
}

void SavedAccountField::setAssets(std::function<std::shared_ptr<TWAssets>()> assets) { assets_ = std::move(assets); }

QPixmap SavedAccountField::rowPicture(const std::shared_ptr<TWAssets>& assets) {
    constexpr std::uint32_t kSavedAccountPicture = 732;
    try {
        if (assets && assets->imageCache())
            if (auto image = assets->imageCache()->staticImage(kSavedAccountPicture); image && !image->frames.empty())
                if (const QImage frame = toQImage(image->frames.front()); !frame.isNull()) return QPixmap::fromImage(frame);
    } catch (...) {
        // A picture that cannot be made leaves the lock in its place.
    }
    QIcon lock = QIcon::fromTheme(QStringLiteral("object-unlocked"), QIcon::fromTheme(QStringLiteral("changes-allow")));
    if (lock.isNull()) lock = QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
    return lock.pixmap(30, 30);
}

void SavedAccountField::showPopup() {
    if (!popup_) {
        // A tool window shows without taking the keyboard away from the field.
        popup_ = new QListWidget();
        popup_->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
        popup_->setAttribute(Qt::WA_ShowWithoutActivating);
        popup_->setFocusPolicy(Qt::NoFocus);
        popup_->setMouseTracking(true);
        popup_->setObjectName("savedAccountPopup");
        // The window is as wide as the field and a whole number of rows tall: no frame around the
        // rows, and a scroll bar only when the screen has no room for them all (it then scrolls by
        // whole rows, so the rows it shows are never cut).
        popup_->setFrameShape(QFrame::NoFrame);
        popup_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        popup_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        connect(popup_, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) {
            if (list_.mouseEntered(popup_->row(item))) syncHighlight();
        });
        connect(popup_, &QListWidget::itemClicked, this,
                [this](QListWidgetItem* item) { rowClicked(popup_->row(item)); });
    }
    popup_->clear();
    const QRect frame = popupFrame();
    const bool scrolls = frame.height() < static_cast<int>(list_.contentHeight());
    popup_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int rowWidth = frame.width() - (scrolls ? popup_->verticalScrollBar()->sizeHint().width() : 0);
    const QPixmap picture = rowPicture(assets_ ? assets_() : nullptr);
    // A row shows its picture in a 30-point square; a larger picture is shrunk to it, so that the
    // row keeps its height.
    popup_->setIconSize(picture.size().boundedTo(QSize(30, 30)));
    for (const auto& name : list_.suggestions()) {
        auto* item = new QListWidgetItem(QIcon(picture), QString::fromStdString(name), popup_);
        item->setToolTip(tr("Saved account password"));
        item->setSizeHint(QSize(rowWidth, static_cast<int>(SavedAccountGeometry::rowHeight)));
    }
    popup_->setGeometry(frame);
    popup_->scrollToTop();
    syncHighlight();
    popup_->show();
}

QRect SavedAccountField::popupFrame() const {
    const int rowHeight = static_cast<int>(SavedAccountGeometry::rowHeight);
    const int gap = static_cast<int>(SavedAccountGeometry::popupGap);
    const int rows = static_cast<int>(list_.suggestions().size());
    const QPoint fieldTop = mapToGlobal(QPoint(0, 0));
    QRect frame(fieldTop.x(), fieldTop.y() + height() + gap, width(), rowHeight * rows);
    const QScreen* screen = this->screen();
    if (!screen || rows == 0) return frame;
    // The popup hangs under the field with as many whole rows as the screen has room for there;
    // the others are scrolled to. Only a field too near the screen's bottom for a single row has
    // its popup above it instead.
    const QRect room = screen->availableGeometry();
    const int below = room.bottom() + 1 - frame.top();
    const int above = fieldTop.y() - gap - room.top();
    const bool up = below < rowHeight && above > below;
    const int fitting = std::clamp((up ? above : below) / rowHeight, 1, rows);
    frame.setHeight(rowHeight * fitting);
    if (up) frame.moveBottom(fieldTop.y() - gap - 1);
    // A field partly off the screen's side still has its popup wholly on the screen.
    if (frame.width() <= room.width())
        frame.moveLeft(std::clamp(frame.left(), room.left(), room.right() + 1 - frame.width()));
    return frame;
}

void SavedAccountField::syncHighlight() {
    if (!popup_) return;
    const auto index = list_.selectedIndex();
    popup_->setCurrentRow(index ? static_cast<int>(*index) : -1);
    // A row reached by the arrow keys scrolls into the popup's view.
    if (QListWidgetItem* item = popup_->currentItem()) popup_->scrollToItem(item, QAbstractItemView::EnsureVisible);
}

void SavedAccountField::rowClicked(int row) {
    if (row < 0) return;
    list_.mouseEntered(static_cast<std::size_t>(row));
    const auto picked = list_.selectedSuggestion();
    cancelSuggestions(true);
    // The action reads the clicked name even though the popup is gone.
    if (picked) {
        pickedOnClick_ = picked;
        emit fieldAction();
        pickedOnClick_.reset();
    }
}

void SavedAccountField::cancelSuggestions(bool explicitly) {
    list_.cancel(explicitly);
    if (popup_) popup_->hide();
}

void SavedAccountField::complete() {
    if (hasNoSuggestions()) return;
    if (list_.shown()) {
        cancelSuggestions(true);
    } else {
        setFocus();
        updateSuggestions(true);
    }
}

bool SavedAccountField::event(QEvent* event) {
    // Tab is taken before keyPressEvent sees it: hand it to the form instead of the focus chain.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            if (receivers(SIGNAL(tabCommand(bool))) > 0) {
                emit tabCommand(key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier));
                return true;
            }
        }
    }
    return QLineEdit::event(event);
}

void SavedAccountField::keyPressEvent(QKeyEvent* event) {
    if (kind_ == Kind::plain) {
        switch (event->key()) {
        case Qt::Key_Up:
            if (list_.shown() && list_.moveSelectionUp()) syncHighlight();
            return;
        case Qt::Key_Down:
            if (list_.shown() && list_.moveSelectionDown()) syncHighlight();
            return;
        case Qt::Key_Escape:
            if (list_.shown()) {
                cancelSuggestions(true);
                return;
            }
            break;
        case Qt::Key_Space:
            if (event->modifiers() & Qt::ControlModifier) {
                if (list_.shown())
                    cancelSuggestions(true);
                else
                    updateSuggestions(true);
                return;
            }
            break;
        default: break;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void SavedAccountField::focusInEvent(QFocusEvent* event) {
    list_.clearCancelledExplicitly();
    updateWidget();
    QLineEdit::focusInEvent(event);
}

void SavedAccountField::focusOutEvent(QFocusEvent* event) {
    if (list_.shown()) cancelSuggestions(false);
    QLineEdit::focusOutEvent(event);
}

void SavedAccountField::moveEvent(QMoveEvent* event) {
    if (list_.shown()) cancelSuggestions(false);
    QLineEdit::moveEvent(event);
}
