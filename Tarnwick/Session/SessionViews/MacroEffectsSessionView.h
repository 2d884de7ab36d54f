#pragma once
// MacroEffectsSessionView: the session as a macro's effects (MacroEffectApplier) see it: the log
// their lines go to, the client commands and the connection their lines are offered to, where
// moves are posted, and the main window that shows whether macros run. TWGameSession implements
// it. Main queue only.

#include "Tarnwick/Session/SessionState.h"

#include <memory>

class LocalCommandProcessorHost;
class NotificationCenter;
class SessionWindows;
class TWLocalCommandProcessor;
class TWSessionLog;

class MacroEffectsSessionView {
public:
    virtual ~MacroEffectsSessionView() = default;
    virtual GameSessionState state() const = 0;
    virtual const std::shared_ptr<TWSessionLog>& log() const = 0;
    virtual const std::shared_ptr<TWLocalCommandProcessor>& localCommandProcessor() const = 0;
    virtual SessionWindows& windows() const = 0;
    virtual NotificationCenter& notificationCenter() = 0;
    // The session as the sender of the client commands' notifications.
    virtual std::shared_ptr<LocalCommandProcessorHost> notificationObject() = 0;
};
