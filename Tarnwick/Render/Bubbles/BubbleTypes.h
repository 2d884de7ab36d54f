#pragma once
// The small vocabulary shared by the bubble artwork, the placement of speaker and think bubbles
// and both renderers: size classes, pointing directions, what placement needs of a bubble
// picture, and one placed bubble as the renderers draw it.
//
// Screen space for everything here: integer pixels, origin at the bottom-left corner, y upwards.

#include "Tarnwick/Render/SceneTypes.h"
#include "TWProtocolLib/UdpFrame.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

// The three artwork size classes; the raw value is also the id of the class's artwork picture in
// the image data file.
enum class BubbleSize : std::uint8_t { small = 1, medium = 2, large = 3 };
inline constexpr std::array<BubbleSize, 3> allBubbleSizes{BubbleSize::small, BubbleSize::medium, BubbleSize::large};
constexpr auto operator<=>(BubbleSize a, BubbleSize b) {
    return static_cast<std::uint8_t>(a) <=> static_cast<std::uint8_t>(b);
}

// Where a bubble's tail points. A down bubble stands on top of its speaker, an up bubble hangs
// from just below the speaker's top edge; a left-pointing bubble extends to the right of its
// tail, a right-pointing one to the left. This order is also the order of preference among
// equally good placements.
enum class BubblePointingDirection : std::uint8_t { downLeft, downRight, upRight, upLeft };
inline constexpr std::array<BubblePointingDirection, 4> allBubblePointingDirections{
    BubblePointingDirection::downLeft, BubblePointingDirection::downRight, BubblePointingDirection::upRight,
    BubblePointingDirection::upLeft};

const char* describe(BubbleSize size);
const char* describe(BubblePointingDirection direction);

// Where each bubble's artwork lies in its size class's sheet, a grid of 6 columns (x, 0 to 5) by
// 4 rows (y, 0 to 3) of equal cells. The pointed bubbles of speech, whisper, yell, think and
// growl take columns 0, 1, 2, 3 and 5, one row per direction (down-right, down-left, up-left,
// up-right); ponder shares the think column. Column 4 holds the direction-less action bubbles:
// blue in row 0, red in row 1, green in row 2. `unknown` has no entry. Made once; read only.
struct BubbleSheetCell {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const BubbleSheetCell&) const = default;
};
using BubbleSheetCells = std::map<BubbleType, std::map<BubblePointingDirection, BubbleSheetCell>>;
const BubbleSheetCells& bubbleSheetCells();

// What placement reads of a renderer's bubble picture: the size of its normal picture and, for
// bubbles that can stand free of their speaker (yells), the size of the floating picture.
template <typename T>
concept BubbleImage = std::copy_constructible<T> && requires(const T& image) {
    { image.size() } -> std::convertible_to<IntSize>;
    { image.floatingSize() } -> std::convertible_to<std::optional<IntSize>>;
};

// One placed speech or think bubble, as the renderers draw it.
template <typename TImage> struct VisibleBubble {
    IntRect drawRect;
    BubblePointingDirection direction = BubblePointingDirection::downLeft;
    std::uint8_t speaker = 0;  // the speaking mobile's id; 0 for think bubbles
    TImage graphic;
    BubbleType type = BubbleType::speech;
    bool useFloating = false;  // the floating picture is shown: the speaker is off screen
    int z = 0;                 // larger for newer bubbles; only the GPU renderer reads it
};

// {minX x, maxX x + width, minY y, maxY y + height}, each held within 32 bits (screen
// coordinates always fit; the clamp only keeps odd inputs from overflowing).
constexpr std::int32_t clampToInt32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}
constexpr IntRect makeIntRect(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
    return {clampToInt32(x), clampToInt32(x + width), clampToInt32(y), clampToInt32(y + height)};
}
