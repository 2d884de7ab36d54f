#pragma once
// The quit confirmation: while a session plays live and "DelayQuittingWhilePlaying" is on,
// Ctrl-Q does not quit at once. A small window appears; the keys must be held for a second,
// after which it says to release them, and the release of Q quits. An earlier release only
// closes the window.

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>

class QKeyEvent;
class QLabel;
class QWidget;

// Set when the application terminates (here just before asking it to quit, and at shutdown).
extern std::atomic<bool> applicationIsTerminating;

class QuitConfirmationWindowController : public QObject {
    Q_OBJECT
public:
    // `quit` asks the application to terminate; it runs on the main thread after `run` returned.
    explicit QuitConfirmationWindowController(std::function<void()> quit, QObject* parent = nullptr);
    ~QuitConfirmationWindowController() override;

    // Whether the event is the quit keystroke: Ctrl and Q, with no other modifier.
    static bool matchesQuitKeystroke(const QKeyEvent& event);
    // Returns false when the event is not the quit keystroke (pass it on); otherwise runs the
    // confirmation (returning once it is decided) and returns true: the event is used up.
    bool run(const QKeyEvent& event);

    QWidget* window() const { return window_; }
    QLabel* messageField() const { return messageField_; }
    bool shouldBeVisible() const { return shouldBeVisible_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> quit_;
    QWidget* window_ = nullptr;
    QLabel* messageField_ = nullptr;
    bool shouldBeVisible_ = false;
    bool waiting_ = false;
    bool released_ = false;
    std::chrono::steady_clock::time_point releasedAt_;
    class QTimer* releaseGrace_ = nullptr;
    class QEventLoop* loop_ = nullptr;
};
