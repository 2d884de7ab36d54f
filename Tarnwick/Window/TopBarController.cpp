// Logging first: Qt's `emit` keyword macro would otherwise rewrite its calls.
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Window/TopBarController.h"

#include "Tarnwick/Window/AlertToastViewController.h"

#include <QEvent>
#include <QFrame>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

TopBarShadowView::TopBarShadowView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(0);
}

void TopBarShadowView::setCollapsed(bool collapsed) {
    collapsed_ = collapsed;
    setFixedHeight(collapsed ? 0 : 20);
}

void TopBarShadowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0.0, QColor(0, 0, 0, 128));
    gradient.setColorAt(1.0, QColor(0, 0, 0, 0));
    painter.fillRect(rect(), gradient);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
}

TopBarController::TopBarController(QWidget* parent) : QWidget(parent), logger_(std::make_unique<Logger>("ui.topbar")) {
    setObjectName("TopBar");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    band_ = new QFrame(this);
    band_->setObjectName("TopBarBand");
    band_->setAutoFillBackground(true);
    QPalette palette = band_->palette();
    QColor fill = palette.color(QPalette::Window);
    fill.setAlphaF(0.92);
    palette.setColor(QPalette::Window, fill);
    band_->setPalette(palette);
    root->addWidget(band_);
    contentStackView_ = new QVBoxLayout(band_);
    contentStackView_->setContentsMargins(0, 0, 0, 0);
    contentStackView_->setSpacing(0);
    shadowView_ = new TopBarShadowView(this);
    root->addWidget(shadowView_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

TopBarController::~TopBarController() = default;

void TopBarController::updateShadow() {
    shadowView_->setCollapsed(contentStack_.empty() && toasts_.empty());
    band_->setVisible(!contentStack_.empty() || !toasts_.empty());
    refit();
}

void TopBarController::refit() {
    // Whoever places the bar gets its new height for the width it was given; the width is never
    // the bar's own choice (over the play field it is exactly the field's).
    updateGeometry();
    if (parentWidget() && parentWidget()->layout()) return;
    if (QLayout* own = layout()) own->activate();
    const int height = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
    if (height != this->height()) resize(width(), height);
}

bool TopBarController::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Fitted as when content or a toast is added.
    if (event->type() == QEvent::LayoutRequest) refit();
    return handled;
}

void TopBarController::releaseEntry(Entry& entry) {
    if (entry.widget) {
        contentStackView_->removeWidget(entry.widget);
        entry.widget->hide();
        entry.widget->deleteLater();
    }
    entry.owner.reset();
}

void TopBarController::setContent(QWidget* content, std::shared_ptr<void> owner) {
    if (!content) return;
    if (!contentStack_.empty() && contentStack_.back().widget) {
        // The old content stays listed (and owned here), out of view until it is shown again.
        contentStackView_->removeWidget(contentStack_.back().widget);
        contentStack_.back().widget->hide();
    }
    content->setParent(band_);
    contentStack_.push_back({content, std::move(owner)});
    contentStackView_->addWidget(content);
    content->show();
    updateShadow();
}

void TopBarController::present(AlertToastViewController* toast, std::shared_ptr<void> owner) {
    if (!toast) return;
    int index = static_cast<int>(toasts_.size());
    toast->setParent(band_);
    toast->setTopBar(this);
    toasts_.push_back({toast, std::move(owner), toast});
    contentStackView_->insertWidget(index, toast);
    toast->show();
    updateShadow();
}

void TopBarController::dismissViewController(QWidget* widget) {
    if (!widget) return;
    if (!contentStack_.empty() && contentStack_.back().widget == widget) {
        Entry popped = std::move(contentStack_.back());
        contentStack_.pop_back();
        releaseEntry(popped);
        if (!contentStack_.empty() && contentStack_.back().widget) {
            contentStackView_->addWidget(contentStack_.back().widget);
            contentStack_.back().widget->show();
        }
        updateShadow();
        return;
    }
    auto toast = std::find_if(toasts_.begin(), toasts_.end(), [&](const Entry& e) { return e.widget == widget; });
    if (toast != toasts_.end()) {
        Entry removed = std::move(*toast);
        toasts_.erase(toast);
        releaseEntry(removed);
        updateShadow();
        return;
    }
    if (std::any_of(contentStack_.begin(), contentStack_.end(), [&](const Entry& e) { return e.widget == widget; })) {
        logger_->error("Problem with TopBarController: Attempting to dismiss viewController from mid-stack");
    }
}

void TopBarController::clearContent() {
    while (!contentStack_.empty()) {
        Entry last = std::move(contentStack_.back());
        contentStack_.pop_back();
        releaseEntry(last);
    }
    updateShadow();
}

QWidget* TopBarController::shownContent() const {
    return contentStack_.empty() ? nullptr : contentStack_.back().widget.data();
}

std::vector<AlertToastViewController*> TopBarController::toasts() const {
    std::vector<AlertToastViewController*> list;
    for (const auto& e : toasts_)
        if (e.toast) list.push_back(e.toast.data());
    return list;
}
