/*
 * Tests a writer that fills a buffer of fixed size, zeroed at the start. The tests compare the
 * whole buffer after writing, so stray or missing bytes show up as well as wrong ones. Writes that
 * should fail go through expectShort, which returns how many bytes were missing. Such a write
 * changes neither data nor offset, except that writeRequiredLength may keep its bytes when only
 * the padding fails.
 */
#include "datautils/RXDataWriter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns 0 after recording a failure when nothing is thrown.
std::size_t expectShort(auto&& operation) {
    try {
        operation();
    } catch (const RXDataWriterError& error) {
        return std::get<RXDataWriterError::insufficentSpace>(error.value()).shortCount;
    }
    ADD_FAILURE() << "no RXDataWriterError thrown";
    return 0;
}

TEST(RXDataWriter, WritesIntegersBigEndianAndRawInHostOrder) {
    RXDataWriter writer(15);
    writer.write(std::int16_t{-2});
    writer.write(std::uint32_t{258});
    writer.write(std::uint8_t{0x7F});
    writer.writeRaw(std::uint16_t{0x0102});
    writer.write(std::int32_t{-1});
    EXPECT_EQ(writer.offset(), 13u);
    // Only writeRaw depends on the machine: 0x0102 is stored as 02 01 on a little-endian host.
    const Bytes raw = std::endian::native == std::endian::little ? Bytes{0x02, 0x01} : Bytes{0x01, 0x02};
    EXPECT_EQ(writer.data(), (Bytes{0xFF, 0xFE, 0, 0, 1, 2, 0x7F, raw[0], raw[1], 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
}

TEST(RXDataWriter, WriteThatDoesNotFitChangesNothing) {
    RXDataWriter writer(2);
    EXPECT_EQ(expectShort([&] { writer.write(std::uint32_t{0xFFFFFFFF}); }), 2u);
    EXPECT_EQ(writer.data(), (Bytes{0, 0}));
    EXPECT_EQ(writer.offset(), 0u);
    writer.write(std::uint8_t{9});
    EXPECT_EQ(expectShort([&] { writer.write(Bytes{1, 2, 3}); }), 2u);
    EXPECT_EQ(writer.data(), (Bytes{9, 0}));

    // A position set past the end counts the overshoot as missing too.
    writer.setOffset(5);
    // The position is three past the end and two more bytes are wanted, so five are missing. Even
    // an empty write fails there, short by the three.
    EXPECT_EQ(expectShort([&] { writer.write(std::uint16_t{1}); }), 5u);
    EXPECT_EQ(expectShort([&] { writer.write(Bytes{}); }), 3u);
    EXPECT_EQ(writer.data().size(), 2u);
}

TEST(RXDataWriter, WriteStringEncodesMacRomanElseUtf8) {
    RXDataWriter empty(1);
    empty.writeString("");
    EXPECT_EQ(empty.data(), (Bytes{0}));
    EXPECT_EQ(empty.offset(), 1u);

    RXDataWriter roman(4);
    roman.writeString("\u00E9\u20AC\u00AC");
    EXPECT_EQ(roman.data(), (Bytes{0x8E, 0xDB, 0xC2, 0}));

    RXDataWriter utf8(4);
    utf8.writeString("\u4E2D");  // outside Mac OS Roman
    EXPECT_EQ(utf8.data(), (Bytes{0xE4, 0xB8, 0xAD, 0}));

    // String and terminator go whole or not at all.
    RXDataWriter tight(3);
    // Three characters and the terminator need four bytes.
    EXPECT_EQ(expectShort([&] { tight.writeString("abc"); }), 1u);
    EXPECT_EQ(tight.data(), (Bytes{0, 0, 0}));
    EXPECT_EQ(tight.offset(), 0u);
}

TEST(RXDataWriter, RequiredLengthCutsOrPads) {
    RXDataWriter writer(8);
    writer.writeRequiredLength(Bytes{1, 2, 3, 4, 5}, 3);
    writer.writeRequiredLength(Bytes{6, 7}, 3);
    writer.writeRequiredLength(Bytes{}, 0);
    EXPECT_EQ(writer.data(), (Bytes{1, 2, 3, 6, 7, 0, 0, 0}));
    EXPECT_EQ(writer.offset(), 6u);

    // The bytes fit, the padding does not: the bytes stay written.
    writer.setData(Bytes(8, 0xEE));
    // The offset is still 6 after setData. The 9 takes that place, then three padding bytes meet
    // one free byte, so two are missing.
    EXPECT_EQ(expectShort([&] { writer.writeRequiredLength(Bytes{9}, 4); }), 2u);
    EXPECT_EQ(writer.data(), (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 9, 0xEE}));
    EXPECT_EQ(writer.offset(), 7u);
    EXPECT_EQ(writer.takeData().size(), 8u);
}

TEST(RXDataWriterError, PrintedForm) {
    EXPECT_STREQ(RXDataWriterError(RXDataWriterError::insufficentSpace{2}).what(), "insufficentSpace(short: 2)");
}

}  // namespace
