/*
 * Reads a macro name as a mouse trigger, or gives none when the name describes no click or wheel
 * movement. The name is split at dashes and lowered, TWMModifier::parse takes out the modifier
 * words, and the one or two words left choose the action. The attributes then settle whether a
 * clicked target is needed and whether the default action is overridden.
 */
#include "MacroLib/TWMMouseTrigger.h"

#include "Internal/MacroLib/MacroNames.h"
#include "Internal/MacroLib/MacroUnicode.h"

#include <algorithm>
#include <functional>

std::optional<TWMMouseTrigger> TWMMouseTrigger::fromName(std::string_view name, const TWMAttributes& attributes) {
    std::vector<std::string> words = macronames::splitAtDashes(name);
    for (auto& word : words) word = macrotext::lowercased(word);
    auto parsed = TWMModifier::parse(words);
    const TWMModifier modifiers = parsed.first;
    const std::vector<std::string>& rest = parsed.second;
    const bool overrideDefault = !attributes.contains(TWMAttribute::noOverride);
    const bool requireTarget = !attributes.contains(TWMAttribute::anyClick);
    // Searching for each word lets the two come in either order, so "click-right" equals
    // "right-click".
    const auto has = [&rest](std::string_view word) { return std::find(rest.begin(), rest.end(), word) != rest.end(); };
    if (rest.size() == 2) {
        if (has("right") && has("click")) {
            // A right click is stored as button 1 with control, so it matches a left mouse down
            // with control held; "click2" is what matches a right mouse down.
            return TWMMouseTrigger{modifiers | TWMModifier::control, Action::click(1), requireTarget, overrideDefault};
        }
        if (has("left") && has("click"))
            return TWMMouseTrigger{modifiers, Action::click(1), requireTarget, overrideDefault};
        return std::nullopt;
    }
    if (rest.size() != 1) return std::nullopt;
    const std::string& word = rest[0];
    static constexpr std::pair<std::string_view, Action::Kind> wheels[] = {
        {"wheelup", Action::Kind::wheelUp},
        {"wheeldown", Action::Kind::wheelDown},
        {"wheelleft", Action::Kind::wheelLeft},
        {"wheelright", Action::Kind::wheelRight},
    };
    for (const auto& [wheelName, kind] : wheels) {
        // Wheel triggers do not require a target, whatever the attributes say.
        if (word == wheelName) return TWMMouseTrigger{modifiers, Action::wheel(kind), false, overrideDefault};
    }
    if (!word.starts_with("click")) return std::nullopt;
    const std::string_view after = std::string_view(word).substr(5);
    if (after.empty()) return TWMMouseTrigger{modifiers, Action::click(1), requireTarget, overrideDefault};
    // The digits after "click" are the button counted from 1, so "click3" gives button 3.
    const auto number = macronames::unsignedDecimal(after);
    if (!number) return std::nullopt;
    return TWMMouseTrigger{modifiers, Action::click(*number), requireTarget, overrideDefault};
}

std::size_t TWMMouseTriggerHash::operator()(const TWMMouseTrigger& t) const {
    std::size_t h = std::hash<std::int64_t>{}(t.modifiers.rawValue);
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(static_cast<std::size_t>(t.action.kind));
    mix(std::hash<std::int64_t>{}(t.action.button));
    mix(t.requireTarget ? 1 : 0);
    mix(t.overrideDefault ? 1 : 0);
    return h;
}
