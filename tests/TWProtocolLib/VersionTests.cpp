/*
 * Checks the text form and the four-byte wire form of TWVersion, and its ordering. The text form
 * gives back each value tried, unknown included, whereas the wire form loses information: it has
 * no mark for unknown and carries 24 bits of the major. Malformed text parses to unknown without
 * an error, so a caller cannot tell it from a serialized unknown, while a buffer too short for the
 * wire form throws.
 */
#include "TWProtocolLib/TWVersion.h"
#include "datautils/RXDataReader.h"
#include "datautils/RXDataWriter.h"
#include "tests/TWProtocolLib/TcpTestHex.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using tcptest::hex;

// A minor of 0 is dropped from both text forms, so 1027.0 prints as 1027, and 0.0 prints as 0,
// distinct from Unknown. The last row holds the largest values of both fields, 32 bits of major
// and 8 of minor.
TEST(TWVersionTest, PrintsAndSerializes) {
    struct Case {
        TWVersion version;
        const char* description;
        const char* serialized;
    };
    const Case cases[] = {
        {TWVersion::unknown(), "Unknown", "TWV(Unknown)"},
        {TWVersion::specific(1027, 0), "1027", "TWV(1027)"},
        {TWVersion::specific(1027, 3), "1027.3", "TWV(1027.3)"},
        {TWVersion::specific(0, 0), "0", "TWV(0)"},
        {TWVersion::specific(4294967295u, 255), "4294967295.255", "TWV(4294967295.255)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.version.description(), c.description);
        EXPECT_EQ(c.version.serialized(), c.serialized);
        EXPECT_EQ(describe(c.version), c.description);
        std::ostringstream out;
        out << c.version;
        EXPECT_EQ(out.str(), c.description);
        // Text round trip.
        EXPECT_EQ(TWVersion::parse(c.version.serialized()), c.version) << c.serialized;
    }
}

// The whole text must match, letter case included, so a stray space, a missing digit or a second
// dot gives unknown. Leading zeros are accepted (007.01 is 7.1), and so is an explicit .0,
// although printing leaves it out.
TEST(TWVersionTest, ParsesOnlyWholeSerializedForms) {
    struct Case {
        const char* text;
        TWVersion expected;
    };
    const Case cases[] = {
        {"TWV(12.4)", TWVersion::specific(12, 4)},
        {"TWV(12)", TWVersion::specific(12, 0)},
        {"TWV(5.0)", TWVersion::specific(5, 0)},
        {"TWV(007.01)", TWVersion::specific(7, 1)},
        {"TWV(Unknown)", TWVersion::unknown()},
        {"TWV(4294967295.255)", TWVersion::specific(4294967295u, 255)},
        {"TWV(12.)", TWVersion::unknown()},
        {"TWV()", TWVersion::unknown()},
        {"twv(12)", TWVersion::unknown()},
        {" TWV(12)", TWVersion::unknown()},
        {"TWV(12) ", TWVersion::unknown()},
        {"TWV(12.4)x", TWVersion::unknown()},
        {"TWV(12.4.1)", TWVersion::unknown()},
        {"TWV(.4)", TWVersion::unknown()},
        {"TWV(-1)", TWVersion::unknown()},
        {"TWV(12", TWVersion::unknown()},
        {"TWV(unknown)", TWVersion::unknown()},
        {"", TWVersion::unknown()},
        // Values too large for the fields do not wrap around.
        {"TWV(4294967296)", TWVersion::unknown()},
        {"TWV(99999999999999999999999)", TWVersion::unknown()},
        {"TWV(12.256)", TWVersion::unknown()},
        // Non-ASCII digits (Arabic-Indic one) are not digits here.
        {"TWV(\xD9\xA1)", TWVersion::unknown()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TWVersion::parse(c.text), c.expected) << '"' << c.text << '"';
    }
    // The explicit length of 7 takes in the NUL after the six visible characters; a plain C string
    // would end before it and parse as version 1.
    EXPECT_EQ(TWVersion::parse(std::string_view("TWV(1)\0", 7)), TWVersion::unknown());
}

TEST(TWVersionTest, OrdersUnknownFirstThenMajorThenMinor) {
    const TWVersion ascending[] = {
        TWVersion::unknown(),         TWVersion::specific(0, 0),
        TWVersion::specific(0, 255),  TWVersion::specific(2, 9),
        TWVersion::specific(3, 0),    TWVersion::specific(3, 1),
        TWVersion::specific(1027, 0), TWVersion::specific(4294967295u, 255),
    };
    const std::size_t count = std::size(ascending);
    // The array is strictly ascending, so comparing indexes gives the expected answer for each
    // operator over all 64 pairs, a value with itself included. That 2.9 comes before 3.0 shows
    // the major deciding first. A new entry must go in at its sorted place.
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < count; ++j) {
            const auto& a = ascending[i];
            const auto& b = ascending[j];
            EXPECT_EQ(a < b, i < j) << a << " < " << b;
            EXPECT_EQ(a > b, i > j) << a << " > " << b;
            EXPECT_EQ(a <= b, i <= j) << a << " <= " << b;
            EXPECT_EQ(a >= b, i >= j) << a << " >= " << b;
            EXPECT_EQ(a == b, i == j) << a << " == " << b;
        }
    }
}

TEST(TWVersionTest, WireFormIsBigEndianMajorAndMinorByte) {
    struct Case {
        TWVersion written;
        const char* bytes;
        // Differs from what was written where the wire form loses information: unknown comes back
        // as 0.0, and the major 0x01ABCDEF as 0xABCDEF.
        TWVersion readBack;
    };
    const Case cases[] = {
        {TWVersion::specific(1027, 7), "00 04 03 07", TWVersion::specific(1027, 7)},
        {TWVersion::specific(1027, 0), "00 04 03 00", TWVersion::specific(1027, 0)},
        {TWVersion::unknown(), "00 00 00 00", TWVersion::specific(0, 0)},
        {TWVersion::specific(0xFFFFFF, 0xFF), "FF FF FF FF", TWVersion::specific(0xFFFFFF, 0xFF)},
        // The major keeps only its low 24 bits on the wire.
        {TWVersion::specific(0x01ABCDEF, 2), "AB CD EF 02", TWVersion::specific(0xABCDEF, 2)},
    };
    for (const auto& c : cases) {
        // Sized for exactly one version, so the comparison covers the whole buffer. 1027 is
        // 0x000403, which with minor 7 gives 00 04 03 07.
        RXDataWriter writer(4);
        writer.write(c.written);
        EXPECT_EQ(writer.data(), hex(c.bytes)) << c.written;

        RXDataReader reader(hex(c.bytes));
        EXPECT_EQ(reader.read<TWVersion>(), c.readBack) << c.bytes;
        EXPECT_EQ(reader.offset(), 4);
    }
}

TEST(TWVersionTest, WireFormFailsLikeA32BitValue) {
    const auto three = hex("00 04 03");
    RXDataReader reader(three);
    // Caught by hand so that the error's text can be compared; FAIL is reached only if the read
    // does not throw. Three bytes where four are needed leave it short by 1.
    try {
        reader.read<TWVersion>();
        FAIL() << "expected insufficentData";
    } catch (const RXDataReaderError& error) {
        EXPECT_EQ(error.describe(), "insufficentData(short: 1)");
    }
    // The failed read consumes nothing, not even the three bytes that were there.
    EXPECT_EQ(reader.offset(), 0);

    RXDataWriter writer(2);
    // The four bytes of a version do not fit into a buffer of two.
    EXPECT_THROW(writer.write(TWVersion::specific(1, 1)), RXDataWriterError);
    EXPECT_EQ(writer.data(), hex("00 00"));
}

}  // namespace
