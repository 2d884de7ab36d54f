// How fast a realistic game frame goes through UDPStreamReader (frames per second, and bytes per
// second beside memcpy of the same datagram), and the fixed-part reader on its own.

#include "TWProtocolLib/UDPStreamReader.h"
#include "bench/support/BenchLimit.h"
#include "datautils/RXDataReader.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

using namespace ProtocolFixtures;

namespace {

// A busy town scene: 36 mobiles in view (6 newly defined), 80 static pictures and five text
// segments with speech, a sound and an inventory change.
Bytes busyFrame(const TWVersion& version) {
    UdpFrameBuilder builder(version);
    // The number 1 only fills the field: the parse benchmark writes its own number over it before
    // each parse, while the fixed-part benchmark reads it as built.
    builder.frameNumber(1).bars({200, 255}, {150, 255}, {255, 255}).lighting(40).retainStatics(10);
    for (std::uint8_t id = 0; id < 6; ++id)
        builder.mobile({id,
                        MobileType::player,
                        static_cast<std::uint16_t>(1000 + id),
                        "Wanderer " + std::to_string(id),
                        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
    // Ids 0 to 5 were defined just above; 6 to 35 get a position with no definition in this frame.
    // The first coordinate runs from -200 to 185, the second from 150 down to -95.
    for (std::uint8_t id = 0; id < 36; ++id)
        builder.position(id, {static_cast<std::uint8_t>(id % 16), static_cast<std::int16_t>(id * 11 - 200),
                              static_cast<std::int16_t>(150 - id * 7), 0});
    for (int i = 0; i < 80; ++i)
        builder.staticImage({static_cast<std::uint32_t>(i * 97 % 16000), (i * 13) % 1000 - 500, (i * 29) % 1000 - 500});
    // The parse benchmark checks for five segments a frame, so a change to this count must be made
    // there too.
    for (int i = 0; i < 5; ++i) {
        TextSegment segment;
        segment.messages = {"Wanderer " + std::to_string(i) + " says, \"Well met, friend.\"", "¬nmYou feel rested.¬nm"};
        segment.bubbles = {{static_cast<std::uint8_t>(i),
                            BubbleType::speech,
                            0x40,
                            BubbleLanguage::common,
                            false,
                            {},
                            {},
                            "Well met, friend."}};
        segment.sounds = {{static_cast<std::uint16_t>(30 + i)}};
        // Only the last segment carries the inventory change, so the other four keep that list
        // empty.
        if (i == 4) segment.inventory = {InventoryPacket::add{12, 1, "Silver ring", false}};
        builder.segment(segment);
    }
    return builder.build();
}

// Writes the number in place, most significant byte first, into bytes 5 to 8: 258 becomes 0, 0, 1,
// 2. The datagram must hold at least nine bytes. Patching it spares a rebuild of the whole frame
// inside the timed loop.
void setFrameNumber(Bytes& datagram, std::uint32_t number) {
    for (int i = 0; i < 4; ++i) datagram[5 + i] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
}

// One reader takes the whole run, with frame numbers counting up from 1 as in a running stream.
void BM_UdpStreamReader_BusyFrame(benchmark::State& state) {
    const TWVersion version = TWVersion::specific(366, 0);
    Bytes datagram = busyFrame(version);
    UDPStreamReader reader(version);
    std::uint32_t frameNumber = 1;
    std::size_t segments = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        setFrameNumber(datagram, frameNumber++);
        auto result = reader.parse(datagram);
        segments += result->segments.size();
        benchmark::DoNotOptimize(result);
    }
    // Read before the memcpy measurement below, so that its time stays out of the frame rate.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A thousand iterations must have given 5,000 segments. One sum checked after the loop keeps
    // the check out of the timing.
    if (segments != 5 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("segments lost");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(datagram.size()));
    state.counters["datagramBytes"] = static_cast<double>(datagram.size());

    // The limit: copying the same datagram once, as frames per second.
    Bytes copy(datagram.size());
    const double memcpyFrames = benchlimit::itemsPerSecond([&] {
        std::memcpy(copy.data(), datagram.data(), datagram.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as seen, so it can't drop the repeated memcpy.
        benchmark::ClobberMemory();
    });
    benchlimit::report(state, static_cast<double>(state.iterations()) / seconds, memcpyFrames,
                       ">= 1,000,000 frames/s per core", "memcpy of the same datagram");
}
BENCHMARK(BM_UdpStreamReader_BusyFrame);

void BM_ReadUdpFrame_FixedPartOnly(benchmark::State& state) {
    const TWVersion version = TWVersion::specific(366, 0);
    const Bytes datagram = busyFrame(version);
    for (auto _ : state) {
        // Made anew each time, because reading moves the offset on.
        RXDataReader reader(std::span<const std::uint8_t>{datagram});
        // The fixed part is read from byte 2, which puts the frame number three bytes further on.
        reader.setOffset(2);
        UdpFrame frame = readUdpFrame(reader, version);
        benchmark::DoNotOptimize(frame);
    }
    // No byte rate here: only part of the datagram is read, so its full size would overstate the
    // speed.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadUdpFrame_FixedPartOnly);

// The floor: copying the same bytes once.
void BM_Memcpy_SameBytes(benchmark::State& state) {
    const Bytes datagram = busyFrame(TWVersion::specific(366, 0));
    Bytes copy(datagram.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), datagram.data(), datagram.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    // Counted over the same datagram size as the parse benchmark, so the two byte rates compare
    // directly.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(datagram.size()));
}
BENCHMARK(BM_Memcpy_SameBytes);

}  // namespace
