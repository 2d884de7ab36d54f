#include "Tarnwick/Render/GPU/SampleWaves.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// The pixels a shape's mask lies over (all of them without a mask): outside, nothing is covered.
PixelBox maskArea(const WaveShape& shape) {
    if (!shape.mask) return shape.box;
    return PixelBox{shape.maskLeft, shape.maskTop, shape.maskLeft + shape.mask->width(),
                    shape.maskTop + shape.mask->height()};
}

// Row y of the shape's mask from column x0 on (null without a mask); (x0, y) must lie in maskArea.
const std::uint32_t* maskRow(const WaveShape& shape, int x0, int y) {
    return shape.mask ? shape.mask->row(y - shape.maskTop) + (x0 - shape.maskLeft) : nullptr;
}

// The side of the cells through which records find the earlier ones near them, in pixels.
constexpr int cellSize = 32;

// The pixels a frame's comparisons of shapes may look at (a few milliseconds): a guard against a
// scene of many large sparse pictures piled on one another. Past it, shapes are compared by their
// boxes, which can only put records in later waves.
constexpr std::int64_t pixelBudget = std::int64_t(8) << 20;

}  // namespace

bool WaveShape::meets(const WaveShape& other, std::int64_t* budget) const {
    if (!box.intersects(other.box)) return false;
    if (!mask && !other.mask) return true;
    const PixelBox both = box.intersection(other.box);
    // Only where both masks lie can both cover a pixel; the budget still counts the whole rows.
    const PixelBox looked = both.intersection(maskArea(*this)).intersection(maskArea(other));
    for (int y = both.y0; y < both.y1; ++y) {
        if (budget && (*budget -= both.x1 - both.x0) < 0) return true;
        if (y < looked.y0 || y >= looked.y1 || looked.isEmpty()) continue;
        const std::uint32_t* mine = maskRow(*this, looked.x0, y);
        const std::uint32_t* theirs = maskRow(other, looked.x0, y);
        for (int i = 0; i < looked.x1 - looked.x0; ++i)
            if ((!mine || alphaOf(mine[i]) != 0) && (!theirs || alphaOf(theirs[i]) != 0)) return true;
    }
    return false;
}

DrawingWaves drawingWaves(const std::vector<WaveRecord>& records, int width, int height, std::uint32_t background,
                          std::uint32_t channels) {
    DrawingWaves result;
    result.waves.assign(records.size(), 0);
    result.readsBackground.assign(records.size(), false);
    std::vector<int>& waves = result.waves;
    // Whether each record leaves the background where it paints over the background.
    std::vector<bool> keepsBackground(records.size(), false);
    const int columns = std::max(1, (width + cellSize - 1) / cellSize);
    const int rows = std::max(1, (height + cellSize - 1) / cellSize);
    // The earlier records whose shapes reach into each cell.
    std::vector<std::vector<std::size_t>> cells(std::size_t(columns) * std::size_t(rows));
    std::vector<std::size_t> seen(records.size(), SIZE_MAX);  // the last look that met it
    std::size_t looks = 0;
    std::int64_t budget = pixelBudget;
    const auto meet = [&budget](const WaveShape& a, const WaveShape& b) { return a.meets(b, &budget); };
    const PixelBox frame{0, 0, width, height};
    const auto cellsOf = [&](const PixelBox& box, auto&& each) {
        const PixelBox inside = box.intersection(frame);
        if (inside.isEmpty()) return;
        for (int cy = inside.y0 / cellSize; cy <= (inside.y1 - 1) / cellSize; ++cy)
            for (int cx = inside.x0 / cellSize; cx <= (inside.x1 - 1) / cellSize; ++cx)
                each(cells[std::size_t(cy) * std::size_t(columns) + std::size_t(cx)]);
    };
    // Calls `each(j)` once for every earlier record j with a shape in the cells of `box`.
    const auto nearby = [&](const PixelBox& box, auto&& each) {
        const std::size_t look = looks++;
        cellsOf(box, [&](const std::vector<std::size_t>& cell) {
            for (const std::size_t j : cell) {
                if (seen[j] == look) continue;
                seen[j] = look;
                each(j);
            }
        });
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const WaveRecord& record = records[i];
        bool reads = !record.reads.isEmpty();
        if (reads && record.takesBackground) {
            bool onlyBackground = true;
            nearby(record.reads.box, [&](std::size_t j) {
                if (onlyBackground && !keepsBackground[j] && meet(records[j].paints, record.reads))
                    onlyBackground = false;
            });
            result.readsBackground[i] = onlyBackground;
            reads = !onlyBackground;
        }
        switch (record.leaves) {
        case WaveRecord::Leaves::unknown: break;
        case WaveRecord::Leaves::itsValue: keepsBackground[i] = ((record.value ^ background) & channels) == 0; break;
        case WaveRecord::Leaves::whatItReads: keepsBackground[i] = result.readsBackground[i]; break;
        }
        int wave = 0;
        // Only what could put the record in a later wave is compared. What reads the background
        // reads nothing drawn.
        const auto lookAt = [&](std::size_t j) {
            const WaveRecord& earlier = records[j];
            const bool earlierReads = !earlier.reads.isEmpty() && !result.readsBackground[j];
            if (waves[j] + 1 > wave && reads && meet(earlier.paints, record.reads))
                wave = waves[j] + 1;
            else if (waves[j] > wave &&
                     (meet(earlier.paints, record.paints) || (earlierReads && meet(earlier.reads, record.paints))))
                wave = waves[j];
        };
        nearby(record.paints.box.united(reads ? record.reads.box : PixelBox{}), lookAt);
        waves[i] = wave;
        const auto enter = [&](std::vector<std::size_t>& cell) {
            if (cell.empty() || cell.back() != i) cell.push_back(i);
        };
        cellsOf(record.paints.box, enter);
        cellsOf(record.reads.box, enter);
    }
    return result;
}
