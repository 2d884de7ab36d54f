// Build-time tool: rasterises an outline font once into the four font sheets of the renderers'
// bitmap font ("plain.png", "bold.png", "italic.png", "bold_italic.png").
//
// Usage: FontSheetGenerator <output folder> <regular> <bold> <oblique> <bold oblique>
//
// Each sheet is a grid of 16 × 14 cells of 12 × 12 pixels for the Mac OS Roman codes 0x20 to
// 0xFF (one blank row of cells on top, so a code's cell row is its high nibble). Glyphs are
// rendered in grey levels and cut at a threshold, so the pixels are opaque black ink or fully
// transparent, and each glyph is squeezed horizontally until its ink fits the advance width the
// typesetter gives that code, leaving the last column of the advance as letter spacing.
//
// The file extension is .cc on purpose: the renderer library takes in every .cpp file below its
// folder, and this program is not part of it.

#include "Tarnwick/Render/BitmapFontMetrics.h"
#include "datautils/MacRoman.h"

#include <ft2build.h>
#include <png.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kCell = BitmapFontMetrics::cellSize;
// Row of the cell (from its top) just below the baseline: capitals take rows 2 to 9, descenders
// rows 10 and 11, where the underline runs; accents on capitals reach rows 0 and 1.
constexpr int kBaselineRow = 10;
constexpr int kPixelHeight = 11;  // em height in pixels: capitals come out 8 pixels high
constexpr int kWidestPixelWidth = 9;
constexpr int kNarrowestPixelWidth = 4;
// Grey level from which a pixel counts as ink; bold strokes are heavy enough to take less.
constexpr int kRegularInkThreshold = 96;
constexpr int kBoldInkThreshold = 128;

struct Ink {
    int width = 0;  // columns from the first to the last inked one
    int firstColumn = 0;
    int top = 0;                          // rows above the baseline of the bitmap's first row
    std::vector<std::vector<bool>> rows;  // rows × bitmap width
};

// Renders with light (vertical-only) hinting in grey levels and keeps the pixels at least
// `threshold` dark: at this size that keeps the dots of i and j and the thin strokes that a
// monochrome rasteriser drops.
bool renderGlyph(FT_Face face, FT_UInt glyphIndex, int pixelWidth, int threshold, Ink& ink) {
    if (FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(pixelWidth), kPixelHeight) != 0) return false;
    if (FT_Load_Glyph(face, glyphIndex, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) return false;
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
    ink = Ink{};
    ink.top = face->glyph->bitmap_top;
    int first = static_cast<int>(bitmap.width), last = -1;
    for (unsigned r = 0; r < bitmap.rows; ++r) {
        const unsigned char* row = bitmap.buffer + static_cast<long>(r) * bitmap.pitch;
        std::vector<bool> bits(bitmap.width);
        for (unsigned c = 0; c < bitmap.width; ++c) {
            bits[c] = row[c] >= threshold;
            if (bits[c]) {
                first = std::min(first, static_cast<int>(c));
                last = std::max(last, static_cast<int>(c));
            }
        }
        ink.rows.push_back(std::move(bits));
    }
    ink.firstColumn = last < 0 ? 0 : first;
    ink.width = last < 0 ? 0 : last - first + 1;
    return true;
}

bool drawSheet(const char* fontPath, BitmapFontStyle style, FT_Library library, const std::filesystem::path& out) {
    FT_Face face = nullptr;
    if (FT_New_Face(library, fontPath, 0, &face) != 0) {
        std::fprintf(stderr, "FontSheetGenerator: cannot open %s\n", fontPath);
        return false;
    }
    const std::vector<int> widths = BitmapFontMetrics::widths(style);
    const bool bold = style == BitmapFontStyle::bold || style == BitmapFontStyle::boldItalic;
    const int threshold = bold ? kBoldInkThreshold : kRegularInkThreshold;
    // RGBA bytes, transparent until inked.
    std::vector<std::uint8_t> pixels(std::size_t(BitmapFontMetrics::sheetWidth) * BitmapFontMetrics::sheetHeight * 4);
    auto setInk = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= BitmapFontMetrics::sheetWidth || y >= BitmapFontMetrics::sheetHeight) return;
        pixels[(std::size_t(y) * BitmapFontMetrics::sheetWidth + std::size_t(x)) * 4 + 3] = 0xFF;  // opaque black
    };

    int reservedColumns = 0;  // leading columns a wider neighbour on the left cuts into
    for (int code = 0x20; code < 256; ++code) {
        const int width = widths[static_cast<std::size_t>(code)];
        const int leading = std::exchange(reservedColumns, std::max(0, width - kCell));
        if (width == 0) continue;
        const FT_UInt glyphIndex = FT_Get_Char_Index(face, macRomanToUnicode(static_cast<std::uint8_t>(code)));
        if (glyphIndex == 0) continue;
        // The ink may use the advance less one column of spacing, and never more than its cell.
        const int available = std::max(1, std::min(width - 1, kCell) - leading);
        Ink ink;
        bool rendered = false;
        for (int pixelWidth = kWidestPixelWidth; pixelWidth >= kNarrowestPixelWidth; --pixelWidth) {
            rendered = renderGlyph(face, glyphIndex, pixelWidth, threshold, ink);
            if (!rendered || ink.width <= available) break;
        }
        if (!rendered || ink.width == 0) continue;
        const int shown = std::min(ink.width, available);
        const int skip = ink.firstColumn + (ink.width - shown) / 2;  // crop the overhang evenly
        const int cellX = kCell * (code % 16) + leading + (available - shown) / 2;
        const int cellY = kCell * (code / 16) - kCell;
        // Marks drawn wholly below the cell (the low line) are lifted onto its bottom row.
        int firstInkRow = static_cast<int>(ink.rows.size());
        for (std::size_t r = 0; r < ink.rows.size(); ++r)
            if (std::find(ink.rows[r].begin(), ink.rows[r].end(), true) != ink.rows[r].end())
                firstInkRow = std::min(firstInkRow, static_cast<int>(r));
        int top = kBaselineRow - ink.top;
        if (top + firstInkRow >= kCell) top = kCell - 1 - firstInkRow;
        for (std::size_t r = 0; r < ink.rows.size(); ++r) {
            const int row = top + static_cast<int>(r);
            if (row < 0 || row >= kCell) continue;
            for (int c = 0; c < shown; ++c)
                if (ink.rows[r][static_cast<std::size_t>(skip + c)]) setInk(cellX + c, cellY + row);
        }
    }
    const std::filesystem::path file = out / (std::string(BitmapFontMetrics::sheetName(style)) + ".png");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = BitmapFontMetrics::sheetWidth;
    image.height = BitmapFontMetrics::sheetHeight;
    image.format = PNG_FORMAT_RGBA;
    const bool written = png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr) != 0;
    if (!written) std::fprintf(stderr, "FontSheetGenerator: cannot write %s: %s\n", file.c_str(), image.message);
    FT_Done_Face(face);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <output folder> <regular> <bold> <oblique> <bold oblique>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code error;
    std::filesystem::create_directories(out, error);
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return 1;
    const BitmapFontStyle styles[] = {BitmapFontStyle::plain, BitmapFontStyle::bold, BitmapFontStyle::italic,
                                      BitmapFontStyle::boldItalic};
    bool ok = true;
    for (int i = 0; i < 4; ++i) ok = drawSheet(argv[2 + i], styles[i], library, out) && ok;
    FT_Done_FreeType(library);
    return ok ? 0 : 1;
}
