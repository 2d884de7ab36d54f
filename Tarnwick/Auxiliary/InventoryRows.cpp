/*
 * Holds the inventory window's logic as plain functions over rows and hot keys. buildInventoryRows
 * groups the items, attaches their hot keys and sorts; the comparing and searching functions tell
 * a caller whether a new list differs and where a row is found in it. Rows, commands and stored
 * hot keys address an item alike: by id, and for an individual item also by its sequence.
 * updateInventoryHotKey changes the rows and the map together and returns the writes for its
 * caller to store.
 */
#include "Tarnwick/Auxiliary/InventoryRows.h"

#include <QString>

#include <algorithm>
#include <unordered_map>

namespace {

using Item = TWGameState::Inventory::Item;

std::string slotText(ItemSlot slot) { return describe(slot); }

// The map is walked in ascending order, so the lowest number wins: with keys 3 and 7 both on the
// same target, the row shows 3.
std::optional<std::int64_t> hotKeyFor(const InventoryHotKeys& hotKeys, const HotKeyTarget& target) {
    for (const auto& [number, stored] : hotKeys)
        if (stored == target) return number;
    return std::nullopt;
}

InventoryItem makeRow(const Item& item, bool individual, const InventoryIconSource& icons) {
    InventoryItem row;
    row.record = item;
    if (icons) row.icon = icons(item.imageA);
    row.itemName = item.itemName;
    row.itemCount = 1;
    if (item.equipped) row.occupiedSlot = "[" + slotText(item.slot) + "]";
    row.latentSlot = slotText(item.slot);
    row.itemId = item.itemId;
    // A row without a sequence stands for a stack; the label, the commands and the hot-key targets
    // all rely on that.
    if (individual) {
        row.customName = item.itemCustomName;
        row.itemSequence = item.sequence;
    }
    return row;
}

}  // namespace

std::vector<InventoryItem> buildInventoryRows(const std::vector<Item>& items, const InventoryHotKeys& hotKeys,
                                              const InventoryIconSource& icons) {
    std::vector<InventoryItem> rows;
    // Holds positions, not pointers, because push_back may move the rows. They stay right only
    // until the sort, which therefore comes after the loop.
    std::unordered_map<std::uint16_t, std::size_t> stackRow;
    std::unordered_map<std::uint16_t, bool> equippedShown;
    for (const Item& item : items) {
        if (item.flags & individualItemFlag) {
            InventoryItem row = makeRow(item, true, icons);
            row.hotkey = hotKeyFor(hotKeys, HotKeyTarget::Named{item.itemId, item.sequence});
            rows.push_back(std::move(row));
            continue;
        }
        if (auto found = stackRow.find(item.itemId); found != stackRow.end()) {
            InventoryItem& row = rows[found->second];
            ++row.itemCount;
            // The first equipped item of a stack gives the slot shown. For three items of one id
            // with the second and third equipped, the row ends with count 3 and the second item's
            // slot, while record and latentSlot remain the first item's.
            if (item.equipped && !equippedShown[item.itemId]) {
                row.occupiedSlot = "[" + slotText(item.slot) + "]";
                equippedShown[item.itemId] = true;
            }
            continue;
        }
        // This is the index the row gets from the push_back below, so nothing may be added to rows
        // in between.
        stackRow[item.itemId] = rows.size();
        equippedShown[item.itemId] = item.equipped;
        InventoryItem row = makeRow(item, false, icons);
        row.hotkey = hotKeyFor(hotKeys, HotKeyTarget::Standard{item.itemId});
        rows.push_back(std::move(row));
    }
    // Stable, so rows that compare equal keep the order of their items.
    std::stable_sort(rows.begin(), rows.end(), inventoryRowOrder);
    return rows;
}

// The sort needs a strict ordering: each test falls through only on a tie, and a row compared with
// itself gives false. A stack counts as sequence 0, so against an individual item of the same name
// with sequence 0 the id decides.
bool inventoryRowOrder(const InventoryItem& a, const InventoryItem& b) {
    if (a.hotkey && !b.hotkey) return true;
    if (b.hotkey && !a.hotkey) return false;
    if (a.hotkey && b.hotkey && *a.hotkey != *b.hotkey) return *a.hotkey < *b.hotkey;
    const int names =
        QString::fromStdString(a.itemName).compare(QString::fromStdString(b.itemName), Qt::CaseInsensitive);
    if (names != 0) return names < 0;
    const std::int64_t sa = a.itemSequence.value_or(0), sb = b.itemSequence.value_or(0);
    if (sa != sb) return sa < sb;
    return a.itemId < b.itemId;
}

// Rows are compared position by position, so the same rows in another order count as a change.
bool inventoryRowsDiffer(const std::vector<InventoryItem>& a, const std::vector<InventoryItem>& b) {
    if (a.size() != b.size()) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const InventoryItem& x = a[i];
        const InventoryItem& y = b[i];
        if (x.itemId != y.itemId || x.itemCount != y.itemCount || x.customName != y.customName ||
            x.occupiedSlot != y.occupiedSlot || x.hotkey != y.hotkey)
            return true;
    }
    return false;
}

std::optional<std::size_t> inventorySelectionAfterRebuild(const InventoryItem& selected,
                                                          const std::vector<InventoryItem>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].itemId == selected.itemId && rows[i].itemSequence == selected.itemSequence) return i;
    return std::nullopt;
}

std::optional<std::size_t> inventoryRowMatching(const std::vector<InventoryItem>& rows, const Item& item) {
    // The test reads i before lowering it, so the body runs from the last index down to 0 and not
    // at all for an empty list. A stack is found only through the item in its record, not through
    // the others it counts.
    for (std::size_t i = rows.size(); i-- > 0;)
        if (rows[i].record == item) return i;
    return std::nullopt;
}

std::string inventoryFooterText(std::size_t itemCount) {
    // Made signed so that the subtraction can go below zero: 34 items give "-2 slots free".
    const auto count = static_cast<std::int64_t>(itemCount);
    return std::to_string(count) + " items. " + std::to_string(inventorySlotCount - count) + " slots free";
}

std::string inventoryItemReference(std::int64_t itemId, const std::optional<std::int64_t>& sequence) {
    std::string reference = std::to_string(itemId);
    if (sequence) reference += " " + std::to_string(*sequence + 1);
    return reference;
}

std::vector<std::string> inventoryDoubleClickCommands(const InventoryItem& row, bool shift) {
    const std::string reference = inventoryItemReference(row.itemId, row.itemSequence);
    const std::string use = "\\USEITEM " + row.latentSlot;
    if (!row.occupiedSlot) {
        // The use command names the slot and not the item, so the equip has to come first in the
        // list.
        if (shift) return {"\\EQUIP " + reference, use};
        return {"\\EQUIP " + reference};
    }
    if (shift) return {use};
    return {"\\UNEQUIP " + reference};
}

std::optional<std::string> inventoryHotKeyCommand(const HotKeyTarget& target) {
    if (const auto* standard = target.getIf<HotKeyTarget::Standard>())
        return "\\EQUIP " + inventoryItemReference(standard->itemId, std::nullopt);
    if (const auto* named = target.getIf<HotKeyTarget::Named>())
        return "\\EQUIP " + inventoryItemReference(named->itemId, named->sequence);
    return std::nullopt;
}

std::vector<std::pair<std::int64_t, std::string>> updateInventoryHotKey(std::vector<InventoryItem>& rows,
                                                                        InventoryHotKeys& hotKeys, std::size_t rowIndex,
                                                                        std::int64_t keyNumber, bool clear) {
    std::vector<std::pair<std::int64_t, std::string>> writes;
    // Checked before anything is touched, so a bad index leaves rows and map as they were and
    // returns no writes.
    if (rowIndex >= rows.size()) return writes;
    // This also resets the target row if it already has the key, which avoids a needless erase
    // below. Moving a row of id 17 from key 3 to key 5 writes 3 with empty text, then 5 with "17";
    // assigning 3 again writes only 3 with "17". The previous owner's map entry needs no erase,
    // since the assignment below overwrites it.
    if (!clear)
        for (InventoryItem& other : rows)
            if (other.hotkey == keyNumber) other.hotkey.reset();
    InventoryItem& row = rows[rowIndex];
    if (row.hotkey) {
        hotKeys.erase(*row.hotkey);
        writes.emplace_back(*row.hotkey, std::string());
    }
    if (clear) {
        row.hotkey.reset();
        return writes;
    }
    row.hotkey = keyNumber;
    const HotKeyTarget target = row.itemSequence ? HotKeyTarget(HotKeyTarget::Named{row.itemId, *row.itemSequence})
                                                 : HotKeyTarget(HotKeyTarget::Standard{row.itemId});
    hotKeys[keyNumber] = target;
    writes.emplace_back(keyNumber, target.storedString());
    return writes;
}
