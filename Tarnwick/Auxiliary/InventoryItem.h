#pragma once
// The rows of the inventory window and the targets of its ten hot keys per character.
//
// An `InventoryItem` is one row: an individual item (flag 0x400, addressed with its sequence), or
// all the stackable items of one id. `HotKeyTarget` is what one stored hot key selects; it is kept
// in the settings as text under a key made from the character's name and the slot number.

#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/GameState/TWGameState.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

struct InventoryItem {
    // The game state's item the row stands for (for stackable items the first of its id).
    TWGameState::Inventory::Item record;
    // The item's picture (the first frame of `imageA`); null when it cannot be drawn.
    PixelImage icon;
    std::string itemName;
    std::int64_t itemCount = 1;
    // "[" + slot + "]" while equipped.
    std::optional<std::string> occupiedSlot;
    // The slot the item would occupy.
    std::string latentSlot;
    std::int64_t itemId = 0;
    // Individual items only.
    std::optional<std::string> customName;
    std::optional<std::int64_t> itemSequence;
    std::optional<std::int64_t> hotkey;

    // "4: Shirt (3)", "Shirt <#2: Red>", "Bag of Holding".
    std::string label() const;
    // The label is drawn underlined while the item is equipped.
    bool labelIsUnderlined() const { return occupiedSlot.has_value(); }
};

// Every word's first letter upper case and the rest lower case, then " Of " as " of ".
std::string inventoryDisplayName(std::string_view itemName);

class HotKeyTarget {
public:
    struct Standard {
        std::int64_t itemId = 0;
        bool operator==(const Standard&) const = default;
    };
    struct Named {
        std::int64_t itemId = 0;
        std::int64_t sequence = 0;
        bool operator==(const Named&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };

    HotKeyTarget() = default;
    HotKeyTarget(Standard value) : value_(value) {}
    HotKeyTarget(Named value) : value_(value) {}
    HotKeyTarget(None value) : value_(value) {}

    // The stored text: "17" (standard), "17:0" (named); anything else, the empty text included,
    // is `None`.
    static HotKeyTarget fromString(const std::optional<std::string>& text);
    // The text stored for the target; empty for `None`.
    std::string storedString() const;
    // The settings key: the name without anything but letters, marks and digits, lower-cased,
    // then "_" and the slot ("Sir Alf-2", 7 → "siralf2_7").
    static std::string defaultsKey(std::string_view characterName, std::int64_t slot);

    template <class T> const T* getIf() const { return std::get_if<T>(&value_); }
    bool operator==(const HotKeyTarget&) const = default;

private:
    std::variant<Standard, Named, None> value_ = None{};
};
