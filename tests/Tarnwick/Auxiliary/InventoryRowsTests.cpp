/*
 * Checks the inventory table's plain logic without a window: reading and writing stored hot key
 * texts, building sorted rows from items, and deriving labels, commands and footer text from them.
 * Small item builders feed buildInventoryRows, and the resulting rows go on to the label, command,
 * comparison and hot key functions. Sequences count from zero in the data and in stored texts, but
 * from one in labels and \EQUIP commands. Hot key updates change the rows and the key table in
 * place and return the texts to store.
 */
#include "Tarnwick/Auxiliary/InventoryRows.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include <gtest/gtest.h>

namespace {

using Item = TWGameState::Inventory::Item;

// Leaves flags and sequence untouched, so items built here with the same id merge into one counted
// row.
Item stackable(std::uint16_t id, std::string name, ItemSlot slot = ItemSlot::right, bool equipped = false) {
    Item item;
    item.itemId = id;
    item.itemName = std::move(name);
    item.slot = slot;
    item.equipped = equipped;
    return item;
}

// The flag and sequence together give each such item a row of its own, even when ids match.
Item individual(std::uint16_t id, std::string name, std::int64_t sequence, std::optional<std::string> custom = {}) {
    Item item = stackable(id, std::move(name), ItemSlot::torso);
    item.flags = individualItemFlag;
    item.sequence = sequence;
    item.itemCustomName = std::move(custom);
    return item;
}

std::vector<std::string> labels(const std::vector<InventoryItem>& rows) {
    std::vector<std::string> result;
    for (const auto& row : rows) result.push_back(row.label());
    return result;
}

}  // namespace

TEST(HotKeyTarget, ReadsOnlyWellFormedStoredTexts) {
    using T = HotKeyTarget;
    // Either the whole text parses or the result is None: a leading sign is accepted, while a
    // leading space, an empty part or a third part is not. The twenty-digit number exceeds 64 bits
    // and must give None rather than a wrapped id.
    const std::vector<std::pair<std::optional<std::string>, T>> cases = {
        {"17", T::Standard{17}},
        {"17:0", T::Named{17, 0}},
        {"-5", T::Standard{-5}},
        {"+4", T::Standard{4}},
        {"", T::None{}},
        {"17:", T::None{}},
        {":0", T::None{}},
        {"17:0:1", T::None{}},
        {" 17", T::None{}},
        {"abc", T::None{}},
        {"99999999999999999999", T::None{}},
        {std::nullopt, T::None{}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(T::fromString(text), expected) << text.value_or("(none)");
    EXPECT_EQ(T(T::Named{17, 2}).storedString(), "17:2");
    EXPECT_EQ(T(T::Standard{9}).storedString(), "9");
    // None is stored as empty text, which fromString reads back as None, so writing "" clears a
    // key.
    EXPECT_EQ(T().storedString(), "");
}

TEST(HotKeyTarget, KeyKeepsLettersMarksAndDigitsLowerCased) {
    // The space and hyphen are dropped, not replaced, and the key number follows an underscore.
    EXPECT_EQ(HotKeyTarget::defaultsKey("Sir Alf-2", 7), "siralf2_7");
    EXPECT_EQ(HotKeyTarget::defaultsKey("Sir Alf-2", 10), "siralf2_10");
    EXPECT_EQ(HotKeyTarget::defaultsKey("Zoë", 0), "zoë_0");
}

TEST(InventoryItem, LabelShowsHotKeyNameSequenceAndCount) {
    InventoryItem row;
    row.itemName = "shirt";
    EXPECT_EQ(row.label(), "Shirt");
    row.itemCount = 2;
    EXPECT_EQ(row.label(), "Shirt (2)");
    row.itemCount = 3;
    row.hotkey = 4;
    EXPECT_EQ(row.label(), "4: Shirt (3)");
    row.customName = "Red";  // not shown without a sequence
    EXPECT_EQ(row.label(), "4: Shirt (3)");
    row.hotkey.reset();
    // The count is still 3 here, but a sequence takes its place in the label: sequence 1 shows as
    // #2, and the custom name now appears.
    row.itemSequence = 1;
    EXPECT_EQ(row.label(), "Shirt <#2: Red>");
    // Zero is a real key, so a hot key must be tested for presence, not for being nonzero.
    row.hotkey = 0;
    EXPECT_EQ(row.label(), "0: Shirt <#2: Red>");
    row.customName.reset();
    row.itemSequence = 0;
    row.hotkey.reset();
    EXPECT_EQ(row.label(), "Shirt <#1>");
    EXPECT_EQ(inventoryDisplayName("BAG OF HOLDING"), "Bag of Holding");
    EXPECT_EQ(inventoryDisplayName("bag of holding"), "Bag of Holding");
}

TEST(InventoryRows, StackableItemsShareOneRowWithTheirEquippedSlot) {
    const std::vector<Item> items = {stackable(12, "dagger", ItemSlot::left),
                                     stackable(12, "dagger", ItemSlot::right, true),
                                     stackable(12, "dagger", ItemSlot::left, true)};
    const auto rows = buildInventoryRows(items, {}, {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].itemCount, 3);
    // The first equipped item, items[1], sets the bracketed slot; the later one equipped on the
    // left does not replace it.
    EXPECT_EQ(rows[0].occupiedSlot, "[right]");
    EXPECT_EQ(rows[0].latentSlot, "left");
    EXPECT_TRUE(rows[0].labelIsUnderlined());
    EXPECT_EQ(rows[0].record, items[0]);
    EXPECT_FALSE(rows[0].itemSequence);
}

TEST(InventoryRows, IndividualItemsGetRowsInSequenceOrderAndDoubleClickCommands) {
    const auto rows = buildInventoryRows({individual(30, "ring", 4), individual(30, "ring", 1)}, {}, {});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].itemSequence, 1);
    EXPECT_EQ(rows[1].itemSequence, 4);
    EXPECT_EQ(inventoryDoubleClickCommands(rows[1], false), std::vector<std::string>{"\\EQUIP 30 5"});
    // The second argument asks for use: an item not yet worn is equipped first, then used through
    // its slot. Sequence 4 is sent as 5.
    EXPECT_EQ(inventoryDoubleClickCommands(rows[1], true),
              (std::vector<std::string>{"\\EQUIP 30 5", "\\USEITEM torso"}));
    InventoryItem equipped = rows[0];
    // A filled occupiedSlot marks the row as equipped, so a double click takes it off, and use
    // needs no equip first. The brackets are stripped for \USEITEM.
    equipped.occupiedSlot = "[torso]";
    EXPECT_EQ(inventoryDoubleClickCommands(equipped, false), std::vector<std::string>{"\\UNEQUIP 30 2"});
    EXPECT_EQ(inventoryDoubleClickCommands(equipped, true), std::vector<std::string>{"\\USEITEM torso"});
}

TEST(InventoryRows, HotKeysSortFirstThenNamesIgnoringCase) {
    const InventoryHotKeys hotKeys = {{2, HotKeyTarget::Standard{5}}, {1, HotKeyTarget::Named{7, 0}}};
    const auto rows = buildInventoryRows(
        {stackable(3, "apple"), stackable(5, "zither"), individual(7, "Yoyo", 0), stackable(4, "Banana")}, hotKeys, {});
    // Keyed rows come in key order, ahead of the rest. A case-sensitive sort would put "Banana"
    // before "apple".
    EXPECT_EQ(labels(rows), (std::vector<std::string>{"1: Yoyo <#1>", "2: Zither", "Apple", "Banana"}));
}

TEST(InventoryRows, OnlyShownFieldsCountAsChange) {
    const auto before = buildInventoryRows({stackable(3, "apple")}, {}, {});
    auto renamed = before;
    // A changed name alone is not a difference, unlike the count and hot key below.
    renamed[0].itemName = "pear";
    EXPECT_FALSE(inventoryRowsDiffer(before, renamed));
    auto more = buildInventoryRows({stackable(3, "apple"), stackable(3, "apple")}, {}, {});
    EXPECT_TRUE(inventoryRowsDiffer(before, more));
    auto keyed = before;
    keyed[0].hotkey = 1;
    EXPECT_TRUE(inventoryRowsDiffer(before, keyed));
}

TEST(InventoryRows, FooterCountsItemsNotRows) {
    EXPECT_EQ(inventoryFooterText(5), "5 items. 27 slots free");
    // Free slots are 32 minus the item count and are not clamped, so 33 items give -1.
    EXPECT_EQ(inventoryFooterText(33), "33 items. -1 slots free");
}

TEST(InventoryRows, AssigningAKeyTakesItFromTheOtherRowAndClearsTheOldOne) {
    auto rows = buildInventoryRows({stackable(3, "apple"), individual(7, "yoyo", 2)}, {}, {});
    InventoryHotKeys hotKeys;
    // apple: 5
    auto writes = updateInventoryHotKey(rows, hotKeys, 0, 5, false);
    EXPECT_EQ(writes, (std::vector<std::pair<std::int64_t, std::string>>{{5, "3"}}));
    // yoyo: 3
    writes = updateInventoryHotKey(rows, hotKeys, 1, 3, false);
    EXPECT_EQ(writes, (std::vector<std::pair<std::int64_t, std::string>>{{3, "7:2"}}));
    // apple takes 3: yoyo loses it, apple's 5 is cleared.
    writes = updateInventoryHotKey(rows, hotKeys, 0, 3, false);
    // The old key 5 is cleared before key 3 is written. Yoyo needs no write of its own, because
    // "3" overwrites its "7:2" under the same key.
    EXPECT_EQ(writes, (std::vector<std::pair<std::int64_t, std::string>>{{5, ""}, {3, "3"}}));
    EXPECT_EQ(rows[0].hotkey, 3);
    EXPECT_FALSE(rows[1].hotkey);
    EXPECT_EQ(hotKeys, (InventoryHotKeys{{3, HotKeyTarget::Standard{3}}}));
    // Clearing a row without a key stores nothing.
    EXPECT_TRUE(updateInventoryHotKey(rows, hotKeys, 1, 0, true).empty());
    EXPECT_TRUE(updateInventoryHotKey(rows, hotKeys, 9, 0, false).empty());  // no such row
}

TEST(InventoryRows, HotKeyCommandsAndSelectionFollowIdAndSequence) {
    EXPECT_EQ(inventoryHotKeyCommand(HotKeyTarget::Standard{17}), "\\EQUIP 17");
    EXPECT_EQ(inventoryHotKeyCommand(HotKeyTarget::Named{17, 2}), "\\EQUIP 17 3");
    EXPECT_FALSE(inventoryHotKeyCommand(HotKeyTarget::None{}));

    const auto before = buildInventoryRows({stackable(3, "cherry"), individual(7, "yoyo", 0)}, {}, {});
    const auto after =
        buildInventoryRows({stackable(3, "cherry"), individual(7, "yoyo", 0), stackable(1, "apple")}, {}, {});
    // Yoyo moves from index 1 to 2 because apple now sorts first; the selection follows the item,
    // not its position.
    EXPECT_EQ(inventorySelectionAfterRebuild(before[1], after), 2u);
    EXPECT_EQ(inventoryRowMatching(after, after[0].record), 0u);
    EXPECT_FALSE(inventoryRowMatching(after, stackable(99, "none")));
}
