/*
 * Checks nametag pictures from their pixels up to the frame they are drawn into. Tags are first
 * rendered directly from a key, so that size, border, text, underline and chevron can be compared
 * with exact coordinates. The cache tests then count typesetter requests to tell a stored tag from
 * a newly rendered one, with a barrier between dependent lookups. The last tests place a tag in a
 * field and follow its opacity into both the picture and the darkness mask, first through recorded
 * drawing commands and then through a renderer and its drawables. Image rows count from the top,
 * while placement rectangles have y pointing up.
 */
#include "Tarnwick/Render/Raster/TWNametagCache.h"
#include "Tarnwick/Render/Scene/NametagDrawables.h"
#include "Tarnwick/Render/Software/SoftwareFramePlayer.h"
#include "Tarnwick/Render/Raster/SelectionSpinner.h"
#include "TypesetterTestFont.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>

using namespace typesetter_test;

namespace {

// Pixels are compared as 0xAARRGGBB, so the leading FF means fully opaque.
constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::uint32_t kWhiteBackground = 0xFFEEEEEEu;  // 0.9333… of 255

// The eight styles over the bar font; counts how many tags were rendered.
struct TestFonts {
    // Indexed by style bits: 4 for bold, 2 for italic, 1 for underline. The constructor and
    // source() must use the same bits, or a key would be drawn in the wrong style; bold with
    // underline is entry 5.
    std::array<std::unique_ptr<RXRasterTypeSetter>, 8> typeSetters;
    std::shared_ptr<std::atomic<int>> renders = std::make_shared<std::atomic<int>>(0);

    TestFonts() {
        const PixelImage sheet = makeBarSheet();
        for (int i = 0; i < 8; ++i) typeSetters[std::size_t(i)] = makeTypeSetter(i & 4, i & 2, i & 1, sheet);
    }
    // The returned callable captures this and hands out references into typeSetters, so the
    // TestFonts object must stay in place and outlive the cache that uses it. The counter rises
    // with each request for a typesetter, which is what the cache tests read.
    TWNametagCache::TypeSetterSource source() {
        return [this](bool bold, bool italic, bool underline) -> const RXRasterTypeSetter& {
            ++*renders;
            return *typeSetters[std::size_t((bold ? 4 : 0) | (italic ? 2 : 0) | (underline ? 1 : 0))];
        };
    }
};

// Builds a key on a white background whose defaults are a black border, black text, plain style
// and no chevron. The parameters put chevron before style, whereas the key's initialiser takes
// style first.
TWNametagCache::Key key(std::string name, NametagBorderColor border = NametagBorderColor::black(),
                        NametagTextColor text = NametagTextColor::black, bool chevron = false,
                        NametagTextStyle style = {}) {
    return {std::move(name), NametagBackgroundColor::white, border, text, style, chevron};
}

class NametagTest : public ::testing::Test {
protected:
    // Must be declared before cache: members are initialised in declaration order and destroyed in
    // reverse, and the cache holds a callable that points into fonts.
    TestFonts fonts;
    TWNametagCache cache{fonts.source()};
    // Renders the key with makeNametag and returns a reference into the image held by the tag
    // member. The next call replaces tag, so finish with one picture before asking for another.
    const PixelImage& picture(const TWNametagCache::Key& k) {
        tag = cache.makeNametag(k);
        return tag->frames.front();
    }
    CachedImagePtr tag;
};

TEST_F(NametagTest, SizesFollowNameBorderAndChevron) {
    struct Case {
        TWNametagCache::Key key;
        int width, height;
    };
    // With a name, the width is the text plus 4 pixels, one more with a border and 9 more with a
    // chevron: 20 + 4 + 1 + 9 = 34 for "abcd". Bold adds a pixel per letter, hence 29 instead of
    // 25. The empty name has a fixed plate instead, and a name that yields no text keeps just the
    // margins, 0 + 5 = 5.
    const Case cases[] = {
        {key(""), 13, 4},
        {key("", NametagBorderColor::none()), 12, 2},
        {key("", NametagBorderColor::black(), NametagTextColor::black, true), 13, 4},  // no chevron without a name
        {key("abcd"), 25, 15},                                                         // text 20 pixels wide
        {key("abcd", NametagBorderColor::none()), 24, 15},
        {key("abcd", NametagBorderColor::black(), NametagTextColor::black, true), 34, 15},
        {key("abcd", NametagBorderColor::none(), NametagTextColor::black, true), 33, 15},
        {key("日本"), 5, 3},  // not Mac OS Roman: no text
        {key("日本", NametagBorderColor::none()), 4, 3},
        {key("abcd", NametagBorderColor::black(), NametagTextColor::black, false, {NametagTextStyle::bold}), 29, 15},
    };
    for (const Case& c : cases) {
        const auto image = cache.makeNametag(c.key);
        EXPECT_EQ(image->width, c.width) << c.key.name;
        EXPECT_EQ(image->height, c.height) << c.key.name;
        // Asserted rather than expected, because the following lines index the first frame.
        ASSERT_EQ(image->frames.size(), 1u);
        EXPECT_EQ(image->frames[0].width(), c.width);
        EXPECT_EQ(image->frames[0].height(), c.height);
        EXPECT_EQ(image->layer, -1);
        EXPECT_EQ(image->animationFrames, std::vector<int>{0});
        EXPECT_TRUE(image->usedAsSpecialEffect);
    }
}

TEST_F(NametagTest, EmptyNameIsAFramedPlate) {
    const PixelImage& framed = picture(key(""));
    for (int x = 0; x < 13; ++x) {
        EXPECT_EQ(framed.pixel(x, 0), kBlack) << x;
        EXPECT_EQ(framed.pixel(x, 3), kBlack) << x;
    }
    for (int y = 1; y < 3; ++y) {
        EXPECT_EQ(framed.pixel(0, y), kBlack);
        EXPECT_EQ(framed.pixel(12, y), kBlack);
        for (int x = 1; x < 12; ++x) EXPECT_EQ(framed.pixel(x, y), kWhiteBackground) << x << "," << y;
    }
    const PixelImage& plain = picture(key("", NametagBorderColor::none()));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(plain.pixel(x, y), kWhiteBackground);
}

TEST_F(NametagTest, TextSitsThreeColumnsInWithABorderAndTwoWithout) {
    // Bars of a, b, c, d at their glyphs' left edges (a b c d are 5 wide), cell rows 1 … 12.
    const PixelImage& bordered = picture(key("abcd"));
    // The first bar is at column 3 and the others follow at the 5-pixel advance. The border pushes
    // the text down one row, so row kBarTop, just above the bar, must still be background, as must
    // the column to its right.
    for (int x : {3, 8, 13, 18}) {
        EXPECT_EQ(bordered.pixel(x, 1 + kBarTop), kBlack) << x;
        EXPECT_EQ(bordered.pixel(x, 1 + kBarBottom), kBlack) << x;
        EXPECT_EQ(bordered.pixel(x, kBarTop), kWhiteBackground) << x;
        EXPECT_EQ(bordered.pixel(x + 1, 1 + kBarTop), kWhiteBackground) << x;
    }
    EXPECT_EQ(bordered.pixel(24, 7), kBlack);  // right border
    EXPECT_EQ(bordered.pixel(23, 7), kWhiteBackground);
    EXPECT_EQ(bordered.pixel(10, 14), kBlack);  // bottom border

    // Without a border the text moves one column left and one row up, so bars start at 2 and 2 + 5
    // = 7. The far corner (23, 14) shows that no frame is drawn.
    const PixelImage& bare = picture(key("abcd", NametagBorderColor::none()));
    EXPECT_EQ(bare.pixel(2, kBarTop), kBlack);
    EXPECT_EQ(bare.pixel(7, kBarBottom), kBlack);
    EXPECT_EQ(bare.pixel(3, kBarTop), kWhiteBackground);
    EXPECT_EQ(bare.pixel(23, 14), kWhiteBackground);
}

TEST_F(NametagTest, ColouredTextAndUnderline) {
    const PixelImage& red =
        picture(key("ab", NametagBorderColor::none(), NametagTextColor::red, false, {NametagTextStyle::underline}));
    EXPECT_EQ(red.pixel(2, kBarTop), 0xFFFF0000u);
    EXPECT_EQ(red.pixel(3, kBarTop), kWhiteBackground);
    // The underline runs along the bottom row of the glyph cells (row 11 here), one pixel short of
    // the advance: columns 2 … 10.
    EXPECT_EQ(red.pixel(2, 11), 0xFFFF0000u);
    EXPECT_EQ(red.pixel(10, 11), 0xFFFF0000u);
    EXPECT_EQ(red.pixel(11, 11), kWhiteBackground);
    EXPECT_EQ(red.pixel(5, 10), kWhiteBackground);

    // "ag" underlined, black: the gap under g leaves columns 8 … 12 of the bottom row clear.
    const PixelImage& gapped =
        picture(key("ag", NametagBorderColor::black(), NametagTextColor::black, false, {NametagTextStyle::underline}));
    // The border shifts the cells by one in both directions, so the underline is on row 12 and
    // runs under a from column 3 to 7.
    EXPECT_EQ(gapped.pixel(3, 12), kBlack);
    EXPECT_EQ(gapped.pixel(7, 12), kBlack);
    EXPECT_EQ(gapped.pixel(9, 12), kWhiteBackground);
}

TEST_F(NametagTest, ChevronFollowsTheText) {
    const PixelImage& withChevron = picture(key("abcd", NametagBorderColor::blocked(), NametagTextColor::blue, true));
    EXPECT_EQ(withChevron.pixel(0, 5), 0xFFADADFFu);   // blocked border
    // Both probes lie inside the triangle, which narrows by a pixel on either side per row; at row
    // 9 its left edge has passed column 24, so that pixel is background. The chevron takes the
    // text colour.
    EXPECT_EQ(withChevron.pixel(27, 7), 0xFF0000FFu);  // triangle (24, 6), (31, 6), (27.5, 9.5)
    EXPECT_EQ(withChevron.pixel(27, 8), 0xFF0000FFu);
    EXPECT_EQ(withChevron.pixel(27, 4), kWhiteBackground);
    EXPECT_EQ(withChevron.pixel(24, 9), kWhiteBackground);

    // Invisible text and chevron: nothing but plate and border.
    const PixelImage& blank = picture(key("abcd", NametagBorderColor::black(), NametagTextColor::none, true));
    for (int y = 1; y < 14; ++y)
        for (int x = 1; x < 33; ++x) ASSERT_EQ(blank.pixel(x, y), kWhiteBackground) << x << "," << y;
}

TEST_F(NametagTest, LongNamesAreDrawnWhole) {
    const std::string name(60, 'm');  // 60 × 8 pixels, wider than the 256-pixel scratch canvas
    const auto image = cache.makeNametag(key(name));
    EXPECT_EQ(image->width, 60 * 8 + 5);
    EXPECT_EQ(image->frames[0].width(), image->width);
    EXPECT_EQ(image->frames[0].pixel(image->width - 1, 7), kBlack);
    // Absurd lengths are capped, and the recorded width still matches the picture.
    const auto huge = cache.makeNametag(key(std::string(5000, 'm')));
    EXPECT_EQ(huge->width, TWNametagCache::maxTagWidth);
    EXPECT_EQ(huge->frames[0].width(), huge->width);
}

TEST(NametagKeyTest, LabeledBordersCompareByColour) {
    const auto red = key("A", NametagBorderColor::labeled(LabelColor::red));
    const auto blue = key("A", NametagBorderColor::labeled(LabelColor::blue));
    const auto red2 = key("A", NametagBorderColor::labeled(LabelColor::red));
    EXPECT_NE(red, blue);
    EXPECT_EQ(red, red2);
    // Equal keys built separately must hash alike, or a lookup in a hashed container could miss a
    // stored tag.
    EXPECT_EQ(TWNametagCache::Key::Hash{}(red), TWNametagCache::Key::Hash{}(red2));
    EXPECT_NE(key("A", NametagBorderColor::black()), key("A", NametagBorderColor::blocked()));
    EXPECT_NE(key("A"), key("A", NametagBorderColor::black(), NametagTextColor::black, true));
    EXPECT_EQ(NametagTextStyle({NametagTextStyle::bold, NametagTextStyle::underline}).rawValue, 5);
}

TEST_F(NametagTest, WarmTagsComeFromTheCache) {
    const auto first = cache.nametag(key("Ann"));
    cache.cache.barrier();
    const auto again = cache.nametag(key("Ann"));
    EXPECT_EQ(first, again);  // the very same picture
    EXPECT_EQ(*fonts.renders, 1);

    // Ann is already stored, so Bob and Cy add two renders to the first one, and the repeated Bob
    // adds none: 1 + 2 = 3.
    cache.preload({key("Ann"), key("Bob"), key("Cy"), key("Bob")});
    cache.cache.barrier();
    EXPECT_EQ(*fonts.renders, 3);
    cache.nametag(key("Cy"));
    EXPECT_EQ(*fonts.renders, 3);
}

TEST_F(NametagTest, TheLeastRecentlyUsedTagIsEvicted) {
    // The inclusive bound inserts one tag more than fits, n0 to n100, which pushes out the oldest.
    // The barrier after each lookup keeps the order of insertion definite, since the recency list
    // is checked at both ends.
    for (int i = 0; i <= TWNametagCache::capacity; ++i) {
        cache.nametag(key("n" + std::to_string(i)));
        cache.cache.barrier();
    }
    const auto keys = cache.cache.keysByRecency();
    EXPECT_EQ(keys.size(), std::size_t(TWNametagCache::capacity));
    EXPECT_EQ(keys.front(), key("n100"));
    EXPECT_EQ(keys.back(), key("n1"));  // n0 was evicted
    const int before = *fonts.renders;
    cache.nametag(key("n0"));
    EXPECT_EQ(*fonts.renders, before + 1);
}

TEST(NametagDrawingTest, RectangleIsCentredInYUpCoordinates) {
    // The expected values match halving field and tag separately, rounding down: 400 - 12 = 388
    // and 300 - 7 = 293. The x offset is added and the y offset subtracted, so -20 in the next
    // case gives 300 + 20 - 7 = 313.
    EXPECT_EQ(nametagRect(800, 600, 0, 0, 25, 15), (CanvasRect{388, 293, 25, 15}));
    EXPECT_EQ(nametagRect(800, 600, 10, -20, 24, 15), (CanvasRect{398, 313, 24, 15}));
    EXPECT_EQ(nametagRect(547, 540, -3, 7, 13, 4), (CanvasRect{264, 261, 13, 4}));
}

TEST(NametagDrawingTest, OpacityReachesPictureAndDarknessMask) {
    auto plate = BitmapContext::create(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) plate->row(y)[x] = 0xFFFF0000u;
    CachedImage tag;
    tag.width = tag.height = 4;
    tag.frames = {std::move(*plate).makeImage()};

    Canvas picture(20, 20, CanvasFormat::rgba);
    Canvas darkness(20, 20, CanvasFormat::grey);
    darkness.setFillColor(CanvasColor::white());
    // The mask starts at full white so that darkening can be measured: a tag at opacity 0.5 leaves
    // about 255 × 0.5 = 128.
    darkness.fillRect({0, 0, 20, 20});
    const CanvasRect rect = nametagRect(20, 20, 0, 0, 4, 4);  // (8, 8), y up
    Canvas tint(20, 20, CanvasFormat::rgba);
    SelectionSpinner spinner(100);
    SoftwareFramePlayer player({picture, darkness, tint, CanvasImage(), CanvasImage(), spinner, {}});
    FrameRecorder recorder(20, 20);
    recordNametag(recorder, tag, rect, 0.5);
    EXPECT_EQ(recorder.pictureAlpha(), 0.5) << "the tag leaves its alpha for what follows";
    // Recording draws nothing by itself; the canvases change when the player runs the records.
    player.play(recorder.takeRecords());

    const std::uint32_t drawn = picture.pixel(9, 10);  // row from the top
    EXPECT_NEAR(alphaOf(drawn), 128, 1);
    // Red is halved along with alpha because the pixels are premultiplied.
    EXPECT_NEAR(redOf(drawn), 128, 1);
    EXPECT_EQ(picture.pixel(7, 10), 0u);
    EXPECT_NEAR(darkness.greyAt(9, 10), 128, 1);
    EXPECT_EQ(darkness.greyAt(7, 10), 255);

    // The rectangle moves to (0, 0) with y up, which is rows 16 to 19 from the top. The mask there
    // is still white, so a level of 0.75 gives 255 × 0.75 = 191.
    recordNametagLighting(recorder, rect.offsetBy(-8, -8), 0.75);  // bottom-left corner
    player.play(recorder.takeRecords());
    EXPECT_NEAR(darkness.greyAt(1, 18), 191, 1);
    EXPECT_EQ(darkness.greyAt(5, 18), 255);
}

}  // namespace

#include "RenderTestSupport.h"
#include "Tarnwick/Render/Scene/NametagDrawables.h"

namespace {

// Both drawables of a 5 × 15 tag at the centre of a 40 × 60 field: rectangle (18, 23) y up.
TEST(NametagDrawableTest, DrawsIntoPictureAndDarknessMask) {
    ScopedManualMainLoop loop;
    // Declared before the renderer because options carries a pointer to this store.
    rendertest::TestDefaults defaults;
    RendererOptions options;
    options.imageCache = std::make_shared<rendertest::FakeImageCache>();
    options.defaults = &defaults.store();
    auto renderer = CairoRenderContext::create(40, 60, DispatchQueue::main(), options);
    probe(*renderer).shadowContext().setFillColor(CanvasColor::white());
    probe(*renderer).shadowContext().fillRect({0, 0, 40, 60});

    auto tag = rendertest::flatImage(5, 15, 1);
    NameTagDrawable drawable(3, LayerType::image, 0, 0, 0, tag, 0.5, "Ann", 9, MobileType::player, false);
    const auto config = rendertest::config(LightingMode::normal, 0, 90);
    EXPECT_EQ(probe(*renderer).drawDrawable(drawable, config, *options.imageCache), (CanvasRect{18, 23, 5, 15}));
    // 59 - 30 turns height 30, measured upwards in the 60-row field, into a row from the top. The
    // tag spans columns 18 to 22, so 20 is inside and 17 just outside.
    EXPECT_NEAR(alphaOf(probe(*renderer).context().pixel(20, 59 - 30)), 128, 1);
    EXPECT_NEAR(probe(*renderer).shadowContext().greyAt(20, 59 - 30), 128, 1);
    EXPECT_EQ(probe(*renderer).shadowContext().greyAt(17, 59 - 30), 255);

    // The x offset of 10 moves the light to columns 28 to 32, clear of the tag drawn before, so
    // the mask there is still white and the result is the scale factor alone. The picture stays
    // untouched at that spot.
    NameTagLightingDrawable lighting(3, LayerType::light, 0, 10, 0, tag);
    const CanvasRect lit = probe(*renderer).drawDrawable(lighting, config, *options.imageCache);
    EXPECT_EQ(lit, (CanvasRect{28, 23, 5, 15}));
    EXPECT_NEAR(probe(*renderer).shadowContext().greyAt(30, 59 - 30), 255 * config.lightingScaleFactor, 1.5);
    EXPECT_EQ(probe(*renderer).context().pixel(30, 59 - 30), 0u);
}

}  // namespace
