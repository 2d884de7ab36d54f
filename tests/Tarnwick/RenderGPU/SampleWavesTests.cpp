// The waves in which a picture's records are drawn when some of them read what earlier ones
// painted: every reading must see exactly the painting of the records before it.

#include "Tarnwick/Render/GPU/SampleWaves.h"

#include <gtest/gtest.h>

#include <random>

namespace {

constexpr int kW = 96, kH = 64;
constexpr std::uint32_t kBackground = 0xFF336699u;  // what the picture starts as
constexpr std::uint32_t kColour = 0x00FFFFFFu;      // what readings read

WaveRecord keeping(WaveShape paints, std::uint32_t value) {
    WaveRecord record{paints};
    record.leaves = WaveRecord::Leaves::itsValue;
    record.value = value;
    return record;
}

// A silhouette that paints what it reads there (a sampled shade).
WaveRecord shading(WaveShape shape) {
    WaveRecord record{shape, shape, true};
    record.leaves = WaveRecord::Leaves::whatItReads;
    return record;
}

WaveShape box(int x0, int y0, int x1, int y1) { return WaveShape{PixelBox{x0, y0, x1, y1}}; }

// A picture whose pixels are opaque where `covered(x, y)` holds, else clear.
template <class Covered> PixelImage maskOf(int width, int height, Covered covered) {
    auto bitmap = BitmapContext::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bitmap->row(y)[x] = covered(x, y) ? makeArgb(255, 255, 255, 255) : 0;
    return std::move(*bitmap).makeImage();
}

WaveShape masked(const PixelImage& mask, int left, int top) {
    return WaveShape{PixelBox{left, top, left + mask.width(), top + mask.height()}, &mask, left, top};
}

}  // namespace

TEST(SampleWaves, AReadingWaitsForWhatWasPaintedUnderItAndHoldsBackWhatPaintsThereAfter) {
    const PixelImage left = maskOf(16, 16, [](int x, int) { return x < 8; });
    const PixelImage right = maskOf(16, 16, [](int x, int) { return x >= 8; });
    std::vector<WaveRecord> records = {
        {box(0, 0, 20, 20), {}},                 // 0 paints
        {box(10, 0, 30, 20), box(10, 0, 30, 20)},  // 1 reads 0's paint: after it
        {box(50, 0, 60, 10), box(50, 0, 60, 10)},  // 2 reads nothing painted: first wave
        {box(12, 2, 14, 4), {}},                 // 3 paints where 1 read: not before 1
        {box(0, 30, 4, 34), {}},                 // 4 paints alone: first wave
        {masked(left, 40, 30), {}},              // 5 paints the left half only
        {masked(right, 40, 30), masked(right, 40, 30)},  // 6 reads the right half: 5 is not under it
        {masked(left, 40, 30), masked(left, 40, 30)},    // 7 reads the left half: after 5
        {box(11, 1, 13, 3), box(11, 1, 13, 3)},  // 8 reads what 3 painted
    };
    const std::vector<int> waves = drawingWaves(records, kW, kH, kBackground, kColour).waves;
    EXPECT_EQ(waves, (std::vector<int>{0, 1, 0, 1, 0, 0, 0, 1, 2}));
}

// What can only hold the background is known without waiting: ground shaded over ground that
// holds the open ground's darkness, at any strength; anything else is waited for.
TEST(SampleWaves, AReadingOfWhatCanOnlyHoldTheBackgroundIsKnownBeforehand) {
    std::vector<WaveRecord> records = {
        keeping(box(0, 0, 20, 20), kBackground),               // 0 paints the background again
        shading(box(10, 0, 30, 20)),                           // 1 reads it: the background
        shading(box(25, 0, 45, 20)),                           // 2 reads 1's: the background too
        keeping(box(50, 0, 60, 20), 0xFF000000u),              // 3 paints black
        shading(box(40, 0, 55, 20)),                           // 4 reads black and 2's: waits for 3
        keeping(box(0, 30, 10, 40), kBackground & kColour),    // 5 another alpha, the same colour
        shading(box(0, 30, 10, 40)),                           // 6 the background
        {box(20, 30, 30, 40)},                                 // 7 paints something unknown
        shading(box(25, 30, 35, 40)),                          // 8 waits for 7
        {box(5, 5, 8, 8), box(5, 5, 8, 8)},                    // 9 does not take the background: waits
    };
    const DrawingWaves waves = drawingWaves(records, kW, kH, kBackground, kColour);
    EXPECT_EQ(waves.readsBackground,
              (std::vector<bool>{false, true, true, false, false, false, true, false, false, false}));
    EXPECT_EQ(waves.waves, (std::vector<int>{0, 0, 0, 0, 1, 0, 0, 0, 1, 1}));
}

// Random shapes, some of them masks: for every pair of records the rules hold, and records that
// meet nothing before them stay in the first wave.
TEST(SampleWaves, EveryPairOfRecordsKeepsTheOrderOfDrawingOneByOne) {
    std::mt19937 random(69);
    const auto below = [&](int bound) { return int(random() % unsigned(bound)); };
    std::vector<PixelImage> masks;
    for (int i = 0; i < 6; ++i) {
        const int seed = below(1000);
        masks.push_back(maskOf(8 + below(24), 8 + below(24), [seed](int x, int y) { return (x * 7 + y * 3 + seed) % 5 < 2; }));
    }
    // Shapes as the player gives them: held to the picture.
    const auto shape = [&](bool mayBeMasked) {
        WaveShape made;
        if (mayBeMasked && below(2)) {
            const PixelImage& mask = masks[std::size_t(below(int(masks.size())))];
            made = masked(mask, below(kW) - 10, below(kH) - 10);
        } else {
            const int x = below(kW) - 4, y = below(kH) - 4;
            made = box(x, y, x + 1 + below(20), y + 1 + below(20));
        }
        made.box = made.box.intersection(PixelBox{0, 0, kW, kH});
        return made;
    };
    for (int round = 0; round < 20; ++round) {
        std::vector<WaveRecord> records(60);
        for (WaveRecord& record : records) {
            record.paints = shape(true);
            if (below(3) == 0) {
                record.reads = below(2) ? record.paints : shape(true);
                record.takesBackground = below(2);
                if (below(2)) record.leaves = WaveRecord::Leaves::whatItReads;
            } else if (below(2)) {
                record.leaves = WaveRecord::Leaves::itsValue;
                record.value = below(2) ? kBackground : 0xFF000000u;
            }
        }
        const DrawingWaves result = drawingWaves(records, kW, kH, kBackground, kColour);
        const std::vector<int>& waves = result.waves;
        ASSERT_EQ(waves.size(), records.size());
        // Whether each leaves the background, worked out pair by pair.
        std::vector<bool> keeps(records.size()), background(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            background[i] = records[i].takesBackground && !records[i].reads.isEmpty();
            for (std::size_t j = 0; j < i; ++j)
                if (records[j].paints.meets(records[i].reads) && !keeps[j]) background[i] = false;
            keeps[i] = records[i].leaves == WaveRecord::Leaves::itsValue ? records[i].value == kBackground
                       : records[i].leaves == WaveRecord::Leaves::whatItReads ? bool(background[i])
                                                                               : false;
            EXPECT_EQ(result.readsBackground[i], background[i]) << "round " << round << ": " << i;
        }
        // A reading of the background reads nothing drawn.
        const auto reads = [&](std::size_t i) { return background[i] ? WaveShape{} : records[i].reads; };
        for (std::size_t i = 0; i < records.size(); ++i) {
            bool meetsAny = false;
            for (std::size_t j = 0; j < i; ++j) {
                const bool feeds = records[j].paints.meets(reads(i));
                const bool ordered =
                    records[j].paints.meets(records[i].paints) || reads(j).meets(records[i].paints);
                if (feeds) {
                    EXPECT_GT(waves[i], waves[j]) << "round " << round << ": " << j << " then " << i;
                }
                if (ordered) {
                    EXPECT_GE(waves[i], waves[j]) << "round " << round << ": " << j << " then " << i;
                }
                meetsAny = meetsAny || feeds || ordered;
            }
            if (!meetsAny) {
                EXPECT_EQ(waves[i], 0) << "round " << round << ": " << i;
            }
        }
    }
}
