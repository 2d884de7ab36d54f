// How inventory packets change the player's inventory. The server names an item by its kind
// (`itemId`) and, where the player holds several of one kind, by a sequence number among them;
// everything else about an item comes from its definition in the image data file.

#include "Tarnwick/GameState/TWGameState.h"

#include <algorithm>

using Inventory = TWGameState::Inventory;
using Item = Inventory::Item;

namespace {

// Copies the definition's fields into the item, so later updates can compare slots among held
// items without looking each definition up again.
Item makeItem(std::uint16_t itemId, std::int64_t sequence, bool equipped, std::optional<std::string> customName,
              const ItemDefinition& definition) {
    Item item;
    item.itemId = itemId;
    item.sequence = sequence;
    item.slot = definition.slot;
    item.equipped = equipped;
    item.itemName = definition.name;
    item.itemCustomName = std::move(customName);
    item.flags = definition.flags;
    item.imageA = definition.imageA;
    item.imageB = definition.imageB;
    item.imageC = definition.imageC;
    return item;
}

// The item is the packet's: same kind and, when the packet carries a sequence number, that one.
// Sequence numbers are compared as numbers: an item numbered beyond a byte's range is never named
// by a packet's sequence, rather than being confused with a low-numbered one.
bool matches(const Item& item, std::uint16_t itemId, std::optional<std::uint8_t> sequence) {
    // Without a sequence every item of the kind matches, so a search for one item ends at the
    // first in list order.
    return item.itemId == itemId && (!sequence || item.sequence == std::int64_t(*sequence));
}

// "no_seq" keeps a packet without a sequence apart in the log from one that carries 0.
LogMetadata itemMetadata(std::uint16_t itemId, std::optional<std::uint8_t> sequence) {
    return {{"itemId", std::to_string(itemId)},
            {"sequence", sequence ? std::to_string(unsigned(*sequence)) : std::string("no_seq")}};
}

}  // namespace

Inventory::Inventory()
    : logger_(std::make_shared<const Logger>("game.state")), items_(std::make_shared<const std::vector<Item>>()) {}

// Builds the next inventory with the same logger. Item lists are shared as const, so a change
// always means a new list and older snapshots keep theirs.
Inventory Inventory::withItems(std::vector<Item> items) const {
    return Inventory(logger_, std::make_shared<const std::vector<Item>>(std::move(items)));
}

// Builds an inventory from nothing, which only a refresh packet can describe. Any other kind is
// logged and gives an empty inventory instead of a failure.
Inventory Inventory::fromPacket(const InventoryPacket& packet, ItemDefinitionSource& definitions) {
    Inventory empty;
    const auto* refresh = packet.getIf<InventoryPacket::refresh>();
    if (!refresh) {
        empty.logger().throttled(LogLevel::error, "Failed to initialize inventory with inventory packet", [&] {
            return LogMetadata{{"packet", describe(packet)}};
        });
        return empty;
    }
    std::size_t count = refresh->items.size();
    // The cap is applied before memory is reserved, so the packet's own count never decides how
    // much is allocated.
    if (count > maxItemCount) {
        empty.logger().throttled(LogLevel::error, "Inventory refresh holds too many items; keeping the first ones",
                                 {{"count", std::to_string(count)}, {"kept", std::to_string(maxItemCount)}});
        count = maxItemCount;
    }
    std::vector<Item> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& record = refresh->items[i];
        // Custom names are not part of a refresh: labels given by earlier add or rename packets
        // are gone afterwards.
        items.push_back(makeItem(record.itemId, record.sequence.value_or(1), record.equipped, std::nullopt,
                                 definitions.itemDefinition(record.itemId)));
    }
    return empty.withItems(std::move(items));
}

// Applies one packet and returns the resulting inventory; this one is never modified. A packet
// that cannot be applied returns a copy of this one with the same items, so the caller can assign
// the result in either case.
Inventory Inventory::updateOnce(const InventoryPacket& packet, ItemDefinitionSource& definitions) const {
    const std::vector<Item>& current = items();

    if (packet.is<InventoryPacket::refresh>()) {
        Inventory refreshed = fromPacket(packet, definitions);
        // Takes only the items from the refreshed inventory, which was made with a default logger,
        // and keeps this one's logger.
        return Inventory(logger_, refreshed.items_);
    }

    if (const auto* add = packet.getIf<InventoryPacket::add>()) {
        // Checked before the definition is looked up; a full inventory drops the new item and
        // keeps those it has.
        if (current.size() >= maxItemCount) {
            logger().throttled(LogLevel::error, "Can't add inventory item because the inventory is full",
                               itemMetadata(add->itemId, add->sequence));
            return *this;
        }
        const ItemDefinition definition = definitions.itemDefinition(add->itemId);
        std::vector<Item> items = current;
        std::int64_t sequence = 0;
        if (!add->sequence) {
            // Without a number the item goes behind the others of its kind: with 0 and 1 held, the
            // count is 2 and so is the new sequence.
            sequence =
                std::count_if(items.begin(), items.end(), [&](const Item& item) { return item.itemId == add->itemId; });
        } else {
            sequence = *add->sequence;
            const bool taken = std::any_of(items.begin(), items.end(),
                                           [&](const Item& item) { return matches(item, add->itemId, add->sequence); });
            // Makes room by moving up the taken number and all above it. With 0, 1 and 2 held,
            // adding 1 turns the old 1 and 2 into 2 and 3. A free number shifts nothing. The
            // 64-bit sequence lets 255 become 256 instead of wrapping to 0.
            if (taken) {
                for (auto& item : items) {
                    if (item.itemId == add->itemId && item.sequence >= sequence) ++item.sequence;
                }
            }
        }
        items.push_back(makeItem(add->itemId, sequence, add->equip, add->label, definition));
        return withItems(std::move(items));
    }

    if (const auto* remove = packet.getIf<InventoryPacket::remove>()) {
        const std::int64_t sequence = remove->sequence.value_or(0);
        std::vector<Item> items;
        items.reserve(current.size());
        bool dropped = false;
        // Drops the named item and closes the gap behind it in one pass: with 0, 1 and 2 held,
        // removing 1 leaves 0 and turns 2 into 1. Other kinds are copied unchanged.
        for (const auto& item : current) {
            if (item.itemId != remove->itemId) {
                items.push_back(item);
            } else if (item.sequence == sequence) {
                dropped = true;
            } else {
                items.push_back(item);
                if (item.sequence > sequence) --items.back().sequence;
            }
        }
        // The list built above may already hold lowered numbers although nothing was removed, so
        // it is thrown away and the current items stay.
        if (!dropped) {
            logger().throttled(LogLevel::error,
                               "Can't remove inventory item from inventory because it's not in inventory",
                               itemMetadata(remove->itemId, remove->sequence));
            return *this;
        }
        return withItems(std::move(items));
    }

    if (const auto* equip = packet.getIf<InventoryPacket::equip>()) {
        const ItemDefinition definition = definitions.itemDefinition(equip->itemId);
        const auto target = std::find_if(current.begin(), current.end(), [&](const Item& item) {
            return matches(item, equip->itemId, equip->sequence);
        });
        if (target == current.end()) {
            logger().throttled(LogLevel::error,
                               "Can't equip inventory item from inventory because it's not in inventory",
                               itemMetadata(equip->itemId, equip->sequence));
            return *this;
        }
        std::vector<Item> items = current;
        // Finds what now occupies the slot, of whatever kind, so it can give way to the new item.
        const auto inSlot = std::find_if(items.begin(), items.end(), [&](const Item& item) {
            return item.equipped && item.slot == definition.slot;
        });
        // Clearing comes before setting. If the item to equip is itself the one in the slot, it is
        // cleared here and set again on the next line, ending up equipped.
        if (inSlot != items.end()) inSlot->equipped = false;
        // `target` points into `current`; its position carries over because `items` is a copy in
        // the same order.
        items[std::size_t(target - current.begin())].equipped = true;
        return withItems(std::move(items));
    }

    if (const auto* unequip = packet.getIf<InventoryPacket::unequip>()) {
        // Only equipped items are considered, so without a sequence the first worn item of the
        // kind is taken off, even if an unworn one comes earlier in the list.
        const auto target = std::find_if(current.begin(), current.end(), [&](const Item& item) {
            return item.equipped && matches(item, unequip->itemId, unequip->sequence);
        });
        if (target == current.end()) {
            logger().throttled(LogLevel::error,
                               "Can't unequip inventory item from inventory because it's not in inventory",
                               itemMetadata(unequip->itemId, unequip->sequence));
            return *this;
        }
        std::vector<Item> items = current;
        items[std::size_t(target - current.begin())].equipped = false;
        return withItems(std::move(items));
    }

    if (const auto* rename = packet.getIf<InventoryPacket::rename>()) {
        // Without a sequence this matches every item of the kind, and the loop below labels them
        // all, whereas equipping picks just one.
        const auto named = [&](const Item& item) { return matches(item, rename->itemId, rename->sequence); };
        // An item that is not held is passed over without a log entry, and the list is not copied.
        if (std::none_of(current.begin(), current.end(), named)) return *this;
        std::vector<Item> items = current;
        for (auto& item : items) {
            if (named(item)) item.itemCustomName = rename->label;
        }
        return withItems(std::move(items));
    }

    return *this;  // null
}
