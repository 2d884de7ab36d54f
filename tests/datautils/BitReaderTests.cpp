/*
 * Runs the same checks on two bit readers through one typed suite, so both must agree on values,
 * positions and errors. Each typed test builds its reader with the fixture's make, reads fields
 * from the most significant bit down, and compares the position afterwards. Random input is judged
 * by a simple model that walks the same bytes in step with the reader. Bit counts and offsets that
 * break a precondition end the process, so they are checked apart from the suite as death tests.
 */
#include "datautils/FastRXBitReader.h"
#include "datautils/RXBitReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bit-at-a-time model of the packing, to check the word-at-a-time readers against.
struct ModelReader {
    const Bytes& bytes;
    std::size_t bit = 0;
    bool read(int count, std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            // A count of 0 never gets here, so it succeeds even at the end of the bytes.
            if (bit >= bytes.size() * 8) {
                return false;
            }
            // Bit 0 is the top bit of byte 0, so three bits of 0xF0 give 7. Beyond 32 bits the
            // shift pushes the oldest ones out.
            value = (value << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
            ++bit;
        }
        return true;
    }
};

template <typename Reader> class BitReaderTest : public ::testing::Test {
protected:
    static Reader make(const Bytes& bytes) {
        // The branch not taken is discarded for each type, so a reader needs only its own form of
        // constructor.
        if constexpr (std::is_same_v<Reader, FastRXBitReader>)
            return Reader(bytes.data(), bytes.size());
        else
            return Reader(bytes);
    }
};

using Readers = ::testing::Types<RXBitReader, FastRXBitReader>;
TYPED_TEST_SUITE(BitReaderTest, Readers);

TYPED_TEST(BitReaderTest, ReadsFieldsAcrossByteBoundaries) {
    const Bytes bytes = {0xAB, 0xCD};
    auto reader = this->make(bytes);
    EXPECT_EQ(reader.readUnsigned(0), 0u);
    EXPECT_EQ(reader.readUnsigned(-5), 0u);
    EXPECT_EQ(reader.byteOffset(), 0u);
    EXPECT_EQ(reader.readUnsigned(12), 0xABCu);
    EXPECT_EQ(reader.byteOffset(), 1u);
    EXPECT_EQ(reader.bitOffset(), 4);
    EXPECT_EQ(reader.readUnsigned(4), 0xDu);
    EXPECT_EQ(reader.byteOffset(), 2u);
    EXPECT_EQ(reader.bitOffset(), 0);
}

TYPED_TEST(BitReaderTest, RunningOutConsumesTheRestAndThrows) {
    const Bytes bytes = {0xF0};
    auto reader = this->make(bytes);
    reader.readUnsigned(3);
    // Five bits are left and twelve are asked for: the call throws, yet the position ends at byte
    // 1, bit 0.
    EXPECT_THROW(reader.readUnsigned(12), RXBitReaderError);
    EXPECT_EQ(reader.byteOffset(), 1u);
    EXPECT_EQ(reader.bitOffset(), 0);
    try {
        reader.readUnsigned(1);
        ADD_FAILURE();
    } catch (const RXBitReaderError& error) {
        EXPECT_TRUE(error.is<RXBitReaderError::insufficentData>());
        EXPECT_EQ(error.describe(), "insufficentData");
    }

    auto empty = this->make(Bytes{});
    EXPECT_EQ(empty.readUnsigned(0), 0u);
    EXPECT_THROW(empty.readUnsigned(1), RXBitReaderError);

    // A byte offset set past the end fails without moving.
    reader.setByteOffset(5);
    EXPECT_THROW(reader.readUnsigned(1), RXBitReaderError);
    EXPECT_EQ(reader.byteOffset(), 5u);
}

TYPED_TEST(BitReaderTest, SignExtension) {
    const Bytes bytes = {0xFF, 0xDF, 0xF0, 0x00, 0x00, 0x00, 0x40};
    auto reader = this->make(bytes);
    EXPECT_EQ(reader.readSigned(10), -1);   // 11 1111 1111
    EXPECT_EQ(reader.readSigned(10), 511);  // 01 1111 1111
    EXPECT_EQ(reader.readSigned(1), 0);
    // These are bits 21 to 52. Only bit 49 is set, three places above the last, which gives 8.
    EXPECT_EQ(reader.readSigned(32), 8);
    reader.setByteOffset(0);
    reader.setBitOffset(0);
    EXPECT_EQ(reader.readSigned(1), -1);
    // Starting at bit 1, the field is 0xFFDFF000 shifted left by one, with a zero coming in from
    // the fifth byte.
    EXPECT_EQ(reader.readSigned(32), static_cast<std::int32_t>(0xFFBFE000u));
}

// Random fields, from 0 to 40 bits wide, against the bit-at-a-time model; above 32 bits only the
// last 32 read remain.
TYPED_TEST(BitReaderTest, MatchesBitAtATimeModel) {
    // The fixed seed gives the same fields on every run, so a reported round can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 200; ++round) {
        // Sizes run from 0 to 23, so empty input is covered too.
        Bytes bytes(random() % 24);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        auto reader = this->make(bytes);
        ModelReader model{bytes};
        for (;;) {
            const int count = static_cast<int>(random() % 41);
            std::uint32_t expected;
            const bool fits = model.read(count, expected);
            if (!fits) {
                EXPECT_THROW(reader.readUnsigned(count), RXBitReaderError);
                EXPECT_EQ(reader.byteOffset(), bytes.size());
                break;
            }
            ASSERT_EQ(reader.readUnsigned(count), expected) << "round " << round << " count " << count;
            // Stops at the first mismatch, since reader and model would be out of step from there
            // on.
            ASSERT_EQ(reader.byteOffset() * 8 + static_cast<std::size_t>(reader.bitOffset()), model.bit);
        }
    }
}

TEST(BitReaderDeathTest, SignedCountOutsideOneToThirtyTwoIsAProgrammingError) {
    const Bytes bytes = {0, 0, 0, 0, 0};
    FastRXBitReader fast(bytes.data(), bytes.size());
    RXBitReader plain(bytes);
    // The statement runs in a child process, whose error output must match the given text.
    EXPECT_DEATH(fast.readSigned(0), "bit count");
    EXPECT_DEATH(plain.readSigned(33), "bit count");
    EXPECT_DEATH(plain.setBitOffset(8), "bit offset");
}

}  // namespace
