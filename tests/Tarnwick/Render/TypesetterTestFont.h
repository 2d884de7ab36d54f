#pragma once
// A font sheet made by the tests: every glyph is a vertical bar in the first column of its cell,
// rows 1 to 10, so a glyph's left edge is easy to find and does not depend on the real font.

#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/Render/Raster/RXRasterTypeSetter.h"

#include <memory>

namespace typesetter_test {

inline constexpr int kBarTop = 1;
inline constexpr int kBarBottom = 10;

// The bars of every cell from 0x20 to 0xFF on a sheet of the given size (192 × 180 holds all).
inline PixelImage makeBarSheet(int width = BitmapFontMetrics::sheetWidth, int height = BitmapFontMetrics::sheetHeight) {
    auto context = BitmapContext::create(width, height);
    for (int code = 0x20; code < 256; ++code) {
        const int x = 12 * (code % 16);
        const int top = 12 * (code / 16) - 12;
        for (int row = kBarTop; row <= kBarBottom; ++row)
            if (x < width && top + row < height) context->row(top + row)[x] = 0xFF000000u;
    }
    return std::move(*context).makeImage();
}

// The typesetter of a style over the bar sheet, with the real widths, gaps and kerning.
inline std::unique_ptr<RXRasterTypeSetter> makeTypeSetter(bool bold, bool italic, bool underline,
                                                          const PixelImage& sheet = makeBarSheet()) {
    using namespace BitmapFontMetrics;
    std::vector<int> widthTable = italic ? italicWidths() : plainWidths();
    if (bold) widthTable = boldWidths(widthTable);
    std::optional<std::vector<Underline>> underlines;
    if (underline) {
        underlines = italic ? italicUnderlines() : plainUnderlines();
        if (bold) underlines = boldUnderlines(*underlines);
    }
    std::shared_ptr<const RXKerningTable> kern;
    if (italic)
        kern = std::make_shared<RXItalicKern>();
    else
        kern = std::make_shared<RXPlainKern>();
    return std::make_unique<RXRasterTypeSetter>(sheet, std::move(widthTable), std::move(underlines), std::move(kern));
}

}  // namespace typesetter_test
