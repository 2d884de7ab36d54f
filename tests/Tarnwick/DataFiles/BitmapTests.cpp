/*
 * Checks how run-length coded bitmap records become colour indices and then pixels. Hand-made bit
 * streams and encoded pictures go through decodeBitmap and renderBitmap, or through
 * decodeBitmapImage, which does both in one pass. decodeEveryWay runs one record through all these
 * routes and turns each result into text, and disagreements lists the routes that differ from the
 * checked one. The remaining tests cover the palettes, the pixel writer with its running counters,
 * images put together from the records of an image file, and cropped views.
 */
#include "tests/Tarnwick/DataFiles/DataFilesTestSupport.h"

#include "datautils/RXBitReaderError.h"
#include "datautils/RXDataReader.h"
#include "tests/support/DataFileFixtures/RecordEncoders.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <typeinfo>

using namespace datafixtures;
using Indices = std::vector<std::uint32_t>;

namespace {

// Gives a record with a size and field widths but no packets; withBits adds the stream. v is the
// width in bits of a colour index, r that of the run count.
Bytes bitmapHeader(std::uint16_t width, std::uint16_t height, std::uint8_t v, std::uint8_t r) {
    BitmapRecord record;
    record.width = width;
    record.height = height;
    record.valueBits = v;
    record.runBits = r;
    return encodeBitmap(record);
}

// Takes the header by value, so the caller's bytes stay as they were.
Bytes withBits(Bytes header, const BitWriter& bits) {
    header.insert(header.end(), bits.bytes().begin(), bits.bytes().end());
    return header;
}

// A packet is one flag bit, R bits holding the run length minus one, and then V-bit values: a
// single one for a repeat (flag 0), or one per pixel for a literal (flag 1).
TEST(BitmapDecoding, PacketsOfTheStream) {
    {  // R = 0: every packet covers one pixel.
        BitWriter bits;
        // With R = 0 there is no count field, so the value follows the flag directly and the run
        // length is 0 + 1.
        bits.write(1, 1), bits.write(7, 8);  // literal 7
        bits.write(0, 1), bits.write(9, 8);  // repeat 9
        EXPECT_EQ(TWImageFile::decodeBitmap(1, withBits(bitmapHeader(2, 1, 8, 0), bits)).indices, (Indices{7, 9}));
    }
    {  // Flag 0, n = 15, value 5: sixteen pixels of 5.
        BitWriter bits;
        bits.write(0, 1), bits.write(15, 4), bits.write(5, 8);
        EXPECT_EQ(TWImageFile::decodeBitmap(1, withBits(bitmapHeader(16, 1, 8, 4), bits)).indices, Indices(16, 5));
    }
    {  // Literal n = 2, V = 4: three 4-bit indices, then a repeat across the byte boundary.
        BitWriter bits;
        bits.write(1, 1), bits.write(2, 3), bits.write(0xA, 4), bits.write(0x3, 4), bits.write(0xF, 4);
        bits.write(0, 1), bits.write(1, 3), bits.write(0x6, 4);
        EXPECT_EQ(TWImageFile::decodeBitmap(1, withBits(bitmapHeader(5, 1, 4, 3), bits)).indices,
                  (Indices{0xA, 0x3, 0xF, 6, 6}));
    }
    {  // V = 0 reads no value bits: every index is 0.
        BitWriter bits;
        // The whole stream is three bits: the flag and a count of 3, which stands for four pixels.
        bits.write(0, 1), bits.write(3, 2);
        EXPECT_EQ(TWImageFile::decodeBitmap(1, withBits(bitmapHeader(4, 1, 0, 2), bits)).indices, Indices(4, 0));
    }
}

// Index x + y * width belongs to column x of row y counted from the top, so 4 is the first pixel
// of the second row here.
TEST(BitmapDecoding, RowsComeTopRowFirst) {
    ImageFileBuilder builder;
    builder.addRaw("Bit2", 2, encodeBitmap(bitmapFromIndices(3, 2, {1, 2, 3, 4, 5, 6})));
    const auto bitmap = imageFileOf(builder)->bitmap(2);
    EXPECT_EQ(bitmap.width, 3);
    EXPECT_EQ(bitmap.height, 2);
    EXPECT_EQ(bitmap.indices, (Indices{1, 2, 3, 4, 5, 6}));
}

TEST(BitmapDecoding, EncodedImagesDecodeBackForAnyFieldWidths) {
    std::mt19937 random(42);
    struct Widths {
        std::uint8_t v, r;
    } widths[] = {{8, 4}, {8, 0}, {1, 7}, {4, 3}, {5, 11}, {12, 2}, {16, 16}, {3, 32}};
    for (const Widths& w : widths) {
        const std::uint16_t width = 37, height = 11;
        std::vector<std::uint32_t> indices(width * height);
        // The largest value V bits can hold, 255 for V = 8. The wide case is split off because
        // shifting a 32-bit number by 32 is undefined.
        const std::uint32_t limit = w.v >= 32 ? 0xFFFFFFFFu : (1u << w.v) - 1;
        // Mixes literals with runs: pixels 0 to 6 are random, 7 to 12 are 0, 13 to 20 are 1, and
        // 21 to 27 are random again.
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] = (i / 7) % 3 == 0 ? static_cast<std::uint32_t>(random() % (limit + 1)) : (i / 13) % (limit + 1);
        const auto bitmap =
            TWImageFile::decodeBitmap(1, encodeBitmap(bitmapFromIndices(width, height, indices, w.v, w.r)));
        // The sizes must match before the loop below may index both lists.
        ASSERT_EQ(bitmap.indices.size(), indices.size());
        for (std::size_t i = 0; i < indices.size(); ++i)
            ASSERT_EQ(bitmap.indices[i], indices[i]) << "V " << int(w.v) << " R " << int(w.r) << " pixel " << i;
    }
}

// With either side 0 there is no pixel to fill, so the missing stream is no error, and the size
// from the header is still reported.
TEST(BitmapDecoding, EmptyBitmapsReadNoPackets) {
    for (auto [width, height] : {std::pair<std::uint16_t, std::uint16_t>{0, 5}, {5, 0}, {0, 0}}) {
        const auto bitmap = TWImageFile::decodeBitmap(1, bitmapHeader(width, height, 8, 4));
        EXPECT_EQ(bitmap.width, width);
        EXPECT_EQ(bitmap.height, height);
        EXPECT_TRUE(bitmap.indices.empty());
    }
}

TEST(BitmapDecoding, MalformedBitmapsAreRefused) {
    // Header shorter than its ten bytes.
    EXPECT_THROW(TWImageFile::decodeBitmap(1, Bytes{0, 1, 0, 1, 0, 0, 0, 0, 8}), RXDataReaderError);
    // Stream ends before every pixel is read.
    {
        BitWriter bits;
        bits.write(0, 1), bits.write(3, 4), bits.write(1, 8);  // four of five pixels
        EXPECT_THROW(TWImageFile::decodeBitmap(1, withBits(bitmapHeader(5, 1, 8, 4), bits)), RXBitReaderError);
        // The same header without a stream fails at the first packet, unlike the empty bitmaps
        // above.
        EXPECT_THROW(TWImageFile::decodeBitmap(1, bitmapHeader(5, 1, 8, 4)), RXBitReaderError);
    }
    // A repeat run or a literal run passing the last pixel.
    {
        BitWriter bits;
        // Sixteen pixels for a picture of 4 × 3 = 12.
        bits.write(0, 1), bits.write(15, 4), bits.write(1, 8);
        EXPECT_UNKNOWN_ERROR(TWImageFile::decodeBitmap(3, withBits(bitmapHeader(4, 3, 8, 4), bits)),
                             "Bitmap 3 has a run past its last pixel");
        BitWriter literal;
        // A count of 2 announces three literal values, all present in the stream, for a picture of
        // two pixels. The refusal is therefore about the run and not about missing bits.
        literal.write(1, 1), literal.write(2, 4);
        for (int i = 0; i < 3; ++i) literal.write(1, 8);
        EXPECT_UNKNOWN_ERROR(TWImageFile::decodeBitmap(3, withBits(bitmapHeader(2, 1, 8, 4), literal)),
                             "past its last pixel");
    }
    // A huge size claimed by a few bytes: refused before anything is allocated for it.
    {
        BitWriter bits;
        // One run of 2^32 pixels would cover all 65535 × 65535 of them, so the shortness of the
        // stream cannot be what gives the record away.
        bits.write(0, 1), bits.write(0xFFFFFFFF, 32), bits.write(1, 8);
        EXPECT_UNKNOWN_ERROR(TWImageFile::decodeBitmap(4, withBits(bitmapHeader(65535, 65535, 8, 32), bits)),
                             "too large");
    }
    // Field widths the bit reader cannot deliver.
    EXPECT_UNKNOWN_ERROR(TWImageFile::decodeBitmap(5, withBits(bitmapHeader(1, 1, 33, 4), BitWriter())),
                         "field widths");
    EXPECT_UNKNOWN_ERROR(TWImageFile::decodeBitmap(5, withBits(bitmapHeader(1, 1, 8, 200), BitWriter())),
                         "field widths");
}

TEST(BitmapDecoding, IndicesWiderThanSixteenBitsKeepTheirValueAndReachTheirColourMapEntry) {
    BitWriter bits;
    // Three literal indices of 17 bits. Cut to 16 bits the first two would read 1 and 0xFFFF, so a
    // lost top bit shows up in the comparison.
    bits.write(1, 1), bits.write(2, 2), bits.write(0x10001, 17), bits.write(0x1FFFF, 17), bits.write(0x00123, 17);
    const auto bitmap = TWImageFile::decodeBitmap(1, withBits(bitmapHeader(3, 1, 17, 2), bits));
    EXPECT_EQ(bitmap.indices, (Indices{0x10001, 0x1FFFF, 0x123}));

    // A colour map longer than 65536 entries: index 0x10001 takes its own entry, not entry 0xFFFF;
    // an index past the map's end takes palette entry 0.
    Bytes colorMap(0x10002, 7);
    // Marks the entry that a clamped index would reach. Clamping 0x10001 would give colour 9 and
    // cutting it to 16 bits colour 7, while the right answer is 42.
    colorMap[0xFFFF] = 9;
    colorMap[0x10001] = 42;
    colorMap[0x123] = 200;
    const auto image = TWImageFile::renderBitmap(bitmap, colorMap, opaquePalette(), nullptr);
    EXPECT_EQ(image.packedPixels(),
              (std::vector<std::uint32_t>{opaquePalette()[42], opaquePalette()[0], opaquePalette()[200]}));
    // Custom colours cover only their first entries; wide indices still reach the map.
    const std::vector<std::uint8_t> custom{1, 2};
    EXPECT_EQ(TWImageFile::renderBitmap(bitmap, colorMap, opaquePalette(), &custom).packedPixels()[0],
              opaquePalette()[42]);
}

// Turns a picture or a failure into text, so that two ways of decoding can be compared with plain
// string equality. Resource file errors keep their description; other exceptions are reduced to
// their type name.
template <typename Make> std::string outcome(Make&& make) {
    try {
        const PixelImage image = make();
        std::string text = std::to_string(image.width()) + "x" + std::to_string(image.height()) + ":";
        for (std::uint32_t pixel : image.packedPixels()) text += " " + std::to_string(pixel);
        return text;
    } catch (const TWResourceFileError& error) {
        return "error: " + describe(error);
    } catch (const std::exception& error) {
        return std::string("error: ") + typeid(error).name();
    }
}

// What each way of decoding makes of `record`: pixels or indices, or "error: <text>". The plain
// way decodes packet by packet with every check (then fills); the fast ways must give the same:
// straight into pixels and the indices through the bulk loop, each with the processor's widest
// stores and with 16-byte ones.
struct DecodingPaths {
    // Pixels from the checked decoder followed by renderBitmap: the reference for `fast`.
    std::string plain;
    // Compared separately because different indices can end in the same colour, which would hide a
    // wrong index from the pixel comparison.
    std::string plainIndices;
    std::vector<std::pair<std::string, std::string>> fast;         // name, pixels
    std::vector<std::pair<std::string, std::string>> fastIndices;  // name, indices
};

// Like outcome, but for the indices, and with the message of any exception included. The bitmap id
// is fixed at 9 because messages can name it, and a differing id would look like a disagreement.
std::string indicesOutcome(const Bytes& record, TWImageFile::DecodeLoop loop) {
    try {
        const auto bitmap = TWImageFile::decodeBitmap(9, record, loop);
        std::string text = std::to_string(bitmap.width) + "x" + std::to_string(bitmap.height) + ":";
        for (std::uint32_t index : bitmap.indices) text += " " + std::to_string(index);
        return text;
    } catch (const std::exception& error) {
        return std::string("error: ") + typeid(error).name() + " " + error.what();
    }
}

DecodingPaths decodeEveryWay(const Bytes& record, const Bytes& colorMap, const TWPalette& palette,
                             const std::vector<std::uint8_t>* custom) {
    using Loop = TWImageFile::DecodeLoop;
    // Decodes and fills in one call, so no index list is returned on this route.
    const auto straight = [&](Loop loop) {
        return outcome([&] { return TWImageFile::decodeBitmapImage(9, record, colorMap, palette, custom, loop); });
    };
    // The two steps are wrapped in one call to outcome, so a failure in either of them is recorded
    // as the result.
    return {outcome([&] {
                return TWImageFile::renderBitmap(TWImageFile::decodeBitmap(9, record, Loop::checkedOnly), colorMap,
                                                 palette, custom);
            }),
            indicesOutcome(record, Loop::checkedOnly),
            {{"straight", straight(Loop::fastest)}, {"straight, 16-byte stores", straight(Loop::sixteenByteStores)}},
            {{"indices", indicesOutcome(record, Loop::fastest)},
             {"indices, 16-byte stores", indicesOutcome(record, Loop::sixteenByteStores)}}};
}

// The fast ways that disagree with the plain one, and what they give.
std::string disagreements(const DecodingPaths& paths) {
    // Stays empty when all ways agree, which is what the tests compare against. Results are cut to
    // 200 characters to keep a failure message readable.
    std::string text;
    for (const auto& [name, result] : paths.fast)
        if (result != paths.plain) text += name + ": " + result.substr(0, 200) + "\n";
    for (const auto& [name, result] : paths.fastIndices)
        if (result != paths.plainIndices) text += name + ": " + result.substr(0, 200) + "\n";
    return text;
}

TEST(BitmapDecoding, StraightIntoPixelsAsDecodingThenFilling) {
    // A fixed seed, so a failing case comes back unchanged in the next run.
    std::mt19937 random(3);
    struct Case {
        std::uint16_t width, height;
        std::uint8_t v, r;
        std::size_t mapLength, customLength;
    } cases[] = {
        {37, 11, 8, 5, 200, 0},   // runs of every length, a width that is no multiple of four
        {1, 1, 8, 4, 4, 0},       // one pixel: every run reaches the last pixel
        {5, 3, 8, 0, 3, 0},       // one pixel per packet; most indices beyond the colour map
        {64, 2, 8, 7, 256, 4},    // long runs, custom colours
        {9, 9, 4, 3, 4, 16},      // more custom colours than the colour map has
        {13, 7, 0, 6, 1, 0},      // no value bits: everything is index 0
        {16, 4, 16, 16, 300, 2},  // 16-bit indices
        {11, 3, 17, 2, 40, 0},    // wider indices saturate
        {7, 7, 32, 32, 10, 0},    // the widest fields
        {40, 40, 1, 1, 2, 1},     // the narrowest
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> indices(std::size_t(c.width) * c.height);
        // Computed in 64 bits: for V = 32 the limit is 0xFFFFFFFF, and limit + 1 below must not
        // wrap to 0, since it is used as a divisor.
        const std::uint64_t limit = c.v == 0 ? 0 : (std::uint64_t(1) << c.v) - 1;
        for (std::size_t i = 0; i < indices.size();) {
            // Runs of 1 to 40 equal values, and stretches of mixed ones, as the encoder likes.
            const std::size_t length = std::min<std::size_t>(1 + random() % 40, indices.size() - i);
            // About one stretch in three is made of separate random values; the others repeat one
            // value.
            const bool mixed = random() % 3 == 0;
            const auto value = [&] { return static_cast<std::uint32_t>(random() % (limit + 1)); };
            const std::uint32_t repeated = value();
            for (std::size_t k = 0; k < length; ++k, ++i) indices[i] = mixed ? value() : repeated;
        }
        const Bytes record = encodeBitmap(bitmapFromIndices(c.width, c.height, indices, c.v, c.r));
        Bytes colorMap(c.mapLength);
        for (auto& entry : colorMap) entry = static_cast<std::uint8_t>(random());
        std::vector<std::uint8_t> custom(c.customLength);
        for (auto& entry : custom) entry = static_cast<std::uint8_t>(random());
        // The two palettes differ in entry 0 alone, which is also the colour of indices beyond the
        // map, so both fallbacks are seen.
        for (const TWPalette* palette : {&opaquePalette(), &transparentPalette()}) {
            // A length of 0 stands for no custom colours at all, passed as a null pointer.
            const auto paths = decodeEveryWay(record, colorMap, *palette, c.customLength ? &custom : nullptr);
            EXPECT_EQ(disagreements(paths), "")
                << c.width << "x" << c.height << " V " << int(c.v) << " R " << int(c.r) << ": " << paths.plain;
            // Agreement is not enough, since all ways could fail alike: the reference must also be
            // a picture.
            EXPECT_EQ(paths.plain.rfind("error", 0), std::string::npos) << paths.plain;
        }
    }
}

TEST(BitmapDecoding, StraightIntoPixelsRefusesWhatDecodingRefuses) {
    BitWriter shortStream;
    shortStream.write(0, 1), shortStream.write(3, 4), shortStream.write(1, 8);  // four of five pixels
    BitWriter pastTheEnd;
    pastTheEnd.write(0, 1), pastTheEnd.write(15, 4), pastTheEnd.write(1, 8);
    BitWriter literalCutShort;
    // A count of 4 announces five literal values, but the stream holds one.
    literalCutShort.write(1, 1), literalCutShort.write(4, 4), literalCutShort.write(1, 8);
    const Bytes records[] = {
        Bytes{0, 1, 0, 1, 0, 0, 0, 0, 8},                         // header cut short
        bitmapHeader(5, 1, 8, 4),                                 // no stream at all
        withBits(bitmapHeader(5, 1, 8, 4), shortStream),          // stream ends early
        withBits(bitmapHeader(4, 3, 8, 4), pastTheEnd),           // a run past the last pixel
        withBits(bitmapHeader(5, 1, 8, 4), literalCutShort),      // a literal run cut short
        withBits(bitmapHeader(65535, 65535, 8, 32), pastTheEnd),  // too large
        withBits(bitmapHeader(1, 1, 33, 4), BitWriter()),         // field widths
        bitmapHeader(0, 5, 8, 4),                                 // no pixels: no context
    };
    for (const Bytes& record : records) {
        const auto paths = decodeEveryWay(record, Bytes{1, 2, 3}, opaquePalette(), nullptr);
        EXPECT_EQ(disagreements(paths), "") << paths.plain;
        // rfind with position 0 tests for a prefix: the reference must be an error too, not a
        // picture on which all ways agree.
        EXPECT_EQ(paths.plain.rfind("error", 0), 0u) << paths.plain;
    }
}

// One packet of a hand-made stream: `count` pixels of values[0], or the literal `values`.
struct Packet {
    bool literal;
    // The run length in pixels, at least 1, because the stream stores it minus one. It is 64 bits
    // wide, as a 32-bit count field can express 2^32 pixels.
    std::uint64_t count;
    // A single entry for a repeat run, `count` entries for a literal one.
    std::vector<std::uint32_t> values;
};

Packet repeatRun(std::uint64_t count, std::uint32_t value) { return {false, count, {value}}; }
// Braced initialisers are evaluated from left to right, so the size is read before the vector is
// moved from.
Packet literalRun(std::vector<std::uint32_t> values) { return {true, values.size(), std::move(values)}; }

// Repeat runs cycling through `lengths` (the last one cut to fit) until `pixels` are covered,
// each in a colour of its own.
std::vector<Packet> repeatsOf(std::vector<std::uint64_t> lengths, std::uint64_t pixels, std::uint32_t valueLimit) {
    // For lengths {16, 1, 16, 3} and 185 pixels, 36-pixel rounds repeat five times and the last
    // run is cut to 5. The lengths must not be 0: the loop would gain nothing from such a run, and
    // its count could not be stored.
    std::vector<Packet> packets;
    for (std::uint64_t done = 0, i = 0; done < pixels; ++i) {
        const std::uint64_t length = std::min(lengths[i % lengths.size()], pixels - done);
        // The values go 1, 8, 15 and so on, below valueLimit. Neighbouring runs thus differ in the
        // cases used here, except where the limit is 1.
        packets.push_back(repeatRun(length, static_cast<std::uint32_t>((i * 7 + 1) % valueLimit)));
        done += length;
    }
    return packets;
}

std::vector<std::uint32_t> valuesUpTo(std::size_t count, std::uint32_t valueLimit) {
    std::vector<std::uint32_t> values(count);
    // The values start 5, 42, 79, so a literal run has no equal neighbours and a value written to
    // the wrong place changes the result.
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<std::uint32_t>((i * 37 + 5) % valueLimit);
    return values;
}

// The decoder takes most packets through a faster loop that leaves edge cases (the picture's
// last 32 pixels, the stream's last bytes, runs longer than 32 pixels, runs past the end, fields
// too wide for one load) to the checked loop: every way of decoding must agree with the checked one.
TEST(BitmapDecoding, FastLoopEdgesAsDecodingThenFilling) {
    struct Case {
        const char* name;
        std::uint16_t width, height;
        std::uint8_t v, r;
        std::vector<Packet> packets;
        std::size_t dropBytes = 0;  // cut from the stream's end
        // Whether the checked decoder must report an error. This and dropBytes have defaults, so
        // ordinary rows can leave both out.
        bool refused = false;
    };
    const auto concat = [](std::initializer_list<std::vector<Packet>> parts) {
        std::vector<Packet> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // In the accepted rows the run lengths add up to width × height, for example 32 + 1 + 5 + 7 +
    // 83 = 128 for 64 × 2. R must have room for the longest run minus one: 5 bits reach 32 pixels,
    // 7 bits reach 128. The two rows about one load differ by a single bit: flag, count and value
    // take 1 + 24 + 32 = 57 bits in the first and 58 in the second.
    std::vector<Case> cases = {
        {"runs of 1, 15 to 17 and 31 to 32 pixels", 48, 3, 8, 5, repeatsOf({1, 32, 2, 31, 16, 17, 15}, 144, 256)},
        {"the longest runs of R = 4, across row ends", 37, 5, 8, 4, repeatsOf({16, 1, 16, 3}, 185, 256)},
        {"R = 0: one pixel a packet", 40, 1, 8, 0,
         concat({repeatsOf({1}, 20, 256), {literalRun({9}), literalRun({4})}, repeatsOf({1}, 18, 256)})},
        {"runs longer than 32 pixels", 50, 10, 8, 7, repeatsOf({128, 33, 64, 47, 1, 48}, 500, 256)},
        {"literal runs of 1 and 32 values", 64, 2, 8, 5,
         concat({{literalRun(valuesUpTo(32, 256)), literalRun({3}), repeatRun(5, 8), literalRun(valuesUpTo(7, 256))},
                 repeatsOf({20}, 128 - 45, 256)})},
        {"a long literal run", 100, 1, 8, 7,
         concat({repeatsOf({3}, 9, 256), {literalRun(valuesUpTo(90, 256))}, repeatsOf({1}, 1, 256)})},
        {"17-bit indices past the lookup table", 40, 4, 17, 6,
         concat({{literalRun({0x10001, 0x1FFFF, 0x123, 0xFFFF})}, repeatsOf({5, 40, 2}, 156, 1u << 17)})},
        {"the widest fields one load holds", 33, 2, 32, 24,
         concat({repeatsOf({20, 1}, 40, 0xFFFFFFFFu),
                 {literalRun({0xFFFFFFFFu, 7, 0x80000000u})},
                 repeatsOf({23}, 23, 0xFFFFFFFFu)})},
        {"fields too wide for one load", 33, 2, 32, 25, repeatsOf({20, 1, 40}, 66, 0xFFFFFFFFu)},
        {"no value bits", 64, 1, 0, 5, repeatsOf({32, 7, 25}, 64, 1)},
        {"the narrowest fields", 40, 2, 1, 1,
         concat({repeatsOf({2, 1}, 40, 2), {literalRun({1, 0}), literalRun({1})}, repeatsOf({2}, 37, 2)})},
        {"a 32-pixel run ending on the last pixel", 40, 1, 8, 5, repeatsOf({8, 32}, 40, 256)},
        {"a picture of exactly 32 pixels", 8, 4, 8, 5, repeatsOf({32}, 32, 256)},
        {"a repeat run past the last pixel", 40, 1, 8, 6, {repeatRun(64, 3)}, 0, true},
        {"a repeat run past the last pixel after others", 60, 1, 8, 6, repeatsOf({20, 41}, 61, 256), 0, true},
        {"a literal run past the last pixel", 40, 1, 8, 6, {literalRun(valuesUpTo(41, 256))}, 0, true},
        {"the stream ends inside a literal run", 64, 1, 8, 5,
         concat({repeatsOf({10}, 10, 256), {literalRun(valuesUpTo(32, 256))}, repeatsOf({22}, 22, 256)}), 10, true},
        {"the stream ends after whole packets", 64, 2, 8, 5, repeatsOf({25}, 100, 256), 0, true},
        {"the stream ends inside a repeat packet", 64, 2, 8, 5, repeatsOf({9, 30}, 128, 256), 1, true},
    };
    for (const Case& c : cases) {
        BitWriter bits;
        for (const Packet& packet : c.packets) {
            bits.write(packet.literal ? 1 : 0, 1);
            // The count goes in minus one, in the R bits the header announced.
            bits.write(static_cast<std::uint32_t>(packet.count - 1), c.r);
            if (packet.literal)
                for (std::uint32_t value : packet.values) bits.write(value, c.v);
            else
                bits.write(packet.values[0], c.v);
        }
        Bytes record = withBits(bitmapHeader(c.width, c.height, c.v, c.r), bits);
        // Cuts where the row's name says. For the last row the eight packets of 14 bits fill 14
        // bytes; one byte less leaves 104 bits, and the eighth packet starts at bit 98.
        record.resize(record.size() - c.dropBytes);
        // Longer than 65536 entries, so that index 0x10001 has an entry of its own while 0x1FFFF
        // lies past the end.
        Bytes colorMap(70000);
        // The term i / 256 makes entries 256 apart differ: entry 0 is 0 and entry 256 is 1.
        // Without it an index cut to eight bits would find the same colour.
        for (std::size_t i = 0; i < colorMap.size(); ++i) colorMap[i] = static_cast<std::uint8_t>(i * 11 + i / 256);
        const std::vector<std::uint8_t> custom{1, 2, 3, 4, 5};
        // The cast gives both list elements the same type, which a braced list in a range loop
        // needs.
        for (const auto* colours : {static_cast<const std::vector<std::uint8_t>*>(nullptr), &custom}) {
            const auto paths = decodeEveryWay(record, colorMap, transparentPalette(), colours);
            EXPECT_EQ(disagreements(paths), "") << c.name << ": " << paths.plain.substr(0, 200);
            // Without this check a case could pass with all ways wrongly refusing it, or all
            // wrongly accepting it.
            EXPECT_EQ(paths.plain.rfind("error", 0) == 0, c.refused) << c.name << ": " << paths.plain.substr(0, 80);
        }
    }
    // Bits that mean nothing: whatever comes out, error or picture, comes out of every way.
    std::mt19937 random(11);
    for (auto [v, r] : {std::pair<std::uint8_t, std::uint8_t>{8, 5}, {4, 7}, {17, 3}, {2, 2}, {12, 9}})
        for (int round = 0; round < 20; ++round) {
            Bytes record = bitmapHeader(64, 4, v, r);
            // Between 8 and 207 bytes, so a stream may end early or hold more than the 256 pixels
            // need.
            const std::size_t length = 8 + random() % 200;
            for (std::size_t i = 0; i < length; ++i) record.push_back(static_cast<std::uint8_t>(random()));
            // No check on error or picture here, because random bits may give either; just the
            // agreement counts.
            const auto paths = decodeEveryWay(record, Bytes{1, 2, 3, 4, 5, 6, 7}, opaquePalette(), nullptr);
            EXPECT_EQ(disagreements(paths), "") << "V " << int(v) << " R " << int(r) << " round " << round;
        }
}

TEST(Palettes, Entries) {
    const TWPalette& opaque = opaquePalette();
    const TWPalette& transparent = transparentPalette();
    // Pixels are packed with alpha in the top byte: entry 0 is opaque white in one palette and
    // fully transparent in the other.
    EXPECT_EQ(opaque[0], 0xFFFFFFFFu);
    EXPECT_EQ(transparent[0], 0u);
    EXPECT_EQ(opaque[1], 0xFFFFFFCCu);
    // The first entries form a colour cube at 36r + 6g + b, each step taking 0x33 off its channel.
    // Steps 2, 3 and 4 leave 0x99, 0x66 and 0x33.
    EXPECT_EQ(opaque[36 * 2 + 6 * 3 + 4], 0xFF996633u);
    EXPECT_EQ(opaque[214], 0xFF000033u);  // the cube without its black corner
    // The red ramp runs from 215 to 224 and falls from EE to 11. Green starts at 225, blue ends at
    // 244, and greys follow up to 254. Black, left out of the cube, comes last.
    EXPECT_EQ(opaque[215], 0xFFEE0000u);
    EXPECT_EQ(opaque[224], 0xFF110000u);
    EXPECT_EQ(opaque[225], 0xFF00EE00u);
    EXPECT_EQ(opaque[244], 0xFF000011u);
    EXPECT_EQ(opaque[245], 0xFFEEEEEEu);
    EXPECT_EQ(opaque[246], 0xFFDEDEDEu);
    EXPECT_EQ(opaque[254], 0xFF030303u);
    EXPECT_EQ(opaque[255], 0xFF000000u);
    for (std::size_t i = 1; i < 256; ++i) ASSERT_EQ(opaque[i], transparent[i]) << i;
}

TEST(PixelFill, PaddedRowsStartAtTheirRowStart) {
    auto context = BitmapContext::create(3, 2, 24);  // 12 bytes of pixels, 12 of padding per row
    ASSERT_TRUE(context);
    const Bytes colorMap{1, 2, 3, 4, 5, 6};
    const Indices indices{0, 1, 2, 3, 4, 5};
    // offset counts bytes into the buffer and left the pixels still to go in the current row. The
    // caller owns both, and they must start out matching each other.
    std::size_t offset = 0;
    int left = 3;
    TWImageFile::writePixels(colorMap, 2, 3, indices, opaquePalette(), *context, offset, left);
    // Two rows of 24 bytes, padding included; left is back at the full width, ready for another
    // row.
    EXPECT_EQ(offset, 48u);
    EXPECT_EQ(left, 3);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(context->row(0)[x], opaquePalette()[colorMap[x]]);
        EXPECT_EQ(context->row(1)[x], opaquePalette()[colorMap[3 + x]]);
    }
    for (int x = 3; x < 6; ++x) EXPECT_EQ(context->row(0)[x], 0u) << "padding stays untouched";

    // The running counters carry over between calls.
    auto split = BitmapContext::create(3, 2);
    std::size_t splitOffset = 0;
    int splitLeft = 3;
    // Stops after two of the three pixels in the first row, so the second call has to finish that
    // row before it moves to the next.
    TWImageFile::writePixels(colorMap, 2, 3, std::span(indices).first(2), opaquePalette(), *split, splitOffset,
                             splitLeft);
    TWImageFile::writePixels(colorMap, 2, 3, std::span(indices).subspan(2), opaquePalette(), *split, splitOffset,
                             splitLeft);
    // Equal although the row lengths differ in memory, because packedPixels leaves the padding
    // out. makeImage takes over the context, hence the moves; neither context may be used
    // afterwards.
    EXPECT_EQ(std::move(*split).makeImage().packedPixels(), std::move(*context).makeImage().packedPixels());
}

TEST(PixelFill, NeverWritesOutsideTheBuffer) {
    auto context = BitmapContext::create(2, 2);
    ASSERT_TRUE(context);
    // Fifty indices for four pixels: the writer must stop at the end of the buffer whatever the
    // list still holds.
    const Indices tooMany(50, 1);
    std::size_t offset = 0;
    int left = 2;
    TWImageFile::writePixels(Bytes{0, 5}, 2, 2, tooMany, opaquePalette(), *context, offset, left);
    const auto pixels = std::move(*context).makeImage().packedPixels();
    EXPECT_EQ(pixels, std::vector<std::uint32_t>(4, opaquePalette()[5]));

    auto other = BitmapContext::create(2, 2);
    // Counters that fit no position in a 16-byte buffer. Nothing may be written, so the picture
    // keeps the zeros it started with.
    std::size_t wildOffset = 1u << 30;
    int wildLeft = -7;
    TWImageFile::writePixels(Bytes{0, 5}, 2, 2, tooMany, opaquePalette(), *other, wildOffset, wildLeft);
    EXPECT_EQ(std::move(*other).makeImage().packedPixels(), std::vector<std::uint32_t>(4, 0));
}

// An image file with one 4 × 1 image: indices 0, 1, 2, 3 and a colour map of palette indices.
std::shared_ptr<TWImageFile> fourPixelImage(std::uint32_t flags, Bytes colorMap = {0, 100, 200, 250}) {
    // The flags go into the image definition, the record that ties bitmap and colour map together.
    // The tests below ask for the picture by id 8.
    SyntheticImage image;
    image.id = 8;
    image.width = 4;
    image.height = 1;
    image.indices = {0, 1, 2, 3};
    image.colorMap = std::move(colorMap);
    image.definition.flags = flags;
    ImageFileBuilder builder;
    builder.addImage(image);
    return imageFileOf(builder);
}

// Looks up the expected pixels by palette index, so the tests can state colours the way a colour
// map does.
std::vector<std::uint32_t> paletteEntries(std::initializer_list<int> entries, const TWPalette& palette) {
    std::vector<std::uint32_t> pixels;
    for (int e : entries) pixels.push_back(palette[static_cast<std::size_t>(e)]);
    return pixels;
}

TEST(ImageRendering, TransparencyOfPaletteEntryZero) {
    const auto& opaque = opaquePalette();
    EXPECT_EQ(fourPixelImage(0)->image(8).packedPixels(), paletteEntries({0, 100, 200, 250}, opaque));
    EXPECT_EQ(fourPixelImage(0)->image(8).pixel(0, 0), 0xFFFFFFFFu);
    // Flag 0x8000 selects the palette whose entry 0 is transparent. The third argument of image,
    // used in the next check, does the same without the flag.
    EXPECT_EQ(fourPixelImage(0x8000)->image(8).pixel(0, 0), 0u);
    EXPECT_EQ(fourPixelImage(0)->image(8, std::nullopt, true).pixel(0, 0), 0u);
    // Every colour index that maps to palette entry 0 is transparent, not only index 0.
    EXPECT_EQ(fourPixelImage(0x8000, {0, 0, 200, 0})->image(8).packedPixels(),
              (std::vector<std::uint32_t>{0, 0, opaque[200], 0}));
}

TEST(ImageRendering, CustomColorsReplaceTheFirstColorMapEntries) {
    const std::optional<Bytes> custom = Bytes{10, 20, 30};
    const auto& palette = opaquePalette();
    // With flag 0x2000 the three custom colours take the place of 0, 100 and 200, and the fourth
    // index still goes through the map to 250. Without the flag, as checked next, they are
    // ignored.
    EXPECT_EQ(fourPixelImage(0x2000)->image(8, custom).packedPixels(), paletteEntries({10, 20, 30, 250}, palette));
    EXPECT_EQ(fourPixelImage(0)->image(8, custom).packedPixels(), paletteEntries({0, 100, 200, 250}, palette));
    EXPECT_EQ(fourPixelImage(0x2000)->image(8, Bytes{}).packedPixels(), paletteEntries({0, 100, 200, 250}, palette));
    // More custom colours than the colour map has entries reach indices beyond it.
    EXPECT_EQ(fourPixelImage(0x2000, {0, 100})->image(8, Bytes{1, 2, 3, 4}).packedPixels(),
              paletteEntries({1, 2, 3, 4}, palette));
}

// The map has entries for indices 0 and 1; indices 2 and 3 fall back to palette entry 0. With an
// empty map all four do, and under flag 0x8000 that makes the whole picture transparent.
TEST(ImageRendering, IndicesBeyondTheColorMapTakePaletteEntryZero) {
    EXPECT_EQ(fourPixelImage(0, {0, 100})->image(8).packedPixels(), paletteEntries({0, 100, 0, 0}, opaquePalette()));
    EXPECT_EQ(fourPixelImage(0x8000, {})->image(8).packedPixels(), std::vector<std::uint32_t>(4, 0));
}

// The lookup goes from definition to bitmap to colour map, and the first missing record is the one
// reported. The file is built again after each added record, so each check gets one step further.
TEST(ImageRendering, MissingRecordsAreReportedInOrder) {
    ImageDefinitionRecord definition;
    definition.bitmapId = 21;
    definition.colorMapId = 22;
    ImageFileBuilder builder;
    builder.addRaw("PDf5", 1, encodeImageDefinition(definition));
    EXPECT_RESOURCE_NOT_FOUND(imageFileOf(builder)->image(2), "PDf5", 2u);
    EXPECT_RESOURCE_NOT_FOUND(imageFileOf(builder)->image(1), "Bit2", 21u);
    builder.addRaw("Bit2", 21, encodeBitmap(bitmapFromIndices(1, 1, {0})));
    EXPECT_RESOURCE_NOT_FOUND(imageFileOf(builder)->image(1), "Clrs", 22u);
    builder.addRaw("Clrs", 22, Bytes{255});
    // With all three records present, index 0 maps to palette entry 255, which is opaque black.
    EXPECT_EQ(imageFileOf(builder)->image(1).pixel(0, 0), 0xFF000000u);
}

// A bitmap without pixels decodes without complaint, so the failure surfaces one step later, when
// a drawing context of width 0 is asked for.
TEST(ImageRendering, EmptyBitmapCannotMakeAContext) {
    SyntheticImage image;
    image.id = 1;
    image.width = 0;
    image.height = 4;
    ImageFileBuilder builder;
    builder.addImage(image);
    EXPECT_UNKNOWN_ERROR(imageFileOf(builder)->image(1), "Couldn't create graphics context");
}

TEST(PixelImage, FrameIsAViewIntoItsPicture) {
    ImageFileBuilder builder;
    builder.addImage(gradientImage(3, 6, 5));
    const PixelImage picture = imageFileOf(builder)->image(3);
    auto frame = picture.cropped(2, 1, 3, 3);
    ASSERT_TRUE(frame);
    // Column 6 is just past the right edge of the six-pixel-wide picture, so nothing is left to
    // show and there is no frame.
    EXPECT_FALSE(picture.cropped(6, 0, 2, 2));
    EXPECT_EQ(picture.cropped(4, 3, 10, 10)->width(), 2);  // clipped to the picture
    // The frame holds the same owner as the picture, and no pixels are copied for it.
    EXPECT_EQ(frame->pixelOwner(), picture.pixelOwner());
    // Having one owner is not enough to share pixels in this sense: the two must also show the
    // same region, as two equal crops do.
    EXPECT_FALSE(frame->sharesPixelsWith(picture));
    EXPECT_TRUE(frame->sharesPixelsWith(*picture.cropped(2, 1, 3, 3)));
    // Rows of the frame are as far apart as those of the whole picture, so stepping by the frame's
    // own width would land on wrong pixels.
    EXPECT_EQ(frame->bytesPerRow(), picture.bytesPerRow());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(frame->row(y)[x], picture.pixel(x + 2, y + 1));
            // bytesPerRow is in bytes and data() in 32-bit pixels, hence the division by 4.
            EXPECT_EQ(frame->data()[std::size_t(y) * frame->bytesPerRow() / 4 + x], picture.pixel(x + 2, y + 1));
        }
}

}  // namespace
