#include "Tarnwick/App/QuitConfirmationWindowController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

std::atomic<bool> applicationIsTerminating{false};

namespace {
const char* const holdMessage = "Hold Ctrl-Q to Quit";
const char* const releaseMessage = "Release Ctrl-Q to Quit";
constexpr int holdMs = 1000;
// The keys' own times are whole milliseconds, and the window system may read its clock a
// millisecond behind ours: the message waits this much past the second by the client's clock, so
// that a release the player makes after seeing it is stamped past the second too.
constexpr int stampMarginMs = 2;
constexpr int messageDueMs = holdMs + stampMarginMs;
// How long after a release of Q a new press still means that the release was auto-repeat's.
constexpr int releaseGraceMs = 80;
}  // namespace

QuitConfirmationWindowController::QuitConfirmationWindowController(std::function<void()> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)) {
    window_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window_->setObjectName("QuitConfirmationWindow");
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    deadline_ = new QTimer(this);
    deadline_->setSingleShot(true);
    // Qt's default coarse timer may fire some tens of milliseconds early, before the hold has
    // lasted the second it is to mark.
    deadline_->setTimerType(Qt::PreciseTimer);
    connect(deadline_, &QTimer::timeout, this, [this] { deadlinePassed(); });
    releaseGrace_ = new QTimer(this);
    releaseGrace_->setSingleShot(true);
    releaseGrace_->setInterval(releaseGraceMs);
    connect(releaseGrace_, &QTimer::timeout, this, [this] { decide(); });
    window_->setStyleSheet(
        "#QuitConfirmationWindow { background: rgba(40, 40, 40, 220); border-radius: 15px; }"
        " QLabel { color: white; font-size: 16pt; padding: 18px; }");
    auto* layout = new QVBoxLayout(window_);
    messageField_ = new QLabel(holdMessage, window_);
    layout->addWidget(messageField_);
}

QuitConfirmationWindowController::~QuitConfirmationWindowController() {
    if (waiting_ && qApp) qApp->removeEventFilter(this);
    delete window_;
}

bool QuitConfirmationWindowController::matchesQuitKeystroke(const QKeyEvent& event) {
    Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
    return event.key() == Qt::Key_Q && mods == Qt::ControlModifier;
}

namespace {

// The player's input, as the window system delivers it (to a window, or to a widget first when
// it is sent there directly): what the confirmation holds back while it waits.
bool isHeldInput(const QEvent& event) {
    if (!event.spontaneous()) return false;
    switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease: return true;
    default: return false;
    }
}

}  // namespace

bool QuitConfirmationWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (!waiting_) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        // X11 auto-repeat sends a release before every repeated press, and Qt cannot always tell
        // it for one: a release of Q counts once no press of Q follows it within the grace time.
        // Releases of other keys are taken and dropped.
        if (!key->isAutoRepeat() && key->key() == Qt::Key_Q && !releaseGrace_->isActive()) {
            releasedAt_ = std::chrono::steady_clock::now();
            releasedStamp_ = key->timestamp();
            releaseGrace_->start();
        }
        return true;
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Q && releaseGrace_->isActive()) {
            releaseGrace_->stop();  // the release was auto-repeat's: the key is still down
            if (!deadline_->isActive()) deadlinePassed();
            event->accept();
            return true;
        }
        // Q stays down from the press that started the confirmation until the release that
        // decides it, so every press of Q in between is a repeat of the held keys, whether or not
        // Qt could tell it for one (it cannot when the repeat's press has not arrived yet as it
        // reads the release before it), and with or without Ctrl (let go a moment before Q).
        // Swallowed, never held: a held one would come back after a cancel as a new press, to
        // start a confirmation with no key down or to type a "q". A repeat offered to the
        // shortcuts is claimed (accepted), or the Quit shortcut would run at the first one.
        if (key->key() == Qt::Key_Q) {
            event->accept();
            return true;
        }
        // Another key: claimed from the shortcuts now; its press is held below and meets them
        // no more when it is delivered after the confirmation.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
    }
    if (isHeldInput(*event)) {
        held_.emplace_back(watched, std::unique_ptr<QEvent>(event->clone()));
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool QuitConfirmationWindowController::run(const QKeyEvent& event) {
    if (!matchesQuitKeystroke(event)) return false;
    if (event.isAutoRepeat()) return true;
    if (waiting_) return true;  // a confirmation is already waiting
    // X gives an auto-repeat's release and its press one time. A press stamped with the time of
    // the release that decided the last confirmation is that repeat, come after the grace ran
    // out: the keys are still held, so it starts nothing.
    if (event.timestamp() != 0 && event.timestamp() == lastReleaseStamp_) return true;

    shouldBeVisible_ = true;
    messageField_->setText(holdMessage);
    window_->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window_->move(screen->availableGeometry().center() - window_->rect().center());
    window_->setWindowOpacity(1.0);
    window_->show();
    window_->raise();

    waiting_ = true;
    startedAt_ = std::chrono::steady_clock::now();
    releasedAt_ = startedAt_ + std::chrono::hours(1);
    pressedStamp_ = event.timestamp();
    releasedStamp_ = 0;
    qApp->installEventFilter(this);
    deadline_->start(messageDueMs);
    return true;
}

void QuitConfirmationWindowController::deadlinePassed() {
    // A release waiting out its grace decides by its own time.
    if (!waiting_ || releaseGrace_->isActive()) return;
    if (messageField_->text() == releaseMessage) return;
    // The message says the keys were held the second; until then a release cancels. The client's
    // clock stands for the keys' own times here: the press was handled at or after the time it
    // is stamped with, so a hold this long by the client's clock is at least as long by theirs.
    const auto due = startedAt_ + std::chrono::milliseconds(messageDueMs);
    const auto now = std::chrono::steady_clock::now();
    if (now < due) {
        deadline_->start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
        return;
    }
    messageField_->setText(releaseMessage);
    window_->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window_->move(screen->availableGeometry().center() - window_->rect().center());
}

void QuitConfirmationWindowController::endWaiting() {
    waiting_ = false;
    qApp->removeEventFilter(this);
    deadline_->stop();
    releaseGrace_->stop();
}

void QuitConfirmationWindowController::decide() {
    if (!waiting_) return;
    endWaiting();
    lastReleaseStamp_ = releasedStamp_;
    // It quits only when the second ran out before the release, so that the player saw the
    // message to release, and the keys were held past that second: their own times say how long,
    // however late the client handled them (a short press handled late is no hold); the client's
    // clock stands in when an event carries no time. A release at the second itself cancels.
    const bool messageShown = messageField_->text() == releaseMessage;
    const bool stamped = pressedStamp_ != 0 && releasedStamp_ >= pressedStamp_;
    const bool heldASecond = stamped ? releasedStamp_ - pressedStamp_ > static_cast<unsigned long>(holdMs)
                                     : releasedAt_ - startedAt_ > std::chrono::milliseconds(holdMs);
    const bool armed = !(messageShown && heldASecond);
    auto held = std::move(held_);
    held_.clear();
    if (armed) {
        shouldBeVisible_ = false;
        auto* fade = new QPropertyAnimation(window_, "windowOpacity", window_);
        fade->setDuration(1000);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        QObject::connect(fade, &QPropertyAnimation::finished, window_, [this] {
            // A confirmation started during the fade keeps the window.
            if (shouldBeVisible_) return;
            window_->hide();
            window_->setWindowOpacity(1.0);
        });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        // The input that waited now goes where it was going, in its order.
        for (auto& [receiver, event] : held)
            if (receiver) QCoreApplication::postEvent(receiver, event.release());
        return;
    }
    // Quitting: what waited is dropped with the application.
    QTimer::singleShot(0, qApp, [quit = quit_] {
        applicationIsTerminating = true;
        if (quit) quit();
    });
}
