#pragma once
// RXRasterTypeSetter adds to RXTypeSetter the glyph pictures cut from a font sheet, measures runs
// and turns underline spans into rectangles. Users draw the glyphs themselves: each laid-out
// character that has a glyph goes at (run x + `left`, run y) with the size (glyph width, 12), in
// y-up canvas coordinates, and the underline rectangles are filled in the ink colour. Glyph
// pictures are opaque black where the ink is and transparent elsewhere, so they can be drawn as
// they are or used as a mask for ink of another colour.

#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/Render/BitmapFontMetrics.h"
#include "Tarnwick/Render/Raster/RXKerningTable.h"
#include "Tarnwick/Render/Raster/RXTypeSetter.h"
#include "Tarnwick/Render/RenderGeometry.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A style with its glyph pictures. Immutable; use from any thread.
class RXRasterTypeSetter {
public:
    static constexpr int lineHeight = 12;

    // One of the eight process-wide typesetters, made on first request from the font sheets
    // (a missing or unreadable sheet is fatal).
    static const RXRasterTypeSetter& typeSetter(bool bold, bool italic, bool underline);

    // Loads the sheet `name` (see FontSheet.h); fatal when it cannot be read.
    RXRasterTypeSetter(const std::string& named, std::vector<int> widths,
                       std::optional<std::vector<Underline>> underlines, std::shared_ptr<const RXKerningTable> kerning);
    // Cuts the glyphs out of a sheet already in memory (tests build their own small sheets).
    RXRasterTypeSetter(const PixelImage& sheet, std::vector<int> widths,
                       std::optional<std::vector<Underline>> underlines, std::shared_ptr<const RXKerningTable> kerning);

    const RXTypeSetter& core() const noexcept { return core_; }
    int height() const noexcept { return lineHeight; }
    // The glyph picture of a code; null where the code has no glyph.
    const PixelImage& image(std::uint8_t code) const noexcept { return glyphs_[code].image; }

    TypeSetterLayout layOut(std::span<const std::uint8_t> run) const { return core_.layOut(run); }
    // Width up to the right edge of the last glyph (0 when the last byte has no glyph), height 12.
    CanvasSize size(std::span<const std::uint8_t> run) const;
    // One rectangle per span, one pixel high, with the run's origin at (x, y).
    static std::vector<CanvasRect> underlineRects(const std::vector<UnderlineSpan>& spans, int x, int y);

private:
    struct Glyph {
        PixelImage image;
    };

    RXTypeSetter core_;
    std::array<Glyph, 256> glyphs_;
};
