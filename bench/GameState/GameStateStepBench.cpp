// How fast the per-frame game-state step runs for a crowded frame (100 mobiles in view, ten text
// lines through every interpreter), beside the cost of decoding the same datagram with
// UDPStreamReader. The step must never dominate the frame's handling.

#include "TWProtocolLib/UDPStreamReader.h"
#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"

#include <benchmark/benchmark.h>

using namespace ProtocolFixtures;

namespace {

class BenchLabels final : public LabelConfigurationProtocol {
public:
    std::vector<std::string> allLabels() const override { return {"red"}; }
    std::optional<LabelColor> color(const std::string&) const override { return std::nullopt; }
    void cycleLabel(const std::string&, bool) override {}
    LabelStatus status(const std::string& name) const override {
        return name == "Wanderer 3" ? LabelStatus::labeled("red") : LabelStatus::notLabeled();
    }
    std::optional<std::string> label(const std::string&) const override { return std::nullopt; }
    void setLabel(const std::string&, const std::string&) override {}
    void removeLabel(const std::string&) override {}
    void block(const std::string&) override {}
    void ignore(const std::string&) override {}
};

class BenchItems final : public ItemDefinitionSource {
public:
    ItemDefinition itemDefinition(std::uint32_t id) override {
        return ItemDefinition{id, ItemSlot::right, id, id + 1, id + 2, "Item " + std::to_string(id)};
    }
};

const TWVersion version = TWVersion::specific(366, 0);

FrameMobileDefinition wanderer(std::uint8_t id) {
    return {id,
            id % 3 == 0 ? MobileType::player : MobileType::npc,
            static_cast<std::uint16_t>(1000 + id),
            "Wanderer " + std::to_string(id),
            {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
}

// The earlier frame that defined every mobile.
Bytes introductionFrame() {
    UdpFrameBuilder builder(version);
    builder.frameNumber(1);
    for (std::uint8_t id = 0; id < 100; ++id) builder.mobile(wanderer(id));
    return builder.build();
}

// 100 mobiles in view (5 of them defined anew), 40 statics, one segment of ten lines that between
// them reach every interpreter, two bubbles and a sound.
Bytes crowdedFrame() {
    UdpFrameBuilder builder(version);
    builder.frameNumber(2).bars({200, 255}, {150, 255}, {255, 255}).lighting(40).retainStatics(10);
    for (std::uint8_t id = 0; id < 5; ++id) builder.mobile(wanderer(id));
    for (std::uint8_t id = 0; id < 100; ++id) {
        builder.position(id, {static_cast<std::uint8_t>(id % 16), static_cast<std::int16_t>(id * 3 - 150),
                              static_cast<std::int16_t>(100 - id * 2), static_cast<std::uint8_t>(id == 7 ? 0x40 : 0)});
    }
    for (int i = 0; i < 40; ++i) builder.staticImage({static_cast<std::uint32_t>(i * 97), i * 10, -i * 10});
    TextSegment segment;
    segment.messages = {
        "Wanderer 3 says, \"Well met, friend.\"",
        "¬shYou begin sharing your experiences with ¬pnWanderer 3¬pn.",
        "/nt 40 120 0",
        "¬wh¬pnWanderer 3¬pn and ¬pnWanderer 6¬pn",
        "¬hf¬pnWanderer 9¬pn has fallen to ¬mna rat¬mn at ¬lothe docks¬lo.",
        "¬in¬pnWanderer 6¬pn is a member of ¬cnThe Lamps¬cn.",
        "/music/who Wanderer 12/inst 3/play/notes cdefg",
        "/af off",
        "¬tl¬thYou sense healing energy.",
        "* The tide is rising.",
    };
    segment.bubbles = {{3, BubbleType::speech, 0x40, BubbleLanguage::common, false, {}, {}, "Well met, friend."},
                       {6, BubbleType::think, 0, std::nullopt, false, {}, {}, "Hmm."}};
    segment.sounds = {{58}};
    builder.segment(segment);
    return builder.build();
}

void setFrameNumber(Bytes& datagram, std::uint32_t number) {
    for (int i = 0; i < 4; ++i) datagram[5 + i] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
}

struct Setup {
    std::shared_ptr<const LabelConfigurationProtocol> labels = std::make_shared<BenchLabels>();
    BenchItems items;
    TWGameState previous{OnlineList{}};
    UDPStreamReader::Result crowded;

    Setup() {
        UDPStreamReader reader(version);
        auto intro = reader.parse(introductionFrame());
        previous = TWGameState(previous, intro->frame, intro->segments, {}, labels, {}, items);
        // Let the introduction's name tags fade out, as in a scene that has been on screen a while.
        for (std::uint32_t f = 2; f < 60; ++f) {
            UdpFrame quiet = intro->frame;
            quiet.mobileDefinitions.clear();
            quiet.frameNumber = f;
            previous = TWGameState(previous, quiet, {}, {}, labels, {}, items);
        }
        // The next datagram in the reader's sequence, so its text is not held back as if frames had
        // been lost; numbered as the frame after the faded scene.
        Bytes datagram = crowdedFrame();
        setFrameNumber(datagram, 2);
        crowded = std::move(*reader.parse(datagram));
        crowded.frame.frameNumber = 60;
    }
};

void BM_GameStateStep_CrowdedFrame(benchmark::State& state) {
    Setup setup;
    std::size_t messages = 0;
    for (auto _ : state) {
        TWGameState next(setup.previous, setup.crowded.frame, setup.crowded.segments, {}, setup.labels, {},
                         setup.items);
        messages += next.messages().size();
        benchmark::DoNotOptimize(next);
    }
    if (messages == 0) state.SkipWithError("no messages");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GameStateStep_CrowdedFrame);

// The same frame without its text: the scene part of the step alone.
void BM_GameStateStep_CrowdedFrameWithoutText(benchmark::State& state) {
    Setup setup;
    for (auto _ : state) {
        TWGameState next(setup.previous, setup.crowded.frame, {}, {}, setup.labels, {}, setup.items);
        benchmark::DoNotOptimize(next);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GameStateStep_CrowdedFrameWithoutText);

// Decoding the same datagram, text segment included.
void BM_UdpStreamReader_CrowdedFrame(benchmark::State& state) {
    Bytes datagram = crowdedFrame();
    UDPStreamReader reader(version);
    std::uint32_t frameNumber = 1;
    for (auto _ : state) {
        setFrameNumber(datagram, frameNumber++);
        auto result = reader.parse(datagram);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["datagramBytes"] = static_cast<double>(datagram.size());
}
BENCHMARK(BM_UdpStreamReader_CrowdedFrame);

}  // namespace
