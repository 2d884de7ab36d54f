/*
 * Renders a name tag from a key that describes its look. The key's style picks a typesetter, the
 * measured text sets the size of the plate, and background, glyphs, underlines, chevron and border
 * are painted in that order on an oversized canvas from which the tag is cut. The key's hash has
 * to agree with its equality, because the cache relies on both to find a finished tag. Placing a
 * tag in the play field is a separate calculation that needs only its size.
 */
#include "Tarnwick/Render/Raster/TWNametagCache.h"

#include "Platform/Core/FatalError.h"
#include "Tarnwick/Render/Raster/PixelPainter.h"
#include "datautils/MacRoman.h"

#include <algorithm>
#include <optional>
#include <utility>

CanvasColor canvasColor(NametagBackgroundColor background) {
    switch (background) {
    case NametagBackgroundColor::white: return CanvasColor::grey(0.9333333333333333);
    case NametagBackgroundColor::green: return CanvasColor::rgb(0.4, 1.0, 0.4);
    case NametagBackgroundColor::yellow: return CanvasColor::rgb(1.0, 1.0, 0.4);
    case NametagBackgroundColor::red: return CanvasColor::rgb(1.0, 0.4, 0.4);
    case NametagBackgroundColor::black: return CanvasColor::black();
    case NametagBackgroundColor::npc: return CanvasColor::rgb(0.6, 1.0, 1.0);
    case NametagBackgroundColor::ghost: return CanvasColor::grey(0.4);
    case NametagBackgroundColor::cyan: return CanvasColor::rgb(0, 0.5333333333333333, 0.5333333333333333);
    case NametagBackgroundColor::sleeping: return CanvasColor::rgb(0.6, 0.4, 0);
    // The light desktop's selected-control colour.
    case NametagBackgroundColor::selected: return CanvasColor::rgb(0.7019607843137254, 0.8431372549019608, 1.0);
    }
    // Reached only by a value outside the enumeration, which gets the same grey as `white`.
    return CanvasColor::grey(0.9333333333333333);
}

CanvasColor canvasColor(NametagTextColor textColor) {
    switch (textColor) {
    case NametagTextColor::black: return CanvasColor::black();
    case NametagTextColor::blue: return CanvasColor::rgb(0, 0, 1);
    case NametagTextColor::red: return CanvasColor::rgb(1, 0, 0);
    case NametagTextColor::white: return CanvasColor::white();
    case NametagTextColor::none: return CanvasColor::clear();
    }
    return CanvasColor::black();
}

NametagBorderColor NametagBorderColor::labeled(LabelColor label) {
    const LabelColorRGB c = rgb(label);
    // Scales channels from 0…255 to 0…1, so 51 becomes 0.2.
    return labeled(CanvasColor::rgb(c.red / 255.0, c.green / 255.0, c.blue / 255.0));
}

// The stored colour counts only for a labeled border. makeNametag asks for the kind, not the
// colour, when it decides whether a border takes up space.
CanvasColor NametagBorderColor::color() const noexcept {
    switch (kind_) {
    case Kind::labeled: return color_;
    case Kind::black: return CanvasColor::black();
    case Kind::blocked: return CanvasColor::rgb(0.6757915617608912, 0.6757915617608912, 1.0);
    case Kind::none: break;
    }
    return CanvasColor::clear();
}

namespace {
void combine(std::size_t& seed, std::size_t value) {
    // Mixing in shifted copies of the running seed makes the result depend on the order of the
    // fields, so swapping two values does not simply cancel out.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
}  // namespace

std::size_t TWNametagCache::Key::Hash::operator()(const Key& key) const noexcept {
    std::size_t seed = std::hash<std::string>{}(key.name);
    combine(seed, static_cast<std::size_t>(key.background));
    combine(seed, static_cast<std::size_t>(key.border.kind()));
    // The colour is hashed under the same condition under which operator== compares it. Equal keys
    // must give equal hashes, so the two conditions have to change together.
    if (key.border.kind() == NametagBorderColor::Kind::labeled) {
        const CanvasColor c = key.border.color();
        for (double component : {c.red, c.green, c.blue, c.alpha}) combine(seed, std::hash<double>{}(component));
    }
    combine(seed, static_cast<std::size_t>(key.textColor));
    combine(seed, static_cast<std::size_t>(key.textStyle.rawValue));
    combine(seed, key.chevron ? 1 : 0);
    return seed;
}

TWNametagCache::TWNametagCache(TypeSetterSource typeSetters)
    : cache(capacity),
      typeSetters_(typeSetters ? std::move(typeSetters) : TypeSetterSource(&RXRasterTypeSetter::typeSetter)) {}

CachedImagePtr TWNametagCache::makeNametag(const Key& key) const {
    // The style's bits are passed on one by one: raw value 5 asks for bold and underline. This
    // numbering differs from the slot index inside RXRasterTypeSetter::typeSetter, so the raw
    // value cannot stand in for that index.
    const NametagTextStyle style = key.textStyle;
    return makeNametag(key,
                       typeSetters_(style.contains(NametagTextStyle::bold), style.contains(NametagTextStyle::italic),
                                    style.contains(NametagTextStyle::underline)));
}

// The tag is painted on a scratch canvas of 256 × 32 pixels (wider for long names) and cut out of
// its top-left corner. Positions below are written as canvas columns and rows from the top, as
// the tag is designed; `rowY` turns a row into the canvas's y-up coordinate.
CachedImagePtr TWNametagCache::makeNametag(const Key& key, const RXRasterTypeSetter& typeSetter) {
    constexpr int kCanvasHeight = 32;
    constexpr int kTextLeft = 3;  // glyph cells start three columns in, one row down
    constexpr int kChevronWidth = 9;
    const auto rowY = [](double row, double rows = 1) { return kCanvasHeight - row - rows; };

    const bool hasBorder = key.border.kind() != NametagBorderColor::Kind::none;

    // Text that Mac OS Roman cannot hold is left out; the tag keeps its colours and border.
    std::optional<std::vector<std::uint8_t>> text;
    int textWidth = 0, textHeight = 0;
    int width = 0, height = 0;
    if (key.name.empty()) {
        // A tag without a name is a small bare plate, and a border needs two more rows for its top
        // and bottom lines.
        width = 12;
        height = hasBorder ? 4 : 2;
    } else {
        text = encodeMacRoman(key.name);
        if (text) {
            const CanvasSize size = typeSetter.size(*text);
            textWidth = static_cast<int>(size.width);
            textHeight = static_cast<int>(size.height);
        }
        // Text of 30 × 12 pixels gives a plate of 34 × 15, or 43 × 15 with a chevron.
        width = textWidth + 4 + (key.chevron ? kChevronWidth : 0);
        height = textHeight + 3;
    }
    // The right border line takes a column of its own beyond the plate, so a width of 34 becomes
    // 35.
    const int taggedWidth = hasBorder ? width + 1 : width;
    // Tags up to 256 pixels share one canvas width, and the upper bound limits the memory a very
    // long name can claim.
    const int canvasWidth = std::clamp(taggedWidth, 256, maxTagWidth);

    PixelPainter canvas(canvasWidth, kCanvasHeight);
    canvas.fillRect({0, 0, double(canvasWidth), double(kCanvasHeight)}, canvasColor(key.background));

    if (text) {
        const TypeSetterLayout layout = typeSetter.layOut(*text);
        const CanvasColor ink = canvasColor(key.textColor);
        // Works out as 32 - 1 - 12 = 19, the lower edge of the glyph cells. The underline uses the
        // same y, so it fills the lowest pixel row of the cells.
        const double cellY = rowY(1, RXRasterTypeSetter::lineHeight);
        for (const LayoutCharacter& character : layout.characters) {
            const PixelImage glyph = typeSetter.image(character.character);
            if (glyph.isNull()) continue;
            const CanvasRect cell{double(character.left + kTextLeft), cellY, double(glyph.width()),
                                  double(RXRasterTypeSetter::lineHeight)};
            if (key.textColor == NametagTextColor::black)
                canvas.drawImage(cell, glyph);
            else
                canvas.fillMasked(cell, glyph, ink);
        }
        for (const CanvasRect& rect : RXRasterTypeSetter::underlineRects(layout.underlineSpans, kTextLeft, int(cellY)))
            canvas.fillRect(rect, ink);
    }

    // An empty name has no columns set aside for a chevron, so the flag is ignored there.
    if (key.chevron && !key.name.empty()) {
        const double x = textWidth + 4;
        CanvasPath triangle;
        // With zero rows, rowY gives the upper edge of a row: the flat side lies at 32 - 6 = 26
        // and the tip at 22.5, so the triangle points down.
        triangle.moveTo({x, rowY(6, 0)});
        triangle.lineTo({x + 7, rowY(6, 0)});
        triangle.lineTo({x + 3.5, rowY(9.5, 0)});
        triangle.closeSubpath();
        canvas.fillPath(triangle, canvasColor(key.textColor), FillRule::winding, false);
    }

    if (hasBorder) {
        const CanvasColor border = key.border.color();
        canvas.fillRect({0, rowY(0), double(width), 1}, border);
        canvas.fillRect({0, rowY(height - 1), double(width), 1}, border);
        // The side lines run the full height of the canvas and the crop trims them to the tag. The
        // right one also fills the corners that the horizontal lines stop short of.
        canvas.fillRect({0, 0, 1, double(kCanvasHeight)}, border);
        canvas.fillRect({double(width), 0, 1, double(kCanvasHeight)}, border);
    }

    const PixelImage full = canvas.image();
    if (full.isNull()) fatalError("Couldn't make image from CGContext");
    // Without a border the plate starts one pixel in, so the text sits two columns from its edge.
    const std::optional<PixelImage> cut =
        hasBorder ? full.cropped(0, 0, taggedWidth, height) : full.cropped(1, 1, taggedWidth, height);
    if (!cut) fatalError("Couldn't crop full image to nametag");

    auto tag = std::make_shared<CachedImage>();
    // The size is read from the cut picture, not from the computed width, so it matches the stored
    // frame.
    tag->width = cut->width();
    tag->height = cut->height();
    tag->layer = -1;
    tag->frames = {*cut};
    tag->opacity = 1;
    tag->lightingId = 0;
    tag->animationFrames = {0};
    tag->usedAsSpecialEffect = true;
    return tag;
}

CanvasRect nametagRect(int fieldWidth, int fieldHeight, int x, int y, int tagWidth, int tagHeight) {
    // Widened before subtracting: positions come from the server.
    const long long left = fieldWidth / 2 + static_cast<long long>(x) - tagWidth / 2;
    const long long bottom = fieldHeight / 2 - static_cast<long long>(y) - tagHeight / 2;
    return {double(left), double(bottom), double(tagWidth), double(tagHeight)};
}
