/*
 * Picks a bubble size for a message, draws its text and pairs the result with artwork cut from
 * sprite sheets. Construction cuts the three sheets into cells and measures a space; after that a
 * message is split into words, laid out for all three sizes side by side, and drawn in the size
 * that suits it best. Text and artwork are joined only when a bubble is drawn, so a bubble can
 * change direction without its text being rendered again. Classes, layouts and sheets share the
 * index order small, medium, large, which must stay the same throughout.
 */
#include "Tarnwick/Render/Raster/TWSpeechBubbleFactory.h"

#include "Platform/Core/FatalError.h"
#include "Tarnwick/DataFiles/TWImageFile.h"
#include "Tarnwick/Render/Raster/PixelPainter.h"
#include "datautils/MacRoman.h"

#include <algorithm>
#include <cmath>
#include <numbers>

const char* describe(BubbleSize size) {
    switch (size) {
    case BubbleSize::small: return "small";
    case BubbleSize::medium: return "medium";
    case BubbleSize::large: return "large";
    }
    // A value outside the enumeration still gives a printable string.
    return "invalid";
}

const BubbleSheetCells& bubbleSheetCells() {
    // Built on the first call and shared from then on; the language makes concurrent first calls
    // wait for the one initialisation.
    static const BubbleSheetCells table = [] {
        BubbleSheetCells cells;
        // Rows are directions, columns types.
        constexpr std::array<BubblePointingDirection, 4> rowDirection{
            BubblePointingDirection::downRight, BubblePointingDirection::downLeft, BubblePointingDirection::upLeft,
            BubblePointingDirection::upRight};
        constexpr std::array<std::pair<BubbleType, std::int64_t>, 5> pointed{{{BubbleType::speech, 0},
                                                                              {BubbleType::whisper, 1},
                                                                              {BubbleType::yell, 2},
                                                                              {BubbleType::think, 3},
                                                                              {BubbleType::growl, 5}}};
        // A pointed type owns a column and the direction picks the row, so a yell pointing up left
        // is column 2, row 2. Column 4 is left out because the action bubbles use it.
        for (auto [type, column] : pointed)
            for (std::int64_t row = 0; row < 4; ++row)
                cells[type][rowDirection[std::size_t(row)]] = BubbleSheetCell{column, row};
        constexpr std::array<std::pair<BubbleType, std::int64_t>, 3> actions{
            {{BubbleType::actionBlue, 0}, {BubbleType::actionRed, 1}, {BubbleType::actionGreen, 2}}};
        // An action type has a single cell for all its directions, so turning such a bubble does
        // not change its artwork.
        for (auto [type, row] : actions)
            for (auto direction : allBubblePointingDirections) cells[type][direction] = BubbleSheetCell{4, row};
        // Ponder has no cells of its own and copies those of think, so this has to come after the
        // loop that fills them.
        cells[BubbleType::ponder] = cells[BubbleType::think];
        return cells;
    }();
    return table;
}

const char* describe(BubblePointingDirection direction) {
    switch (direction) {
    case BubblePointingDirection::downLeft: return "downLeft";
    case BubblePointingDirection::downRight: return "downRight";
    case BubblePointingDirection::upRight: return "upRight";
    case BubblePointingDirection::upLeft: return "upLeft";
    }
    return "invalid";
}

namespace {

// Gives the slot of a size in classes_ and in the layout array. An unknown size has no sensible
// slot, so it is fatal here, unlike in describe.
std::size_t classIndex(BubbleSize size) {
    switch (size) {
    case BubbleSize::small: return 0;
    case BubbleSize::medium: return 1;
    case BubbleSize::large: return 2;
    }
    fatalError("Bubble size class out of range");
}

// The mask keeps the index within 0…3 whatever value the enumeration holds.
int directionIndex(BubblePointingDirection direction) { return static_cast<int>(direction) & 3; }

// The length of the white-space character starting at `i` (every character with the Unicode
// White_Space property, the no-break space included), or 0.
std::size_t whiteSpaceLength(std::string_view s, std::size_t i) {
    // Positions past the end read as 0, which matches none of the tests below, so a sequence cut
    // off at the end of the text is not taken for white space.
    const auto byte = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned b0 = byte(0);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    // U+0085 and the no-break space U+00A0, two bytes each in UTF-8.
    if (b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && byte(1) == 0x80) {
        const unsigned b2 = byte(2);
        // The range ends at 8A, so the zero-width space U+200B (E2 80 8B) stays inside its word.
        if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)
            return 3;  // U+2000…200A, 2028, 2029, 202F
    }
    if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

// The words are views into `message`, which has to outlive them. White space at the ends or
// several in a row yields no empty words.
std::vector<std::string_view> splitAtWhiteSpace(std::string_view message) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < message.size()) {
        if (const std::size_t n = whiteSpaceLength(message, i)) {
            if (i > start) words.push_back(message.substr(start, i - start));
            i += n;
            start = i;
        } else {
            // Stepping by single bytes cannot split a character wrongly: UTF-8 continuation bytes
            // lie in 80…BF, and none of the first bytes tested for is in that range.
            ++i;
        }
    }
    if (start < message.size()) words.push_back(message.substr(start));
    return words;
}

// Message text comes from Mac OS Roman sources and always converts; anything else is shown with
// its unconvertible characters replaced rather than stopping the program.
std::vector<std::uint8_t> toMacRoman(std::string_view word) {
    if (auto bytes = encodeMacRoman(word)) return std::move(*bytes);
    return encodeMacRomanLossy(word);
}

}  // namespace

// ---- text layout ----

void BubbleTextLayout::append(const SizedWord& word, double spaceWidth) {
    // Puts a word on the last line if it fits there, margin included, and otherwise opens a new
    // line. With width 100, margin 10 and a space of 3, a line of 50 still takes a word of 37,
    // since 50 + 3 + 37 + 10 is exactly 100.
    if (!lines.empty()) {
        BubbleLayoutLine& line = lines.back();
        const double space = word.spaceBefore ? spaceWidth : 0;
        if (line.width + space + word.size.width + margin <= width) {
            line.words.push_back({word.word, line.width + space});
            line.width += space + word.size.width;
            return;
        }
    }
    // The space before a wrapped word is dropped, so each line starts at offset 0. The width is
    // not checked again: a single character too wide for the bubble still gets a line.
    lines.push_back({word.size.width, {{word.word, 0}}});
}

void BubbleTextLayout::add(const SizedWord& word, const RXRasterTypeSetter& typeSetter, double spaceWidth) {
    // Tests the word against an empty line. A word that passes can wrap whole, and only one that
    // fits on no line is taken apart.
    if (word.size.width + margin <= width) {
        append(word, spaceWidth);
        return;
    }
    // Counts words, not pieces; chooseSize uses it to avoid sizes that tear words apart.
    ++brokenWords;
    bool first = true;
    // Each byte is appended as a word of its own, so the pieces fill the current line before
    // wrapping. They are measured and later drawn singly, which means no kerning between them.
    for (std::uint8_t byte : word.word) {
        const std::uint8_t piece[1] = {byte};
        // Only the first piece keeps the space that came before the word; the others join on
        // directly.
        append({{byte}, typeSetter.size(piece), first}, spaceWidth);
        first = false;
    }
}

// ---- factory ----

TWSpeechBubbleFactory::TWSpeechBubbleFactory(const TWImageFile& imageFile, const RXRasterTypeSetter* plainTypeSetter,
                                             TextColors colors)
    : TWSpeechBubbleFactory(
          std::array<PixelImage, 3>{imageFile.image(static_cast<std::uint32_t>(BubbleSize::small), std::nullopt, true),
                                    imageFile.image(static_cast<std::uint32_t>(BubbleSize::medium), std::nullopt, true),
                                    imageFile.image(static_cast<std::uint32_t>(BubbleSize::large), std::nullopt, true)},
          plainTypeSetter, colors) {}

// The typesetter is kept by address and not copied, so one passed in has to live as long as the
// factory.
TWSpeechBubbleFactory::TWSpeechBubbleFactory(const std::array<PixelImage, 3>& artwork,
                                             const RXRasterTypeSetter* plainTypeSetter, TextColors colors)
    : colors_(colors),
      typeSetter_(plainTypeSetter ? plainTypeSetter : &RXRasterTypeSetter::typeSetter(false, false, false)) {
    cut(artwork[0], BubbleSize::small, 0);
    // Only the medium class has a width adjustment; drawText adds it to the width of the language
    // outline.
    cut(artwork[1], BubbleSize::medium, 2);
    cut(artwork[2], BubbleSize::large, 0);
    const std::uint8_t space[1] = {0x20};
    const CanvasSize spaceSize = typeSetter_->size(space);
    // This is the width of the space's glyph picture, so a font without a glyph for the space
    // gives 0 and the words of a line would touch.
    spaceWidth_ = spaceSize.width;
    lineHeight_ = spaceSize.height;
}

// Values above actionGreen fall back to speech. This depends on actionGreen having the highest
// value, so a type added after it would be drawn as speech until this bound moves.
int TWSpeechBubbleFactory::typeIndex(BubbleType type) {
    const auto raw = static_cast<std::uint8_t>(type);
    return raw <= static_cast<std::uint8_t>(BubbleType::actionGreen) ? raw : static_cast<int>(BubbleType::speech);
}

void TWSpeechBubbleFactory::cut(const PixelImage& picture, BubbleSize size, int widthAdjust) {
    SizeClass& sizeClass = classes_[classIndex(size)];
    // A sheet is a grid of 6 × 4 cells. Integer division ignores leftover pixels: a sheet 605 wide
    // has cells of 100.
    const int w = picture.width() / 6;
    const int h = picture.height() / 4;
    sizeClass.size = {w, h};
    sizeClass.widthAdjust = widthAdjust;
    auto cell = [&](int column, int row) -> PixelImage {
        // A cell that cannot be cropped becomes an empty picture and the remaining cells are still
        // cut.
        if (auto image = picture.cropped(column * w, row * h, w, h)) return *image;
        return {};
    };
    for (const auto& [type, cells] : bubbleSheetCells())
        for (const auto& [direction, at] : cells)
            sizeClass.bubbles[typeIndex(type)][directionIndex(direction)] = cell(int(at.x), int(at.y));
}

const TWSpeechBubbleFactory::SizeClass& TWSpeechBubbleFactory::sizeClass(BubbleSize size) const {
    return classes_[classIndex(size)];
}

// The reference points into the factory's own table. Type and direction pass through the same
// index functions as in `cut`, so both sides agree on where a cell is.
const PixelImage& TWSpeechBubbleFactory::artwork(BubbleSize size, BubbleType type,
                                                 BubblePointingDirection direction) const {
    return sizeClass(size).bubbles[typeIndex(type)][directionIndex(direction)];
}

CanvasSize TWSpeechBubbleFactory::thinkBubbleSize() const {
    const IntSize large = size(BubbleSize::large);
    return {double(large.width), double(large.height)};
}

std::optional<CanvasColor> TWSpeechBubbleFactory::languageColor(BubbleLanguage language) {
    auto rgb = [](int r, int g, int b) { return CanvasColor::rgb(r / 255.0, g / 255.0, b / 255.0); };
    switch (language) {
    case BubbleLanguage::halfling: return rgb(192, 96, 96);
    case BubbleLanguage::sylvan: return rgb(192, 168, 96);
    case BubbleLanguage::people: return rgb(144, 192, 96);
    case BubbleLanguage::thoom: return rgb(96, 192, 120);
    case BubbleLanguage::dwarf: return rgb(96, 192, 192);
    case BubbleLanguage::zo: return rgb(96, 120, 192);
    case BubbleLanguage::ancient: return rgb(144, 96, 192);
    case BubbleLanguage::magic: return rgb(192, 96, 168);
    case BubbleLanguage::code: return rgb(80, 80, 80);
    case BubbleLanguage::lore: return rgb(64, 32, 224);
    case BubbleLanguage::common:
    case BubbleLanguage::unknown: break;
    }
    // No colour means that drawText leaves out the outline, as it does when no language is given.
    return std::nullopt;
}

// Fills all three layouts from one pass over the words, so each word is converted and measured
// only once. A message without words leaves them without lines, and chooseSize then settles on
// small.
std::array<BubbleTextLayout, 3> TWSpeechBubbleFactory::layOutText(std::string_view message) const {
    std::array<BubbleTextLayout, 3> layouts;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        const IntSize classSize = classes_[i].size;
        layouts[i].size = allBubbleSizes[i];
        layouts[i].width = classSize.width;
        layouts[i].height = classSize.height;
    }
    for (std::string_view text : splitAtWhiteSpace(message)) {
        // The word is marked as having a space before it even when it is the first; `append`
        // ignores the mark when it opens a line.
        SizedWord word{toMacRoman(text), {}, true};
        word.size = typeSetter_->size(word.word);
        for (BubbleTextLayout& layout : layouts) layout.add(word, *typeSetter_, spaceWidth_);
    }
    return layouts;
}

// Takes the smallest size that keeps words whole and stays within its line limit. With 3 small
// lines and 2 medium ones, none with broken words, the answer is medium.
BubbleSize TWSpeechBubbleFactory::chooseSize(const std::array<BubbleTextLayout, 3>& layouts) {
    const BubbleTextLayout& small = layouts[0];
    const BubbleTextLayout& medium = layouts[1];
    const BubbleTextLayout& large = layouts[2];
    if (small.lines.size() <= 2 && small.brokenWords == 0) return BubbleSize::small;
    if (medium.lines.size() <= 3 && medium.brokenWords == 0) return BubbleSize::medium;
    // Whole words count for more than the number of lines: large is taken here however many lines
    // it needs, and drawText later drops those that do not fit.
    if (large.brokenWords == 0) return BubbleSize::large;
    // Every size breaks some word at this point, so only the line counts decide.
    if (small.lines.size() <= 2) return BubbleSize::small;
    if (medium.lines.size() <= 3) return BubbleSize::medium;
    return BubbleSize::large;
}

TWSpeechBubbleFactory::BubbleText TWSpeechBubbleFactory::makeBubbleText(std::string_view message, BubbleType type,
                                                                        std::optional<BubbleLanguage> language,
                                                                        bool isFriend, bool upsideDown) const {
    // The layout made for choosing the size is the one that gets drawn, so the lines counted and
    // the lines painted cannot differ.
    const auto layouts = layOutText(message);
    const BubbleSize chosen = chooseSize(layouts);
    const std::size_t index = classIndex(chosen);
    return {chosen, type, drawText(layouts[index], classes_[index], language, isFriend, upsideDown)};
}

PixelImage TWSpeechBubbleFactory::drawText(const BubbleTextLayout& layout, const SizeClass& sizeClass,
                                           std::optional<BubbleLanguage> language, bool isFriend,
                                           bool upsideDown) const {
    const int w = sizeClass.size.width;
    const int h = sizeClass.size.height;
    // Artwork too small to hold even one cell gives empty classes: nothing to draw on.
    if (w <= 0 || h <= 0) return {};
    PixelPainter canvas(w, h);
    // Rotation turns about the origin, so the centre is moved there and back. On a 100 × 60 canvas
    // the corner (0, 0) lands on (100, 60). The transform stays in force for both the outline and
    // the text below.
    if (upsideDown) {
        canvas.translateBy(w / 2.0, h / 2.0);
        canvas.rotateBy(std::numbers::pi);
        canvas.translateBy(-w / 2.0, -h / 2.0);
    }

    if (language) {
        if (auto color = languageColor(*language)) {
            // A 2-pixel stroke of a rounded rectangle, filled as the ring between the stroke's
            // outer and inner edges.
            const CanvasRect outline{12, 5, double(w + sizeClass.widthAdjust - 24), double(h - 10)};
            // The radius belongs to the middle of the stroke, so the outer edge is rounded by 7.5
            // and the inner one by 5.5.
            constexpr double radius = 6.5;
            constexpr double halfLine = 1;
            if (!outline.isEmpty()) {
                CanvasPath ring;
                ring.addRoundedRect({outline.x - halfLine, outline.y - halfLine, outline.width + 2 * halfLine,
                                     outline.height + 2 * halfLine},
                                    radius + halfLine);
                // The inner edge is added only while some inside remains; without it the small
                // shape is filled solid.
                if (outline.width > 2 * halfLine && outline.height > 2 * halfLine)
                    ring.addRoundedRect({outline.x + halfLine, outline.y + halfLine, outline.width - 2 * halfLine,
                                         outline.height - 2 * halfLine},
                                        radius - halfLine);
                // The even-odd rule leaves the area inside both rectangles unpainted, which makes
                // the ring hollow whichever way the two paths run.
                canvas.fillPath(ring, *color, FillRule::evenOdd, true);
            }
        }
    }

    const CanvasColor ink = isFriend ? colors_.friendText : colors_.text;
    // Lines beyond the limit of the size are left out without any mark in the picture.
    const std::size_t lineCount = std::min<std::size_t>(layout.lines.size(), maxDrawnLines(layout.size));
    for (std::size_t i = 0; i < lineCount; ++i) {
        const BubbleLayoutLine& line = layout.lines[i];
        // Centres the line and rounds to the nearest pixel: a line of 38 on a canvas of 101 starts
        // at 31.5 + 0.5 = 32.
        const int lineX = static_cast<int>((w - line.width) * 0.5 + 0.5);
        // The lower edge of the line's cells, in y-up coordinates: at height 60 with lines of 12,
        // the first lies at 44 and the second at 32.
        const int y = static_cast<int>(h - 14 - lineHeight_ * double(i) - 2);
        for (const PlacedWord& word : line.words) {
            // Dropping the fraction here keeps glyphs on whole pixels.
            const int x = static_cast<int>(word.offsetX + lineX);
            // Words are laid out one at a time, so kerning does not reach across the space between
            // them.
            for (const LayoutCharacter& c : typeSetter_->layOut(word.word).characters) {
                const PixelImage& glyph = typeSetter_->image(c.character);
                if (glyph.isNull()) continue;
                const CanvasRect cell{double(x + c.left), double(y), double(glyph.width()),
                                      double(RXRasterTypeSetter::lineHeight)};
                canvas.fillMasked(cell, glyph, ink);
            }
        }
    }
    return canvas.image();
}

// ---- the bubble picture ----

RasterBubbleImage::RasterBubbleImage(const TWSpeechBubbleFactory& factory, BubbleSize graphicSize, PixelImage graphic,
                                     std::optional<BubbleSize> floatingGraphicSize,
                                     std::optional<PixelImage> floatingGraphic)
    : graphicSize(graphicSize), graphic(std::move(graphic)), size_(factory.size(graphicSize)) {
    // The floating picture and its size are kept only as a pair; either one alone is ignored.
    if (floatingGraphicSize && floatingGraphic) {
        // The parameters have the same names as the members, so without `this->` the assignments
        // would go to the parameters.
        this->floatingGraphicSize = floatingGraphicSize;
        this->floatingGraphic = std::move(floatingGraphic);
        floatingSize_ = factory.size(*floatingGraphicSize);
    }
}

BubbleDrawing bubbleDrawing(const TWSpeechBubbleFactory& factory, const VisibleBubble<RasterBubbleImage>& bubble) {
    const RasterBubbleImage& image = bubble.graphic;
    // The floating version is used only when it is asked for and both its parts are there;
    // otherwise the ordinary picture and its size are used.
    const bool floating = bubble.useFloating && image.floatingGraphicSize && image.floatingGraphic;
    const BubbleSize size = floating ? *image.floatingGraphicSize : image.graphicSize;

    BubbleDrawing drawing;
    drawing.text = floating ? *image.floatingGraphic : image.graphic;
    // Artwork and text have to come from the same size, which is why `size` is settled once above
    // and used for both.
    drawing.artwork = factory.artwork(size, bubble.type, bubble.direction);
    const IntRect& r = bubble.drawRect;
    // Widening to 64 bits before subtracting keeps far-apart edges from overflowing: 2,000,000,000
    // less -2,000,000,000 does not fit in 32 bits.
    drawing.rect = {double(r.minX), double(r.minY), double(std::int64_t(r.maxX) - r.minX),
                    double(std::int64_t(r.maxY) - r.minY)};
    using D = BubblePointingDirection;
    // The text shifts left by 2 pixels in medium bubbles pointing right and by 1 in large whispers
    // pointing left. Other combinations keep the default offset of BubbleDrawing. The test uses
    // the current direction, so the shift changes when a bubble turns.
    if (size == BubbleSize::medium && (bubble.direction == D::downRight || bubble.direction == D::upRight))
        drawing.textOffsetX = -2;
    else if (size == BubbleSize::large && bubble.type == BubbleType::whisper &&
             (bubble.direction == D::upLeft || bubble.direction == D::downLeft))
        drawing.textOffsetX = -1;
    return drawing;
}
