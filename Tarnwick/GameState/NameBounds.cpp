#include "Tarnwick/GameState/NameBounds.h"

#include "Tarnwick/Accounts/CharacterData.h"

#include <optional>

namespace {

using NameListBounds::maxBytes;
using NameListBounds::maxNames;

std::size_t textBytes(const std::optional<std::string>& text) { return text ? text->size() : 0; }

std::size_t fallenBytes(const FallenMap& list) {
    std::size_t bytes = 0;
    for (const auto& [name, state] : list) bytes += fallenEntryBytes(name, state);
    return bytes;
}

// The longest one entry of a list can be: its name, and a fallen record's two texts.
constexpr std::size_t longestName = CharacterDataUpdate::kMaxTextBytes;
constexpr std::size_t longestFallenEntry = 3 * CharacterDataUpdate::kMaxTextBytes;

}  // namespace

bool isKeptNameLength(std::string_view text) { return text.size() <= CharacterDataUpdate::kMaxTextBytes; }

std::size_t nameBytes(const NameSet& names) {
    std::size_t bytes = 0;
    for (const auto& name : names) bytes += name.size();
    return bytes;
}

std::size_t fallenEntryBytes(const std::string& name, const FallenState& state) {
    return name.size() + textBytes(state.fallenAt) + textBytes(state.fallenTo);
}

std::size_t insertWithinBounds(NameSet& set, std::span<const std::string> names) {
    std::size_t leftOut = 0;
    // Counted only once the set could be near the byte bound: a real list never is, and adding a
    // name then costs no walk over the set.
    std::optional<std::size_t> bytes;
    for (const auto& name : names) {
        if (!isKeptNameLength(name)) {
            ++leftOut;
            continue;
        }
        if (set.contains(name)) continue;
        if (!bytes && (set.size() + 1) * longestName > maxBytes) bytes = nameBytes(set);
        if (set.size() >= maxNames || (bytes && *bytes + name.size() > maxBytes)) {
            ++leftOut;
            continue;
        }
        set.insert(name);
        if (bytes) *bytes += name.size();
    }
    return leftOut;
}

NameSet boundedNameSet(std::span<const std::string> names) {
    NameSet set;
    insertWithinBounds(set, names);
    return set;
}

bool fallenFitsBounds(const FallenMap& list, const std::string& name, const FallenState& state) {
    if (!isKeptNameLength(name) || (state.fallenAt && !isKeptNameLength(*state.fallenAt)) ||
        (state.fallenTo && !isKeptNameLength(*state.fallenTo)))
        return false;
    const auto found = list.find(name);
    if (found == list.end() && list.size() >= maxNames) return false;
    // Counted only once the list could be near the byte bound, as in insertWithinBounds.
    if ((list.size() + 1) * longestFallenEntry <= maxBytes) return true;
    const std::size_t others = fallenBytes(list) - (found == list.end() ? 0 : fallenEntryBytes(name, found->second));
    return others + fallenEntryBytes(name, state) <= maxBytes;
}

bool setFallenWithinBounds(FallenMap& list, const std::string& name, FallenState state) {
    if (!fallenFitsBounds(list, name, state)) return false;
    list.insert_or_assign(name, std::move(state));
    return true;
}
