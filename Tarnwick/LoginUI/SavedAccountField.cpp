#include "Tarnwick/LoginUI/SavedAccountField.h"

#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Window/PixelImageQt.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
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

SavedAccountField::~SavedAccountField() {
    if (!popup_) return;
    // The popup's parts send events while they are taken apart: none may reach a half-gone field.
    popup_->viewport()->removeEventFilter(this);
    popup_->removeEventFilter(this);
    delete popup_.data();
}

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
        // A popup window of its own. The log-in forms are popups, and a popup takes the pointer:
        // every press on another window counts as a press outside it and closes it, and the wheel
        // over another window goes nowhere. Qt gives the mouse to the newest popup, so the rows,
        // the scroll bar and the wheel work here, and a press outside closes this popup alone
        // (handed on by eventFilter, not replayed by Qt). The keys that reach it go on to the
        // field, which keeps the focus.
        popup_ = new QListWidget(this);
        popup_->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        popup_->setAttribute(Qt::WA_ShowWithoutActivating);
        popup_->setAttribute(Qt::WA_NoMouseReplay);
        popup_->setFocusPolicy(Qt::NoFocus);
        popup_->setMouseTracking(true);
        popup_->viewport()->setMouseTracking(true);
        popup_->installEventFilter(this);
        popup_->viewport()->installEventFilter(this);
        popup_->setObjectName("savedAccountPopup");
        // The window is as wide as the field and a whole number of rows tall: no frame around the
        // rows, and a scroll bar only when the screen has no room for them all (it then scrolls by
        // whole rows, so the rows it shows are never cut).
        popup_->setFrameShape(QFrame::NoFrame);
        popup_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        popup_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        connect(popup_, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) {
            const int row = popup_->row(item);
            if (row < 0) return;
            if (hoveredRow_ && *hoveredRow_ != static_cast<std::size_t>(row) && list_.mouseExited(*hoveredRow_))
                syncHighlight();
            hoveredRow_ = static_cast<std::size_t>(row);
            if (list_.mouseEntered(*hoveredRow_)) syncHighlight();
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
    hoveredRow_.reset();
    fieldMouseTarget_ = nullptr;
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
    // The focus given back when a popup closes (this field's own, or a form it lies in) is no new
    // start of editing: a popup closed for good stays closed.
    if (event->reason() != Qt::PopupFocusReason) list_.clearCancelledExplicitly();
    updateWidget();
    QLineEdit::focusInEvent(event);
}

void SavedAccountField::focusOutEvent(QFocusEvent* event) {
    // Opening the popup as the application's first popup takes the focus away in name only: the
    // keys still come here (see eventFilter).
    if (event->reason() == Qt::PopupFocusReason && popup_ && QApplication::activePopupWidget() == popup_) return;
    if (list_.shown()) cancelSuggestions(false);
    QLineEdit::focusOutEvent(event);
}

void SavedAccountField::moveEvent(QMoveEvent* event) {
    if (list_.shown()) cancelSuggestions(false);
    QLineEdit::moveEvent(event);
}

void SavedAccountField::hideEvent(QHideEvent* event) {
    // The popup is a window of its own: it does not go with the form unless it is told to.
    if (list_.shown()) cancelSuggestions(false);
    QLineEdit::hideEvent(event);
}

bool SavedAccountField::eventFilter(QObject* watched, QEvent* event) {
    if (!popup_ || (watched != popup_ && watched != popup_->viewport())) return QLineEdit::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
        // While the popup is shown the keys reach it (the newest popup), and they are the field's.
        if (watched != popup_) return false;
        QCoreApplication::sendEvent(this, event);
        return true;
    case QEvent::Hide:
        // Qt closes every popup when the application loses the screen's focus: the list is closed
        // then too, so that no hidden highlight is picked by Return.
        if (watched == popup_ && list_.shown()) list_.cancel(false);
        return false;
    case QEvent::Leave:
        if (watched == popup_->viewport() && hoveredRow_) {
            if (list_.mouseExited(*hoveredRow_)) syncHighlight();
            hoveredRow_.reset();
        }
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: return popupMouseEvent(watched, static_cast<QMouseEvent*>(event));
    default: return false;
    }
}

bool SavedAccountField::popupMouseEvent(QObject* watched, QMouseEvent* event) {
    const auto forward = [event](QWidget* target) {
        // A press handed on gives the focus as a press from the window system would: to the first
        // widget from the target up that takes it on a click, unless one on the way has it.
        if (event->type() == QEvent::MouseButtonPress) {
            for (QWidget* widget = target; widget && !widget->hasFocus(); widget = widget->parentWidget()) {
                if (widget->isEnabled() && (widget->focusPolicy() & Qt::ClickFocus)) {
                    widget->setFocus(Qt::MouseFocusReason);
                    break;
                }
                if (widget->isWindow()) break;
            }
        }
        QMouseEvent forwarded(event->type(), target->mapFromGlobal(event->globalPosition()), event->globalPosition(),
                              event->button(), event->buttons(), event->modifiers(), event->pointingDevice());
        QCoreApplication::sendEvent(target, &forwarded);
    };
    // A press on the field, of any button, goes on there, with its moves and its release
    // (selecting text, the chevron's click, pasting the selection), and the popup stays.
    if (fieldMouseTarget_) {
        QPointer<QWidget> target = fieldMouseTarget_;
        if (event->type() == QEvent::MouseButtonRelease && event->buttons() == Qt::NoButton)
            fieldMouseTarget_ = nullptr;
        if (target) forward(target);
        return true;
    }
    // Inside the popup the rows and the scroll bar take it; outside, it reaches the popup itself.
    if (watched != popup_ || popup_->rect().contains(event->position().toPoint())) return false;
    if (event->type() == QEvent::MouseMove) {
        // The pointer has left the rows.
        if (hoveredRow_ && list_.mouseExited(*hoveredRow_)) syncHighlight();
        hoveredRow_.reset();
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) return false;
    const QPointF global = event->globalPosition();
    const QPoint onField = mapFromGlobal(global).toPoint();
    if (rect().contains(onField)) {
        QWidget* target = childAt(onField);
        fieldMouseTarget_ = target ? target : this;
        forward(fieldMouseTarget_);
        return true;
    }
    // Anywhere else the popup closes and the press goes on to what it met in the field's window (a
    // form that is a popup stays open). A press outside that window only closes the popup.
    cancelSuggestions(false);
    QWidget* top = window();
    const QPoint onWindow = top->mapFromGlobal(global).toPoint();
    if (top->isVisible() && top->rect().contains(onWindow)) {
        QWidget* target = top->childAt(onWindow);
        forward(target ? target : top);
    }
    return true;
}
