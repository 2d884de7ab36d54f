/*
 * Builds the 256-entry width and underline tables of the bitmap font from compact constant data.
 * The plain width table is the root: italic patches a copy of it, and bold widens whichever table
 * it is given. Underlines work differently, with plain and italic both filled from one list of
 * gaps and only bold derived from a base. The table functions return fresh vectors and share no
 * mutable state.
 */
#include "Tarnwick/Render/BitmapFontMetrics.h"

#include <utility>

namespace BitmapFontMetrics {
namespace {

// Rows of sixteen codes from 0x20 up; codes below 0x20 have no glyph.
constexpr std::array<int, 224> kPlainFrom0x20 = {
    3,  4, 5, 7, 6,  9, 8, 2, 4, 4, 7, 6, 4, 5, 3, 5,  // 0x20
    6,  5, 6, 6, 6,  6, 6, 6, 6, 6, 2, 3, 4, 6, 4, 5,  // 0x30
    8,  7, 6, 6, 6,  5, 5, 6, 6, 2, 6, 6, 5, 8, 6, 6,  // 0x40
    6,  6, 6, 6, 6,  6, 6, 8, 6, 6, 5, 4, 6, 4, 4, 6,  // 0x50
    3,  5, 5, 5, 5,  5, 4, 5, 5, 3, 4, 5, 3, 8, 5, 5,  // 0x60
    5,  5, 5, 5, 4,  5, 6, 8, 6, 6, 5, 4, 2, 4, 6, 0,  // 0x70
    7,  7, 6, 5, 6,  6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5,  // 0x80
    5,  5, 3, 3, 4,  4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,  // 0x90
    4,  5, 6, 6, 6,  6, 6, 6, 9, 9, 9, 4, 4, 6, 9, 7,  // 0xA0
    10, 6, 5, 5, 6,  6, 5, 6, 7, 8, 5, 5, 5, 7, 9, 6,  // 0xB0
    6,  3, 5, 8, 5,  6, 7, 8, 8, 8, 6, 7, 7, 6, 9, 8,  // 0xC0
    5,  7, 7, 7, 4,  4, 6, 8, 6, 6, 2, 7, 5, 5, 6, 6,  // 0xD0
    5,  5, 4, 6, 12, 7, 5, 7, 5, 5, 3, 3, 3, 3, 6, 6,  // 0xE0
    6,  6, 6, 6, 6,  3, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,  // 0xF0
};

// Where the italic style differs from the plain one.
constexpr std::pair<std::uint8_t, int> kItalicChanges[] = {
    {0x21, 3}, {0x2F, 6}, {0x31, 6}, {0x3A, 4}, {0x3B, 4}, {0x3C, 5}, {0x3E, 5},
    {0x3F, 6}, {0x49, 3}, {0x59, 5}, {0x65, 6}, {0x69, 2}, {0x70, 6}, {0x79, 5},
};

// One code's underline break in both styles. A code missing from the list stays unbroken in both,
// so a break in one style alone can't be expressed here.
struct GapEntry {
    std::uint8_t code;
    UnderlineGap plain;
    UnderlineGap italic;
};

// Letters whose descenders cross the underline row.
constexpr GapEntry kGaps[] = {
    {0x24, {1, 4}, {1, 4}},   {0x28, {1, 4}, {1, 4}},   {0x29, {-1, 2}, {-1, 2}}, {0x2C, {-1, 3}, {-1, 3}},
    {0x3B, {-1, 3}, {-1, 3}}, {0x40, {1, 6}, {1, 6}},   {0x51, {2, 5}, {1, 4}},   {0x5B, {-1, 3}, {-1, 3}},
    {0x5D, {-1, 3}, {-1, 3}}, {0x67, {0, 5}, {-1, 4}},  {0x6A, {-1, 4}, {-1, 4}}, {0x70, {-1, 3}, {-1, 2}},
    {0x71, {2, 5}, {1, 4}},   {0x79, {-1, 4}, {-1, 4}}, {0x7B, {1, 4}, {1, 4}},   {0x7C, {-1, 2}, {-1, 2}},
    {0x7D, {-1, 2}, {-1, 2}}, {0x82, {0, 5}, {0, 4}},   {0x8D, {0, 4}, {0, 4}},   {0xA4, {0, 5}, {-1, 6}},
    {0xA6, {1, 6}, {0, 5}},   {0xB5, {-1, 2}, {-1, 2}}, {0xBA, {-1, 3}, {-1, 3}}, {0xC4, {-1, 3}, {-1, 3}},
    {0xD8, {-1, 4}, {-1, 4}}, {0xE0, {1, 4}, {0, 3}},   {0xE2, {0, 4}, {0, 4}},   {0xE3, {0, 6}, {0, 6}},
};

}  // namespace

std::vector<int> plainWidths() {
    std::vector<int> result(256, 0);
    // Index 0x21 fills code 0x41 with width 7. The 224 entries end exactly at 0xFF; a longer array
    // would write past the vector. Codes below 0x20 keep their 0.
    for (std::size_t i = 0; i < kPlainFrom0x20.size(); ++i) result[0x20 + i] = kPlainFrom0x20[i];
    return result;
}

std::vector<int> italicWidths() {
    std::vector<int> result = plainWidths();
    // The entries are final widths, not differences: 0x2F goes from 5 to 6, 0x69 from 3 to 2.
    for (const auto& [code, width] : kItalicChanges) result[code] = width;
    return result;
}

std::vector<int> boldWidths(const std::vector<int>& base) {
    std::vector<int> result = base;
    // A width of 0 marks a missing glyph and must stay 0. Code 0x49 grows from 2 to 3 on the plain
    // base and from 3 to 4 on the italic one.
    for (int& width : result)
        if (width != 0) ++width;
    return result;
}

std::vector<Underline> plainUnderlines() {
    std::vector<Underline> result(256, UnderlineSolid{});
    for (const GapEntry& entry : kGaps) result[entry.code] = entry.plain;
    return result;
}

std::vector<Underline> italicUnderlines() {
    std::vector<Underline> result(256, UnderlineSolid{});
    // Not patched from the plain table, since each entry carries its own italic gap: 0x67 breaks
    // from -1 to 4 here, but from 0 to 5 in plain.
    for (const GapEntry& entry : kGaps) result[entry.code] = entry.italic;
    return result;
}

std::vector<Underline> boldUnderlines(const std::vector<Underline>& base) {
    std::vector<Underline> result = base;
    // Solid entries yield a null pointer and stay solid. Only the end moves, so a gap from -1 to 3
    // becomes -1 to 4.
    for (Underline& underline : result)
        if (auto* gap = std::get_if<UnderlineGap>(&underline)) ++gap->endOffset;
    return result;
}

std::vector<int> widths(BitmapFontStyle style) {
    switch (style) {
    case BitmapFontStyle::plain: return plainWidths();
    case BitmapFontStyle::bold: return boldWidths(plainWidths());
    case BitmapFontStyle::italic: return italicWidths();
    // Italic has to come first: its changes are absolute widths and would wipe out bold's extra
    // pixel if applied last.
    case BitmapFontStyle::boldItalic: return boldWidths(italicWidths());
    }
    return plainWidths();
}

const char* sheetName(BitmapFontStyle style) {
    switch (style) {
    case BitmapFontStyle::plain: return "plain";
    case BitmapFontStyle::bold: return "bold";
    case BitmapFontStyle::italic: return "italic";
    case BitmapFontStyle::boldItalic: return "bold_italic";
    }
    // Reached only by a value outside the enumerators; widths() falls back to plain too, so sheet
    // and metrics still match.
    return "plain";
}

}  // namespace BitmapFontMetrics
