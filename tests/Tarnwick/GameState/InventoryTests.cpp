/*
 * Applies inventory packets to small inventories and compares the resulting items, in list order,
 * by id, sequence, equipped flag and custom name. updateOnce returns a new inventory and leaves
 * the old one alone, so a test can try several packets on one start. Item definitions come from an
 * in-memory source that throws for unknown ids and counts its lookups. Log captures check the
 * packets that name an item not held, and the size limit.
 */
#include <gtest/gtest.h>

#include "GameStateTestSupport.h"
#include "Platform/Logging/Logging.h"

namespace {

using Inventory = TWGameState::Inventory;
using Packet = InventoryPacket;

struct PacketCase {
    // Becomes part of the gtest test name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    Packet packet;
    std::vector<ItemKey> expected;
};

// Start: pebbles 7/0 and 7/1 with a ring 30/0 between them.
Inventory startingInventory(FakeItemDefinitions& items) {
    // Two of one kind around another show that numbering runs per kind and that list order is
    // kept.
    return inventoryOf({{7, 0, false}, {30, 0, true}, {7, 1, false}}, items);
}

class InventoryPacketTest : public testing::TestWithParam<PacketCase> {};

TEST_P(InventoryPacketTest, AppliesPacketAndRenumbers) {
    auto items = FakeItemDefinitions::standard();
    const Inventory before = startingInventory(items);
    // Taken before the update, so that a change to the old inventory would show up in the last
    // check.
    const auto beforeKeys = keys(before);
    const Inventory after = before.updateOnce(GetParam().packet, items);
    EXPECT_EQ(keys(after), GetParam().expected);
    EXPECT_EQ(keys(before), beforeKeys) << "the old inventory is a value and stays as it was";
}

// Sequences count within a kind. Adding 7 at the taken number 0 moves 0 to 1 and 1 to 2, and the
// new item goes to the end of the list with 0. Adding at the free number 5 leaves a gap. Removing
// 7/0 turns 7/1 into 7/0. A refresh record without a number comes out as 1 here, while an added
// first item of a kind gets 0.
INSTANTIATE_TEST_SUITE_P(
    Packets, InventoryPacketTest,
    testing::Values(
        PacketCase{"AddWithoutSequenceCountsTheKind",
                   Packet::add{7, std::nullopt, std::nullopt, false},
                   {{7, 0}, {30, 0, true}, {7, 1}, {7, 2}}},
        PacketCase{"AddAtTakenSequenceShiftsTheRest",
                   Packet::add{7, 0, "Lucky", true},
                   {{7, 1}, {30, 0, true}, {7, 2}, {7, 0, true, "Lucky"}}},
        PacketCase{"AddAtFreeSequenceRenumbersNothing",
                   Packet::add{7, 5, std::nullopt, false},
                   {{7, 0}, {30, 0, true}, {7, 1}, {7, 5}}},
        PacketCase{"AddOfNewKindWithoutSequenceStartsAtZero",
                   Packet::add{20, std::nullopt, std::nullopt, false},
                   {{7, 0}, {30, 0, true}, {7, 1}, {20, 0}}},
        PacketCase{
            "RemoveWithoutSequenceTakesZeroAndRenumbers", Packet::remove{7, std::nullopt}, {{30, 0, true}, {7, 0}}},
        PacketCase{"RemoveLastKeepsLowerNumbers", Packet::remove{7, 1}, {{7, 0}, {30, 0, true}}},
        PacketCase{"RemoveMissingChangesNothing", Packet::remove{7, 9}, {{7, 0}, {30, 0, true}, {7, 1}}},
        PacketCase{"UnequipMatching", Packet::unequip{30, std::nullopt}, {{7, 0}, {30, 0}, {7, 1}}},
        PacketCase{"UnequipNotEquippedChangesNothing", Packet::unequip{7, 0}, {{7, 0}, {30, 0, true}, {7, 1}}},
        PacketCase{"RenameMatching", Packet::rename{7, 1, "Flint"}, {{7, 0}, {30, 0, true}, {7, 1, false, "Flint"}}},
        PacketCase{"RenameMissingIsSilent", Packet::rename{7, 4, "Flint"}, {{7, 0}, {30, 0, true}, {7, 1}}},
        PacketCase{"RefreshReplacesEverything",
                   Packet::refresh{{{20, std::nullopt, true}, {7, 0, false}}},
                   {{20, 1, true}, {7, 0}}},
        PacketCase{"NullChangesNothing", Packet::null{}, {{7, 0}, {30, 0, true}, {7, 1}}}),
    [](const testing::TestParamInfo<PacketCase>& info) { return std::string(info.param.name); });

TEST(Inventory, ItemsTakeTheirDefinition) {
    auto items = FakeItemDefinitions::standard();
    const Inventory inventory = Inventory().updateOnce(Packet::add{20, std::nullopt, "Biter", true}, items);
    ASSERT_EQ(inventory.items().size(), 1u);
    // "Sword", the slot and the last four numbers come from the definition of item 20. The
    // packet's "Biter" is kept beside the item's own name and does not replace it.
    const Inventory::Item expected{20, 0, ItemSlot::right, true, "Sword", "Biter", 0x22, 2001, 2002, 2003};
    EXPECT_EQ(inventory.items().front(), expected);
}

TEST(Inventory, ItemEqualityTellsAbsentFromEmptyCustomName) {
    Inventory::Item unnamed{7, 0, ItemSlot::invalid, false, "Pebble", std::nullopt, 0, 0, 0, 0};
    Inventory::Item emptyName = unnamed;
    // An empty string is still a custom name, so it must not compare equal to having none.
    emptyName.itemCustomName = "";
    EXPECT_NE(unnamed, emptyName);
    EXPECT_EQ(unnamed, Inventory::Item(unnamed));
}

TEST(Inventory, EquipUnequipsTheItemInTheSameSlot) {
    auto items = FakeItemDefinitions::standard();
    // Sword and shield share the right-hand slot, so equipping one takes off the other; the ring
    // sits in the finger slot and stays on.
    const Inventory start = inventoryOf({{21, 0, true}, {20, 0, false}, {30, 0, true}}, items);
    EXPECT_EQ(keys(start.updateOnce(Packet::equip{20, std::nullopt}, items)),
              (std::vector<ItemKey>{{21, 0, false}, {20, 0, true}, {30, 0, true}}));

    // The sword is not held: the shield stays in hand.
    ScopedLogCapture capture;
    // The sword has a definition but is not held. That has to be found out before the slot is
    // cleared, or the shield would come off for nothing.
    const Inventory noSword = inventoryOf({{21, 0, true}}, items);
    EXPECT_EQ(keys(noSword.updateOnce(Packet::equip{20, 0}, items)), (std::vector<ItemKey>{{21, 0, true}}));
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message, "Can't equip inventory item from inventory because it's not in inventory");
}

TEST(Inventory, UnequipWithoutSequenceTakesTheFirstEquipped) {
    auto items = FakeItemDefinitions::standard();
    // 7/0 is not equipped and is passed over, 7/1 is the first match, and 7/2 stays equipped.
    const Inventory start = inventoryOf({{7, 0, false}, {7, 1, true}, {7, 2, true}}, items);
    EXPECT_EQ(keys(start.updateOnce(Packet::unequip{7, std::nullopt}, items)),
              (std::vector<ItemKey>{{7, 0}, {7, 1, false}, {7, 2, true}}));
}

TEST(Inventory, MissingItemsAreLoggedWithTheirNumbers) {
    auto items = FakeItemDefinitions::standard();
    // Built before the capture starts, so the two records counted below come from the two updates
    // alone.
    const Inventory start = startingInventory(items);
    ScopedLogCapture capture;
    // Item 99 has no definition, yet nothing is thrown: removing and unequipping only search the
    // items held.
    EXPECT_EQ(keys(start.updateOnce(Packet::remove{99, std::nullopt}, items)), keys(start));
    start.updateOnce(Packet::unequip{99, 3}, items);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].label, "game.state");
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_EQ(records[0].message, "Can't remove inventory item from inventory because it's not in inventory");
    EXPECT_EQ(records[0].metadata, (LogMetadata{{"itemId", "99"}, {"sequence", "no_seq"}}));
    EXPECT_EQ(records[1].message, "Can't unequip inventory item from inventory because it's not in inventory");
    EXPECT_EQ(records[1].metadata, (LogMetadata{{"itemId", "99"}, {"sequence", "3"}}));
}

TEST(Inventory, DefinitionFailuresThrowAndChangeNothing) {
    auto items = FakeItemDefinitions::standard();
    const Inventory start = startingInventory(items);
    EXPECT_THROW(start.updateOnce(Packet::add{555, std::nullopt, std::nullopt, false}, items), std::runtime_error);
    // Equipping looks up the definition before it searches the items, so an unknown id throws,
    // whereas a known item that is not held is only logged.
    EXPECT_THROW(start.updateOnce(Packet::equip{555, std::nullopt}, items), std::runtime_error);
    // The first record is valid and the second fails, which shows that no half-built inventory
    // comes out of a refresh.
    EXPECT_THROW(start.updateOnce(Packet::refresh{{{7, 0, false}, {555, 0, false}}}, items), std::runtime_error);
    EXPECT_EQ(keys(start), (std::vector<ItemKey>{{7, 0}, {30, 0, true}, {7, 1}}));
}

TEST(Inventory, BuildingFromAnythingButARefreshGivesAnEmptyInventory) {
    auto items = FakeItemDefinitions::standard();
    ScopedLogCapture capture;
    // Only a refresh describes a whole inventory; another packet is logged and gives an empty one.
    EXPECT_TRUE(Inventory::fromPacket(Packet::remove{7, 1}, items).items().empty());
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message, "Failed to initialize inventory with inventory packet");
    EXPECT_EQ(capture.records()[0].metadata.count("packet"), 1u);
}

// Packets carry sequence numbers as single bytes. Items numbered past 255 (more than 256 of one
// kind) must not be mistaken for low-numbered ones, and the inventory stops growing at its limit.
TEST(Inventory, LargeKindsStayConsistentAndTheListIsBounded) {
    auto items = FakeItemDefinitions::standard();
    std::vector<InventoryPacket::InventoryItem> records;
    // The sequences run from 0 to 256. Cut to one byte, 256 would become 0 and match the packets
    // below.
    for (int i = 0; i < 257; ++i) records.push_back({7, i, false});
    const Inventory many = inventoryOf(records, items);

    const Inventory renamed = many.updateOnce(Packet::rename{7, 0, "First"}, items);
    EXPECT_EQ(renamed.items()[0].itemCustomName, "First");
    EXPECT_FALSE(renamed.items()[256].itemCustomName) << "sequence 256 is not sequence 0";

    const Inventory removed = many.updateOnce(Packet::remove{7, 0}, items);
    ASSERT_EQ(removed.items().size(), 256u);
    // Without item 0 the other 256 move down by one, so the last goes from 256 to 255.
    EXPECT_EQ(removed.items().back().sequence, 255);

    // Ten records over the limit; the refresh drops the surplus and does not fail.
    std::vector<InventoryPacket::InventoryItem> full(Inventory::maxItemCount + 10, {7, 0, false});
    ScopedLogCapture capture;
    const Inventory atLimit = inventoryOf(full, items);
    EXPECT_EQ(atLimit.items().size(), Inventory::maxItemCount);
    // The count must not move during the add below: a full inventory refuses the item before
    // looking up its definition.
    const int lookups = items.lookups;
    EXPECT_EQ(atLimit.updateOnce(Packet::add{7, std::nullopt, std::nullopt, false}, items).items().size(),
              Inventory::maxItemCount);
    EXPECT_EQ(items.lookups, lookups);
    // Two records in all, for ten surplus items and one refused add, so the surplus is not logged
    // item by item.
    EXPECT_EQ(capture.records().size(), 2u);
}

}  // namespace
