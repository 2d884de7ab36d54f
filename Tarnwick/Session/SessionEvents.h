#pragma once
// The typed events about one game session (posted with the session as the object) and the
// application-wide request to reload macros. They pass through the session's notification
// centre: postEvent to send, observe<Event> to receive (see NotificationCenter.h).

#include "Tarnwick/Session/LocalCommands/MoveCommandParameter.h"

#include <cstdint>
#include <string>

// \MOVE or a macro asks the game view to start or stop moving.
struct MoveCommandRequested {
    static constexpr const char* notificationName = "TWMoveCommand";
    MoveCommandParameter parameters;
};

// A line to handle with the next frame as if the server had sent it.
struct InjectServerCommand {
    static constexpr const char* notificationName = "TWInjectServerCommand";
    std::string message;
};

// A player double-clicked in the players window.
struct DoubleClickedCharacter {
    static constexpr const char* notificationName = "DoubleClickedCharacter";
    std::string name;
};

// Ctrl and a number: the inventory item of that hot-key number.
struct InventoryHotkeyPressed {
    static constexpr const char* notificationName = "TWGameSessionInventoryHotkeyPressed";
    std::int64_t index = 0;
};

// The server ended a session that was playing; `reason` says why, for the player.
struct SessionConnectionLost {
    static constexpr const char* notificationName = "TWGameSessionConnectionLost";
    std::string reason;
};

// The macro folder or its files changed: every session reloads its character's macros. No object.
struct ReloadMacrosRequest {
    static constexpr const char* notificationName = "ReloadMacros";
};
