#include "Tarnwick/App/KeyMonitor.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/App/AppMenuBar.h"
#include "Tarnwick/App/QuitConfirmationWindowController.h"
#include "Tarnwick/App/SessionsInPlay.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Session/GameSessionManager.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Window/MacroEvents.h"

#include <QApplication>
#include <QKeyEvent>

KeyMonitor::KeyMonitor(UserDefaults& defaults, const std::shared_ptr<GameSessionManager>& sessions,
                       std::function<QuitConfirmationWindowController*()> quitConfirmation)
    : defaults_(defaults), sessions_(sessions), quitConfirmation_(std::move(quitConfirmation)) {}

KeyMonitor::~KeyMonitor() {
    if (qApp) qApp->removeEventFilter(this);
}

void KeyMonitor::install() { qApp->installEventFilter(this); }

bool KeyMonitor::passesOn(const Facts& facts, const std::function<std::optional<bool>()>& keySession,
                          const std::function<bool()>& quitConfirmationUsesUp) {
    if (!facts.someSessionPlays) return true;
    std::optional<bool> passOn = keySession ? keySession() : std::nullopt;
    if (passOn && !*passOn) return false;  // used up by the key session
    if (!facts.someSessionPlaysLive) return true;
    if (!facts.delayQuittingWhilePlaying) return true;
    return !quitConfirmationUsesUp();
}

std::shared_ptr<TWGameSession> KeyMonitor::keySession() const {
    if (!sessions_) return nullptr;
    return sessions_->sessionFor(static_cast<const void*>(QApplication::activeWindow()));
}

KeyMonitor::Decision KeyMonitor::decide(const QKeyEvent& key) {
    dispatchPreconditionOnMain();
    const SessionsInPlay playing(sessions_.get());
    Facts facts;
    facts.someSessionPlays = playing.some();
    facts.someSessionPlaysLive = playing.someLive();
    facts.delayQuittingWhilePlaying = defaults_.boolForKey(DefaultsKey::delayQuittingWhilePlaying);
    const auto session = keySession();
    bool quit = false;
    const bool passes = passesOn(
        facts,
        [&]() -> std::optional<bool> {
            if (!session) return std::nullopt;
            return session->keyRouter().handleKeyEvent(sessionKeyEvent(key));
        },
        [&] {
            quit = QuitConfirmationWindowController::matchesQuitKeystroke(key);
            return quit;
        });
    if (passes) return Decision::passOn;
    return quit ? Decision::quitConfirmation : Decision::usedUp;
}

bool KeyMonitor::handleKeyDown(QObject*, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Qt offers a key to the shortcuts (ShortcutOverride) before it delivers it (KeyPress): the
    // decision is made once, at whichever comes first, and the key press takes the override's.
    const PendingKey identity{key->key(), key->modifiers(), key->isAutoRepeat(), key->nativeScanCode()};
    Decision decision;
    if (event->type() == QEvent::KeyPress && pendingKey_ && pendingKey_->first == identity) {
        decision = pendingKey_->second;
        pendingKey_.reset();
    } else {
        decision = decide(*key);
        if (event->type() == QEvent::ShortcutOverride) pendingKey_ = std::make_pair(identity, decision);
    }
    if (event->type() == QEvent::ShortcutOverride) {
        if (decision == Decision::passOn) {
            QWidget* window = QApplication::activeWindow();
            // A shortcut may run now: its item is validated as the menu would be.
            if (auto* bar = AppMenuBar::of(window)) {
                bar->validateAll();
                return false;
            }
            // The menu's key equivalents work from every window of the application, as they do
            // where the menu bar is the screen's: a side window or the preferences has no bar of
            // its own, so a main window's bar runs the item for it. A modal dialog keeps its keys.
            if (!QApplication::activeModalWidget())
                if (auto* bar = AppMenuBar::any();
                    bar && bar->runKeyEquivalent(QKeySequence(key->keyCombination()), window)) {
                    pendingKey_ = std::make_pair(identity, Decision::usedUp);
                    event->accept();
                    return true;
                }
            return false;
        }
        // Claimed: the menu shortcut does not fire and the key press follows.
        event->accept();
        return true;
    }
    switch (decision) {
    case Decision::passOn: return false;
    case Decision::usedUp: return true;
    case Decision::quitConfirmation: return quitConfirmation_()->run(*key);
    }
    return false;
}

bool KeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    // Every key event reaches the filter once per receiver up the parent chain; only the first
    // delivery (to a window or its focus widget) counts.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : widget->window();
        if (widget == first && handleKeyDown(watched, event)) return true;
    }
    return QObject::eventFilter(watched, event);
}
