#pragma once
// The movement that \MOVE and the macros' move effect hand to the game view (as the typed event
// MoveCommandRequested, SessionEvents.h).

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
    requires std::is_constructible_v<Case, C&&> MoveCommandParameter(C&& c) : value(std::forward<C>(c)) {}

    template <typename C> bool is() const noexcept { return std::holds_alternative<C>(value); }
    template <typename C> const C* getIf() const noexcept { return std::get_if<C>(&value); }

    bool operator==(const MoveCommandParameter&) const = default;
};

std::string describe(MoveCommandDirection direction);
// "move(run, southwest)", "stop".
std::string describe(const MoveCommandParameter& parameter);
