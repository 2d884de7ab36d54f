#pragma once
// The quit confirmation: while a session plays live and "DelayQuittingWhilePlaying" is on,
// Ctrl-Q does not quit at once. A small window appears; the keys must be held for a second,
// after which it says to release them, and the release of Q quits. An earlier release only
// closes the window.
//
// While it waits, the rest of the player's input waits too: clicks, wheel turns and other keys
// are held back (no window, key monitor or macro sees them) and delivered in their order once the
// confirmation is cancelled; a quit drops them. Releases of other keys are dropped, and repeats of
// the held Q are swallowed, never held. No event loop of its own runs meanwhile: the
// application's loop goes on with everything but input.

#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QEvent;
class QKeyEvent;
class QLabel;
class QTimer;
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
    // Returns false when the event is not the quit keystroke (pass it on); otherwise starts the
    // confirmation, unless one runs already or the event repeats held keys, and returns true at
    // once: the event is used up. The confirmation is decided later, by the release of Q.
    bool run(const QKeyEvent& event);

    QWidget* window() const { return window_; }
    QLabel* messageField() const { return messageField_; }
    bool shouldBeVisible() const { return shouldBeVisible_; }
    // True from the quit keystroke until the release of Q decides.
    bool waiting() const { return waiting_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void deadlinePassed();
    void decide();
    void endWaiting();

    std::function<void()> quit_;
    QWidget* window_ = nullptr;
    QLabel* messageField_ = nullptr;
    bool shouldBeVisible_ = false;
    bool waiting_ = false;
    std::chrono::steady_clock::time_point startedAt_;
    std::chrono::steady_clock::time_point releasedAt_;
    // The key events' own times (the window system's milliseconds; 0 when an event has none).
    // A busy client handles a release late, so the hold is measured by these when both are known.
    unsigned long pressedStamp_ = 0;
    unsigned long releasedStamp_ = 0;
    // The time of the release that decided the last confirmation.
    unsigned long lastReleaseStamp_ = 0;
    QTimer* deadline_ = nullptr;
    QTimer* releaseGrace_ = nullptr;
    // Input held while the confirmation waits, in arrival order, with where it was going.
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held_;
};
