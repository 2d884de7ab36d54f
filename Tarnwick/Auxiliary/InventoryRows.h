#pragma once
// What the inventory window does with a game state's items, apart from widgets: the rows (one
// per individual item, one per id of stackable items), their order, when a new list counts as a
// change, the footer, the commands of a double click or a hot key, and hot-key assignment.

#include "Tarnwick/Auxiliary/InventoryItem.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Hot-key number (0 to 9) → target.
using InventoryHotKeys = std::map<std::int64_t, HotKeyTarget>;
// The picture of an image id (the first frame of the static image), or a null image.
using InventoryIconSource = std::function<PixelImage(std::uint32_t imageId)>;

// Items with this flag get a row of their own and are addressed with their sequence.
inline constexpr std::uint32_t individualItemFlag = 0x400;
// The inventory's size; the free count is not clamped.
inline constexpr std::int64_t inventorySlotCount = 32;

// The sorted rows of `items`.
std::vector<InventoryItem> buildInventoryRows(const std::vector<TWGameState::Inventory::Item>& items,
                                              const InventoryHotKeys& hotKeys, const InventoryIconSource& icons);
// Rows with a hot key first (by number), then by name ignoring case, sequence (none as 0), id.
bool inventoryRowOrder(const InventoryItem& a, const InventoryItem& b);
// Whether a rebuilt list should replace the shown one: length, or any row's id, count, custom
// name, equipped slot or hot key.
bool inventoryRowsDiffer(const std::vector<InventoryItem>& a, const std::vector<InventoryItem>& b);
// The index of the first new row with the same id and sequence as the one selected row.
std::optional<std::size_t> inventorySelectionAfterRebuild(const InventoryItem& selected,
                                                          const std::vector<InventoryItem>& rows);
// The last row whose record equals `item`.
std::optional<std::size_t> inventoryRowMatching(const std::vector<InventoryItem>& rows,
                                                const TWGameState::Inventory::Item& item);

// "5 items. 27 slots free".
std::string inventoryFooterText(std::size_t itemCount);
// "17", or "17 3" for the individual item 17 with sequence 2.
std::string inventoryItemReference(std::int64_t itemId, const std::optional<std::int64_t>& sequence);
// A double click: equip, unequip or use, with Shift adding the use.
std::vector<std::string> inventoryDoubleClickCommands(const InventoryItem& row, bool shift);
// The command a pressed hot key sends; none for `None`.
std::optional<std::string> inventoryHotKeyCommand(const HotKeyTarget& target);

// Assigns `keyNumber` to the row (taking it away from any other row), or clears the row's key.
// Returns the settings writes (hot-key number → stored text) in order; the rows and the map are
// changed in place. The rows are not re-sorted.
std::vector<std::pair<std::int64_t, std::string>> updateInventoryHotKey(std::vector<InventoryItem>& rows,
                                                                        InventoryHotKeys& hotKeys, std::size_t rowIndex,
                                                                        std::int64_t keyNumber, bool clear);
