#pragma once
// TWSpeechBubbleFactory: everything a renderer needs to show a speech bubble except its place.
// - The artwork: pictures 1, 2 and 3 of the image data file (small, medium, large) are each a
//   grid of 6 × 4 cells; a cell is one bubble type pointing one way. They are cut once per
//   factory and shared by every bubble.
// - The text picture: the message broken into centred lines of the plain bitmap font, in the
//   smallest size class that holds it, with a coloured outline for speech in a language.
//
// Immutable after construction; each renderer makes one and uses it on its drawing thread.

#include "Tarnwick/Render/Bubbles/BubbleTypes.h"
#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/Render/RenderGeometry.h"
#include "Tarnwick/Render/Raster/RXRasterTypeSetter.h"
#include "TWProtocolLib/UdpFrame.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TWImageFile;

// One word of a message in Mac OS Roman, measured in the plain font.
struct SizedWord {
    std::vector<std::uint8_t> word;
    CanvasSize size;          // width up to the last glyph's right edge; height 12
    bool spaceBefore = true;  // a space precedes the word when it joins a line
};

struct PlacedWord {
    std::vector<std::uint8_t> word;
    double offsetX = 0;  // the word's left edge from the start of its line
};

struct BubbleLayoutLine {
    double width = 0;  // of the line's content
    std::vector<PlacedWord> words;
};

// A message broken into lines for one size class.
struct BubbleTextLayout {
    BubbleSize size = BubbleSize::small;
    double width = 0;  // the class's pixel width: the line-fitting limit
    double height = 0;
    std::vector<BubbleLayoutLine> lines;
    int brokenWords = 0;  // words too wide for a line, set as single characters

    // Horizontal room a line keeps free for the artwork's rounded ends.
    static constexpr double margin = 27;

    // Adds a word after the others: on the last line when it fits, else on a new line. A word
    // wider than any line is broken into its single bytes, each measured with `typeSetter`.
    void add(const SizedWord& word, const RXRasterTypeSetter& typeSetter, double spaceWidth);

private:
    void append(const SizedWord& word, double spaceWidth);
};

// The ink of bubble text: the application's "BubbleText" and "BubbleTextFriend" colours.
struct BubbleTextColors {
    CanvasColor text = CanvasColor::black();
    // Speakers carrying one of the player's labels.
    CanvasColor friendText = CanvasColor::rgb(0.0, 0.25, 0.6);
};

class TWSpeechBubbleFactory {
public:
    // The artwork of one size class.
    struct SizeClass {
        IntSize size;  // every picture of the class, and every text picture made for it
        // By bubble type (see typeIndex) and pointing direction. A picture is null when the
        // artwork was too small to hold the cell; it then draws nothing.
        std::array<std::array<PixelImage, 4>, 9> bubbles;
        int widthAdjust = 0;  // widens the language outline (the medium artwork is drawn off-centre)
    };

    // A rendered text picture and the class it was made for.
    struct BubbleText {
        BubbleSize size = BubbleSize::small;
        BubbleType type = BubbleType::speech;
        PixelImage picture;  // size of the class; null only when the class's size is empty
    };

    using TextColors = BubbleTextColors;

    // Renders pictures 1, 2 and 3 of `imageFile` (forced transparent, no custom colours) and cuts
    // them. Throws what the image file throws when one of them cannot be read (a damaged data
    // file): no bubble can be drawn without them. `plainTypeSetter` (kept by reference, must
    // outlive the factory) defaults to the process-wide plain typesetter.
    explicit TWSpeechBubbleFactory(const TWImageFile& imageFile, const RXRasterTypeSetter* plainTypeSetter = nullptr,
                                   TextColors colors = {});
    // The same from the three artwork pictures (small, medium, large) already rendered.
    explicit TWSpeechBubbleFactory(const std::array<PixelImage, 3>& artwork,
                                   const RXRasterTypeSetter* plainTypeSetter = nullptr, TextColors colors = {});

    const SizeClass& sizeClass(BubbleSize size) const;
    IntSize size(BubbleSize size) const { return sizeClass(size).size; }
    // The artwork of (size class, type, direction). `think` shares the `ponder` pictures, `unknown`
    // (and any byte outside the known types) the `speech` ones; action bubbles have one picture
    // for all four directions.
    const PixelImage& artwork(BubbleSize size, BubbleType type, BubblePointingDirection direction) const;

    const CanvasColor& textColor() const noexcept { return colors_.text; }
    double spaceWidth() const noexcept { return spaceWidth_; }
    double lineHeight() const noexcept { return lineHeight_; }
    const RXRasterTypeSetter& typeSetter() const noexcept { return *typeSetter_; }

    // The size of the large think picture; its height is the row height of the think bubbles.
    CanvasSize thinkBubbleSize() const;

    // The outline colour of a language; none for `common`, `unknown` and no language.
    static std::optional<CanvasColor> languageColor(BubbleLanguage language);

    // The message laid out for all three classes (small, medium, large).
    std::array<BubbleTextLayout, 3> layOutText(std::string_view message) const;
    // The smallest class that holds the text without breaking a word (small up to 2 lines, medium
    // up to 3, large any), else the smallest that holds it with broken words.
    static BubbleSize chooseSize(const std::array<BubbleTextLayout, 3>& layouts);

    // The text picture of a message, sized as the chosen class. `upsideDown` turns outline and
    // text by half a turn; the chosen class does not change.
    BubbleText makeBubbleText(std::string_view message, BubbleType type, std::optional<BubbleLanguage> language,
                              bool isFriend, bool upsideDown) const;

    // Lines drawn at most per class: the small artwork has room for 3, the others for 4.
    static int maxDrawnLines(BubbleSize size) { return size == BubbleSize::small ? 3 : 4; }
    // Index of a bubble type in SizeClass::bubbles (unknown bytes count as `unknown`).
    static int typeIndex(BubbleType type);

private:
    void cut(const PixelImage& picture, BubbleSize size, int widthAdjust);
    PixelImage drawText(const BubbleTextLayout& layout, const SizeClass& sizeClass,
                        std::optional<BubbleLanguage> language, bool isFriend, bool upsideDown) const;

    std::array<SizeClass, 3> classes_;
    TextColors colors_;
    const RXRasterTypeSetter* typeSetter_;
    double spaceWidth_ = 0;
    double lineHeight_ = RXRasterTypeSetter::lineHeight;
};

// The bubble picture both renderers keep: the text picture with its class and, for yells, the
// floating picture shown while the speaker is off screen.
struct RasterBubbleImage {
    BubbleSize graphicSize = BubbleSize::small;
    PixelImage graphic;
    std::optional<BubbleSize> floatingGraphicSize;
    std::optional<PixelImage> floatingGraphic;

    RasterBubbleImage() = default;
    RasterBubbleImage(const TWSpeechBubbleFactory& factory, BubbleSize graphicSize, PixelImage graphic,
                      std::optional<BubbleSize> floatingGraphicSize = std::nullopt,
                      std::optional<PixelImage> floatingGraphic = std::nullopt);

    IntSize size() const { return size_; }
    std::optional<IntSize> floatingSize() const { return floatingSize_; }

private:
    IntSize size_;
    std::optional<IntSize> floatingSize_;
};
static_assert(BubbleImage<RasterBubbleImage>);

// How one placed bubble is drawn, whatever draws it: the artwork stretched into `rect`, then the
// text picture (the floating one when the bubble floats and has one) into the same rectangle
// moved `textOffsetX` across (2 pixels left for medium bubbles pointing right, 1 for large
// whispers pointing left, where the artwork is drawn off-centre). Both pictures may be null.
struct BubbleDrawing {
    PixelImage artwork;
    PixelImage text;
    CanvasRect rect;  // y-up bitmap coordinates
    double textOffsetX = 0;
};
BubbleDrawing bubbleDrawing(const TWSpeechBubbleFactory& factory, const VisibleBubble<RasterBubbleImage>& bubble);
