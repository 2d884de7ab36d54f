#pragma once
// What the macros see of the game at each received frame: the player's items, selections,
// the online list and shares.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

enum class MacroItemSlot : std::uint8_t {
    invalid,
    forehead,
    neck,
    shoulder,
    arms,
    gloves,
    finger,
    coat,
    cloak,
    torso,
    waist,
    legs,
    feet,
    right,
    left,
    hands,
    head,
};
// Every slot, in order.
extern const std::array<MacroItemSlot, 17> allMacroItemSlots;
// The name macros use for the slot: the case name ("right", "head").
std::string_view macroItemSlotName(MacroItemSlot slot);

struct MacroInventoryItem {
    std::string displayName;
    std::string itemName;
    std::int64_t sequence = 0;
    std::optional<std::string> itemCustomName;
    bool equipped = false;
    MacroItemSlot slot = MacroItemSlot::invalid;
    bool operator==(const MacroInventoryItem&) const = default;
};

struct MacroTickData {
    std::vector<MacroInventoryItem> inventory;
    std::optional<std::string> selectedCharacterName;
    std::string playerMobileName;
    std::optional<std::set<std::string>> onlineList;  // none when this frame brings no new list
    std::set<std::string> incomingShares;
    std::set<std::string> outgoingShares;
    std::optional<MacroInventoryItem> selectedItem;
    std::optional<std::string> latestTextLog;
    bool interruptedMacros = false;
    bool isLoaded = true;
    bool operator==(const MacroTickData&) const = default;
};
