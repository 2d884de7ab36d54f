#pragma once
// Helpers for the snapshot, step and inventory tests: item definitions held in memory and a
// short form of inventory items.

#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "Tarnwick/GameState/TWGameState.h"

class FakeItemDefinitions final : public ItemDefinitionSource {
public:
    std::map<std::uint32_t, ItemDefinition> definitions;
    int lookups = 0;

    ItemDefinition itemDefinition(std::uint32_t id) override {
        ++lookups;
        auto found = definitions.find(id);
        if (found == definitions.end()) throw std::runtime_error("no CIm4 record " + std::to_string(id));
        return found->second;
    }

    // Item 7 is a plain pebble; 20 a sword and 21 a shield, both for the right hand; 30 a ring.
    static FakeItemDefinitions standard() {
        FakeItemDefinitions items;
        items.definitions[7] = ItemDefinition{0x11, ItemSlot::invalid, 701, 702, 703, "Pebble"};
        items.definitions[20] = ItemDefinition{0x22, ItemSlot::right, 2001, 2002, 2003, "Sword"};
        items.definitions[21] = ItemDefinition{0x33, ItemSlot::right, 2101, 2102, 2103, "Shield"};
        items.definitions[30] = ItemDefinition{0x44, ItemSlot::finger, 3001, 3002, 3003, "Ring"};
        return items;
    }
};

// The parts of an item the packets change, in list order.
struct ItemKey {
    std::uint16_t itemId;
    std::int64_t sequence;
    bool equipped = false;
    std::optional<std::string> customName = std::nullopt;
    bool operator==(const ItemKey&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ItemKey& key) {
    out << "{" << key.itemId << "/" << key.sequence << (key.equipped ? " equipped" : "");
    if (key.customName) out << " \"" << *key.customName << "\"";
    return out << "}";
}

inline std::vector<ItemKey> keys(const TWGameState::Inventory& inventory) {
    std::vector<ItemKey> result;
    for (const auto& item : inventory.items()) {
        result.push_back({item.itemId, item.sequence, item.equipped, item.itemCustomName});
    }
    return result;
}

// An inventory built from refresh records (itemId, sequence, equipped) with `definitions`.
inline TWGameState::Inventory inventoryOf(const std::vector<InventoryPacket::InventoryItem>& records,
                                          FakeItemDefinitions& definitions) {
    return TWGameState::Inventory::fromPacket(InventoryPacket::refresh{records}, definitions);
}

// Runs the per-frame step frame after frame, as the game-play delegate does.
#include "InterpreterTestSupport.h"

struct StepHarness {
    std::shared_ptr<FakeLabels> labels = FakeLabels::with({});
    FakeItemDefinitions items = FakeItemDefinitions::standard();
    TWGameState state{OnlineList{}};
    TWGameState::HoverState hover;
    std::size_t chosenCandidate = 0;

    const TWGameState& step(const UdpFrame& frame, const std::vector<TextSegment>& segments = {},
                            const std::vector<std::string>& inject = {}) {
        state = TWGameState(state, frame, segments, inject, labels, hover, items,
                            [this](std::size_t count) { return chosenCandidate % count; });
        return state;
    }
    // A frame with nothing in it but its number.
    const TWGameState& stepTo(std::uint32_t frameNumber, const std::vector<TextSegment>& segments = {}) {
        UdpFrame frame;
        frame.frameNumber = frameNumber;
        return step(frame, segments);
    }
};

inline TextSegment textLines(std::vector<std::string> lines) {
    TextSegment segment;
    segment.messages = std::move(lines);
    return segment;
}

inline std::vector<std::string> messageTexts(const TWGameState& state) {
    std::vector<std::string> texts;
    for (const auto& message : state.messages()) texts.push_back(message.message);
    return texts;
}
