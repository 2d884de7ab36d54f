#include "Tarnwick/App/QuitConfirmationWindowController.h"

#include <QApplication>
#include <QEventLoop>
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
// How long after a release of Q a new press still means that the release was auto-repeat's.
constexpr int releaseGraceMs = 80;
}  // namespace

QuitConfirmationWindowController::QuitConfirmationWindowController(std::function<void()> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)) {
    window_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window_->setObjectName("QuitConfirmationWindow");
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    releaseGrace_ = new QTimer(this);
    releaseGrace_->setSingleShot(true);
    releaseGrace_->setInterval(releaseGraceMs);
    connect(releaseGrace_, &QTimer::timeout, this, [this] {
        released_ = true;
        if (loop_) loop_->quit();
    });
    window_->setStyleSheet(
        "#QuitConfirmationWindow { background: rgba(40, 40, 40, 220); border-radius: 15px; }"
        " QLabel { color: white; font-size: 16pt; padding: 18px; }");
    auto* layout = new QVBoxLayout(window_);
    messageField_ = new QLabel(holdMessage, window_);
    layout->addWidget(messageField_);
}

QuitConfirmationWindowController::~QuitConfirmationWindowController() { delete window_; }

bool QuitConfirmationWindowController::matchesQuitKeystroke(const QKeyEvent& event) {
    Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
    return event.key() == Qt::Key_Q && mods == Qt::ControlModifier;
}

bool QuitConfirmationWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (!waiting_) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        // X11 auto-repeat sends a release before every repeated press, and Qt cannot always tell
        // it for one: a release of Q counts once no press of Q follows it within the grace time.
        // Releases of other keys are taken and dropped.
        if (!key->isAutoRepeat() && key->key() == Qt::Key_Q && !releaseGrace_->isActive()) {
            releasedAt_ = std::chrono::steady_clock::now();
            releaseGrace_->start();
        }
        return true;
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Q && releaseGrace_->isActive()) {
            releaseGrace_->stop();  // the release was auto-repeat's: the key is still down
            event->accept();
            return true;
        }
        // Repeats of the held Ctrl-Q are swallowed; a repeat offered to the shortcuts is claimed
        // (accepted), or the Quit shortcut would run at the first auto-repeat.
        if (key->isAutoRepeat() && matchesQuitKeystroke(*key)) {
            event->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool QuitConfirmationWindowController::run(const QKeyEvent& event) {
    if (!matchesQuitKeystroke(event)) return false;
    if (event.isAutoRepeat()) return true;
    if (waiting_) return true;  // a confirmation is already running further up the stack

    shouldBeVisible_ = true;
    messageField_->setText(holdMessage);
    window_->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window_->move(screen->availableGeometry().center() - window_->rect().center());
    window_->setWindowOpacity(1.0);
    window_->show();
    window_->raise();

    released_ = false;
    waiting_ = true;
    QEventLoop loop;
    loop_ = &loop;
    const auto start = std::chrono::steady_clock::now();
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        if (released_ || releaseGrace_->isActive()) return;
        messageField_->setText(releaseMessage);
        window_->adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen())
            window_->move(screen->availableGeometry().center() - window_->rect().center());
    });
    qApp->installEventFilter(this);
    deadline.start(holdMs);
    loop.exec();
    qApp->removeEventFilter(this);
    waiting_ = false;
    loop_ = nullptr;
    // Released within the second: the keys were not held long enough.
    const bool armed = releasedAt_ - start < std::chrono::milliseconds(holdMs);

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
        return true;
    }
    QTimer::singleShot(0, qApp, [quit = quit_] {
        applicationIsTerminating = true;
        if (quit) quit();
    });
    return true;
}
