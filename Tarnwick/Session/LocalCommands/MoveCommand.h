#pragma once
// The movement that \MOVE and the macros' move effect hand to the game view, and the session
// notifications that client commands and the players window post.

#include "Platform/NotificationCenter/NotificationCenter.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

enum class MoveCommandDirection { north, northeast, east, southeast, south, southwest, west, northwest };

enum class MoveCommandSpeed { stop, walk, run };

// "stop", "walk", "run".
std::string_view rawValue(MoveCommandSpeed speed);
std::optional<MoveCommandSpeed> moveCommandSpeedFromRawValue(std::string_view rawValue);

// The sixteen direction words ("n", "north" ... "nw", "northwest"), in any ASCII letter case.
std::optional<MoveCommandDirection> moveCommandDirection(std::string_view word);

struct MoveCommandParameter {
    struct Move {
        MoveCommandSpeed speed = MoveCommandSpeed::walk;
        MoveCommandDirection direction = MoveCommandDirection::north;
        bool operator==(const Move&) const = default;
    };
    struct Stop {
        bool operator==(const Stop&) const = default;
    };
    using Case = std::variant<Move, Stop>;

    Case value = Stop{};

    MoveCommandParameter() = default;
    template <typename C>
        requires std::is_constructible_v<Case, C&&>
    MoveCommandParameter(C&& c) : value(std::forward<C>(c)) {}

    template <typename C>
    bool is() const noexcept { return std::holds_alternative<C>(value); }
    template <typename C>
    const C* getIf() const noexcept { return std::get_if<C>(&value); }

    bool operator==(const MoveCommandParameter&) const = default;
};

std::string describe(MoveCommandDirection direction);
// "move(run, southwest)", "stop".
std::string describe(const MoveCommandParameter& parameter);

// Notifications about one game session (the notification's object).
namespace SessionNotification {
// User info "Parameters": a MoveCommandParameter.
inline constexpr const char* moveCommand = "TWMoveCommand";
// User info "Message": std::string, a line to handle with the next frame as if the server sent it.
inline constexpr const char* injectServerCommand = "TWInjectServerCommand";
// User info "Name": std::string, the double-clicked player.
inline constexpr const char* doubleClickedCharacter = "DoubleClickedCharacter";

inline constexpr const char* parametersKey = "Parameters";
inline constexpr const char* messageKey = "Message";
inline constexpr const char* nameKey = "Name";
}  // namespace SessionNotification

void postMoveCommand(NotificationCenter& center, std::shared_ptr<void> session, const MoveCommandParameter& parameters);
void postInjectServerCommand(NotificationCenter& center, std::shared_ptr<void> session, const std::string& message);
void postDoubleClickedCharacter(NotificationCenter& center, std::shared_ptr<void> session, const std::string& name);
