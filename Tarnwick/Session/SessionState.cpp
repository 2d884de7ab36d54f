/*
 * Answers questions about a session state without the caller having to know which case it holds.
 * The two accessors visit the variant and fall back to a null pointer of the same type, while
 * describe spells out each case.
 */
#include "Tarnwick/Session/SessionState.h"

#include "Platform/Core/Overloaded.h"

std::shared_ptr<TWConnectionProtocol> GameSessionState::connection() const {
    // The generic last lambda takes the cases without a connection. A new case that carries one
    // lands there too, and reads as null, until it gets a lambda of its own.
    return std::visit(
        Overloaded{[](const loggingIn& s) { return s.connection; },
                   [](const loginSucceeded& s) { return s.connection; }, [](const active& s) { return s.connection; },
                   [](const auto&) { return std::shared_ptr<TWConnectionProtocol>(); }},
        value);
}

std::shared_ptr<GameplayDelegateProtocol> GameSessionState::delegate() const {
    return std::visit(
        Overloaded{[](const loggingIn& s) { return s.delegate; }, [](const loginSucceeded& s) { return s.delegate; },
                   [](const active& s) { return s.delegate; },
                   [](const auto&) { return std::shared_ptr<GameplayDelegateProtocol>(); }},
        value);
}

// Names the case and the payload that identifies it; secrets never live in a state.
std::string describe(const GameSessionState& state) {
    using S = GameSessionState;
    // There is no catch-all here, so a case added to the variant fails to compile until it has a
    // description.
    return std::visit(
        Overloaded{
            [](const S::loading&) { return std::string("loading"); },
            [](const S::ready&) { return std::string("ready"); },
            [](const S::loggingIn& s) { return "loggingIn(characterName: " + s.characterName + ")"; },
            [](const S::loginSucceeded& s) { return "loginSucceeded(characterName: " + s.characterName + ")"; },
            [](const S::active& s) { return "active(frameNumber: " + std::to_string(s.gameState.frameNumber()) + ")"; },
            [](const S::error& s) {
                // A missing serverMessage prints as nil: message "Lost" alone gives
                // "error(message: Lost, serverMessage: nil)".
                return "error(message: " + s.message + ", serverMessage: " + s.serverMessage.value_or("nil") + ")";
            }},
        state.value);
}
