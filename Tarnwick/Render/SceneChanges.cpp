#include "Tarnwick/Render/SceneChanges.h"

#include <algorithm>
#include <cstddef>

namespace {

// Whether playing the record reads pixels beyond the ones it paints, so that repainting a part of
// the frame could give it other input than a whole repaint does.
bool readsOtherPixels(const DrawRecord& record) {
    if (record.colorSource != DrawColorSource::given) return true;
    // A backdrop shows the kept picture at its own pixels, unless it is moved.
    return record.paint == DrawPaint::backdrop && !record.transform.isIdentity();
}

// Whether the record samples a picture (or its coverage) at another scale than one picture pixel to
// one bitmap pixel, or turned.
bool samplesScaled(const DrawRecord& record) {
    switch (record.paint) {
    case DrawPaint::fill:
    case DrawPaint::ellipse:
    case DrawPaint::snapshot: return false;
    case DrawPaint::lightDisc:
    case DrawPaint::tintDisc:
    case DrawPaint::spinner: return true;
    case DrawPaint::image:
    case DrawPaint::silhouette:
    case DrawPaint::backdrop: break;
    }
    return !drawnAtOwnSize(record);
}

// Folds boxes that overlap or touch into one, until none do.
void mergeTouching(std::vector<PixelBox>& boxes) {
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size() && !merged; ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                const PixelBox& a = boxes[i];
                const PixelBox& b = boxes[j];
                const PixelBox grown{a.x0 - 1, a.y0 - 1, a.x1 + 1, a.y1 + 1};
                const PixelBox both = a.united(b);
                // Neighbours, or two whose joint box wastes little: one box is cheaper to replay.
                if (grown.intersects(b) || both.area() <= a.area() + b.area() + a.area() / 4 + b.area() / 4) {
                    boxes[i] = both;
                    boxes.erase(boxes.begin() + std::ptrdiff_t(j));
                    merged = true;
                    break;
                }
            }
    }
}

}  // namespace

std::optional<std::vector<PixelBox>> changedAreas(const std::vector<DrawRecord>& before,
                                                  const std::vector<DrawRecord>& after, int width, int height) {
    // The same records in the same order paint the same pixels, whatever they read on the way.
    const auto [firstBefore, firstAfter] = std::mismatch(before.begin(), before.end(), after.begin(), after.end());
    if (firstBefore == before.end() && firstAfter == after.end()) return std::vector<PixelBox>{};
    if (std::any_of(before.begin(), before.end(), readsOtherPixels) ||
        std::any_of(after.begin(), after.end(), readsOtherPixels))
        return std::nullopt;
    std::vector<PixelBox> boxes;
    const auto changed = [&](const DrawRecord& record) {
        const PixelBox box = recordBounds(record, width, height);
        if (!box.isEmpty()) boxes.push_back(box);
    };
    // A common subsequence, found greedily: where the two differ, the nearer of the two records
    // met again a little further on resynchronises them. Every record left out changes its box;
    // a pixel outside all of them meets the same records in the same order in both scenes.
    constexpr std::size_t lookAhead = 48;
    // The records both begin with are matched already.
    std::size_t i = std::size_t(firstBefore - before.begin());
    std::size_t j = i;
    while (i < before.size() && j < after.size()) {
        if (before[i] == after[j]) {
            ++i;
            ++j;
            continue;
        }
        std::size_t skipBefore = 0;  // records of `before` gone before after[j]
        std::size_t skipAfter = 0;   // records of `after` new before before[i]
        for (std::size_t k = 1; k <= lookAhead && !skipBefore && !skipAfter; ++k) {
            if (i + k < before.size() && before[i + k] == after[j])
                skipBefore = k;
            else if (j + k < after.size() && after[j + k] == before[i])
                skipAfter = k;
        }
        if (skipBefore) {
            for (std::size_t k = 0; k < skipBefore; ++k) changed(before[i + k]);
            i += skipBefore;
        } else if (skipAfter) {
            for (std::size_t k = 0; k < skipAfter; ++k) changed(after[j + k]);
            j += skipAfter;
        } else {
            changed(before[i++]);
            changed(after[j++]);
        }
    }
    for (; i < before.size(); ++i) changed(before[i]);
    for (; j < after.size(); ++j) changed(after[j]);

    // Many scattered changes: one box around them all; most of the frame: a whole repaint.
    if (boxes.size() > 64) {
        PixelBox all;
        for (const PixelBox& box : boxes) all = all.united(box);
        boxes.assign(1, all);
    }
    boxes = repaintableAreas(std::move(boxes), after, width, height);
    std::int64_t area = 0;
    for (const PixelBox& box : boxes) area += box.area();
    if (area * 2 > std::int64_t(width) * height) return std::nullopt;
    return boxes;
}

std::vector<PixelBox> repaintableAreas(std::vector<PixelBox> boxes, const std::vector<DrawRecord>& scene, int width,
                                       int height) {
    std::vector<PixelBox> scaled;
    for (const DrawRecord& record : scene)
        if (samplesScaled(record)) {
            const PixelBox box = recordBounds(record, width, height);
            if (!box.isEmpty()) scaled.push_back(box);
        }
    bool grew = true;
    while (grew) {
        mergeTouching(boxes);
        grew = false;
        for (PixelBox& box : boxes)
            for (const PixelBox& record : scaled)
                if (box.intersects(record) && box.united(record) != box) {
                    box = box.united(record);
                    grew = true;
                }
    }
    return boxes;
}
