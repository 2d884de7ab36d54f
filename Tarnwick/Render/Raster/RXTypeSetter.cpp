/*
 * Turns runs of font bytes into glyph positions, underline spans and glyph pictures. A kerning
 * table and a width table drive one left-to-right pass in layOut, which the raster class reuses to
 * measure runs. The raster class cuts its glyphs from the sheet once, at construction, using the
 * same widths. The shared typesetters are built on demand, one for each combination of bold,
 * italic and underline, and stay in place until the process exits.
 */
#include "Tarnwick/Render/Raster/RXRasterTypeSetter.h"
#include "Tarnwick/Render/Raster/RXTypeSetter.h"

#include "Platform/Core/FatalError.h"
#include "Tarnwick/Render/Raster/FontSheet.h"

#include <mutex>
#include <utility>

namespace {
constexpr std::uint8_t kExclamation = 0x21;

// The upright rules; nothing when no rule applies, so the slanted table can add its own.
std::optional<int> plainRule(std::uint8_t previous, std::uint8_t next) {
    // The order of these tests matters: "a!" gets one pixel, but "!!" gets none because this line
    // answers first.
    if (previous == kExclamation) return 0;
    if (next == kExclamation) return 1;
    if (previous == 'I' && next == 'I') return 1;
    if (next == 'a' && (previous == 'F' || previous == 'w')) return -1;
    return std::nullopt;
}
}  // namespace

int RXPlainKern::kern(std::uint8_t previous, std::uint8_t next) const { return plainRule(previous, next).value_or(0); }

int RXItalicKern::kern(std::uint8_t previous, std::uint8_t next) const {
    // An upright rule wins even when its value is 0, since the optional is tested and not the
    // number.
    if (auto adjustment = plainRule(previous, next)) return *adjustment;
    if (previous == 't' && next == 'e') return -1;
    if (previous == 'n' && next == 'i') return 1;
    if (previous == 'e' && next == 'e') return -1;
    return 0;
}

RXTypeSetter::RXTypeSetter(std::vector<int> widths, std::optional<std::vector<Underline>> underlines,
                           std::shared_ptr<const RXKerningTable> kern)
    : widths_(std::move(widths)), underlines_(std::move(underlines)), kern_(std::move(kern)) {
    // The checks read the members because the parameters have been moved from. With 256 entries in
    // each table, layOut can index by any byte without a bounds check.
    if (widths_.size() != 256) fatalError("Bitmap-font width table needs 256 entries");
    if (underlines_ && underlines_->size() != 256) fatalError("Bitmap-font underline table needs 256 entries");
    if (!kern_) fatalError("Bitmap-font typesetter needs a kerning table");
}

// Walks the run once with x as the pen: kerning shifts the glyph, then the glyph's width moves the
// pen on. With upright kerning and widths of 6, "Fa" puts "F" at 0 and "a" at 6 - 1 = 5, leaving
// the pen at 11.
TypeSetterLayout RXTypeSetter::layOut(std::span<const std::uint8_t> run) const {
    if (run.size() > maxRunLength) run = run.first(maxRunLength);
    TypeSetterLayout layout;
    layout.characters.reserve(run.size());
    int x = 0;
    int underlineStart = 0;
    std::uint8_t previous = 0;
    for (std::uint8_t c : run) {
        const int left = x + kern_->kern(previous, c);
        layout.characters.push_back({c, left});
        if (underlines_) {
            // A gap ends the current underline span and starts the next one beyond it. For a glyph
            // at 10 with offsets 1 and 5, a span begun at 0 gets width 11 and the next begins at
            // 15.
            if (const auto* gap = std::get_if<UnderlineGap>(&(*underlines_)[c])) {
                const int gapStart = left + gap->startOffset;
                // Gaps that touch or overlap leave nothing between them, so no empty span is
                // stored.
                if (underlineStart < gapStart)
                    layout.underlineSpans.push_back({underlineStart, gapStart - underlineStart});
                underlineStart = left + gap->endOffset;
            }
        }
        previous = c;
        x = left + widths_[c];
    }
    // The underline stops one pixel short of the advance, like the letter spacing.
    if (underlines_ && underlineStart < x - 1)
        layout.underlineSpans.push_back({underlineStart, x - 1 - underlineStart});
    return layout;
}

RXRasterTypeSetter::RXRasterTypeSetter(const std::string& named, std::vector<int> widths,
                                       std::optional<std::vector<Underline>> underlines,
                                       std::shared_ptr<const RXKerningTable> kerning)
    : RXRasterTypeSetter(
          [&] {
              // Loading happens while the delegated constructor's arguments are made, so an
              // unreadable sheet is reported before any glyph is cut.
              std::optional<PixelImage> sheet = loadFontSheet(named);
              if (!sheet)
                  fatalError("Couldn't load font sheet " + named + ".png from " + fontSheetDirectory().string());
              return *sheet;
          }(),
          std::move(widths), std::move(underlines), std::move(kerning)) {}

RXRasterTypeSetter::RXRasterTypeSetter(const PixelImage& sheet, std::vector<int> widths,
                                       std::optional<std::vector<Underline>> underlines,
                                       std::shared_ptr<const RXKerningTable> kerning)
    : core_(std::move(widths), std::move(underlines), std::move(kerning)) {
    constexpr int cell = BitmapFontMetrics::cellSize;
    for (int code = 0; code < 256; ++code) {
        // The high four bits of a code pick the row and the low four the column: 0x41 is column 1,
        // row 4, so its cell starts at (cell, 3 × cell).
        const int width = core_.widths()[static_cast<std::size_t>(code)];
        // Codes of zero width keep a null picture, which size and the drawing loops take as having
        // no glyph.
        if (width == 0) continue;
        // Sheets start with the row of 0x20 … 0x2F one cell below the top edge.
        std::optional<PixelImage> glyph = sheet.cropped(cell * (code % 16), cell * (code / 16) - cell, width, cell);
        if (!glyph) continue;
        glyphs_[static_cast<std::size_t>(code)] = {*glyph};
    }
}

CanvasSize RXRasterTypeSetter::size(std::span<const std::uint8_t> run) const {
    // Measuring goes through the whole layout so that kerning counts and an overlong run is
    // measured as it is cut.
    const TypeSetterLayout layout = layOut(run);
    if (layout.characters.empty()) return {0, double(lineHeight)};
    const LayoutCharacter& last = layout.characters.back();
    const PixelImage& glyph = image(last.character);
    return {glyph.isNull() ? 0.0 : double(last.left + glyph.width()), double(lineHeight)};
}

std::vector<CanvasRect> RXRasterTypeSetter::underlineRects(const std::vector<UnderlineSpan>& spans, int x, int y) {
    std::vector<CanvasRect> rects;
    rects.reserve(spans.size());
    for (const UnderlineSpan& span : spans) rects.push_back({double(x + span.x), double(y), double(span.width), 1});
    return rects;
}

const RXRasterTypeSetter& RXRasterTypeSetter::typeSetter(bool bold, bool italic, bool underline) {
    static std::once_flag made[8];
    static std::unique_ptr<const RXRasterTypeSetter> typeSetters[8];
    // Bold counts 4, italic 2 and underline 1, so bold underlined text uses slot 5.
    const int index = (bold ? 4 : 0) | (italic ? 2 : 0) | (underline ? 1 : 0);
    // Threads asking for the same style at once wait for a single build, while other styles have
    // flags of their own. A filled slot is not replaced, so the returned reference stays valid.
    std::call_once(made[index], [&] {
        using namespace BitmapFontMetrics;
        const BitmapFontStyle style = bold ? (italic ? BitmapFontStyle::boldItalic : BitmapFontStyle::bold)
                                           : (italic ? BitmapFontStyle::italic : BitmapFontStyle::plain);
        std::optional<std::vector<Underline>> underlines;
        if (underline) {
            std::vector<Underline> base = italic ? italicUnderlines() : plainUnderlines();
            underlines = bold ? boldUnderlines(base) : std::move(base);
        }
        std::shared_ptr<const RXKerningTable> kerning;
        if (italic)
            kerning = std::make_shared<RXItalicKern>();
        else
            kerning = std::make_shared<RXPlainKern>();
        typeSetters[index] = std::make_unique<RXRasterTypeSetter>(std::string(sheetName(style)), widths(style),
                                                                  std::move(underlines), std::move(kerning));
    });
    return *typeSetters[index];
}
