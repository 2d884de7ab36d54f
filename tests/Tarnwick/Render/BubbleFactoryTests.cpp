// The bubble artwork cut from the data file's pictures, the choice of size class, and pixel
// probes of the text pictures (glyphs are drawn without anti-aliasing; the outline's straight
// edges lie on pixel boundaries, so both are exact).

#include "tests/Tarnwick/Render/BubbleTestFixtures.h"

#include "Tarnwick/DataFiles/TWFileCore.h"
#include "Tarnwick/DataFiles/TWImageFile.h"
#include "Tarnwick/Render/Software/DrawingPasses.h"
#include "tests/Tarnwick/Render/DrawRasterBubble.h"
#include "tests/support/DataFileFixtures/ImageFileBuilder.h"

#include <gtest/gtest.h>

#include <string>

using namespace bubble_test;
using D = BubblePointingDirection;

namespace {

// Puts the separator before each copy but the first, so none stands at either end; a count of zero
// gives an empty string. The tests rely on the single space, which the layout counts as 3 pixels.
std::string repeat(const std::string& word, int count, const std::string& separator = " ") {
    std::string result;
    for (int i = 0; i < count; ++i) result += (i ? separator : "") + word;
    return result;
}

TEST(BubbleFactoryTest, ArtworkCellsByTypeAndDirection) {
    const auto factory = makeFactory();
    struct Case {
        BubbleType type;
        D direction;
        int column;
        int row;
    };
    // The type picks the column and the direction the row: downRight 0, downLeft 1, upLeft 2,
    // upRight 3. The action types differ: they share column 4 and take the row from their colour,
    // so actionBlue is (4, 0) whichever way it points. Unknown, and a number with no type of its
    // own such as 200, fall back to the speech column and keep their direction's row.
    const Case cases[] = {
        {BubbleType::speech, D::downRight, 0, 0},        {BubbleType::speech, D::downLeft, 0, 1},
        {BubbleType::whisper, D::upLeft, 1, 2},          {BubbleType::yell, D::upRight, 2, 3},
        {BubbleType::ponder, D::downLeft, 3, 1},         {BubbleType::think, D::downLeft, 3, 1},
        {BubbleType::growl, D::upRight, 5, 3},           {BubbleType::unknown, D::upLeft, 0, 2},
        {static_cast<BubbleType>(200), D::upLeft, 0, 2}, {BubbleType::actionBlue, D::upRight, 4, 0},
        {BubbleType::actionBlue, D::downLeft, 4, 0},     {BubbleType::actionRed, D::upLeft, 4, 1},
        {BubbleType::actionGreen, D::downRight, 4, 2},
    };
    for (BubbleSize size : allBubbleSizes) {
        const IntSize cell = factory->size(size);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(describe(size)) + " type " + std::to_string(int(c.type)) + " " +
                         describe(c.direction));
            const PixelImage& art = factory->artwork(size, c.type, c.direction);
            ASSERT_FALSE(art.isNull());
            EXPECT_EQ(art.width(), cell.width);
            EXPECT_EQ(art.height(), cell.height);
            EXPECT_EQ(art.pixel(0, 0), cellColor(c.column, c.row));
            // Opposite corners of the same colour show that the cut neither starts early nor runs
            // over into a neighbouring cell.
            EXPECT_EQ(art.pixel(cell.width - 1, cell.height - 1), cellColor(c.column, c.row));
        }
    }
    EXPECT_EQ(factory->size(BubbleSize::medium), kMedium);
    EXPECT_EQ(factory->spaceWidth(), 3);
    EXPECT_EQ(factory->lineHeight(), 12);
}

TEST(BubbleSheetCells, EveryKnownTypeHasACellPerDirectionAndNoneIsTheSpareCell) {
    const auto& table = bubbleSheetCells();
    EXPECT_EQ(table.size(), 9u);
    // Unknown has no entry, so the speech picture it gets in the test above comes from a fallback
    // outside this table. A new type needs an entry here and a new count.
    EXPECT_FALSE(table.contains(BubbleType::unknown));
    EXPECT_EQ(table.at(BubbleType::ponder), table.at(BubbleType::think));
    for (const auto& [type, cells] : table) {
        EXPECT_EQ(cells.size(), 4u) << int(type);
        // Column 4 holds the three action colours in rows 0 to 2, which leaves row 3 unused; an
        // entry pointing there would show a picture that belongs to no type.
        for (const auto& [direction, cell] : cells) EXPECT_NE(cell, (BubbleSheetCell{4, 3})) << int(type);
    }
    for (auto direction : allBubblePointingDirections)
        EXPECT_EQ(table.at(BubbleType::actionRed).at(direction), (BubbleSheetCell{4, 1}));
}

// Pictures 1, 2 and 3 become the small, medium and large artwork. A sheet is 6 cells wide and 4
// high, so 120 × 80 gives cells of 20 × 20 and 180 × 120 gives 30 × 30. The large size is narrowed
// to 16 bits, so a value above 65535 would wrap.
datafixtures::ImageFileBuilder artworkFile(int largeWidth, int largeHeight) {
    datafixtures::ImageFileBuilder builder;
    builder.addImage(datafixtures::gradientImage(1, 120, 80));
    builder.addImage(datafixtures::gradientImage(2, 180, 120));
    builder.addImage(datafixtures::gradientImage(3, std::uint16_t(largeWidth), std::uint16_t(largeHeight)));
    return builder;
}

TEST(BubbleFactoryTest, BuildsFromTheImageFile) {
    TWImageFile file(std::make_shared<TWFileCore>(artworkFile(360, 200).build()));
    TWSpeechBubbleFactory factory(file, &barTypeSetter());
    EXPECT_EQ(factory.thinkBubbleSize(), (CanvasSize{60, 50}));
    EXPECT_EQ(factory.size(BubbleSize::small), (IntSize{20, 20}));
    EXPECT_EQ(factory.sizeClass(BubbleSize::medium).widthAdjust, 2);
    EXPECT_EQ(factory.sizeClass(BubbleSize::large).widthAdjust, 0);
}

TEST(BubbleFactoryTest, DamagedDataFileIsAnErrorNotACrash) {
    datafixtures::ImageFileBuilder builder;
    builder.addImage(datafixtures::gradientImage(1, 120, 80));  // medium and large missing
    TWImageFile file(std::make_shared<TWFileCore>(builder.build()));
    EXPECT_ANY_THROW(TWSpeechBubbleFactory(file, &barTypeSetter()));
}

TEST(BubbleFactoryTest, ArtworkTooSmallForCellsGivesEmptyPictures) {
    // 5 × 3 pixels hold no 6 × 4 grid: every class is empty, and text pictures are null.
    const PixelImage scrap = makeArtwork(1, 1).cropped(0, 0, 5, 3).value();
    const std::array<PixelImage, 3> tiny{scrap, scrap, scrap};
    // Whole-number division gives 5 / 6 = 0 and 3 / 4 = 0, so the cells are 0 × 0. Unlike a
    // missing picture, this does not make the constructor throw, and the code that draws has to
    // cope with null pictures.
    TWSpeechBubbleFactory factory(tiny, &barTypeSetter());
    EXPECT_EQ(factory.size(BubbleSize::small), (IntSize{0, 0}));
    EXPECT_TRUE(factory.artwork(BubbleSize::small, BubbleType::speech, D::downLeft).isNull());
    const auto text = factory.makeBubbleText("a few words", BubbleType::speech, BubbleLanguage::code, false, false);
    EXPECT_TRUE(text.picture.isNull());

    Canvas canvas(50, 50, CanvasFormat::rgba);
    RasterBubbleImage image(factory, text.size, text.picture);
    // Drawing a bubble without pictures must leave the canvas untouched. Rectangles count y
    // upwards while pixels count rows from the top, so the corner (10, 10) on a canvas of 50 rows
    // is row 49 − 10 = 39.
    drawRasterBubble(canvas, factory, {makeIntRect(10, 10, 0, 0), D::downLeft, 1, image, BubbleType::speech});
    EXPECT_EQ(canvas.pixel(10, 39), 0u);
}

// Plain widths in the bar font: "a" is 5 pixels, "aaaa" 20. Lines keep 27 pixels free, so a
// line holds 50 pixels of content in the small class, 70 in the medium and 90 in the large.
TEST(BubbleFactoryTest, ChoosesTheSmallestClassThatHoldsTheText) {
    const auto factory = makeFactory();
    struct Case {
        std::string message;
        BubbleSize expected;
        std::string why;
    };
    // Small takes up to two lines, medium up to three, and large the rest. Five words need three
    // small lines but two medium ones, as 20 + 3 + 20 + 3 + 20 = 66 fits in 70. Ten words need
    // four medium lines, so they go to large. Twelve letters are 60 pixels: small would have to
    // break the word and medium need not, so medium wins. Sixty letters break in each class and
    // need five medium lines of up to 14 letters, so they go to large.
    const Case cases[] = {
        {"", BubbleSize::small, "empty"},
        {" \t\n ", BubbleSize::small, "white space only"},
        {repeat("aaaa", 4), BubbleSize::small, "two small lines"},
        {repeat("aaaa", 5), BubbleSize::medium, "three small lines, two medium"},
        {repeat("aaaa", 10), BubbleSize::large, "four medium lines"},
        {std::string(12, 'a'), BubbleSize::medium, "too wide for small lines only"},
        {std::string(20, 'a'), BubbleSize::small, "broken everywhere, two small lines"},
        {std::string(40, 'a'), BubbleSize::medium, "broken everywhere, three medium lines"},
        {std::string(60, 'a'), BubbleSize::large, "broken everywhere, more lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto layouts = factory->layOutText(c.message);
        EXPECT_EQ(TWSpeechBubbleFactory::chooseSize(layouts), c.expected);
        const auto text = factory->makeBubbleText(c.message, BubbleType::speech, std::nullopt, false, true);
        EXPECT_EQ(text.size, c.expected) << "upside down chooses alike";
        EXPECT_EQ(text.picture.width(), factory->size(c.expected).width);
        EXPECT_EQ(text.picture.height(), factory->size(c.expected).height);
    }
}

TEST(BubbleFactoryTest, LayoutBreaksOnlyWordsWiderThanALine) {
    const auto factory = makeFactory();
    // Twelve letters are 60 pixels: over the small line's 50, so the word is split into letters
    // there, but under the medium line's 70, so it stays whole. brokenWords counts the words split
    // this way, not their pieces.
    const auto layouts = factory->layOutText(std::string(12, 'a') + " b");
    EXPECT_EQ(layouts[0].brokenWords, 1);
    EXPECT_EQ(layouts[1].brokenWords, 0);
    // Small: the broken word's 10 first pieces fill a line (no space between them), the rest and
    // "b" (after a space) the next.
    ASSERT_EQ(layouts[0].lines.size(), 2u);
    EXPECT_EQ(layouts[0].lines[0].words.size(), 10u);
    EXPECT_EQ(layouts[0].lines[0].width, 50);
    ASSERT_EQ(layouts[0].lines[1].words.size(), 3u);
    EXPECT_EQ(layouts[0].lines[1].words[2].offsetX, 13);  // 10 + space
    // Every white-space character separates words, the no-break space included.
    const auto nbsp = factory->layOutText("a\u00A0a\u2003a");
    ASSERT_EQ(nbsp[0].lines.size(), 1u);
    EXPECT_EQ(nbsp[0].lines[0].words.size(), 3u);
    EXPECT_EQ(nbsp[0].lines[0].width, 21);
}

TEST(BubbleFactoryTest, TextIsCentredLineByLineInTheInkOfItsSpeaker) {
    const auto factory = makeFactory();
    // "a" is 5 wide: in the 80-pixel small picture its line starts at int(37.5 + 0.5) = 38; the
    // bar glyph's ink covers rows 1 to 10 of a cell whose top is row 4 (line 0) or 16 (line 1).
    const auto plain = factory->makeBubbleText("a", BubbleType::speech, std::nullopt, false, false);
    Ink ink = firstInk(plain.picture);
    EXPECT_EQ(ink.x, 38);
    EXPECT_EQ(ink.y, 5);
    EXPECT_EQ(ink.pixel, kTextInk);
    EXPECT_EQ(alphaOf(plain.picture.pixel(38, 14)), 255);
    // The bar's ten rows run from 4 + 1 = 5 to 4 + 10 = 14, so row 15 is clear; it is one pixel
    // wide, so column 39 is clear too.
    EXPECT_EQ(alphaOf(plain.picture.pixel(38, 15)), 0);
    EXPECT_EQ(alphaOf(plain.picture.pixel(39, 5)), 0);

    const auto friendly = factory->makeBubbleText("a", BubbleType::speech, std::nullopt, true, false);
    EXPECT_EQ(firstInk(friendly.picture).pixel, kFriendInk);

    // Turned by half a turn: the bar lands at column 79 − 38, rows 29 − 14 … 29 − 5.
    const auto flipped = factory->makeBubbleText("a", BubbleType::speech, std::nullopt, false, true);
    ink = firstInk(flipped.picture);
    EXPECT_EQ(ink.x, 41);
    EXPECT_EQ(ink.y, 15);
    EXPECT_EQ(alphaOf(flipped.picture.pixel(41, 24)), 255);

    // Two lines of "aaaa aaaa" (43 wide): both start at int(18.5 + 0.5) = 19, the second 12 rows down.
    const auto twoLines = factory->makeBubbleText(repeat("aaaa", 4), BubbleType::speech, std::nullopt, false, false);
    EXPECT_EQ(alphaOf(twoLines.picture.pixel(19, 5)), 255);
    EXPECT_EQ(alphaOf(twoLines.picture.pixel(19, 17)), 255);
    EXPECT_EQ(alphaOf(twoLines.picture.pixel(19 + 23, 17)), 255);  // second word after the space
}

TEST(BubbleFactoryTest, LargeBubblesShowAtMostFourLines) {
    const auto factory = makeFactory();
    // 24 words of 20 pixels: four to a large line, six lines.
    const auto text = factory->makeBubbleText(repeat("aaaa", 24), BubbleType::speech, std::nullopt, false, false);
    // Six lines are more than the large class shows, but there is no larger class to go to, so the
    // surplus lines are left out.
    ASSERT_EQ(text.size, BubbleSize::large);
    const int x = int((kLarge.width - 89) * 0.5 + 0.5);
    for (int line = 0; line < 4; ++line) EXPECT_EQ(alphaOf(text.picture.pixel(x, 5 + 12 * line)), 255) << line;
    for (int y = 5 + 12 * 4; y < kLarge.height; ++y) EXPECT_EQ(alphaOf(text.picture.pixel(x, y)), 0) << y;
}

TEST(BubbleFactoryTest, LanguageOutlineIsARoundedRingInsideThePicture) {
    const auto factory = makeFactory();
    const std::uint32_t grey = makeArgb(255, 80, 80, 80);
    struct Case {
        BubbleSize size;
        std::string message;
        int right;  // the outline's right edge, 12 + w + widthAdjust − 24: its band is columns right − 1, right
    };
    // Small is 80 wide with no adjustment, so its edge is 12 + 80 − 24 = 68. Medium is 100 wide
    // with an adjustment of 2, so its edge is 12 + 100 + 2 − 24 = 90.
    for (const Case& c : {Case{BubbleSize::small, "", 68}, Case{BubbleSize::medium, repeat("aaaa", 5), 90}}) {
        SCOPED_TRACE(describe(c.size));
        const auto text = factory->makeBubbleText(c.message, BubbleType::speech, BubbleLanguage::code, false, false);
        ASSERT_EQ(text.size, c.size);
        const PixelImage& p = text.picture;
        const int h = p.height();
        const int midY = h / 2;
        // The 2-pixel band of each straight edge: outline x 12 … right edge, y 5 … h − 5 (y up);
        // column 41 holds no glyph bar of the text.
        for (int x : {11, 12, c.right - 1, c.right}) EXPECT_EQ(p.pixel(x, midY), grey) << "x " << x;
        // yUp counts from the bottom while pixel() counts rows from the top, hence h − 1 − yUp:
        // yUp 4 is the fifth row from the bottom.
        for (int yUp : {4, 5, h - 6, h - 5}) EXPECT_EQ(p.pixel(41, h - 1 - yUp), grey) << "y " << yUp;
        // Nothing outside the ring, nothing in its corners' cut-off, nothing inside but text.
        for (int x : {10, c.right + 1}) EXPECT_EQ(p.pixel(x, midY), 0u) << "x " << x;
        // Column 11 and yUp 4 are where the left and bottom bands would meet if the corner were
        // square; the rounding leaves this pixel clear.
        EXPECT_EQ(p.pixel(11, h - 1 - 4), 0u);
        EXPECT_EQ(p.pixel(30, midY), 0u);
    }

    for (auto language : {std::optional<BubbleLanguage>{}, std::optional(BubbleLanguage::common),
                          std::optional(BubbleLanguage::unknown)}) {
        // With an empty message, ink could come from the outline alone, so an x of −1 from
        // firstInk shows that none was drawn.
        const auto text = factory->makeBubbleText("", BubbleType::speech, language, false, false);
        EXPECT_EQ(firstInk(text.picture).x, -1) << "no outline";
    }
    EXPECT_EQ(TWSpeechBubbleFactory::languageColor(BubbleLanguage::lore),
              CanvasColor::rgb(64 / 255.0, 32 / 255.0, 224 / 255.0));
    EXPECT_FALSE(TWSpeechBubbleFactory::languageColor(static_cast<BubbleLanguage>(77)));
}

TEST(BubbleFactoryTest, TextOutsideMacRomanIsDrawnNotFatal) {
    const auto factory = makeFactory();
    // The bytes are two characters in UTF-8, then a space and an "a". The space also ends the last
    // \x escape, which would otherwise go on taking hex digits, the "a" among them.
    const auto text =
        factory->makeBubbleText("\xE6\x97\xA5\xE6\x9C\xAC a", BubbleType::speech, std::nullopt, false, false);
    EXPECT_EQ(text.size, BubbleSize::small);
    EXPECT_NE(firstInk(text.picture).x, -1);
}

TEST(BubbleFactoryTest, DrawingABubblePutsArtworkAndTextIntoItsRectangle) {
    const auto factory = makeFactory();
    struct Case {
        BubbleSize size;
        BubbleType type;
        D direction;
        int textShift;
        int column;
        int row;
    };
    // textShift is how far the text moves sideways against the artwork, and it depends on size and
    // direction together: 2 pixels left for the medium bubbles pointing right, 1 pixel left for
    // the large one pointing down-left, and none in the other rows.
    const Case cases[] = {
        {BubbleSize::small, BubbleType::speech, D::downLeft, 0, 0, 1},
        {BubbleSize::medium, BubbleType::speech, D::downRight, -2, 0, 0},
        {BubbleSize::medium, BubbleType::speech, D::upRight, -2, 0, 3},
        {BubbleSize::medium, BubbleType::speech, D::upLeft, 0, 0, 2},
        {BubbleSize::large, BubbleType::whisper, D::downLeft, -1, 1, 1},
        {BubbleSize::large, BubbleType::whisper, D::downRight, 0, 1, 0},
        {BubbleSize::large, BubbleType::yell, D::upLeft, 0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(describe(c.size)) + " " + describe(c.direction));
        // The size class cannot be asked for, as it follows from the text. These messages are
        // known to land in the wanted class, and the assertion below confirms it.
        const std::string message = c.size == BubbleSize::small    ? "a"
                                    : c.size == BubbleSize::medium ? repeat("aaaa", 5)
                                                                   : repeat("aaaa", 10);
        const auto picture = factory->makeBubbleText(message, c.type, std::nullopt, false, false);
        ASSERT_EQ(picture.size, c.size);
        const IntSize cell = factory->size(c.size);
        Canvas canvas(300, 200, CanvasFormat::rgba);
        const IntRect rect = makeIntRect(20, 30, cell.width, cell.height);
        drawRasterBubble(canvas, *factory,
                         {rect, c.direction, 3, RasterBubbleImage(*factory, picture.size, picture.picture), c.type});
        const int top = 200 - rect.maxY;  // the rectangle's top row counted from the top
        EXPECT_EQ(canvas.pixel(20, top), cellColor(c.column, c.row));
        EXPECT_EQ(canvas.pixel(20 + cell.width - 1, top + cell.height - 1), cellColor(c.column, c.row));
        EXPECT_EQ(canvas.pixel(19, top), 0u);
        const Ink ink = firstInk(picture.picture);
        // The artwork stays put while the text moves: a medium bubble pointing right has its ink 2
        // columns left of where the text picture alone would put it.
        EXPECT_EQ(canvas.pixel(20 + ink.x + c.textShift, top + ink.y), kTextInk);
    }
}

TEST(BubbleFactoryTest, FloatingBubblesDrawTheirFloatingPicture) {
    const auto factory = makeFactory();
    const auto normal = factory->makeBubbleText(repeat("aaaa", 5), BubbleType::yell, std::nullopt, false, false);
    const auto floating = factory->makeBubbleText("a", BubbleType::yell, std::nullopt, true, false);
    const RasterBubbleImage image(*factory, normal.size, normal.picture, floating.size, floating.picture);
    EXPECT_EQ(image.size(), kMedium);
    EXPECT_EQ(image.floatingSize(), kSmall);
    EXPECT_EQ(RasterBubbleImage(*factory, normal.size, normal.picture).floatingSize(), std::nullopt);

    Canvas canvas(200, 100, CanvasFormat::rgba);
    drawRasterBubble(canvas, *factory,
                     {makeIntRect(0, 0, kSmall.width, kSmall.height), D::downLeft, 3, image, BubbleType::yell, true});
    // The small picture's "a" has its first ink at column 38, row 5. The rectangle's top is row
    // 100 − 30 = 70, so the ink lies at row 75. Its friend colour tells it from the normal
    // picture, which was made without the friend mark.
    EXPECT_EQ(canvas.pixel(38, 100 - kSmall.height + 5), kFriendInk);
}

}  // namespace
