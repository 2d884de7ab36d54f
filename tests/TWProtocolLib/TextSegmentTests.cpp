/*
 * Checks how the text part of a UDP frame is decoded: length-prefixed segments holding messages,
 * then speech bubbles, sounds and inventory changes. Most tests lay out bytes by hand, put an
 * RXDataReader over them and compare both the decoded values and the offset at which the reader
 * stops, since that offset decides where the next segment is looked for. Small helpers feed the
 * bubble and inventory readers directly, without a segment around them. The last test goes the
 * other way, encoding segments with the fixture builder and decoding them again.
 */
#include "TWProtocolLib/TextSegment.h"

#include "Platform/Logging/Logging.h"
#include "datautils/RXDataReader.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace ProtocolFixtures;
using P = InventoryPacket;

// GoogleTest finds this by argument-dependent lookup, which does not search unnamed namespaces, so
// it has to stay outside the one below. Without it, a failed comparison would not print the packet
// through describe.
void PrintTo(const InventoryPacket& packet, std::ostream* out) { *out << describe(packet); }

namespace {

std::ptrdiff_t size(const Bytes& bytes) { return static_cast<std::ptrdiff_t>(bytes.size()); }

// Reads one block without checking how far the reader got. Blocks that are given up part way
// return an empty list, so the tables below compare packets, not offsets.
std::vector<InventoryPacket> inventoryOf(const Bytes& block) {
    RXDataReader reader(std::span<const std::uint8_t>{block});
    auto packets = readInventoryPackets(reader);
    return packets;
}

FrameSpeechBubble bubbleOf(const Bytes& record) {
    // The reader expects a counted list, so a count byte of 1 goes in front of the single record.
    // The offset check then proves that the record was used up exactly, with no byte left over or
    // borrowed.
    const Bytes list = concatBytes({hexBytes("01"), record});
    RXDataReader reader(std::span<const std::uint8_t>{list});
    auto bubbles = readSpeechBubbles(reader);
    EXPECT_EQ(reader.offset(), size(list));
    return bubbles.at(0);
}

}  // namespace

TEST(TextSegment, BodyLengthGovernsWhereTheNextSegmentStarts) {
    // L = 11: text "A\rB" ... with the bubble, sound and inventory parts (3 bytes) and 3 spare bytes.
    const Bytes data = hexBytes("000B 410D0D4200 00 00 00 000000");
    RXDataReader reader(std::span<const std::uint8_t>{data});
    const auto segment = tryReadTextSegment(reader, size(data));
    ASSERT_TRUE(segment);
    // The doubled 0D between the letters yields no empty message.
    EXPECT_EQ(segment->messages, (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(segment->bubbles.empty() && segment->sounds.empty() && segment->inventory.empty());
    // Two length bytes plus a body of 11. The three spare bytes are stepped over although no part
    // of the segment reads them, because the length decides the end and not the last part decoded.
    EXPECT_EQ(reader.offset(), 13);
}

TEST(TextSegment, TextOnlyBodyDoesNotReachIntoTheNextSegment) {
    // Two text-only segments back to back: the first one's optional parts are absent because its
    // body ends, not because the data does, so the second segment's bytes stay its own.
    const Bytes data = hexBytes("0003 484900  0005 4F4B0D5900");
    RXDataReader reader(std::span<const std::uint8_t>{data});
    const auto segments = readAllTextSegments(reader, size(data));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0], (TextSegment{{"HI"}, {}, {}, {}}));
    EXPECT_EQ(segments[1], (TextSegment{{"OK", "Y"}, {}, {}, {}}));
    // The segments take 2 + 3 and 2 + 5 bytes. Had the first one looked for a bubble count after
    // its text, it would have eaten the 00 of the second one's length field.
    EXPECT_EQ(reader.offset(), size(data));
}

TEST(TextSegment, IncompleteSegmentWaitsAndSaysSo) {
    const Bytes data = hexBytes("0003 484900  000A 414243");
    RXDataReader reader(std::span<const std::uint8_t>{data});
    testing::internal::CaptureStdout();
    const auto segments = readAllTextSegments(reader, size(data));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(segments.size(), 1u);
    // The reader is back at the start of the second segment, before its length field, so a caller
    // can keep the bytes from here and try again once more have arrived.
    EXPECT_EQ(reader.offset(), 5);
    EXPECT_EQ(out, "Aborting tryReadTextSegment - want 10 but 3 remain\n");

    // One byte of a length field: not enough to know anything, and nothing printed.
    const Bytes oneByte = hexBytes("00");
    RXDataReader short1(std::span<const std::uint8_t>{oneByte});
    EXPECT_FALSE(tryReadTextSegment(short1, 1));
    EXPECT_EQ(short1.offset(), 0);

    // A terminal offset before the data's end hides the bytes after it.
    RXDataReader limited(std::span<const std::uint8_t>{data});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(tryReadTextSegment(limited, 4));
    // With the end set at 4, two bytes remain after the length field, although the array itself
    // holds the whole three-byte body.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Aborting tryReadTextSegment - want 3 but 2 remain\n");
    EXPECT_EQ(limited.offset(), 0);
}

TEST(TextSegment, UndecodableCompleteSegmentIsSkippedNotWaitedFor) {
    // The middle segment claims two sound ids but its body ends after one byte of them.
    const Bytes data = hexBytes("0003 414100   0005 4200 00 02 00   0003 434300");
    ScopedLogCapture capture;

    RXDataReader single(std::span<const std::uint8_t>{data});
    single.setOffset(5);
    // A single read reports failure and puts the reader back at the segment's start. Stepping over
    // the bad segment is the work of readAllTextSegments, which knows from the length that the
    // bytes are all there and waiting would not help.
    EXPECT_FALSE(tryReadTextSegment(single, size(data)));
    EXPECT_EQ(single.offset(), 5);

    RXDataReader reader(std::span<const std::uint8_t>{data});
    const auto segments = readAllTextSegments(reader, size(data));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].messages, std::vector<std::string>{"AA"});
    EXPECT_EQ(segments[1].messages, std::vector<std::string>{"CC"});
    // The bad segment spans bytes 5 to 11, so reading resumes at 12 and the third segment comes
    // out whole.
    EXPECT_EQ(reader.offset(), size(data));

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].label, "network.udp");
    EXPECT_EQ(records[0].message, "Skipping undecodable text segment");
    EXPECT_EQ(records[0].metadata.at("offset"), "5");
    // This is the body length from the field; the two bytes of the field itself are not counted.
    EXPECT_EQ(records[0].metadata.at("length"), "5");
}

TEST(TextSegment, MessagesSplitAtCarriageReturnsOnly) {
    const Bytes data = hexBytes("0D 41 0D0A 42 0D 43 0D0D 0D 00");  // \r A \r\n B \r C \r\r \r
    RXDataReader reader(std::span<const std::uint8_t>{data});
    // A carriage return directly followed by a line feed does not split: the pair stays inside
    // "A\r\nB". Leading, trailing and repeated carriage returns produce no empty messages.
    EXPECT_EQ(readTextMessages(reader), (std::vector<std::string>{"A\r\nB", "C"}));
    const Bytes empty = hexBytes("00");
    RXDataReader emptyReader(std::span<const std::uint8_t>{empty});
    EXPECT_TRUE(readTextMessages(emptyReader).empty());
    const Bytes roman = hexBytes("80 A5 00");  // Mac OS Roman: Ä •
    RXDataReader romanReader(std::span<const std::uint8_t>{roman});
    EXPECT_EQ(readTextMessages(romanReader), std::vector<std::string>{"Ä•"});
}

TEST(TextSegment, SpeechBubbleRecords) {
    struct Case {
        const char* name;
        const char* record;
        FrameSpeechBubble expected;
    };
    // A record is an id, a code byte, an optional language byte, an optional position and text
    // ending in zero. In the code byte the low five bits are the type, 0x40 announces a language
    // and 0x80 a position. So 07 C2 48 000A FFFD is id 7, type 2, flags 0xC0, language 8, at (10,
    // -3). The 0x40 bit in the language byte means "not understood", and then no text follows, not
    // even a terminator.
    const Case cases[] = {
        {"language not understood, positioned, no text",
         "07 C2 48 000A FFFD",
         {7, BubbleType::yell, 0xC0, BubbleLanguage::common, true, 10, -3, ""}},
        {"code 31 is unknown", "01 1F 486900", {1, BubbleType::unknown, 0, std::nullopt, false, {}, {}, "Hi"}},
        {"understood language, text follows",
         "02 43 0A 486900",
         {2, BubbleType::think, 0x40, BubbleLanguage::lore, false, {}, {}, "Hi"}},
        {"language code 15 is unknown",
         "02 40 3F 00",
         {2, BubbleType::speech, 0x40, BubbleLanguage::unknown, false, {}, {}, ""}},
        {"flag 0x20 kept", "03 28 4100", {3, BubbleType::actionGreen, 0x20, std::nullopt, false, {}, {}, "A"}},
        {"code 9 is unknown", "03 89 8000 0001 00", {3, BubbleType::unknown, 0x80, std::nullopt, false, -32768, 1, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bubbleOf(hexBytes(c.record)), c.expected);
    }
}

TEST(TextSegment, InventoryBlocks) {
    struct Case {
        const char* name;
        const char* block;
        std::vector<InventoryPacket> expected;
    };
    // The low seven bits of the first byte give the kind and 0x80 says that a sequence byte
    // follows the id: 84 0009 02 is kind 4, remove, for item 9 with sequence 2. Refresh has a
    // count, a mask and then the ids; mask bytes are used in order, lowest bit first, so 05 equips
    // the first and third items and 00 01 the ninth. A list whose entry has an unusable kind, or
    // which ends before an entry begins, gives no packets at all, not even those already read.
    const Case cases[] = {
        {"nothing", "00", {}},
        {"refresh with the sequence flag is null", "81 05", {P::null{}}},
        {"rename with sequence", "88 0102 03 5800", {P::rename{258, 3, "X"}}},
        {"rename without sequence", "08 0102 5800", {P::rename{258, 0, "X"}}},
        {"add", "02 0007 53776F726400", {P::add{7, std::nullopt, "Sword", false}}},
        {"add equipped with sequence", "83 0007 01 00", {P::add{7, 1, "", true}}},
        {"remove", "84 0009 02", {P::remove{9, 2}}},
        {"equip", "05 0009", {P::equip{9, std::nullopt}}},
        {"unequip", "86 0009 00", {P::unequip{9, 0}}},
        {"refresh, same id counts up",
         "01 03 05 0005 0007 0005",
         {P::refresh{{{5, 0, true}, {7, 0, false}, {5, 1, true}}}}},
        {"refresh of nine items uses two mask bytes",
         "01 09 00 01 0001 0002 0003 0004 0005 0006 0007 0008 0009",
         {P::refresh{{{1, 0, false},
                      {2, 0, false},
                      {3, 0, false},
                      {4, 0, false},
                      {5, 0, false},
                      {6, 0, false},
                      {7, 0, false},
                      {8, 0, false},
                      {9, 0, true}}}}},
        {"empty refresh", "01 00", {P::refresh{}}},
        {"list", "07 03 04 0001 85 0002 01 00", {P::remove{1, std::nullopt}, P::equip{2, 1}, P::null{}}},
        {"list of two whose second code is 12", "07 02 04 0001 0C", {}},
        {"list ending before its last entry", "07 02 04 0001", {}},
        {"unknown kind", "09 0001", {}},
        {"highest kind", "7F", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inventoryOf(hexBytes(c.block)), c.expected);
    }
}

TEST(TextSegment, InventoryFailuresAndOddities) {
    // The program's throttle afresh, on a clock the test moves.
    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now()};
    // The capture's clock reads the variable above by reference, so that variable must be declared
    // first and outlive the capture.
    ScopedLogCapture capture(LogLevel::trace, [&now] { return now.load(); });
    // A nested list code is reported on standard output and changes nothing.
    testing::internal::CaptureStdout();
    // Each nested list code consumes an id and, if flagged, a sequence, and leaves a null packet
    // in its place. Without a sequence the line prints 255: 07 0102 gives "258, 255" and 87 0003
    // 04 gives "3, 4".
    EXPECT_EQ(inventoryOf(hexBytes("07 02 07 0102 87 0003 04")), (std::vector<InventoryPacket>{P::null{}, P::null{}}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unexpected inventory subcommand [multinv:iple]: 258, 255\n"
              "Unexpected inventory subcommand [multinv:iple]: 3, 4\n");
    // A server can send any number of them: the rest of the burst is written, then the next line
    // a second later says how many were held back.
    Bytes flood = hexBytes("07 14");
    for (int i = 0; i < 20; ++i) flood = concatBytes({flood, hexBytes("07 0009")});
    testing::internal::CaptureStdout();
    // The block announces 0x14 = 20 entries and all of them are still returned; the limit touches
    // the printing, not the decoding.
    EXPECT_EQ(inventoryOf(flood).size(), 20u);
    now = now.load() + DiagnosticRateLimiter::kRefillInterval;
    inventoryOf(hexBytes("07 01 07 0001"));
    // The two lines printed earlier came out of the same allowance, and the clock has stood still
    // since, so three of the twenty get through and the other 17 are counted on the next line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unexpected inventory subcommand [multinv:iple]: 9, 255\n"
              "Unexpected inventory subcommand [multinv:iple]: 9, 255\n"
              "Unexpected inventory subcommand [multinv:iple]: 9, 255\n"
              "Unexpected inventory subcommand [multinv:iple]: 1, 255 suppressed=17\n");

    // A packet body cut short is an error (the segment then does not decode).
    for (const char* block : {"02 0001", "84 0001", "01 03 05 0005", "07 01 84 00"}) {
        SCOPED_TRACE(block);
        // These end inside a packet: a missing name, a missing sequence, two missing ids and half
        // an id. That differs from a list ending between entries, which is accepted above and
        // gives nothing.
        EXPECT_THROW(inventoryOf(hexBytes(block)), RXDataReaderError);
    }
}

TEST(TextSegment, RefreshBeyondThirtyTwoItemsKeepsTheExtrasUnequipped) {
    // 40 items, a 4-byte mask with every bit set: items 33 to 40 have no mask bit.
    Bytes block = hexBytes("01 28 FFFFFFFF");
    for (std::uint16_t id = 1; id <= 40; ++id) block.insert(block.end(), {0, static_cast<std::uint8_t>(id)});
    const auto packets = inventoryOf(block);
    ASSERT_EQ(packets.size(), 1u);
    const auto* refresh = packets[0].getIf<P::refresh>();
    ASSERT_NE(refresh, nullptr);
    ASSERT_EQ(refresh->items.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(refresh->items[i].itemId, i + 1);
        // The mask stops at four bytes however many items follow. If a fifth byte were read for
        // items 33 to 40, the ids would shift by one byte and the check above would fail too.
        EXPECT_EQ(refresh->items[i].equipped, i < 32) << i;
    }
    // 25 items already take the 4-byte mask.
    Bytes block25 = hexBytes("01 19 00000001");
    for (std::uint16_t id = 1; id <= 25; ++id) block25.insert(block25.end(), {0, static_cast<std::uint8_t>(id)});
    const auto packets25 = inventoryOf(block25);
    ASSERT_EQ(packets25.size(), 1u);
    EXPECT_EQ(packets25[0].getIf<P::refresh>()->items.size(), 25u);
}

TEST(TextSegment, EncodedSegmentsDecodeToThemselves) {
    // The bubbles cover the combinations that change the layout: no optional fields, language with
    // position, and a language not understood, whose text has to be empty because none is sent.
    const TextSegment full{{"You see Bob.", "Bob waves ¬pnhello¬pn"},
                           {{4, BubbleType::speech, 0, std::nullopt, false, {}, {}, "Hello!"},
                            {5, BubbleType::whisper, 0xC0, BubbleLanguage::dwarf, false, 100, -100, "psst"},
                            {6, BubbleType::growl, 0x40, BubbleLanguage::zo, true, {}, {}, ""}},
                           {{58}, {65535}},
                           {P::add{12, 2, "Shield", true}, P::rename{12, 2, "My shield"}}};
    const TextSegment textOnly{{"just text"}, {}, {}, {}};
    const TextSegment soundsOnly{{}, {}, {{1}}, {}};
    // The text-only segment is encoded both ways, with its empty parts written as counts and with
    // them left out, and must decode to the same value. The sounds-only one shows that leaving out
    // empty parts does not lose a part that is filled.
    for (const auto& [segment, tail] :
         {std::pair{full, SegmentTail::full}, std::pair{textOnly, SegmentTail::omitWhenEmpty},
          std::pair{soundsOnly, SegmentTail::omitWhenEmpty}, std::pair{textOnly, SegmentTail::full}}) {
        const Bytes bytes = encodeTextSegment(segment, tail);
        RXDataReader reader(std::span<const std::uint8_t>{bytes});
        EXPECT_EQ(tryReadTextSegment(reader, size(bytes)), segment);
        EXPECT_EQ(reader.offset(), size(bytes));
    }
}
