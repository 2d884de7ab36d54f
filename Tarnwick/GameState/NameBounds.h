#pragma once
// The bounds of the name lists a game state carries from frame to frame: the players online (and
// the names a refresh of that list has collected), the two share sets and the fallen list. They
// are filled from server lines, and every frame that brings text copies them, so a server that
// sent new names without end would grow every later snapshot and every frame's work with it.
//
// The bounds are a guard against a server flooding the client with names. A busy scene names a
// few hundred players, a whole server's online list a few hundred more, each name a few dozen
// bytes at most; the bounds lie more than ten times above that, so no real list meets them.
// These lists must say who is online, fallen or sharing, so a list at a bound forgets nobody it
// holds: it takes no further name (the line's other effects stand), while names it holds are
// still removed and replaced. A name longer than CharacterDataUpdate::kMaxTextBytes names no real
// character and is never taken, nor is a fallen record whose texts are longer.

#include "Tarnwick/GameState/TWGameState.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace NameListBounds {
// The most names one list holds.
inline constexpr std::size_t maxNames = 5'000;
// The most bytes of names (and, for the fallen list, of their texts) one list holds.
inline constexpr std::size_t maxBytes = 256 * 1024;
}  // namespace NameListBounds

// Whether a name (or a text kept with one) is short enough to be kept: at most
// CharacterDataUpdate::kMaxTextBytes bytes.
bool isKeptNameLength(std::string_view text);

// The bytes a list counts against NameListBounds::maxBytes: its names, and a fallen record's texts.
std::size_t nameBytes(const NameSet& names);
std::size_t fallenEntryBytes(const std::string& name, const FallenState& state);

// Adds each of `names` that `set` can take within the bounds, in order; the rest are left out.
// Returns how many were left out.
std::size_t insertWithinBounds(NameSet& set, std::span<const std::string> names);
// The set of `names` as far as the bounds let it hold them.
NameSet boundedNameSet(std::span<const std::string> names);

// Whether `list` can take `list[name] = state`: a name it holds can be replaced unless the new
// record would take the list over its byte bound; a new name can be added while both bounds
// allow. Never a name or a text longer than isKeptNameLength allows.
bool fallenFitsBounds(const FallenMap& list, const std::string& name, const FallenState& state);
// `list[name] = state` when fallenFitsBounds; returns whether it was taken.
bool setFallenWithinBounds(FallenMap& list, const std::string& name, FallenState state);
