#pragma once
// The metrics of the renderers' bitmap font: per style the advance width of every Mac OS Roman
// code and, for underlined text, where the underline breaks around letters with descenders.
//
// The font sheets are drawn to fit these widths (a glyph occupies the left `width` pixels of its
// 12 × 12 cell), so the build-time sheet generator reads the same tables as the typesetter.

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

// The underline under one character is either unbroken or interrupted from `startOffset` to
// `endOffset` pixels, both measured from the character's left edge (offsets may be negative).
struct UnderlineSolid {
    bool operator==(const UnderlineSolid&) const = default;
};
struct UnderlineGap {
    int startOffset = 0;
    int endOffset = 0;
    bool operator==(const UnderlineGap&) const = default;
};
using Underline = std::variant<UnderlineSolid, UnderlineGap>;

enum class BitmapFontStyle { plain, bold, italic, boldItalic };

namespace BitmapFontMetrics {
inline constexpr int cellSize = 12;  // glyph cells are square
inline constexpr int sheetColumns = 16;
inline constexpr int sheetWidth = 192;   // 16 cells
inline constexpr int sheetHeight = 180;  // codes 0x20 … 0xFF, one row of cells left blank on top

// Width tables: 256 entries each, 0 where a code has no glyph.
std::vector<int> plainWidths();
std::vector<int> italicWidths();
// One pixel wider than `base` wherever `base` has a glyph.
std::vector<int> boldWidths(const std::vector<int>& base);

// Underline tables: 256 entries each.
std::vector<Underline> plainUnderlines();
std::vector<Underline> italicUnderlines();
// Every gap of `base` ends one pixel later.
std::vector<Underline> boldUnderlines(const std::vector<Underline>& base);

// The widths of a style (bold styles are made from their base style).
std::vector<int> widths(BitmapFontStyle style);
// The file name, without extension, of a style's font sheet: "plain", "bold", "italic",
// "bold_italic".
const char* sheetName(BitmapFontStyle style);
}  // namespace BitmapFontMetrics
