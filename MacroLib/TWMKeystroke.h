#pragma once
// Keystroke triggers: the modifier set and the key a keystroke macro's name stands for.
// Keys use the Mac-style names and codes of the macro files; the windows translate their own
// key events into these (see the matchers in TWMEvent.h).

#include "MacroLib/TWMAttribute.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An option set: command 1, control 2, option 4, shift 8, numpad 16.
struct TWMModifier {
    std::int64_t rawValue = 0;

    static const TWMModifier none;
    static const TWMModifier command;
    static const TWMModifier control;
    static const TWMModifier option;
    static const TWMModifier shift;
    static const TWMModifier numpad;

    constexpr bool contains(TWMModifier other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr TWMModifier operator|(TWMModifier other) const { return {rawValue | other.rawValue}; }
    constexpr TWMModifier removing(TWMModifier other) const { return {rawValue & ~other.rawValue}; }
    constexpr bool operator==(const TWMModifier&) const = default;

    // Takes the modifier words out of a name's words: the modifiers found (any letter case) and
    // the other words, in order and as written.
    static std::pair<TWMModifier, std::vector<std::string>> parse(const std::vector<std::string>& components);
};
inline constexpr TWMModifier TWMModifier::none{0};
inline constexpr TWMModifier TWMModifier::command{1};
inline constexpr TWMModifier TWMModifier::control{2};
inline constexpr TWMModifier TWMModifier::option{4};
inline constexpr TWMModifier TWMModifier::shift{8};
inline constexpr TWMModifier TWMModifier::numpad{16};

struct TWMKeystroke {
    struct Key {
        enum class Kind : std::uint8_t {
            fkey,
            character,
            escape,
            minus,
            plus,
            deleteKey,
            returnKey,
            space,
            help,
            home,
            end,
            pageup,
            pagedown,
            down,
            up,
            left,
            right,
            clear,
            enter,
            tab,
        };
        Kind kind = Kind::escape;
        std::int64_t number = 0;  // fkey only
        std::string text;         // character only: one grapheme cluster, composed (NFC)

        static Key named(Kind kind) { return Key{kind, 0, {}}; }
        static Key fkey(std::int64_t number) { return Key{Kind::fkey, number, {}}; }
        // Canonically equivalent spellings give equal keys.
        static Key character(std::string_view text);
        bool operator==(const Key&) const = default;

        // The Mac virtual key codes that stand for the key; empty for a character key and for
        // function keys outside 1 to 20.
        std::vector<std::uint16_t> keyCodes() const;
    };

    TWMModifier modifiers;
    Key key;
    bool overrideDefault = true;
    bool operator==(const TWMKeystroke&) const = default;

    // The keystroke an unquoted macro name stands for, or none when it names no keystroke.
    static std::optional<TWMKeystroke> fromName(std::string_view name, const TWMAttributes& attributes);
};

struct TWMKeystrokeHash {
    std::size_t operator()(const TWMKeystroke& keystroke) const;
};
