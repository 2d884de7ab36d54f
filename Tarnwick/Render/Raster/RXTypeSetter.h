#pragma once
// The typesetter of the renderers' bitmap font. Every text the renderers draw themselves (bubble
// text, name tags) is set from Mac OS Roman bytes in one small font of four styles whose glyphs
// sit in 12 × 12 cells of a font sheet; the GPU renderer uploads the same sheets as textures.
//
// RXTypeSetter lays a run of bytes out (glyph positions with kerning, underline spans broken
// around descenders); RXRasterTypeSetter (RXRasterTypeSetter.h) adds the glyph pictures.

#include "Tarnwick/Render/BitmapFontMetrics.h"
#include "Tarnwick/Render/Raster/RXKerningTable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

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
