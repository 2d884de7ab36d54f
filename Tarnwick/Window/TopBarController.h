#pragma once
// The top bar: a band at the top of a main window holding a stack of content widgets (the welcome
// screens and account forms) and, above them, the toasts in arrival order, with a thin shadow
// under the band whenever anything is shown. Each entry keeps an owner object alive for as long as
// the entry is listed (toasts hold their delegates weakly; the owner is that delegate).

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QFrame;
class QVBoxLayout;
class AlertToastViewController;
class Logger;

class TopBarShadowView : public QWidget {
    Q_OBJECT
public:
    explicit TopBarShadowView(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {20, 20}; }
    void setCollapsed(bool collapsed);
    bool isCollapsed() const { return collapsed_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool collapsed_ = true;
};

class TopBarController : public QWidget {
    Q_OBJECT
public:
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
    bool shadowVisible() const { return !shadowView_->isCollapsed(); }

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
    void updateShadow();
    // The height for the bar's width (the width is its placer's).
    void refit();
    void releaseEntry(Entry& entry);

    std::unique_ptr<Logger> logger_;
    QFrame* band_ = nullptr;
    QVBoxLayout* contentStackView_ = nullptr;
    TopBarShadowView* shadowView_ = nullptr;
    std::vector<Entry> contentStack_;
    std::vector<Entry> toasts_;
};
