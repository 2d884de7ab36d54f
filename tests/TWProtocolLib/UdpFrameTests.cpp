/*
 * Decodes datagrams with readUdpFrame and checks both the decoded fields and the offset where the
 * reader stops. The tests with literal hex pin down the byte layout on their own, while the round
 * trip compares against the builder that produced the bytes and so adds breadth rather than proof
 * of the layout. The version given to the reader selects how static pictures are packed, 32 or 36
 * bits each, so builder and reader must be given the same one. A datagram cut short must throw and
 * leave the offset where decoding began.
 */
#include "TWProtocolLib/UdpFrame.h"

#include "datautils/RXDataReader.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ProtocolFixtures;

namespace {

// Reads a frame from a whole datagram (length field skipped, as the stream reader does).
UdpFrame readFrame(const Bytes& datagram, const TWVersion& version, std::ptrdiff_t* endOffset = nullptr) {
    RXDataReader reader(std::span<const std::uint8_t>{datagram});
    // Decoding starts at the type field, past the two length bytes, which is why literals in these
    // tests can leave the length as 0000.
    reader.setOffset(2);
    UdpFrame frame = readUdpFrame(reader, version);
    // Reached only when decoding succeeds; if readUdpFrame throws, the caller's value stays as it
    // was.
    if (endOffset) *endOffset = reader.offset();
    return frame;
}

// The fixed part from type to lighting of an otherwise empty frame, with its length field.
const Bytes kHeadThroughLighting = hexBytes("0000 0001 02 00000005 00000000 00  0A14 1E28 3C50 07");

// The first picture sits at the limits of the narrow layout (12 unsigned bits up to 4095, signed
// 10 bits from -512 to 511), so the same scene can be packed either way. Larger values would break
// the narrow half of the tests that use it. The other fields also take edge values: the largest
// frame number, a non-ASCII name, an empty name without colours and both ends of a signed 16-bit
// number.
UdpFrameBuilder sceneWithEverything(TWVersion version) {
    UdpFrameBuilder builder(version);
    builder.type(3)
        .clientAck(9)
        .frameNumber(0xFFFFFFFF)
        .replayFrom(77)
        .mobile({1, MobileType::player, 0x1234, "Ånna Bell", {1, 2, 3}})
        .mobile({200, MobileType::npc, 7, "", {}})
        .bars({10, 20}, {30, 40}, {50, 60})
        .lighting(0x81)
        .retainStatics(4)
        .staticImage({4095, -512, 511})
        .staticImage({0, 0, -1})
        .position(1, {3, -100, 250, 2})
        .position(200, {0, 32767, -32768, 255});
    return builder;
}

}  // namespace

// The size adds up as length 2, type 2, ack 1, frame number 4, replay number 4, definition count
// 1, three bars of 2, lighting 1, picture count 1 and position count 1. The length field holds
// 0x15 = 21, so it leaves out its own two bytes.
TEST(UdpFrame, EmptyFrameIsTwentyThreeBytesAndLeavesReaderAtStream) {
    const Bytes datagram = hexBytes("0015 0102 03 00000010 00000000 00 FFFF 0000 8040 05 00 00");
    ASSERT_EQ(datagram.size(), 23u);
    std::ptrdiff_t end = 0;
    const UdpFrame frame = readFrame(datagram, TWVersion::unknown(), &end);
    EXPECT_EQ(end, 23);
    EXPECT_EQ(frame.type, 0x0102);
    EXPECT_EQ(frame.clientAck, 3);
    EXPECT_EQ(frame.frameNumber, 16u);
    EXPECT_EQ(frame.replayFrameNumber, 0u);
    EXPECT_TRUE(frame.mobileDefinitions.empty());
    EXPECT_EQ(frame.health, PowerBar::full());
    EXPECT_EQ(frame.spirit, (PowerBar{0, 0}));
    EXPECT_EQ(frame.balance, (PowerBar{0x80, 0x40}));
    EXPECT_EQ(frame.lighting, 5);
    EXPECT_EQ(frame.staticImages.toRetainFromPrevious, 0);
    EXPECT_TRUE(frame.staticImages.images.empty());
    EXPECT_TRUE(frame.mobilePositions.empty());
}

// A first byte of FF announces the long head, followed by the number to retain and the picture
// count; in the other rows the first byte is itself the count and nothing is retained. Narrow
// 801FFC01 splits into 0x801 = 2049, ten ones = -1, and 1.
TEST(UdpFrame, StaticImageBlocksInBothLayouts) {
    struct Case {
        const char* name;
        TWVersion version;
        const char* block;  // static-images block, then the position count 00
        std::uint8_t retain;
        std::vector<StaticImage> images;
    };
    // Wide FFFE003FF0 splits into fourteen ones (16383), a one with ten zeros (-1024 as a signed
    // 11-bit number) and a zero with ten ones (1023). That makes 36 bits, and the last four only
    // fill up the fifth byte.
    const Case cases[] = {
        {"long head, nothing packed", kWideStaticsVersion, "FF 02 00  00", 2, {}},
        {"narrow 12/10/10", kNarrowStaticsVersion, "01 801FFC01  00", 0, {{2049, -1, 1}}},
        {"unknown version is narrow", TWVersion::unknown(), "01 801FFC01  00", 0, {{2049, -1, 1}}},
        {"wide 14/11/11, 5 bytes", kWideStaticsVersion, "01 FFFE003FF0  00", 0, {{16383, -1024, 1023}}},
        {"wide, later than 366", TWVersion::specific(1027, 3), "01 FFFE003FF0  00", 0, {{16383, -1024, 1023}}},
        {"narrow, two pictures back to back",
         kNarrowStaticsVersion,
         "02 801FFC01 801FFC01  00",
         0,
         {{2049, -1, 1}, {2049, -1, 1}}},
        // 2 x 36 bits = 9 bytes: the second picture starts in the middle of the fifth byte.
        {"wide, two pictures share a byte",
         kWideStaticsVersion,
         "02 FFFE003FF FFFE003FF  00",
         0,
         {{16383, -1024, 1023}, {16383, -1024, 1023}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes datagram = concatBytes({kHeadThroughLighting, hexBytes(c.block)});
        std::ptrdiff_t end = 0;
        const UdpFrame frame = readFrame(datagram, c.version, &end);
        // Ending exactly at the datagram's end shows that the filler bits were consumed as well
        // and that the position count was read from its own byte.
        EXPECT_EQ(end, static_cast<std::ptrdiff_t>(datagram.size()));
        EXPECT_EQ(frame.staticImages.toRetainFromPrevious, c.retain);
        EXPECT_EQ(frame.staticImages.images, c.images);
    }
}

TEST(UdpFrame, BuilderRoundTripInBothLayouts) {
    for (const TWVersion version : {kNarrowStaticsVersion, kWideStaticsVersion}) {
        SCOPED_TRACE(version.description());
        const UdpFrameBuilder builder = sceneWithEverything(version);
        const Bytes datagram = builder.build();
        std::ptrdiff_t end = 0;
        EXPECT_EQ(readFrame(datagram, version, &end), builder.frame());
        EXPECT_EQ(end, static_cast<std::ptrdiff_t>(datagram.size()));
    }
    // 255 pictures need the three-byte head. Colour lists around the length kept inline (16)
    // and the longest.
    UdpFrameBuilder many(kWideStaticsVersion);
    // A plain count byte of 255 would be FF, the mark of the long head. The first value peaks at
    // 254 * 64 = 16256, within 14 bits but too large for the narrow layout's 12, so this part
    // needs the wide version.
    for (int i = 0; i < 255; ++i) many.staticImage({static_cast<std::uint32_t>(i * 64), i - 128, 127 - i});
    // The length doubles as the mobile's id, which keeps the four ids distinct and within one
    // byte.
    for (const std::size_t colors : {15u, 16u, 17u, 255u}) {
        std::vector<std::uint8_t> bytes(colors);
        for (std::size_t k = 0; k < colors; ++k) bytes[k] = static_cast<std::uint8_t>(k * 7);
        many.mobile({static_cast<std::uint8_t>(colors), MobileType::player, 1, "Many", bytes});
    }
    const UdpFrame frame = readFrame(many.build(), kWideStaticsVersion);
    EXPECT_EQ(frame, many.frame());
    // Stops the test here if a definition was lost, since index 3 is used next.
    ASSERT_EQ(frame.mobileDefinitions.size(), 4u);
    EXPECT_EQ(frame.mobileDefinitions[3].colors.size(), 255u);
    // 254 * 7 = 1778, whose low byte is 242.
    EXPECT_EQ(frame.mobileDefinitions[3].colors[254], static_cast<std::uint8_t>(254 * 7));
}

TEST(UdpFrame, RecordDetails) {
    // Two definitions: an unknown type byte (9) is kept as `unknown`; an empty name and no colours
    // are valid. Then three positions, mobile 4 twice: the second record wins.
    const Bytes datagram =
        concatBytes({hexBytes("0000 0001 02 00000005 00000000 02"
                              "01 09 0203 41 00 02 AA BB"
                              "02 02 0000 00 00"
                              "0A14 1E28 3C50 07 00"
                              "03"
                              "04 01 0001 FFFF 05"
                              "06 02 8000 7FFF 06"
                              "04 03 0010 0020 07")});
    // The first definition reads as id 1, type 9, the number 0203, the name "A" ended by 00, then
    // a count of two colours. A position is an id, one byte, two signed big-endian 16-bit numbers
    // and one more byte, so 8000 becomes -32768 and 7FFF becomes 32767.
    const UdpFrame frame = readFrame(datagram, kWideStaticsVersion);
    ASSERT_EQ(frame.mobileDefinitions.size(), 2u);
    EXPECT_EQ(frame.mobileDefinitions[0], (FrameMobileDefinition{1, MobileType::unknown, 0x0203, "A", {0xAA, 0xBB}}));
    EXPECT_EQ(frame.mobileDefinitions[1], (FrameMobileDefinition{2, MobileType::monster, 0, "", {}}));
    // Three records make two entries because positions are keyed by mobile id; the later record
    // for mobile 4 replaces all the fields of the earlier one.
    ASSERT_EQ(frame.mobilePositions.size(), 2u);
    EXPECT_EQ(frame.mobilePositions.at(4), (FrameMobilePosition{3, 16, 32, 7}));
    EXPECT_EQ(frame.mobilePositions.at(6), (FrameMobilePosition{2, -32768, 32767, 6}));
}

TEST(UdpFrame, EveryTruncationFailsWithoutMovingTheReader) {
    for (const TWVersion version : {kNarrowStaticsVersion, kWideStaticsVersion}) {
        const Bytes datagram = sceneWithEverything(version).build();
        // Size 2 leaves nothing after the length field, and the full size is left out because it
        // decodes. Counts precede their records, so no shorter prefix forms a complete frame.
        for (std::size_t size = 2; size < datagram.size(); ++size) {
            SCOPED_TRACE(size);
            const Bytes cut(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(size));
            RXDataReader reader(std::span<const std::uint8_t>{cut});
            reader.setOffset(2);
            EXPECT_THROW(readUdpFrame(reader, version), RXDataReaderError);
            EXPECT_EQ(reader.offset(), 2);
        }
    }
}

// The FromRawValue functions tell a number outside the table (nullopt) from 255, which stands for
// unknown itself. parseBubbleLanguage drops that distinction and turns unlisted numbers such as 11
// and 254 into unknown.
TEST(UdpFrame, RawValueTables) {
    EXPECT_EQ(mobileTypeFromRawValue(3), MobileType::npc);
    EXPECT_EQ(mobileTypeFromRawValue(4), std::nullopt);
    EXPECT_EQ(bubbleTypeFromRawValue(8), BubbleType::actionGreen);
    EXPECT_EQ(bubbleTypeFromRawValue(9), std::nullopt);
    EXPECT_EQ(bubbleTypeFromRawValue(255), BubbleType::unknown);
    EXPECT_EQ(bubbleLanguageFromRawValue(10), BubbleLanguage::lore);
    EXPECT_EQ(bubbleLanguageFromRawValue(11), std::nullopt);
    EXPECT_EQ(bubbleLanguageFromRawValue(255), BubbleLanguage::unknown);
    EXPECT_EQ(parseBubbleLanguage(11), BubbleLanguage::unknown);
    EXPECT_EQ(parseBubbleLanguage(254), BubbleLanguage::unknown);
    EXPECT_EQ(describe(BubbleType::actionBlue), "actionBlue");
    EXPECT_EQ(describe(BubbleLanguage::unknown), "unknown");
    EXPECT_EQ(UdpResponse::blank(), (UdpResponse{0, 0, 0}));
}
