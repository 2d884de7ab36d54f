/*
 * Builds small synthetic image files in memory, opens them through the image cache, and checks the
 * cut frames, colours, attributes and what stays cached. Most images paint each row in its own
 * colour, so comparing one pixel reveals which source row a frame was cut from. Statics are
 * requested by id, mobiles by a key of id plus optional colours. Tests that depend on what the
 * cache holds after an earlier request call barrier() in between. Equal pointers then mean the
 * same cached entry, while equal packedPixels only mean the same picture.
 */
#include "tests/Tarnwick/DataFiles/DataFilesTestSupport.h"

#include "Tarnwick/DataFiles/TWImageCache.h"
#include "tests/support/DataFileFixtures/RecordEncoders.h"

#include <gtest/gtest.h>

#include <thread>

using namespace datafixtures;

namespace {

// An image whose colour index is its row number (mod 200), mapped to palette entry index + 1, so
// every row's colour tells where a frame was cut from.
SyntheticImage rowImage(std::uint32_t id, std::uint16_t width, std::uint16_t height, std::uint32_t flags = 0,
                        std::uint16_t frames = 1) {
    // Row 0 ends up as palette entry 1, row 199 as entry 200, and row 200 starts over at entry 1.
    // Palette entry 0 is not used, so the choice between opaque and transparent palette does not
    // disturb the row colours.
    SyntheticImage image;
    image.id = id;
    image.width = width;
    image.height = height;
    // The indices are stored row by row, so pixel (x, y) sits at y * width + x. Tests that repaint
    // the sheet afterwards rely on this order.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) image.indices.push_back(y % 200);
    for (std::uint32_t i = 0; i < 200; ++i) image.colorMap.push_back(static_cast<std::uint8_t>(i + 1));
    image.definition.flags = flags;
    image.definition.frames = frames;
    return image;
}

// Mirrors the mapping in rowImage and must change with it: row 33 has index 33 and palette entry
// 34.
std::uint32_t rowColor(int y) { return opaquePalette()[static_cast<std::size_t>(y % 200 + 1)]; }

// Callers use the result as a temporary, so an image taken from it is read after the cache itself
// is gone. The returned pointer therefore has to keep the image alive on its own.
TWImageCacheImpl cacheOf(const ImageFileBuilder& builder) { return TWImageCacheImpl(imageFileOf(builder)); }

// Only TWImageCacheError is caught here. Any other exception leaves the helper and GoogleTest
// reports it as a failure of the calling test.
template <class F> void expectSplittingFailure(F&& f) {
    try {
        f();
        ADD_FAILURE() << "no error thrown";
    } catch (const TWImageCacheError& error) {
        EXPECT_EQ(error.kind(), TWImageCacheError::Kind::imageSplittingFailure);
    }
}

// 100 rows divided by 3 frames gives 33 rows each. Frame 2 covers rows 66 to 98, and the remaining
// row 99 at the bottom belongs to no frame.
TEST(ImageCache, StaticFramesAreStackedTopToBottom) {
    ImageFileBuilder builder;
    builder.addImage(rowImage(0, 4, 100, 0, 3));
    auto cache = std::make_shared<TWImageCacheImpl>(imageFileOf(builder));
    const CachedImagePtr image = cache->staticImage(0);
    // Fatal on purpose, because the loop below indexes three frames.
    ASSERT_EQ(image->frames.size(), 3u);
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(image->height, 33);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(image->frames[k].width(), 4);
        EXPECT_EQ(image->frames[k].height(), 33);
        EXPECT_EQ(image->frames[k].pixel(0, 0), rowColor(33 * k));
        EXPECT_EQ(image->frames[k].pixel(3, 32), rowColor(33 * k + 32));
    }
    // Statics use the opaque palette unless colour 0 is transparent.
    EXPECT_EQ(alphaOf(image->frames[0].pixel(0, 0)), 0xFF);
}

// Mobiles are cut into 48 frames even though the definition announces one frame. Unlike statics,
// which drop their spare rows at the bottom, mobiles drop them at the top.
TEST(ImageCache, MobileFramesFormASixteenByThreeGridBelowLeftoverRows) {
    ImageFileBuilder builder;
    SyntheticImage sheet = rowImage(7, 640, 100);
    // Each 40-pixel column block alternates between indices 0 to 99 and 100 to 199, so a frame
    // taken from the neighbouring column shows up as well as one from the wrong row. Pixel (45,
    // 10) gets 10 + 100 = 110. The highest value, 199, still fits the 200-entry colour map.
    for (std::size_t i = 0; i < sheet.indices.size(); ++i)  // column block in the index too
        sheet.indices[i] = (i / 640) % 100 + 100 * ((i % 640) / 40 % 2);
    builder.addImage(sheet);
    TWImageCacheImpl cache(imageFileOf(builder));
    const CachedImagePtr image = cache.mobileImage({7, std::nullopt});
    ASSERT_EQ(image->frames.size(), 48u);
    EXPECT_EQ(image->width, 40);
    EXPECT_EQ(image->height, 33);
    // Takes sheet coordinates, not frame coordinates, and repeats the formula above plus the
    // colour map's offset of 1.
    auto expected = [&](int x, int y) { return transparentPalette()[std::size_t(y % 100 + 100 * (x / 40 % 2) + 1)]; };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 16; ++c) {
            // Frames run left to right, then down. Frame 47 (r = 2, c = 15) starts at column 600,
            // row 67, and ends at column 639, row 99, the last pixel of the sheet.
            const PixelImage& frame = image->frames[std::size_t(16 * r + c)];
            // The grid starts one row down (100 mod 3), so frame row 0 is picture row 33 r + 1.
            EXPECT_EQ(frame.pixel(0, 0), expected(40 * c, 33 * r + 1)) << r << "," << c;
            EXPECT_EQ(frame.pixel(39, 32), expected(40 * c + 39, 33 * r + 33)) << r << "," << c;
        }
}

// Each image makes a frame dimension round down to zero, as 15 / 16, 2 / 3 and 5 / 6 do, or asks
// for zero frames. The error belongs to the request, not to the file: opening the cache succeeds,
// and image 1 fails as a mobile but works as a static.
TEST(ImageCache, FramesThatCannotBeCutFailTheImage) {
    ImageFileBuilder builder;
    builder.addImage(rowImage(1, 15, 30));      // mobile narrower than 16 columns
    builder.addImage(rowImage(2, 32, 2));       // mobile lower than 3 rows
    builder.addImage(rowImage(3, 4, 5, 0, 6));  // more frames than rows
    builder.addImage(rowImage(4, 4, 5, 0, 0));  // no frames at all
    TWImageCacheImpl cache(imageFileOf(builder));
    expectSplittingFailure([&] { cache.mobileImage({1, std::nullopt}); });
    expectSplittingFailure([&] { cache.mobileImage({2, std::nullopt}); });
    expectSplittingFailure([&] { cache.staticImage(3); });
    expectSplittingFailure([&] { cache.staticImage(4); });
    EXPECT_EQ(cache.staticImage(1)->frames.size(), 1u);  // as a static the narrow image is fine
}

// Ids 33 and 3818 have no definition but are in the immune set. Pixels come from image 0, while
// immunity is decided by the requested id.
TEST(ImageCache, MissingDefinitionFallsBackToImageZeroButKeepsItsOwnDarkImmunity) {
    ImageFileBuilder builder;
    builder.addImage(rowImage(0, 32, 3));
    TWImageCacheImpl cache(imageFileOf(builder));
    const CachedImagePtr zero = cache.staticImage(0);
    const CachedImagePtr standIn = cache.staticImage(33);
    EXPECT_FALSE(zero->immuneToDark);
    EXPECT_TRUE(standIn->immuneToDark);
    EXPECT_EQ(standIn->frames[0].packedPixels(), zero->frames[0].packedPixels());
    const CachedImagePtr mobile = cache.mobileImage({3818, std::nullopt});
    EXPECT_TRUE(mobile->immuneToDark);
    // Frame 17 is the second column of the second row, so the comparison also covers the grid cut
    // and not just the first frame.
    EXPECT_EQ(mobile->frames[17].packedPixels(), cache.mobileImage({0, std::nullopt})->frames[17].packedPixels());
    // Asked again after the fallback, to show that image 0's own entry did not take over the
    // immunity of id 3818.
    EXPECT_FALSE(cache.mobileImage({0, std::nullopt})->immuneToDark);
}

TEST(ImageCache, ImmuneToDarkSet) {
    std::size_t count = 0;
    // Each true result adds one. The total catches ids wrongly added or lost between the samples
    // below, for ids up to 6999.
    for (std::uint32_t id = 0; id < 7000; ++id) count += isImmuneToDark(id);
    EXPECT_EQ(count, 105u);
    for (std::uint32_t id : {33u, 395u, 402u, 1842u, 1851u, 2804u, 2813u, 3767u, 3818u, 3877u, 4432u, 4491u, 4492u,
                             4550u, 4552u, 5480u, 5748u, 5754u, 5951u})
        EXPECT_TRUE(isImmuneToDark(id)) << id;
    // These are mostly neighbours of immune ids, so a range edge that is off by one fails here:
    // 394 is out and 395 in, 402 is in and 403 out.
    for (std::uint32_t id : {0u, 32u, 34u, 394u, 403u, 3766u, 3878u, 5950u, 5952u})
        EXPECT_FALSE(isImmuneToDark(id)) << id;
}

// The two lowest flag bits select the opacity as a number from 0 to 3, each step taking 64 / 255
// away: 255, 191, 127, 63. The other attributes depend on single bits.
TEST(ImageCache, AttributesComeFromTheDefinitionFlags) {
    struct Case {
        std::uint32_t flags;
        double opacity;
    } opacities[] = {{0, 1.0}, {1, 191.0 / 255}, {2, 127.0 / 255}, {3, 63.0 / 255}};
    for (const Case& c : opacities) {
        ImageFileBuilder builder;
        builder.addImage(rowImage(0, 2, 2, c.flags));
        EXPECT_DOUBLE_EQ(cacheOf(builder).staticImage(0)->opacity, c.opacity) << c.flags;
    }

    ImageFileBuilder builder;
    SyntheticImage all = rowImage(0, 2, 2, 0xFFFF);
    all.definition.layer = -3;
    all.definition.lightingId = 17;
    all.definition.animationFrames = {4, 2, 9};
    builder.addImage(all);
    // Lives in the same file and cache as the image with all flags set, so attributes leaking from
    // one entry to the next would be noticed.
    builder.addImage(rowImage(1, 2, 2, 0));
    TWImageCacheImpl cache(imageFileOf(builder));
    const CachedImagePtr set = cache.staticImage(0);
    EXPECT_EQ(set->layer, -3);
    EXPECT_EQ(set->lightingId, 17u);
    EXPECT_EQ(set->animationFrames, (std::vector<int>{4, 2, 9}));
    for (bool flag :
         {set->isDarkCaster, set->animatesRandomly, set->flickersLighting, set->isShadow, set->castsLongShadow,
          set->emitsLight, set->usedAsSpecialEffect, set->onlyLightsWhenAttacking, set->allowsCustomColors})
        EXPECT_TRUE(flag);
    const CachedImagePtr clear = cache.staticImage(1);
    for (bool flag : {clear->isDarkCaster, clear->animatesRandomly, clear->flickersLighting, clear->isShadow,
                      clear->castsLongShadow, clear->emitsLight, clear->usedAsSpecialEffect,
                      clear->onlyLightsWhenAttacking, clear->allowsCustomColors})
        EXPECT_FALSE(flag);

    // Single bits land on their own attribute.
    struct Bit {
        std::uint32_t flag;
        // A pointer to member lets the loop below read all nine attributes of an image by table
        // position.
        bool CachedImage::*attribute;
    } bits[] = {{0x0004, &CachedImage::animatesRandomly},   {0x0040, &CachedImage::isDarkCaster},
                {0x0080, &CachedImage::flickersLighting},   {0x0100, &CachedImage::onlyLightsWhenAttacking},
                {0x0200, &CachedImage::emitsLight},         {0x0800, &CachedImage::castsLongShadow},
                {0x1000, &CachedImage::isShadow},           {0x2000, &CachedImage::allowsCustomColors},
                {0x4000, &CachedImage::usedAsSpecialEffect}};
    for (const Bit& bit : bits) {
        ImageFileBuilder one;
        one.addImage(rowImage(0, 2, 2, bit.flag));
        const CachedImagePtr image = cacheOf(one).staticImage(0);
        int setCount = 0;
        // Counts every attribute in the table, so a flag that also switches on a second attribute
        // gives 2 and fails.
        for (const Bit& other : bits) setCount += (*image).*(other.attribute);
        EXPECT_TRUE((*image).*(bit.attribute)) << std::hex << bit.flag;
        EXPECT_EQ(setCount, 1) << std::hex << bit.flag;
    }
}

// A 16 by 3 sheet gives 48 frames of one pixel each, so frame k shows index k % 3 directly. Custom
// colours replace the start of the colour map: {215, 216} turns {0, 100, 200} into {215, 216,
// 200}.
TEST(ImageCache, MobilesAreTransparentAndColouredPerWearer) {
    SyntheticImage sheet;
    sheet.id = 5;
    sheet.width = 16;
    sheet.height = 3;
    for (int i = 0; i < 48; ++i) sheet.indices.push_back(static_cast<std::uint32_t>(i % 3));
    sheet.colorMap = {0, 100, 200};
    // This is the allowsCustomColors bit, needed for the wearer's colours to be tested at all.
    sheet.definition.flags = 0x2000;
    ImageFileBuilder builder;
    builder.addImage(sheet);
    TWImageCacheImpl cache(imageFileOf(builder));

    const CachedImagePtr plain = cache.mobileImage({5, std::nullopt});
    const CachedImagePtr empty = cache.mobileImage({5, Bytes{}});
    const CachedImagePtr red = cache.mobileImage({5, Bytes{215, 216}});
    EXPECT_EQ(plain->frames[0].pixel(0, 0), 0u);  // always the transparent palette for mobiles
    EXPECT_EQ(plain->frames[1].pixel(0, 0), opaquePalette()[100]);
    EXPECT_EQ(red->frames[0].pixel(0, 0), opaquePalette()[215]);
    EXPECT_EQ(red->frames[1].pixel(0, 0), opaquePalette()[216]);
    EXPECT_EQ(red->frames[2].pixel(0, 0), opaquePalette()[200]);
    EXPECT_NE(plain, empty) << "absent and empty colours are different keys";
    EXPECT_EQ(empty->frames[1].packedPixels(), plain->frames[1].packedPixels());

    // The extra parentheses are required, because the preprocessor would otherwise split the macro
    // argument at the commas inside the braces.
    EXPECT_FALSE((MobileCacheKey{5, std::nullopt} == MobileCacheKey{5, Bytes{}}));
    EXPECT_TRUE((MobileCacheKey{5, Bytes{1}} == MobileCacheKey{5, Bytes{1}}));
    EXPECT_EQ(std::hash<MobileCacheKey>()({5, Bytes{1, 2}}), std::hash<MobileCacheKey>()({5, Bytes{1, 2}}));
    // Unequal keys may legally share a hash, so this checks how absent and empty colours are mixed
    // in, beyond what a hash map needs to work.
    EXPECT_NE(std::hash<MobileCacheKey>()({5, std::nullopt}), std::hash<MobileCacheKey>()({5, Bytes{}}));

    cache.barrier();
    EXPECT_EQ(cache.mobileImage({5, Bytes{215, 216}}), red) << "a repeated request is served from the cache";
}

// The second pass must report the same type and id as the first, which shows that a failure leaves
// no entry behind that changes the next answer.
TEST(ImageCache, FailedLookupsAreNotCachedAndRepeat) {
    ImageFileBuilder builder;
    builder.addImage(rowImage(0, 2, 2));
    builder.addLight(4, {.red = 9, .radius = 60});
    builder.addItem(6, {.slot = 10, .nameBytes = macRomanBytes("Tunic")});
    TWImageCacheImpl cache(imageFileOf(builder));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_RESOURCE_NOT_FOUND(cache.itemDefinition(7), "CIm4", 7u);
        EXPECT_RESOURCE_NOT_FOUND(cache.lightingInfo(5), "Lit1", 5u);
        cache.barrier();
    }
    EXPECT_EQ(cache.lightingInfo(4), (TWLightingInfo{9, 0, 0, 0, 60, 0}));
    EXPECT_EQ(cache.itemDefinition(6).name, "Tunic");
    EXPECT_EQ(cache.itemDefinition(6).slot, ItemSlot::torso);
}

// The error names id 0 although id 2 was requested, because the fallback image is the last one
// looked up. A preload swallows the same failure.
TEST(ImageCache, ImageZeroMissingToo) {
    ImageFileBuilder builder;
    builder.addImage(rowImage(1, 2, 2));
    TWImageCacheImpl cache(imageFileOf(builder));
    EXPECT_RESOURCE_NOT_FOUND(cache.staticImage(2), "PDf5", 0u);
    EXPECT_NO_THROW(cache.preloadStaticImages({2, 1}));
}

// Ids 0 to 200 make 201 entries. The outcome fits a limit of 200: with room for 201 image 0 would
// survive, and with room for 199 image 1 would be dropped too.
TEST(ImageCache, LeastRecentlyUsedStaticImageIsRebuilt) {
    ImageFileBuilder builder;
    SyntheticImage image = rowImage(0, 2, 2);
    for (std::uint32_t id = 0; id < 201; ++id) {
        image.id = id;
        image.bitmapId = 0;
        image.colorMapId = 0;
        builder.addImage(image);
    }
    TWImageCacheImpl cache(imageFileOf(builder));
    // Holding this pointer until the end matters: the old image stays allocated, so the rebuilt
    // one cannot land on the same address and look identical.
    const CachedImagePtr first = cache.staticImage(0);
    cache.barrier();
    const CachedImagePtr second = cache.staticImage(1);
    cache.barrier();
    EXPECT_EQ(cache.staticImage(1), second);
    // The barrier after each request keeps the order of use definite, and the eviction result
    // depends on that order.
    for (std::uint32_t id = 2; id < 201; ++id) {
        cache.staticImage(id);
        cache.barrier();
    }
    EXPECT_EQ(cache.staticImage(1), second) << "read since: still cached";
    cache.barrier();
    EXPECT_NE(cache.staticImage(0), first) << "least recently used: dropped and rebuilt";
}

TEST(ImageCache, PreloadsSkipFailuresAndFillTheCaches) {
    ImageFileBuilder builder;
    builder.addImage(rowImage(0, 32, 3));
    builder.addImage(rowImage(1, 4, 4, 0, 2));
    builder.addImage(rowImage(2, 4, 4, 0, 9));  // cannot be cut
    TWImageCacheImpl cache(imageFileOf(builder));
    cache.preloadStaticImages({1, 2, 1});
    // Image 1 is only 4 pixels wide and cannot give 16 columns, so the third key fails without
    // stopping the preload.
    cache.preloadMobiles({{0, std::nullopt}, {0, Bytes{3}}, {1, std::nullopt}});
    cache.barrier();
    // Each distinct key was built once (1 and 2 as statics, two colourings of 0 and 1 as mobiles).
    EXPECT_EQ(cache.buildCounts().staticImages, 2u);
    // The counters include failed attempts: two colourings of image 0 succeed and image 1 fails,
    // which makes 3.
    EXPECT_EQ(cache.buildCounts().mobileImages, 3u);
    EXPECT_EQ(cache.staticImage(1)->frames.size(), 2u);
    EXPECT_EQ(cache.mobileImage({0, Bytes{3}})->frames.size(), 48u);
    EXPECT_EQ(cache.buildCounts().staticImages, 2u) << "served from the preloaded entries";
    EXPECT_EQ(cache.buildCounts().mobileImages, 3u);
    expectSplittingFailure([&] { cache.staticImage(2); });
    EXPECT_EQ(cache.buildCounts().staticImages, 3u) << "the failed key was not cached";
}

// Four threads preload and read overlapping ids while a fixed frame of image 3 must keep its
// pixels.
TEST(ImageCache, ConcurrentReadersAgree) {
    ImageFileBuilder builder;
    for (std::uint32_t id = 0; id < 6; ++id) builder.addImage(rowImage(id, 64, 30, id % 2 ? 0x2000 : 0, 2));
    auto cache = std::make_shared<TWImageCacheImpl>(imageFileOf(builder));
    // Plain auto makes a copy, so the reference does not depend on the cached entry staying in
    // place.
    const auto reference = cache->staticImage(3)->frames[1].packedPixels();
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    // The thread number is captured by value because the loop changes it while earlier threads are
    // already running.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 30; ++round) {
                const auto id = static_cast<std::uint32_t>((round + t) % 6);
                cache->preloadStaticImages({id, (id + 1) % 6});
                if (cache->staticImage(3)->frames[1].packedPixels() != reference) ++mismatches;
                // The colour byte is the thread number, so each thread adds its own mobile keys,
                // up to 24 across six ids.
                cache->mobileImage({id, Bytes{static_cast<std::uint8_t>(t)}});
            }
        });
    // All threads must be joined before the count is read and before the locals they captured by
    // reference go away.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
