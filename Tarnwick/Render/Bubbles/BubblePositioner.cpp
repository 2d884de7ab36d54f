/*
 * Works out where a bubble can sit beside its speaker and how far it must move to fit the screen.
 * The caller takes the sides from potentialDirections, turns each into a rectangle with
 * candidateRect, moves it with slide and tests the result with overlaps. The functions keep no
 * state.
 */
#include "Tarnwick/Render/Bubbles/BubblePositioner.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace BubbleGeometry {

// For a speaker with minX 100, maxX 140 and maxY 200 and a 60 × 30 bubble, downLeft spans x 129 to
// 189 and y 199 to 229, while upRight spans x 51 to 111 and y 159 to 189.
IntRect candidateRect(BubblePointingDirection direction, const IntRect& s, IntSize size) {
    // 64-bit arithmetic: speaker rectangles and sizes are small, but a wild value must not wrap.
    const std::int64_t w = size.width;
    const std::int64_t h = size.height;
    const std::int64_t tailLeft = std::int64_t(s.maxX) - 11;   // a left-pointing bubble's left edge
    const std::int64_t tailRight = std::int64_t(s.minX) + 11;  // a right-pointing bubble's right edge
    const std::int64_t standing = std::int64_t(s.maxY) - 1;    // a down bubble's bottom edge
    const std::int64_t hanging = std::int64_t(s.maxY) - 11;    // an up bubble's top edge
    switch (direction) {
    case BubblePointingDirection::downLeft: return makeIntRect(tailLeft, standing, w, h);
    case BubblePointingDirection::downRight: return makeIntRect(tailRight - w, standing, w, h);
    case BubblePointingDirection::upRight: return makeIntRect(tailRight - w, hanging - h, w, h);
    case BubblePointingDirection::upLeft: return makeIntRect(tailLeft, hanging - h, w, h);
    }
    return makeIntRect(tailLeft, standing, w, h);
}

std::vector<BubblePointingDirection> potentialDirections(const IntRect& s, int screenWidth, int screenHeight) {
    bool allowed[4] = {true, true, true, true};  // by BubblePointingDirection
    auto remove = [&](BubblePointingDirection a, BubblePointingDirection b) {
        allowed[static_cast<int>(a)] = false;
        allowed[static_cast<int>(b)] = false;
    };
    using D = BubblePointingDirection;
    // The else branches ensure that an axis loses one pair at most. A speaker off the left and the
    // bottom keeps only downLeft.
    if (s.maxX < 1)
        remove(D::downRight, D::upRight);  // wholly left of the screen
    else if (s.minX >= screenWidth)
        remove(D::downLeft, D::upLeft);  // wholly right of it
    if (s.maxY < 1)
        remove(D::upRight, D::upLeft);  // wholly below
    else if (s.minY >= screenHeight)
        remove(D::downLeft, D::downRight);  // wholly above
    std::vector<BubblePointingDirection> result;
    // Walking the array in its own order matters: chooseDirection sorts stably, so ties go to the
    // direction listed first.
    for (BubblePointingDirection d : allBubblePointingDirections)
        if (allowed[static_cast<int>(d)]) result.push_back(d);
    return result;
}

namespace {
// The signed move that brings one axis within 0 to limit: with limit 600, 500 to 620 gives -20 and
// -15 to 45 gives 15.
std::int64_t shift(std::int64_t min, std::int64_t max, std::int64_t limit) {
    if (max > limit) return limit - max;
    if (min < 0) return -min;
    return 0;
}
}  // namespace

Slide slide(const IntRect& r, int screenWidth, int screenHeight) {
    const std::int64_t dx = shift(r.minX, r.maxX, screenWidth);
    const std::int64_t dy = shift(r.minY, r.maxY, screenHeight);
    const IntRect moved =
        makeIntRect(r.minX + dx, r.minY + dy, std::int64_t(r.maxX) - r.minX, std::int64_t(r.maxY) - r.minY);
    // Two large shifts can add up to more than 32 bits hold. Capping keeps such a slide ranked
    // worst, where a wrapped negative value would rank best.
    const std::int64_t delta = std::min<std::int64_t>(std::llabs(dx) + std::llabs(dy), std::int64_t(INT32_MAX));
    return {moved, static_cast<std::int32_t>(delta)};
}

bool overlaps(const IntRect& a, const IntRect& b) {
    return !(a.maxX < b.minX || a.minX > b.maxX || a.maxY < b.minY || a.minY > b.maxY);
}

}  // namespace BubbleGeometry
