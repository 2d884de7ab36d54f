#pragma once
// The typed events about one game session (posted with the session as the sender: the session
// itself, or the session as its client commands' host) and the application-wide request to reload
// macros. They pass through the session's notification centre: postEvent to send, observe<Event>
// to receive (see NotificationCenter.h).

#include "Tarnwick/Session/LocalCommands/MoveCommandParameter.h"

#include <cstdint>
#include <string>

class LocalCommandProcessorHost;
class TWGameSession;

// \MOVE or a macro asks the game view to start or stop moving.
struct MoveCommandRequested {
    using Sender = LocalCommandProcessorHost;
    MoveCommandParameter parameters;
};

// A line to handle with the next frame as if the server had sent it.
struct InjectServerCommand {
    using Sender = LocalCommandProcessorHost;
    std::string message;
};

// A player double-clicked in the players window.
struct DoubleClickedCharacter {
    using Sender = TWGameSession;
    std::string name;
};

// Ctrl and a number: the inventory item of that hot-key number.
struct InventoryHotkeyPressed {
    using Sender = TWGameSession;
    std::int64_t index = 0;
};

// The server ended a session that was playing; `reason` says why, for the player.
struct SessionConnectionLost {
    using Sender = TWGameSession;
    std::string reason;
};

// The macro folder or its files changed: every session reloads its character's macros. No object.
struct ReloadMacrosRequest {
    using Sender = void;
};
