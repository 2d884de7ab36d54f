#pragma once
// The top bar: a band at the top of a main window holding a stack of content widgets (the welcome
// screens and account forms) and, above them, the toasts in arrival order, with a thin shadow
// under the band whenever anything is shown. Each entry keeps an owner object alive for as long as
// the entry is listed (toasts hold their delegates weakly; the owner is that delegate).
//
// The lists change at once; the views follow in half-second animations: the first content slides
// down into view, the last one slides up out of view, one content cross-fades into the next while
// the band takes the new height, and the shadow grows and shrinks with the band. A call that comes
// while an earlier content animation runs first brings that one to its end, then animates its own
// change. Toasts come and go at once; only the shadow moves for them.
//
// The band is opaque, in the window's colour: it lies over the play field, and the window system
// blurs nothing behind a widget inside a window, so a see-through band would show the last game
// picture through the welcome screen.

#include <QAbstractAnimation>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QFrame;
class QVBoxLayout;
class AlertToastViewController;
class Logger;

class TopBarShadowView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 20;
    explicit TopBarShadowView(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {kHeight, kHeight}; }
    // Collapsed: no height; the height itself may follow in an animation.
    void setCollapsed(bool collapsed) { collapsed_ = collapsed; }
    bool isCollapsed() const { return collapsed_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool collapsed_ = true;
};

class TopBarController : public QWidget {
    Q_OBJECT
public:
    // How long each animation of the bar runs.
    static constexpr int kAnimationMilliseconds = 500;

    explicit TopBarController(QWidget* parent = nullptr);
    ~TopBarController() override;

    // Shows `content` on top of the content stack; the previously shown content stays listed.
    void setContent(QWidget* content, std::shared_ptr<void> owner = nullptr);
    // Adds a toast below those already shown and above any content.
    void present(AlertToastViewController* toast, std::shared_ptr<void> owner = nullptr);
    // Removes a toast or the shown content (popping back to the previous content). A content
    // widget from the middle of the stack is refused (logged).
    void dismissViewController(QWidget* widget);
    // Removes all content at once; toasts stay.
    void clearContent();

    QWidget* shownContent() const;
    std::size_t contentCount() const { return contentStack_.size(); }
    std::vector<AlertToastViewController*> toasts() const;
    // Whether the shadow is (or is becoming) shown.
    bool shadowVisible() const { return !shadowView_->isCollapsed(); }
    // Whether a content animation is still settling.
    bool isAnimating() const { return content_.animation != nullptr; }

protected:
    // Content whose size changes after it was set (a welcome screen that waits on the keyring)
    // refits the bar.
    bool event(QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> widget;
        std::shared_ptr<void> owner;
        QPointer<AlertToastViewController> toast;  // the same widget, for a toast
    };
    // An animation under way and what is left to do when it ends.
    struct Transition {
        QPointer<QAbstractAnimation> animation;
        std::function<void()> completion;
    };
    void animate(Transition& transition, QAbstractAnimation* animation, std::function<void()> completion);
    // Brings the transition's animation to its end at once and runs its completion.
    void settle(Transition& transition);
    void finish(Transition& transition);
    // The shadow shown or collapsed, its height following in an animation or at once.
    void setShadowCollapsed(bool collapsed, bool animated);
    void collapseShadowIfEmpty(bool animated);
    void updateBand();
    // The height for the bar's width (the width is its placer's).
    void refit();
    int contentWidth() const;

    std::unique_ptr<Logger> logger_;
    QFrame* band_ = nullptr;
    QVBoxLayout* contentStackView_ = nullptr;
    TopBarShadowView* shadowView_ = nullptr;
    std::vector<Entry> contentStack_;
    std::vector<Entry> toasts_;
    Transition content_;
    Transition shadow_;
};
