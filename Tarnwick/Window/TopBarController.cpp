// Logging first: Qt's `emit` keyword macro would otherwise rewrite its calls.
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Window/TopBarController.h"

#include "Tarnwick/Window/AlertToastViewController.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// The height a view takes at `width`.
int naturalHeight(const QWidget& view, int width) {
    int height = view.hasHeightForWidth() ? view.heightForWidth(width) : -1;
    if (height < 0) height = view.sizeHint().height();
    return std::max({height, view.minimumHeight(), 0});
}

// Holds one view hung from its bottom (or top) edge: when the slot is shorter than the view, the
// view keeps that edge and is cut off at the other. Its height is the view's unless a maximum
// height clamps it, which is what the animations move.
class HangingSlot final : public QWidget {
public:
    HangingSlot(QWidget* view, Qt::Edge edge, QWidget* parent) : QWidget(parent), view_(view), edge_(edge) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        view->setParent(this);
        view->show();
    }
    // Takes the view out (hidden, under `parent`); the slot is empty from then on.
    QWidget* release(QWidget* parent) {
        QWidget* view = view_;
        view_ = nullptr;
        if (view) {
            view->hide();
            view->setParent(parent);
        }
        return view;
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return view_ ? naturalHeight(*view_, width) : 0; }
    QSize sizeHint() const override {
        return view_ ? QSize(view_->sizeHint().width(), heightForWidth(width())) : QSize(0, 0);
    }
    QSize minimumSizeHint() const override { return {0, 0}; }
    // Shows `fraction` (0 to 1) of the view's height, whatever height the view comes to have
    // meanwhile: a welcome screen may still be waiting on the keyring when its slide starts.
    void reveal(double fraction) {
        revealed_ = fraction;
        applyReveal();
    }

protected:
    bool event(QEvent* event) override {
        // The view's size changed.
        if (event->type() == QEvent::LayoutRequest) {
            applyReveal();
            updateGeometry();
            place();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place();
    }

private:
    void place() {
        if (!view_) return;
        const int height = naturalHeight(*view_, width());
        view_->setGeometry(0, edge_ == Qt::BottomEdge ? this->height() - height : 0, width(), height);
    }
    void applyReveal() {
        if (!revealed_ || !view_) return;
        // Before the band has laid it out the slot has no width of its own: the band's stands in.
        const int width = this->width() > 0 || !parentWidget() ? this->width() : parentWidget()->width();
        setMaximumHeight(int(std::lround(*revealed_ * naturalHeight(*view_, width))));
    }

    QPointer<QWidget> view_;
    const Qt::Edge edge_;
    std::optional<double> revealed_;
};

// Stands where the shown content was while one view fades out and another fades in over it, both
// hung from the same edge; the animation moves its height from the old view's to the new one's.
class CrossFade final : public QWidget {
public:
    CrossFade(QWidget* from, QWidget* to, Qt::Edge edge, int fromHeight, int toHeight, QWidget* parent)
        : QWidget(parent), height_(std::max(fromHeight, toHeight)) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        from_ = new HangingSlot(from, edge, this);
        to_ = new HangingSlot(to, edge, this);
        fromOpacity_ = new QGraphicsOpacityEffect(from_);
        fromOpacity_->setOpacity(1.0);
        from_->setGraphicsEffect(fromOpacity_);
        toOpacity_ = new QGraphicsOpacityEffect(to_);
        toOpacity_->setOpacity(0.0);
        to_->setGraphicsEffect(toOpacity_);
        setMaximumHeight(fromHeight);
    }
    HangingSlot* from() const { return from_; }
    HangingSlot* to() const { return to_; }
    QGraphicsOpacityEffect* fromOpacity() const { return fromOpacity_; }
    QGraphicsOpacityEffect* toOpacity() const { return toOpacity_; }
    // Whatever the clamp lets through: the clamp is the height.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return height_; }
    QSize sizeHint() const override { return {0, height_}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        from_->setGeometry(rect());
        to_->setGeometry(rect());
    }

private:
    const int height_;
    HangingSlot* from_ = nullptr;
    HangingSlot* to_ = nullptr;
    QGraphicsOpacityEffect* fromOpacity_ = nullptr;
    QGraphicsOpacityEffect* toOpacity_ = nullptr;
};

// The widget inside `container` that has the keyboard focus, if one has.
QPointer<QWidget> focusInside(const QWidget* container) {
    QWidget* focused = QApplication::focusWidget();
    return focused && container && container->isAncestorOf(focused) ? focused : nullptr;
}

// Takes `standIn` out of `stack` for good; returns the place it had.
int removeStandIn(QVBoxLayout* stack, QWidget* standIn) {
    const int index = stack->indexOf(standIn);
    stack->removeWidget(standIn);
    standIn->hide();
    standIn->deleteLater();
    return index;
}

// Shows the view of `slot` directly in `stack` where `standIn` was. Moving a view to another
// parent takes the focus from it: the widget that had it gets it back, so the player types on.
void placeContent(QVBoxLayout* stack, HangingSlot& slot, QWidget* standIn) {
    const QPointer<QWidget> focused = focusInside(&slot);
    QWidget* view = slot.release(stack->parentWidget());
    const int index = removeStandIn(stack, standIn);
    if (!view) return;
    stack->insertWidget(index, view);
    view->show();
    if (focused) focused->setFocus();
}

QPropertyAnimation* propertyAnimation(QObject* target, const char* property, const QVariant& from, const QVariant& to,
                                      QAnimationGroup* group = nullptr) {
    auto* animation = new QPropertyAnimation(target, property, group);
    animation->setDuration(TopBarController::kAnimationMilliseconds);
    animation->setStartValue(from);
    animation->setEndValue(to);
    return animation;
}

}  // namespace

TopBarShadowView::TopBarShadowView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMaximumHeight(0);
}

void TopBarShadowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, kHeight);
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
    band_->setAutoFillBackground(true);  // opaque, in the window's colour
    root->addWidget(band_);
    contentStackView_ = new QVBoxLayout(band_);
    contentStackView_->setContentsMargins(0, 0, 0, 0);
    contentStackView_->setSpacing(0);
    shadowView_ = new TopBarShadowView(this);
    root->addWidget(shadowView_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    updateBand();
}

TopBarController::~TopBarController() {
    // The completions touch views that are going away with the bar.
    for (Transition* transition : {&content_, &shadow_}) {
        transition->completion = nullptr;
        delete transition->animation.data();
    }
}

void TopBarController::animate(Transition& transition, QAbstractAnimation* animation,
                               std::function<void()> completion) {
    settle(transition);
    animation->setParent(this);
    transition.animation = animation;
    transition.completion = std::move(completion);
    connect(animation, &QAbstractAnimation::finished, this, [this, &transition, animation] {
        if (transition.animation == animation) finish(transition);
    });
    animation->start();
}

void TopBarController::settle(Transition& transition) {
    const QPointer<QAbstractAnimation> animation = transition.animation;
    if (!animation) return;
    // Its last values, as if it had run to the end; reaching the end finishes it.
    animation->setCurrentTime(animation->totalDuration());
    if (transition.animation == animation) {
        animation->stop();
        finish(transition);
    }
}

void TopBarController::finish(Transition& transition) {
    QAbstractAnimation* animation = transition.animation;
    const auto completion = std::move(transition.completion);
    transition.animation = nullptr;
    transition.completion = nullptr;
    if (animation) animation->deleteLater();
    if (completion) completion();
    updateBand();
    refit();
}

void TopBarController::setShadowCollapsed(bool collapsed, bool animated) {
    shadowView_->setCollapsed(collapsed);
    const int target = collapsed ? 0 : TopBarShadowView::kHeight;
    // A shadow animation under way stops where it is; a new one starts from there.
    if (QAbstractAnimation* running = shadow_.animation) {
        shadow_.animation = nullptr;
        running->stop();
        running->deleteLater();
    }
    const int from = shadowView_->maximumHeight();
    if (!animated || from == target) {
        shadowView_->setMaximumHeight(target);
        refit();
        return;
    }
    animate(shadow_, propertyAnimation(shadowView_, "maximumHeight", from, target), nullptr);
}

void TopBarController::collapseShadowIfEmpty(bool animated) {
    if (contentStack_.empty() && toasts_.empty()) setShadowCollapsed(true, animated);
}

void TopBarController::updateBand() { band_->setVisible(contentStackView_->count() > 0); }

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

int TopBarController::contentWidth() const { return band_->width() > 0 ? band_->width() : width(); }

void TopBarController::setContent(QWidget* content, std::shared_ptr<void> owner) {
    if (!content) return;
    settle(content_);
    QWidget* old = contentStack_.empty() ? nullptr : contentStack_.back().widget.data();
    contentStack_.push_back({content, std::move(owner), nullptr});
    const int width = contentWidth();
    if (!old) {
        // The first content slides down into view, the shadow with it.
        auto* slot = new HangingSlot(content, Qt::BottomEdge, band_);
        slot->reveal(0);
        contentStackView_->addWidget(slot);
        updateBand();
        const QPointer<HangingSlot> weakSlot(slot);
        auto* slide = new QVariantAnimation;
        slide->setDuration(kAnimationMilliseconds);
        slide->setStartValue(0.0);
        slide->setEndValue(1.0);
        connect(slide, &QVariantAnimation::valueChanged, slot,
                [weakSlot](const QVariant& fraction) { weakSlot->reveal(fraction.toDouble()); });
        animate(content_, slide, [this, weakSlot] {
            if (weakSlot) placeContent(contentStackView_, *weakSlot, weakSlot);
        });
        setShadowCollapsed(false, true);
        refit();
        return;
    }
    // The old content fades out and the new one in where it was; the old one stays listed and a
    // child of the bar, out of view until it is shown again.
    const int index = contentStackView_->indexOf(old);
    contentStackView_->removeWidget(old);
    auto* fade = new CrossFade(old, content, Qt::BottomEdge, naturalHeight(*old, width), naturalHeight(*content, width),
                               band_);
    contentStackView_->insertWidget(index, fade);
    auto* group = new QParallelAnimationGroup;
    propertyAnimation(fade->fromOpacity(), "opacity", 1.0, 0.0, group);
    propertyAnimation(fade->toOpacity(), "opacity", 0.0, 1.0, group);
    propertyAnimation(fade, "maximumHeight", fade->maximumHeight(), naturalHeight(*content, width), group);
    const QPointer<CrossFade> weakFade(fade);
    animate(content_, group, [this, weakFade] {
        if (!weakFade) return;
        weakFade->from()->release(band_);
        // Back among the band's children, the view rejoins the window's focus chain.
        placeContent(contentStackView_, *weakFade->to(), weakFade);
    });
    refit();
}

void TopBarController::present(AlertToastViewController* toast, std::shared_ptr<void> owner) {
    if (!toast) return;
    int index = static_cast<int>(toasts_.size());
    toast->setParent(band_);
    toast->setTopBar(this);
    toasts_.push_back({toast, std::move(owner), toast});
    contentStackView_->insertWidget(index, toast);
    toast->show();
    updateBand();
    setShadowCollapsed(false, true);
    refit();
}

void TopBarController::dismissViewController(QWidget* widget) {
    if (!widget) return;
    if (!contentStack_.empty() && contentStack_.back().widget == widget) {
        settle(content_);
        // The entry goes at once, and its owner with it; the view follows when it has left.
        contentStack_.pop_back();
        widget->setEnabled(false);  // nothing reaches a leaving view whose owner is gone
        QWidget* previous = contentStack_.empty() ? nullptr : contentStack_.back().widget.data();
        const int width = contentWidth();
        const int height = naturalHeight(*widget, width);
        const int index = contentStackView_->indexOf(widget);
        contentStackView_->removeWidget(widget);
        if (!previous) {
            // The only content slides up out of view; the shadow goes too unless a toast shows.
            auto* slot = new HangingSlot(widget, Qt::BottomEdge, band_);
            slot->setMaximumHeight(height);
            contentStackView_->insertWidget(index, slot);
            const QPointer<HangingSlot> weakSlot(slot);
            animate(content_, propertyAnimation(slot, "maximumHeight", height, 0), [this, weakSlot] {
                if (weakSlot) removeStandIn(contentStackView_, weakSlot);  // the view goes with its slot
            });
            collapseShadowIfEmpty(true);
        } else {
            // The previous content fades in where this one fades out, at its own height.
            auto* fade =
                new CrossFade(widget, previous, Qt::TopEdge, height, naturalHeight(*previous, width), band_);
            contentStackView_->insertWidget(index, fade);
            auto* group = new QParallelAnimationGroup;
            propertyAnimation(fade->fromOpacity(), "opacity", 1.0, 0.0, group);
            propertyAnimation(fade->toOpacity(), "opacity", 0.0, 1.0, group);
            propertyAnimation(fade, "maximumHeight", height, naturalHeight(*previous, width), group);
            const QPointer<CrossFade> weakFade(fade);
            animate(content_, group, [this, weakFade] {
                if (!weakFade) return;
                if (QWidget* gone = weakFade->from()->release(nullptr)) gone->deleteLater();
                placeContent(contentStackView_, *weakFade->to(), weakFade);
            });
        }
        refit();
        return;
    }
    auto toast = std::find_if(toasts_.begin(), toasts_.end(), [&](const Entry& e) { return e.widget == widget; });
    if (toast != toasts_.end()) {
        Entry removed = std::move(*toast);
        toasts_.erase(toast);
        if (removed.widget) {
            contentStackView_->removeWidget(removed.widget);
            removed.widget->hide();
            removed.widget->deleteLater();
        }
        collapseShadowIfEmpty(false);
        updateBand();
        refit();
        return;
    }
    if (std::any_of(contentStack_.begin(), contentStack_.end(), [&](const Entry& e) { return e.widget == widget; })) {
        logger_->error("Problem with TopBarController: Attempting to dismiss viewController from mid-stack");
    }
}

void TopBarController::clearContent() {
    settle(content_);
    while (!contentStack_.empty()) {
        Entry last = std::move(contentStack_.back());
        contentStack_.pop_back();
        if (last.widget) {
            contentStackView_->removeWidget(last.widget);
            last.widget->hide();
            last.widget->deleteLater();
        }
    }
    collapseShadowIfEmpty(false);
    updateBand();
    refit();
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
