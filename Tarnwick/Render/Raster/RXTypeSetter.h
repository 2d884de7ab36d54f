#pragma once
// The typesetter of the renderers' bitmap font. Every text the renderers draw themselves (bubble
// text, name tags) is set from Mac OS Roman bytes in one small font of four styles whose glyphs
// sit in 12 × 12 cells of a font sheet; the GPU renderer uploads the same sheets as textures.
//
// RXTypeSetter lays a run of bytes out (glyph positions with kerning, underline spans broken
// around descenders); RXRasterTypeSetter adds the glyph pictures cut from a sheet, measures runs
// and turns underline spans into rectangles. Users draw the glyphs themselves: each laid-out
// character that has a glyph goes at (run x + `left`, run y) with the size (glyph width, 12), in
// y-up canvas coordinates, and the underline rectangles are filled in the ink colour. Glyph
// pictures are opaque black where the ink is and transparent elsewhere, so they can be drawn as
// they are or used as a mask for ink of another colour.

#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/Render/BitmapFontMetrics.h"
#include "Tarnwick/Render/RenderGeometry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The kerning of a style: pixels added before `next` when it follows `previous`. The first byte
// of a run follows code 0.
class RXKerningTable {
public:
    virtual ~RXKerningTable() = default;
    virtual int kern(std::uint8_t previous, std::uint8_t next) const = 0;
};

// Upright styles: a little air around "!", between two "I", and "Fa" and "wa" drawn together.
class RXPlainKern : public RXKerningTable {
public:
    int kern(std::uint8_t previous, std::uint8_t next) const override;
};

// Slanted styles: the upright pairs plus "te" and "ee" closer, "ni" apart.
class RXItalicKern : public RXKerningTable {
public:
    int kern(std::uint8_t previous, std::uint8_t next) const override;
};

struct LayoutCharacter {
    std::uint8_t character = 0;
    int left = 0;  // pixels from the start of the run to the left edge of its glyph
    bool operator==(const LayoutCharacter&) const = default;
};

struct UnderlineSpan {
    int x = 0;  // pixels from the start of the run
    int width = 0;
    bool operator==(const UnderlineSpan&) const = default;
};

struct TypeSetterLayout {
    std::vector<LayoutCharacter> characters;    // one per byte, in order
    std::vector<UnderlineSpan> underlineSpans;  // empty for a typesetter that does not underline
};

// Widths, underline gaps and kerning of one style. Immutable; use from any thread.
class RXTypeSetter {
public:
    // Runs longer than this are laid out up to this length only, which keeps every pixel position
    // far from overflow whatever a caller passes.
    static constexpr std::size_t maxRunLength = std::size_t(1) << 20;

    // `widths` and, when given, `underlines` must have 256 entries (fatal otherwise).
    RXTypeSetter(std::vector<int> widths, std::optional<std::vector<Underline>> underlines,
                 std::shared_ptr<const RXKerningTable> kern);

    const std::vector<int>& widths() const noexcept { return widths_; }
    const std::optional<std::vector<Underline>>& underlines() const noexcept { return underlines_; }
    const RXKerningTable& kern() const noexcept { return *kern_; }

    TypeSetterLayout layOut(std::span<const std::uint8_t> run) const;

private:
    std::vector<int> widths_;
    std::optional<std::vector<Underline>> underlines_;
    std::shared_ptr<const RXKerningTable> kern_;
};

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
