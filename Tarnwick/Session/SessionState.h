/*
 * Models the state as a variant of plain structs, so a payload exists only while its case does.
 * Copying a state copies its shared pointers, so a copy keeps the delegate and connection alive
 * after the session has moved on. Readers test a case with is, or reach its payload with as.
 */
#pragma once
// GameSessionState: what one game session is doing (TWGameSession::State). Every part of the
// session reads it; only the session writes it.

#include "MacroLib/MacroContextProtocol.h"
#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Network/TWConnectionProtocol.h"
#include "Tarnwick/Session/SessionInterfaces/GameplayDelegateProtocol.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>

struct GameSessionState {
    struct loading {};
    struct ready {};
    struct loggingIn {
        std::string characterName;
        std::shared_ptr<GameplayDelegateProtocol> delegate;
        std::shared_ptr<TWConnectionProtocol> connection;
    };
    struct loginSucceeded {
        std::string characterName;
        std::shared_ptr<GameplayDelegateProtocol> delegate;
        std::shared_ptr<TWConnectionProtocol> connection;
    };
    // Either delegate or macroContext may be null; the session tests both before it runs macros.
    struct active {
        TWGameState gameState;
        std::shared_ptr<GameplayDelegateProtocol> delegate;
        std::shared_ptr<MacroContextProtocol> macroContext;
        std::shared_ptr<TWConnectionProtocol> connection;
        std::shared_ptr<LabelConfigurationProtocol> labels;
    };
    struct error {
        std::string message;
        // Holds the detail behind message; a failed update check puts its own text here.
        std::optional<std::string> serverMessage;
    };
    std::variant<loading, ready, loggingIn, loginSucceeded, active, error> value = loading{};

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    // Gives null for another case. The pointer leads into this very object, so keep the result of
    // state() in a local before calling as on it.
    template <class Case> const Case* as() const { return std::get_if<Case>(&value); }
    // The connection of loggingIn, loginSucceeded and active.
    std::shared_ptr<TWConnectionProtocol> connection() const;
    std::shared_ptr<GameplayDelegateProtocol> delegate() const;
};

// "loading", "ready", "loggingIn(characterName: Bob)", "error(message: ..., serverMessage: ...)".
std::string describe(const GameSessionState& state);
