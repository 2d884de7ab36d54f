#include "Tarnwick/Render/Raster/FontSheet.h"
#include "Tarnwick/Render/Raster/RXRasterTypeSetter.h"
#include "TypesetterTestFont.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace typesetter_test;

namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<int> lefts(const TypeSetterLayout& layout) {
    std::vector<int> result;
    for (const auto& c : layout.characters) result.push_back(c.left);
    return result;
}

class TypesetterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        plain = makeTypeSetter(false, false, false).release();
        plainUnderlined = makeTypeSetter(false, false, true).release();
        boldUnderlined = makeTypeSetter(true, false, true).release();
        italic = makeTypeSetter(false, true, false).release();
    }
    static void TearDownTestSuite() {
        delete plain;
        delete plainUnderlined;
        delete boldUnderlined;
        delete italic;
    }
    static inline RXRasterTypeSetter* plain = nullptr;
    static inline RXRasterTypeSetter* plainUnderlined = nullptr;
    static inline RXRasterTypeSetter* boldUnderlined = nullptr;
    static inline RXRasterTypeSetter* italic = nullptr;
};

TEST_F(TypesetterTest, EmptyRunHasNothingAndLineHeight) {
    const auto layout = plainUnderlined->layOut({});
    EXPECT_TRUE(layout.characters.empty());
    EXPECT_TRUE(layout.underlineSpans.empty());
    EXPECT_EQ(plain->size({}), (CanvasSize{0, 12}));
}

TEST_F(TypesetterTest, KerningPlacesCharacters) {
    struct Case {
        const RXRasterTypeSetter* typeSetter;
        std::string text;
        std::vector<int> lefts;
    };
    const Case cases[] = {
        {plain, "Fa", {0, 4}},  // F is 5 wide, "Fa" kerns −1
        {plain, "wa", {0, 7}},  // w is 8 wide
        {plain, "!", {1}},      // the first byte follows code 0: "!" gets +1
        {plain, "!!", {1, 5}},  // nothing after a "!"
        {plain, "II", {0, 3}},  // I is 2 wide, "II" kerns +1
        {plain, "te", {0, 4}},  // only the slanted styles pull "te" together
        {plain, "ni", {0, 5}},  {italic, "te", {0, 3}},
        {italic, "ni", {0, 6}}, {italic, "ee", {0, 5}},  // italic e is 6 wide
        {italic, "Fa", {0, 4}},                          // the upright pairs apply too
        {italic, "!e", {1, 4}},                          // after "!" no slanted pair is tried; italic ! is 3 wide
    };
    for (const Case& c : cases) EXPECT_EQ(lefts(c.typeSetter->layOut(bytes(c.text))), c.lefts) << c.text;
    EXPECT_EQ(plain->size(bytes("Fa")).width, 9);
}

TEST_F(TypesetterTest, KerningRulesAreTriedInOrder) {
    RXPlainKern plainKern;
    RXItalicKern italicKern;
    EXPECT_EQ(plainKern.kern('!', '!'), 0);
    EXPECT_EQ(plainKern.kern('x', '!'), 1);
    EXPECT_EQ(plainKern.kern(0, 'a'), 0);
    EXPECT_EQ(plainKern.kern('f', 'a'), 0);  // only capital F
    EXPECT_EQ(italicKern.kern('!', 'e'), 0);
    EXPECT_EQ(italicKern.kern('e', 't'), 0);  // pairs are ordered
}

TEST_F(TypesetterTest, SizeEndsAtTheLastGlyph) {
    EXPECT_EQ(plain->size(bytes("abc")).width, 15);
    // A last byte without a glyph measures 0, whatever came before.
    EXPECT_EQ(plain->size(bytes("abc\x7f")).width, 0);
    EXPECT_EQ(plain->size(bytes("abc\x01")).width, 0);
    EXPECT_EQ(plain->size(bytes("abc\x01")).height, 12);
}

TEST_F(TypesetterTest, UnderlineBreaksAroundDescenders) {
    struct Case {
        const RXRasterTypeSetter* typeSetter;
        std::string text;
        std::vector<UnderlineSpan> spans;
    };
    const Case cases[] = {
        {plainUnderlined, "g", {}},  // the gap starts at 0 and the run ends at 4
        {plainUnderlined, "ag", {{0, 5}}},
        {plainUnderlined, "abc", {{0, 14}}},         // one pixel short of the advance
        {plainUnderlined, "gab", {{5, 9}}},          // resumes at the gap's end
        {plainUnderlined, "a)b", {{0, 4}, {7, 6}}},  // a gap reaching back into the letter before
        {boldUnderlined, "ag", {{0, 6}}},            // bold: a is 6 wide
        {boldUnderlined, "gab", {{6, 11}}},          // bold gaps end one pixel later
        {plain, "ag", {}},                           // no underline table: no spans
    };
    for (const Case& c : cases) EXPECT_EQ(c.typeSetter->layOut(bytes(c.text)).underlineSpans, c.spans) << c.text;
}

TEST_F(TypesetterTest, BoldIsOnePixelWiderPerGlyph) {
    const auto text = bytes("Hello, world");
    EXPECT_EQ(boldUnderlined->size(text).width, plain->size(text).width + 12);
    EXPECT_EQ(boldUnderlined->core().widths()[0x7F], 0);  // no glyph stays no glyph
}

TEST_F(TypesetterTest, UnderlineRectsAreOnePixelHighAtTheOrigin) {
    const auto rects = RXRasterTypeSetter::underlineRects({{0, 5}, {9, 3}}, 3, 19);
    EXPECT_EQ(rects, (std::vector<CanvasRect>{{3, 19, 5, 1}, {12, 19, 3, 1}}));
}

TEST_F(TypesetterTest, GlyphsAreCutFromTheirCells) {
    // 'A' (0x41): cell column 1, third row of cells; 7 pixels wide, bar in its first column.
    const PixelImage& a = plain->image('A');
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a.width(), 7);
    EXPECT_EQ(a.height(), 12);
    EXPECT_EQ(a.pixel(0, kBarTop), 0xFF000000u);
    EXPECT_EQ(a.pixel(0, 0), 0u);
    EXPECT_EQ(a.pixel(1, kBarTop), 0u);
    EXPECT_TRUE(plain->image(0x7F).isNull());  // width 0
    EXPECT_TRUE(plain->image(0x05).isNull());
    EXPECT_FALSE(plain->image('A').isNull());

    // The widest bold glyph reaches one pixel into the next cell, taking that cell's first column.
    const auto bold = makeTypeSetter(true, false, false);
    const PixelImage& perMille = bold->image(0xE4);
    ASSERT_EQ(perMille.width(), 13);
    EXPECT_EQ(perMille.pixel(12, kBarTop), 0xFF000000u);
}

TEST_F(TypesetterTest, GlyphsOutsideASmallSheetAreAbsentOrClipped) {
    // Three rows of cells (0x20 … 0x3F) and a little of the fourth.
    const auto small = makeTypeSetter(false, false, false, makeBarSheet(100, 40));
    EXPECT_FALSE(small->image('0').isNull());
    EXPECT_EQ(small->image('@').height(), 4);  // row 36 … 39 only
    EXPECT_TRUE(small->image('O').isNull());   // column 180 is outside
    EXPECT_TRUE(small->image('p').isNull());
    EXPECT_EQ(small->size(bytes("0p")).width, 0);
}

// The sheets drawn by the build from the real font: every printable ASCII glyph has ink, the ink
// is opaque black on transparent, and no glyph is drawn outside its own advance.
TEST(FontSheetTest, BuiltSheetsHoldEveryGlyph) {
    for (const char* name : {"plain", "bold", "italic", "bold_italic"}) {
        SCOPED_TRACE(name);
        const auto sheet = loadFontSheet(name);
        ASSERT_TRUE(sheet) << fontSheetDirectory();
        EXPECT_EQ(sheet->width(), BitmapFontMetrics::sheetWidth);
        EXPECT_EQ(sheet->height(), BitmapFontMetrics::sheetHeight);
        const BitmapFontStyle style = std::string(name) == "plain"    ? BitmapFontStyle::plain
                                      : std::string(name) == "bold"   ? BitmapFontStyle::bold
                                      : std::string(name) == "italic" ? BitmapFontStyle::italic
                                                                      : BitmapFontStyle::boldItalic;
        const auto widths = BitmapFontMetrics::widths(style);
        for (int code = 0x21; code < 0x7F; ++code) {
            const int cellX = 12 * (code % 16), cellY = 12 * (code / 16) - 12;
            int ink = 0;
            for (int y = 0; y < 12; ++y) {
                for (int x = 0; x < 12; ++x) {
                    const std::uint32_t p = sheet->pixel(cellX + x, cellY + y);
                    ASSERT_TRUE(p == 0 || p == 0xFF000000u) << code;
                    if (p == 0) continue;
                    ++ink;
                    EXPECT_LT(x, widths[std::size_t(code)]) << "code " << code;
                }
            }
            EXPECT_GT(ink, 0) << "code " << code;
        }
    }
    const RXRasterTypeSetter& shared = RXRasterTypeSetter::typeSetter(false, false, false);
    EXPECT_EQ(&shared, &RXRasterTypeSetter::typeSetter(false, false, false));
    EXPECT_EQ(shared.size(std::vector<std::uint8_t>{'F', 'a'}).width, 9);
    EXPECT_FALSE(RXRasterTypeSetter::typeSetter(true, true, true).core().underlines()->empty());
}

}  // namespace

// A program finds its sheets beside it when moved as a whole folder, under ../share/Tarnwick when
// installed, and in the build tree otherwise.
TEST(FontSheetTest, AMovedOrInstalledProgramFindsItsSheets) {
    TempFolder root;
    const auto touch = [](const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "plain.png") << "png";
    };
    std::filesystem::create_directories(root.path() / "moved");
    touch(root.path() / "moved" / "fonts");
    EXPECT_EQ(findFontSheetDirectory(root.path() / "moved" / "Tarnwick"), root.path() / "moved" / "fonts");
    std::filesystem::create_directories(root.path() / "prefix" / "bin");
    touch(root.path() / "prefix" / "share" / "Tarnwick" / "fonts");
    EXPECT_EQ(findFontSheetDirectory(root.path() / "prefix" / "bin" / "Tarnwick"),
              root.path() / "prefix" / "share" / "Tarnwick" / "fonts");
    const auto buildTree = findFontSheetDirectory(root.path() / "elsewhere" / "Tarnwick");
    EXPECT_TRUE(std::filesystem::is_regular_file(buildTree / "plain.png")) << buildTree;
}
