/*
 * Turns a macro name into a keystroke and a named key into the key codes that events carry.
 * fromName splits the name at dashes, lets TWMModifier::parse take out the modifier words, and
 * expects one key word to remain, which it tries as a named key, then a function key, then a
 * single character. The result can serve as a hash key through TWMKeystrokeHash.
 */
#include "MacroLib/TWMKeystroke.h"

#include "Internal/MacroLib/MacroUnicode.h"
#include "Internal/MacroLib/MacroNames.h"

#include <array>
#include <functional>

namespace {

using Kind = TWMKeystroke::Key::Kind;

struct NamedKey {
    std::string_view name;  // lower case
    Kind kind;
};

// The names must be lower case, because fromName lowers the key word before comparing. Both "plus"
// and "+" give the same key.
constexpr std::array<NamedKey, 19> namedKeys{{
    {"escape", Kind::escape},    {"minus", Kind::minus},
    {"plus", Kind::plus},        {"+", Kind::plus},
    {"delete", Kind::deleteKey}, {"returnkey", Kind::returnKey},
    {"space", Kind::space},      {"help", Kind::help},
    {"home", Kind::home},        {"end", Kind::end},
    {"pageup", Kind::pageup},    {"pagedown", Kind::pagedown},
    {"down", Kind::down},        {"up", Kind::up},
    {"left", Kind::left},        {"right", Kind::right},
    {"clear", Kind::clear},      {"enter", Kind::enter},
    {"tab", Kind::tab},
}};

constexpr std::array<std::pair<std::string_view, TWMModifier>, 5> modifierNames{{
    {"command", TWMModifier::command},
    {"control", TWMModifier::control},
    {"option", TWMModifier::option},
    {"shift", TWMModifier::shift},
    {"numpad", TWMModifier::numpad},
}};

}  // namespace

std::pair<TWMModifier, std::vector<std::string>> TWMModifier::parse(const std::vector<std::string>& components) {
    TWMModifier found;
    std::vector<std::string> rest;
    for (const auto& word : components) {
        const std::string lower = macrotext::lowercased(word);
        bool matched = false;
        for (const auto& [name, modifier] : modifierNames) {
            if (lower == name) {
                // Modifiers are combined as bits, so their order and repeats do not matter:
                // "shift-command-a" and "command-shift-shift-a" give the same set.
                found = found | modifier;
                matched = true;
                break;
            }
        }
        if (!matched) rest.push_back(word);
    }
    return {found, rest};
}

TWMKeystroke::Key TWMKeystroke::Key::character(std::string_view text) {
    return Key{Kind::character, 0, macrotext::composed(text)};
}

std::vector<std::uint16_t> TWMKeystroke::Key::keyCodes() const {
    switch (kind) {
    case Kind::escape: return {53};
    // Where two codes are listed, either one matches, since matchesKeystroke searches the whole
    // list.
    case Kind::minus: return {27, 78};
    case Kind::plus: return {24, 69};
    case Kind::deleteKey: return {51};
    case Kind::returnKey: return {36};
    case Kind::space: return {49};
    case Kind::help: return {114};
    case Kind::home: return {115};
    case Kind::end: return {119};
    case Kind::pageup: return {116};
    case Kind::pagedown: return {121};
    case Kind::down: return {125};
    case Kind::up: return {126};
    case Kind::left: return {123};
    case Kind::right: return {124};
    case Kind::clear: return {71};
    case Kind::enter: return {76};
    case Kind::tab: return {48};
    case Kind::fkey: {
        static constexpr std::uint16_t codes[] = {122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                                  103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
        // The table starts at F1, so number 1 reads index 0 (122) and number 20 reads index 19
        // (90). Other numbers give no codes and so match no event.
        if (number >= 1 && number <= 20) return {codes[number - 1]};
        return {};
    }
    case Kind::character: return {};
    }
    return {};
}

std::optional<TWMKeystroke> TWMKeystroke::fromName(std::string_view name, const TWMAttributes& attributes) {
    const auto [modifiers, rest] = TWMModifier::parse(macronames::splitAtDashes(name));
    std::string keyWord;
    if (rest.size() == 1) {
        // The key word keeps its letter case here; only the lookup among named keys uses the
        // lowered copy. A character key "A" therefore differs from "a".
        keyWord = rest[0];
    } else if (rest.size() == 2 && rest[0].empty() && rest[1].empty() && name.ends_with("--")) {
        // When the key is the dash itself, as in "command--", splitting leaves two empty words
        // instead of a key word.
        keyWord = "minus";
    } else {
        return std::nullopt;
    }
    std::optional<Key> key;
    const std::string lower = macrotext::lowercased(keyWord);
    for (const auto& named : namedKeys) {
        if (lower == named.name) {
            key = Key::named(named.kind);
            break;
        }
    }
    // The size test leaves a lone "f" to become a character key, while "f5" becomes function key
    // 5.
    if (!key && (keyWord.starts_with('f') || keyWord.starts_with('F')) && keyWord.size() > 1) {
        if (auto number = macronames::unsignedDecimal(std::string_view(keyWord).substr(1))) key = Key::fkey(*number);
    }
    if (!key && macrotext::graphemeCount(keyWord) == 1) key = Key::character(keyWord);
    if (!key) return std::nullopt;
    return TWMKeystroke{modifiers, *key, !attributes.contains(TWMAttribute::noOverride)};
}

std::size_t TWMKeystrokeHash::operator()(const TWMKeystroke& k) const {
    std::size_t h = std::hash<std::int64_t>{}(k.modifiers.rawValue);
    // Each step depends on the hash so far, so the order of the fields matters. The fields mixed
    // in are those that equality compares, which keeps equal keystrokes at equal hashes.
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(static_cast<std::size_t>(k.key.kind));
    mix(std::hash<std::int64_t>{}(k.key.number));
    mix(std::hash<std::string>{}(k.key.text));
    mix(k.overrideDefault ? 1 : 0);
    return h;
}
