/*
 * Checks how raw records of an image file are decoded into images, lights, window layouts and
 * items. Records are encoded by the fixture helpers, then either stored in a synthetic file and
 * read back by type and id, or passed straight to a static parse function. Distinct field values
 * reveal swapped fields, and records cut by a byte check that short data throws RXDataReaderError
 * instead of giving partial results. The window artwork test goes further and combines a layout,
 * an image definition and its bitmap.
 */
#include "tests/Tarnwick/DataFiles/DataFilesTestSupport.h"

#include "datautils/RXDataReader.h"
#include "tests/support/DataFileFixtures/RecordEncoders.h"

#include <gtest/gtest.h>

using namespace datafixtures;

namespace {

// The leading 40 in the expected value is the resource id, which is not part of the encoded
// record. The negative layer checks that this field is read as signed.
TEST(ImageInfoRecord, ReadsEveryFieldAndTheAnimationList) {
    ImageDefinitionRecord record{.recordVersion = 5,
                                 .bitmapId = 11,
                                 .colorMapId = 12,
                                 .checksum = 0xDEADBEEF,
                                 .flags = 0xA0C5,
                                 .unusedFlags = 1,
                                 .unusedFlags2 = 2,
                                 .lightingId = 14,
                                 .layer = -2,
                                 .frames = 4,
                                 .animationFrames = {3, 1, 2}};
    ImageFileBuilder builder;
    builder.addRaw("PDf5", 40, encodeImageDefinition(record));
    const TWImageInfo info = imageFileOf(builder)->imageInfo(40);
    EXPECT_EQ(info, (TWImageInfo{40, 5, 11, 12, 0xDEADBEEF, 0xA0C5, 1, 2, 14, -2, 4, {3, 1, 2}}));
}

// The fixed part takes 38 bytes and each animation entry 2 more, so three entries need 38 + 6 =
// 44. Removing one byte leaves the last entry incomplete, and the whole record is refused.
TEST(ImageInfoRecord, LengthMustCoverTheAnnouncedAnimationList) {
    ImageDefinitionRecord none;
    Bytes exact = encodeImageDefinition(none);
    ASSERT_EQ(exact.size(), 38u);
    EXPECT_TRUE(TWImageFile::parseImageInfo(1, exact).animationFrames.empty());

    ImageDefinitionRecord three;
    three.animationFrames = {7, 8, 9};
    Bytes full = encodeImageDefinition(three);
    ASSERT_EQ(full.size(), 44u);
    EXPECT_EQ(TWImageFile::parseImageInfo(1, full).animationFrames, (std::vector<std::uint16_t>{7, 8, 9}));
    full.pop_back();
    EXPECT_THROW(TWImageFile::parseImageInfo(1, full), RXDataReaderError);

    // A huge announced count in a short record fails without reserving for it.
    Bytes huge = exact;
    // Bytes 36 and 37 hold the entry count. 0xFFFF announces 65535 entries, or 131070 bytes, and
    // none follow.
    huge[36] = huge[37] = 0xFF;
    EXPECT_THROW(TWImageFile::parseImageInfo(1, huge), RXDataReaderError);
    // At 37 bytes the count itself is cut in half.
    exact.resize(37);
    EXPECT_THROW(TWImageFile::parseImageInfo(1, exact), RXDataReaderError);
}

// Record 4 is one byte short, yet record 3 in the same file still reads, since a record is only
// checked when it is asked for. The layer 0xFFFE comes back as 65534, not as -2, unlike the layer
// of an image definition.
TEST(LightingRecord, ReadsFieldsAndRefusesShortRecords) {
    ImageFileBuilder builder;
    builder.addLight(3, {.red = 1, .green = 2, .blue = 3, .alpha = 4, .radius = 0x1234, .layer = 0xFFFE});
    Bytes shortRecord = encodeLight({});
    shortRecord.pop_back();
    builder.addRaw("Lit1", 4, shortRecord);
    auto file = imageFileOf(builder);
    EXPECT_EQ(file->lightingInfo(3), (TWLightingInfo{1, 2, 3, 4, 0x1234, 0xFFFE}));
    EXPECT_THROW(file->lightingInfo(4), RXDataReaderError);
}

TEST(WindowDefRecord, ReadsRectanglesTopLeftBottomRight) {
    WindowLayoutRecord layout;
    layout.height = 480;
    layout.width = 640;
    layout.backgroundImageId = 9;
    layout.playField = {1, 2, 3, 4};
    layout.rightHand = {5, 6, 7, 8};
    Bytes bytes = encodeWindowLayout(layout);
    // Fatal, so that the byte range below is not taken from a shorter buffer.
    ASSERT_EQ(bytes.size(), 76u);
    // playField sits at bytes 12 to 19.
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 20), (Bytes{0, 1, 0, 2, 0, 3, 0, 4}));

    ImageFileBuilder builder;
    builder.addRaw("Lay3", 0, bytes);
    const TWWindowDef def = imageFileOf(builder)->windowDef(0);
    EXPECT_EQ(def.height, 480u);
    EXPECT_EQ(def.width, 640u);
    EXPECT_EQ(def.backgroundImageId, 9u);
    // The four numbers keep their stored order: top 1, left 2, bottom 3, right 4, each a 16-bit
    // value with the high byte first.
    EXPECT_EQ(def.playField, (TWWindowDefRect{1, 2, 3, 4}));
    EXPECT_EQ(def.rightHand, (TWWindowDefRect{5, 6, 7, 8}));
    bytes.pop_back();
    EXPECT_THROW(TWImageFile::parseWindowDef(bytes), RXDataReaderError);
}

// What a game window needs from the file: layout 0 and a background that decodes.
TEST(WindowArtwork, NeedsLayoutZeroAndADecodableBackground) {
    WindowLayoutRecord layout;
    layout.height = 9;
    layout.width = 12;
    layout.backgroundImageId = 3;
    const struct Case {
        const char* name;
        // When this is false the layout is left out altogether, and backgroundId has no effect on
        // the result.
        bool withLayout;
        std::uint32_t backgroundId;
        const char* failure;  // nothing: complete
    } cases[] = {
        {"complete", true, 3, nullptr},
        {"no layout", false, 3, "Image file doesn't contain the window layout."},
        {"layout naming a missing picture", true, 4, "Image file doesn't contain the window background"},
        {"background bitmap cut short", true, 6, "Image file doesn't contain the window background"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageFileBuilder builder;
        builder.addImage(gradientImage(3, 12, 9));
        // Definition 6 borrows the good colour map of image 3, so its one-byte bitmap is the only
        // reason it cannot be decoded.
        builder.addRaw("PDf5", 6, encodeImageDefinition({.bitmapId = 6, .colorMapId = 3}));
        builder.addRaw("Bit2", 6, Bytes{0x01});
        // The layout object is shared by all cases, so its background has to be set again on each
        // pass.
        layout.backgroundImageId = c.backgroundId;
        if (c.withLayout) builder.addWindowLayout(0, layout);
        const auto file = imageFileOf(builder);
        if (!c.failure) {
            const TWWindowArtwork artwork = file->windowArtwork();
            EXPECT_EQ(artwork.layout.width, 12u);
            EXPECT_EQ(artwork.background.width(), 12);
            EXPECT_EQ(artwork.background.height(), 9);
            continue;
        }
        // A missing picture and an undecodable one end in the same message, and both arrive as
        // TWResourceFileError whatever went wrong underneath.
        try {
            file->windowArtwork();
            ADD_FAILURE() << "no error";
        } catch (const TWResourceFileError& error) {
            EXPECT_EQ(error.message(), c.failure);
        }
    }
}

// Raw values 2 to 17 are the usable range, tested at both ends. Values outside it become invalid
// rather than throwing.
TEST(ItemRecord, SlotFromRawValue) {
    struct Case {
        std::uint32_t raw;
        ItemSlot slot;
    } cases[] = {{0, ItemSlot::invalid}, {1, ItemSlot::invalid},  {2, ItemSlot::forehead},
                 {17, ItemSlot::head},   {18, ItemSlot::invalid}, {0xFFFFFFFF, ItemSlot::invalid}};
    for (const Case& c : cases) {
        ItemRecord record;
        record.slot = c.raw;
        EXPECT_EQ(TWImageFile::parseItemDefinition(1, encodeItem(record)).slot, c.slot) << c.raw;
    }
    EXPECT_EQ(describe(ItemSlot::invalid), "invalid");
    EXPECT_EQ(describe(ItemSlot::shoulder), "shoulder");
    EXPECT_EQ(describe(ItemSlot::head), "head");
    ASSERT_EQ(allItemSlots.size(), 17u);
    // Position i must hold value i + 1, so the list runs from 1 to 17 without gaps or reordering.
    for (std::size_t i = 0; i < allItemSlots.size(); ++i) EXPECT_EQ(static_cast<std::uint32_t>(allItemSlots[i]), i + 1);
}

// Only NULs at the two ends are removed. The inner one in "Big\0Axe" stays, so the expected string
// needs its explicit length of 7; without it the literal would end after "Big". The result is
// UTF-8, which turns the single byte 0x8E into two.
TEST(ItemRecord, NameIsMacRomanWithOuterNulsStripped) {
    struct Case {
        Bytes nameBytes;
        std::string name;
    } cases[] = {
        {{'S', 'w', 'o', 'r', 'd', 0, 0, 0}, "Sword"},
        {{0, 0, 0}, ""},
        {{}, ""},
        {{0, 'B', 'i', 'g', 0, 'A', 'x', 'e', 0}, std::string("Big\0Axe", 7)},
        {{'C', 'a', 'f', 0x8E}, "Caf\xC3\xA9"},  // 0x8E is é in Mac OS Roman
    };
    for (const Case& c : cases) {
        ItemRecord record{.flags = 0x10, .slot = 14, .imageA = 1, .imageB = 2, .imageC = 3, .nameBytes = c.nameBytes};
        ImageFileBuilder builder;
        builder.addItem(77, record);
        const ItemDefinition item = imageFileOf(builder)->itemDefinition(77);
        EXPECT_EQ(item, (ItemDefinition{0x10, ItemSlot::right, 1, 2, 3, c.name}));
    }
    // Nineteen bytes do not cover the fixed fields before the name, whereas an empty name after
    // complete fields is accepted above.
    EXPECT_THROW(TWImageFile::parseItemDefinition(1, Bytes(19, 0)), RXDataReaderError);
}

// Lookups match type and id together: the light stored under id 5 does not satisfy a request for
// an image, item, bitmap or colour map with that id.
TEST(ImageFileReaders, MissingRecordsThrowResourceNotFoundWithTheirType) {
    ImageFileBuilder builder;
    builder.addRaw("Lit1", 5, encodeLight({}));  // another type under the same id
    auto file = imageFileOf(builder);
    EXPECT_RESOURCE_NOT_FOUND(file->imageInfo(5), "PDf5", 5u);
    EXPECT_RESOURCE_NOT_FOUND(file->lightingInfo(6), "Lit1", 6u);
    EXPECT_RESOURCE_NOT_FOUND(file->windowDef(0), "Lay3", 0u);
    EXPECT_RESOURCE_NOT_FOUND(file->itemDefinition(5), "CIm4", 5u);
    EXPECT_RESOURCE_NOT_FOUND(file->bitmap(5), "Bit2", 5u);
    EXPECT_RESOURCE_NOT_FOUND(file->colorMap(5), "Clrs", 5u);
    // The type is printed as one decimal number made of its four characters, first character
    // highest: "PDf5" is 0x50446635, which is 1346659893.
    EXPECT_EQ(describe(TWResourceFileError::resourceNotFound(fourCharCode("PDf5"), 7)),
              "resourceNotFound(type: 1346659893, id: 7)");

    file->setImpersonatedVersion(TWVersion::specific(1200, 0));
    EXPECT_EQ(file->impersonatedVersion(), TWVersion::specific(1200, 0));
}

}  // namespace
