/*
 * Tests a reader of big-endian data and, at the end, a flat map keyed by bytes. Most reader tests
 * lay out a short byte array, read through it in order, and check both the values and the offset.
 * Failing reads mostly go through expectReaderError, which hands back the error's case so that the
 * number it carries can be compared. The failures tested leave the offset alone, except that
 * Pascal data has by then used up its length byte. The map test builds each table twice, once
 * through the flat map and once through std::map, and compares the two.
 */
#include "datautils/FlatByteKeyedMap.h"
#include "datautils/RXDataReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the operation and returns the error's case C. If nothing is thrown, or the error holds
// another case, it records a failure and returns a default C, so the caller's comparison still
// runs and C must be default constructible. Exceptions of other types pass through.
template <typename C> C expectReaderError(auto&& operation) {
    try {
        operation();
    } catch (const RXDataReaderError& error) {
        const C* found = error.getIf<C>();
        if (!found) ADD_FAILURE() << "unexpected case " << error.describe();
        return found ? *found : C{};
    }
    ADD_FAILURE() << "no RXDataReaderError thrown";
    return C{};
}

TEST(RXDataReader, ReadsBigEndianIntegersOfEveryWidthAndSignedness) {
    // The fields are FF FE, then 00 00 01 02, then 80 00 00 00, then 01 to 08, then FF and 80
    // alone: 2 + 4 + 4 + 8 + 1 + 1 = 20 bytes.
    const Bytes bytes = {0xFF, 0xFE, 0x00, 0x00, 0x01, 0x02, 0x80, 0x00, 0x00, 0x00,
                         0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF, 0x80};
    RXDataReader reader(bytes);
    EXPECT_EQ(reader.read<std::int16_t>(), -2);
    EXPECT_EQ(reader.read<std::uint32_t>(), 258u);
    EXPECT_EQ(reader.read<std::int32_t>(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(reader.read<std::uint64_t>(), 0x0102030405060708ull);
    EXPECT_EQ(reader.read<std::uint8_t>(), 0xFF);
    EXPECT_EQ(reader.read<std::int8_t>(), -128);
    EXPECT_EQ(reader.remainingCount(), 0);
    EXPECT_EQ(reader.offset(), 20);
}

TEST(RXDataReader, ShortIntegerReadFailsWithoutMoving) {
    const Bytes bytes = {0x00, 0x01, 0x02, 0x03};
    RXDataReader reader(bytes);
    reader.read<std::uint8_t>();
    // Three bytes remain, so a four-byte read is one short and the eight-byte read below is five
    // short.
    EXPECT_EQ(expectReaderError<RXDataReaderError::insufficentData>([&] { reader.read<std::uint32_t>(); }).shortCount,
              1);
    EXPECT_EQ(reader.offset(), 1);
    EXPECT_EQ(expectReaderError<RXDataReaderError::insufficentData>([&] { reader.read<std::int64_t>(); }).shortCount,
              5);
    // Starts at offset 1, which shows that neither failed read used up a byte.
    EXPECT_EQ(reader.read<std::uint16_t>(), 0x0102);

    RXDataReader empty;
    EXPECT_EQ(expectReaderError<RXDataReaderError::insufficentData>([&] { empty.read<std::uint8_t>(); }).shortCount, 1);
}

TEST(RXDataReader, NullTerminatedStrings) {
    // An empty string, then a string whose two high bytes decode from Mac OS Roman, then three
    // bytes with no terminator.
    const Bytes bytes = {0x00, 'h', 0x8E, 0xDB, 0x00, 'a', 'b', 'c'};
    RXDataReader reader(bytes);
    EXPECT_EQ(reader.readNullTerminatedString(), "");
    EXPECT_EQ(reader.offset(), 1);
    EXPECT_EQ(reader.readNullTerminatedString(), "h\u00E9\u20AC");
    EXPECT_EQ(reader.offset(), 5);
    // The error carries the offset where the search began, not where the bytes ran out: 5 here,
    // and 8 once the last three bytes are skipped.
    EXPECT_EQ(expectReaderError<RXDataReaderError::stringTerminatorNotFound>([&] {
                  reader.readNullTerminatedString();
              }).after,
              5);
    EXPECT_EQ(reader.offset(), 5);
    reader.skip(3);
    EXPECT_EQ(expectReaderError<RXDataReaderError::stringTerminatorNotFound>([&] {
                  reader.readNullTerminatedString();
              }).after,
              8);

    // Read into a string: its old contents are replaced, and kept when the read fails.
    RXDataReader into(bytes);
    std::string text = "previous contents, longer than the text";
    into.readNullTerminatedString(text);
    EXPECT_EQ(text, "");
    into.readNullTerminatedString(text);
    EXPECT_EQ(text, "h\u00E9\u20AC");
    EXPECT_EQ(into.offset(), 5);
    EXPECT_THROW(into.readNullTerminatedString(text), RXDataReaderError);
    EXPECT_EQ(text, "h\u00E9\u20AC");
    EXPECT_EQ(into.offset(), 5);
}

TEST(RXDataReader, StringOfLengthKeepsZeroBytes) {
    const Bytes bytes = {'a', 'b', 0x00, 0x00, 'z'};
    RXDataReader reader(bytes);
    // The explicit length is needed on the expected side, because a string built from the bare
    // literal would end at its first zero.
    EXPECT_EQ(reader.readStringOfLength(4), std::string("ab\0\0", 4));
    EXPECT_EQ(reader.offset(), 4);
    // One byte is left of the three asked for, so two are missing.
    EXPECT_EQ(expectReaderError<RXDataReaderError::insufficentData>([&] { reader.readStringOfLength(3); }).shortCount,
              2);
    EXPECT_EQ(reader.offset(), 4);
    EXPECT_EQ(reader.readStringOfLength(0), "");
    EXPECT_EQ(reader.readStringOfLength(1), "z");
}

TEST(RXDataReader, DataReadsAreIndependentCopies) {
    auto bytes = Bytes{0x02, 0xAA, 0xBB, 0xCC, 0xDD};
    RXDataReader reader(bytes);
    const Bytes pascal = reader.readPascalData();
    EXPECT_EQ(pascal, (Bytes{0xAA, 0xBB}));
    const Bytes rest = reader.remainingData();
    // One length byte and two data bytes were read. Taking the remaining data did not move the
    // offset, so the next read starts at 0xCC.
    EXPECT_EQ(reader.offset(), 3);
    EXPECT_EQ(reader.readData(1), (Bytes{0xCC}));
    // Overwriting the source after the reads shows that the returned blocks do not depend on it.
    bytes.assign(bytes.size(), 0);
    EXPECT_EQ(pascal, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(rest, (Bytes{0xCC, 0xDD}));

    // A nested reader over a copy counts from 0.
    RXDataReader nested{Bytes(rest)};
    EXPECT_EQ(nested.read<std::uint16_t>(), 0xCCDD);
}

TEST(RXDataReader, PascalDataTooShortConsumesOnlyTheLengthByte) {
    const Bytes bytes = {0x05, 0x01, 0x02};
    RXDataReader reader(bytes);
    // The length byte promises five bytes and two follow, so three are missing. The offset stays
    // just past the length byte.
    EXPECT_EQ(expectReaderError<RXDataReaderError::insufficentData>([&] { reader.readPascalData(); }).shortCount, 3);
    EXPECT_EQ(reader.offset(), 1);
}

// Counts and offsets may come straight from outside bytes: they must raise errors, never stop
// the program or read outside the buffer.
TEST(RXDataReader, BadCountsAndOffsetsRaiseErrors) {
    const Bytes bytes = {1, 2, 3, 4};
    RXDataReader reader(bytes);
    reader.read<std::uint8_t>();
    // The smallest value matters as well as -1, because negating it would overflow.
    for (const std::ptrdiff_t count : {std::ptrdiff_t{-1}, std::numeric_limits<std::ptrdiff_t>::min()}) {
        EXPECT_EQ(expectReaderError<RXDataReaderError::outOfBounds>([&] { reader.readData(count); }).value, count);
        EXPECT_EQ(expectReaderError<RXDataReaderError::outOfBounds>([&] { reader.readStringOfLength(count); }).value,
                  count);
        EXPECT_EQ(expectReaderError<RXDataReaderError::outOfBounds>([&] { reader.skip(count); }).value, count);
    }
    const auto huge = std::numeric_limits<std::ptrdiff_t>::max();
    // Three bytes remain, hence the maximum less 3. Offset plus count would overflow here, so the
    // count has to be compared with what remains.
    EXPECT_EQ(expectReaderError<RXDataReaderError::insufficentData>([&] { reader.readData(huge); }).shortCount,
              huge - 3);
    EXPECT_EQ(expectReaderError<RXDataReaderError::outOfBounds>([&] { reader.setOffset(5); }).value, 5);
    EXPECT_EQ(expectReaderError<RXDataReaderError::outOfBounds>([&] { reader.setOffset(-1); }).value, -1);
    EXPECT_EQ(reader.offset(), 1);

    // An offset equal to the size is valid and means nothing is left, while 5 was refused above.
    reader.setOffset(4);
    EXPECT_EQ(reader.remainingCount(), 0);
    EXPECT_TRUE(reader.remainingData().empty());
    reader.setOffset(0);
    EXPECT_EQ(reader.read<std::uint32_t>(), 0x01020304u);
}

TEST(RXDataReader, OwningReaderOutlivesItsSourceAndCopiesKeepTheirPosition) {
    // The vector is local to the lambda and is moved into the reader, so the later reads work only
    // if the reader owns its bytes.
    RXDataReader reader = [] {
        Bytes temporary = {0x12, 0x34, 0x56};
        return RXDataReader(std::move(temporary));
    }();
    reader.read<std::uint8_t>();
    // The copy takes over offset 1 and then moves on its own: reading from the original leaves it
    // there.
    RXDataReader copy = reader;
    EXPECT_EQ(reader.read<std::uint16_t>(), 0x3456);
    EXPECT_EQ(copy.offset(), 1);
    EXPECT_EQ(copy.read<std::uint16_t>(), 0x3456);
}

TEST(RXDataReaderError, PrintedForms) {
    // The printed label differs from the field's name: shortCount appears as "short".
    EXPECT_EQ(RXDataReaderError(RXDataReaderError::insufficentData{1}).describe(), "insufficentData(short: 1)");
    EXPECT_EQ(RXDataReaderError(RXDataReaderError::stringTerminatorNotFound{7}).describe(),
              "stringTerminatorNotFound(after: 7)");
    EXPECT_STREQ(RXDataReaderError(RXDataReaderError::outOfBounds{-3}).what(), "outOfBounds(value: -3)");
}

// A type of another library joins read<T>() through rxRead.
struct Pair {
    std::uint8_t a;
    std::uint16_t b;
};
// The tag argument selects the overload, since a return type alone cannot. Because Pair is part of
// the tag's type, argument-dependent lookup finds this function from inside read.
Pair rxRead(RXDataReader& reader, std::type_identity<Pair>) {
    const auto a = reader.read<std::uint8_t>();
    return {a, reader.read<std::uint16_t>()};
}

TEST(RXDataReader, ReadExtendsToOtherTypes) {
    const Bytes bytes = {0x01, 0x02, 0x03};
    RXDataReader reader(bytes);
    const auto pair = reader.read<Pair>();
    EXPECT_EQ(pair.a, 1);
    EXPECT_EQ(pair.b, 0x0203);
}

}  // namespace

TEST(FlatByteKeyedMap, RecordsInArrivalOrderMatchAStdMapFilledOneByOne) {
    // Ascending records go straight into place; any other order takes the sorting path.
    const std::vector<std::vector<std::pair<std::uint8_t, int>>> cases = {
        {},
        {{7, 1}},
        {{1, 1}, {2, 2}, {200, 3}, {255, 4}},
        {{0, 1}, {255, 2}, {3, 3}},                // out of order after two ascending
        {{9, 1}, {9, 2}},                          // repeated key: the later wins
        {{5, 1}, {4, 2}, {5, 3}, {4, 4}, {5, 5}},  // interleaved repeats
        {{3, 1}, {2, 2}, {1, 3}, {0, 4}},          // descending
        {{1, 1}, {2, 2}, {3, 3}, {3, 4}},          // repeat at the end of an ascending run
    };
    std::vector<std::pair<std::uint8_t, int>> all;
    // 7 and 256 share no factor, so the 255 keys are all different and only 249 is absent. They
    // rise to 252, then wrap to 3 at i = 37, which breaks the ascending order.
    for (int i = 0; i < 255; ++i) all.emplace_back(static_cast<std::uint8_t>(i * 7 % 256), i);
    std::vector<std::vector<std::pair<std::uint8_t, int>>> tables = cases;
    tables.push_back(all);
    for (const auto& records : tables) {
        SCOPED_TRACE(testing::PrintToString(records));
        std::map<std::uint8_t, int> expected;
        // A later record replaces an earlier one with the same key, the rule the flat map must
        // follow: the interleaved case ends as 4 to 4 and 5 to 5.
        for (const auto& [key, value] : records) expected.insert_or_assign(key, value);
        // Both callbacks share this position. The first only looks at the current key, and the
        // second stores the value and steps on, so each record's key has to be asked for before
        // its value, and the value just once.
        std::size_t next = 0;
        const auto map = FlatByteKeyedMap<int>::fromRecords(
            records.size(), [&] { return records[next].first; }, [&](int& value) { value = records[next++].second; });
        EXPECT_TRUE(map == expected);
        EXPECT_EQ(map.size(), expected.size());
    }
}
