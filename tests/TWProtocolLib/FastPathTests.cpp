// The protocol's fast paths against the plain way of doing the same work, on inputs that include
// the cases each fast path treats specially.

#include "TWProtocolLib/TextSegment.h"
#include "TWProtocolLib/UDPStreamReader.h"
#include "TWProtocolLib/UdpFrame.h"
#include "datautils/MacRoman.h"
#include "datautils/RXBitReader.h"
#include "datautils/RXDataReader.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"

#include <gtest/gtest.h>

#include <random>

using namespace ProtocolFixtures;

namespace {

// Static pictures read field by field with the general bit reader.
std::vector<StaticImage> unpackPlainly(std::span<const std::uint8_t> packed, StaticImageLayout layout,
                                       std::size_t count) {
    RXBitReader bits(packed);
    std::vector<StaticImage> images;
    for (std::size_t i = 0; i < count; ++i) {
        StaticImage image;
        image.image = bits.readUnsigned(layout.imageBits);
        image.x = bits.readSigned(layout.xBits);
        image.y = bits.readSigned(layout.yBits);
        images.push_back(image);
    }
    return images;
}

// The text decoded whole, then cut at carriage returns that are not followed by a line feed.
std::vector<std::string> splitPlainly(const Bytes& text) {
    const std::string decoded = decodeMacRoman(text);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (decoded[i] != '\r') continue;
        if (i + 1 < decoded.size() && decoded[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (i > start) lines.emplace_back(decoded, start, i - start);
        start = i + 1;
    }
    if (start < decoded.size()) lines.emplace_back(decoded, start, std::string::npos);
    return lines;
}

}  // namespace

TEST(FastPaths, StaticPicturesUnpackLikeTheBitReader) {
    std::mt19937 random(27);
    // The two layouts in use, and one that only the general route serves.
    for (const StaticImageLayout layout :
         {StaticImageLayout{12, 10, 10}, StaticImageLayout{14, 11, 11}, StaticImageLayout{9, 13, 5}}) {
        // Counts around the 8-byte load: the last pictures read a zero-padded tail.
        for (const std::size_t count : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 80u, 255u}) {
            SCOPED_TRACE(std::to_string(layout.bitsPerImage()) + " bits, " + std::to_string(count) + " pictures");
            for (const bool extremes : {false, true}) {
                // The run alone, and followed by more bytes (which let more pictures be read in
                // place rather than from the padded tail).
                for (const std::size_t extra : {0u, 3u, 13u}) {
                    Bytes packed(layout.byteCount(count) + extra);
                    // Random bits, or all ones (largest id, x and y -1) to test sign extension.
                    for (std::uint8_t& byte : packed) byte = extremes ? 0xFF : static_cast<std::uint8_t>(random());
                    std::vector<StaticImage> fast(count);
                    unpackStaticImages(packed, layout, fast);
                    EXPECT_EQ(fast, unpackPlainly(packed, layout, count)) << extra << " bytes more";
                }
            }
        }
    }
}

TEST(FastPaths, TextLinesSplitLikeTheDecodedText) {
    std::vector<Bytes> texts = {
        {},
        hexBytes("0D"),
        hexBytes("0D0D0D"),
        hexBytes("41"),
        hexBytes("410D0A42"),             // CR LF does not separate
        hexBytes("410D"),                 // trailing CR
        hexBytes("0D0A"),                 // a lone CR LF is a line of its own
        hexBytes("410D0D0D42 0D 0A"),     // empty pieces dropped, LF after CR at the very end
        hexBytes("80 0D A5 0D DB0A 0D"),  // upper-half bytes next to the separators
        hexBytes("31 0D 32 0D 33 0D 34 0D 35 0D 36 0D 37 0D 38 0D 39 0D 3130 0D 3131"),  // more than 8 lines
    };
    // Separators are looked for a word at a time: a CR, or a CR LF, at every place of a text
    // three words long, and a long text with a line every nine bytes.
    for (std::size_t at = 0; at < 24; ++at) {
        Bytes text(24, 'a');
        text[at] = 0x0D;
        texts.push_back(text);
        if (at + 1 < text.size()) text[at + 1] = 0x0A;
        texts.push_back(text);
    }
    Bytes lines;
    for (int i = 0; i < 30; ++i) lines.insert(lines.end(), {'l', 'i', 'n', 'e', ' ', 0xC2, 'x', 'y', 0x0D});
    texts.push_back(lines);
    for (const Bytes& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        const Bytes withZero = concatBytes({text, hexBytes("00 FF")});
        RXDataReader reader(std::span<const std::uint8_t>{withZero});
        EXPECT_EQ(readTextMessages(reader), splitPlainly(text));
        EXPECT_EQ(reader.offset(), static_cast<std::ptrdiff_t>(text.size() + 1));
    }
    const Bytes unterminated = hexBytes("41 42");
    RXDataReader reader(std::span<const std::uint8_t>{unterminated});
    EXPECT_THROW(readTextMessages(reader), RXDataReaderError);
    EXPECT_EQ(reader.offset(), 0);
}

TEST(FastPaths, StreamReadStraightFromTheDatagramMatchesTheCarriedStream) {
    // With nothing carried over, segments are read from the datagram itself; otherwise from the
    // stored stream. Cutting one stream at every byte gives the same segments either way.
    std::vector<TextSegment> sent;
    Bytes stream;
    for (int i = 0; i < 4; ++i) {
        TextSegment segment{{"line " + std::to_string(i), "Ä second"}, {}, {{static_cast<std::uint16_t>(i)}}, {}};
        sent.push_back(segment);
        const Bytes encoded = encodeTextSegment(segment);
        stream.insert(stream.end(), encoded.begin(), encoded.end());
    }
    stream.insert(stream.end(), {0x00, 0x00});  // an empty, undecodable segment is skipped either way
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        UDPStreamReader reader(kWideStaticsVersion);
        std::vector<TextSegment> received;
        const Bytes first(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        const Bytes second(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end());
        testing::internal::CaptureStdout();
        for (const auto& [number, part] : {std::pair{1u, first}, std::pair{2u, second}}) {
            const auto result =
                reader.parse(UdpFrameBuilder(kWideStaticsVersion).frameNumber(number).reliableBytes(part).build());
            ASSERT_TRUE(result);
            received.insert(received.end(), result->segments.begin(), result->segments.end());
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(received, sent);
        EXPECT_TRUE(reader.reliableUdpStream().empty());
    }
}
