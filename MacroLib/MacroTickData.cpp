/*
 * Lists the item slots and gives their names from tables kept in the enum's order.
 */
#include "MacroLib/MacroTickData.h"

const std::array<MacroItemSlot, 17> allMacroItemSlots = {
    MacroItemSlot::invalid, MacroItemSlot::forehead, MacroItemSlot::neck, MacroItemSlot::shoulder, MacroItemSlot::arms,
    MacroItemSlot::gloves,  MacroItemSlot::finger,   MacroItemSlot::coat, MacroItemSlot::cloak,    MacroItemSlot::torso,
    MacroItemSlot::waist,   MacroItemSlot::legs,     MacroItemSlot::feet, MacroItemSlot::right,    MacroItemSlot::left,
    MacroItemSlot::hands,   MacroItemSlot::head,
};

std::string_view macroItemSlotName(MacroItemSlot slot) {
    static constexpr std::string_view names[] = {"invalid", "forehead", "neck",  "shoulder", "arms",  "gloves",
                                                 "finger",  "coat",     "cloak", "torso",    "waist", "legs",
                                                 "feet",    "right",    "left",  "hands",    "head"};
    // The slot's number is the index into names, so a new slot must go at the same place in the
    // enum and here; right is 13 and gives "right", while 17 gives "invalid".
    const auto index = static_cast<std::size_t>(slot);
    return index < std::size(names) ? names[index] : "invalid";
}
