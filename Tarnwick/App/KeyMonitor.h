#pragma once
// The application's key monitor, an event filter on the whole application. While some session
// plays, a key goes first to the key window's session (macros, hot keys, movie speed), then, while
// a session plays live, to the quit confirmation (Ctrl-Q). A key it passes on works as a menu key
// from every window: a side window or the preferences has no menu bar of its own, so a main
// window's bar runs the item for it.

#include <QObject>

#include <Qt>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class GameSessionManager;
class QKeyEvent;
class QuitConfirmationWindowController;
class TWGameSession;
class UserDefaults;

class KeyMonitor : public QObject {
    Q_OBJECT
public:
    // `sessions` is the application's manager, read at each key (none before the start-up made
    // it); it and `defaults` outlive the monitor. `quitConfirmation` makes or returns the one
    // confirmation.
    KeyMonitor(UserDefaults& defaults, const std::shared_ptr<GameSessionManager>& sessions,
               std::function<QuitConfirmationWindowController*()> quitConfirmation);
    ~KeyMonitor() override;

    // Filters the application's keys from now on.
    void install();
    // True when the event was used up.
    bool handleKeyDown(QObject* watched, QEvent* event);

    struct Facts {
        bool someSessionPlays = false;
        bool someSessionPlaysLive = false;
        bool delayQuittingWhilePlaying = false;
    };
    // The routing order: `keySession` answers none without a key session, else whether the key
    // goes on; `quitConfirmationUsesUp` runs the quit check. True: the key goes on to the
    // application.
    static bool passesOn(const Facts& facts, const std::function<std::optional<bool>()>& keySession,
                         const std::function<bool()>& quitConfirmationUsesUp);
    // The session of the application's key window; none when it belongs to none.
    std::shared_ptr<TWGameSession> keySession() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Decision { passOn, usedUp, quitConfirmation };
    Decision decide(const QKeyEvent& key);
    struct PendingKey {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        quint32 scanCode;
        bool operator==(const PendingKey&) const = default;
    };

    UserDefaults& defaults_;
    const std::shared_ptr<GameSessionManager>& sessions_;
    std::function<QuitConfirmationWindowController*()> quitConfirmation_;
    std::optional<std::pair<PendingKey, Decision>> pendingKey_;
};
