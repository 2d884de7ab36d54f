// Bitmap decoding, the two palettes, the pixel fill and the rendering of one bitmap.

#include "Tarnwick/DataFiles/TWImageFile.h"

#include "Platform/Core/ProcessorFeatures.h"
#include "datautils/detail/BitReading.h"
#include "datautils/detail/Endian.h"
#include "datautils/RXDataReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

// ---- palettes --------------------------------------------------------------------------------

namespace {

TWPalette makePalette(bool transparentZero) {
    TWPalette palette{};
    static constexpr std::uint8_t cube[6] = {0xFF, 0xCC, 0x99, 0x66, 0x33, 0x00};
    // The 6 × 6 × 6 cube without its last entry (black, which ends the table instead).
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) {
                const int entry = 36 * r + 6 * g + b;
                if (entry < 215) palette[static_cast<std::size_t>(entry)] = makeArgb(0xFF, cube[r], cube[g], cube[b]);
            }
    static constexpr std::uint8_t ramp[10] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
    // The grey ramp differs from the colour ramps in two places (DE, and 03 for the darkest).
    static constexpr std::uint8_t greys[10] = {0xEE, 0xDE, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x03};
    for (std::size_t i = 0; i < 10; ++i) {
        palette[215 + i] = makeArgb(0xFF, ramp[i], 0, 0);
        palette[225 + i] = makeArgb(0xFF, 0, ramp[i], 0);
        palette[235 + i] = makeArgb(0xFF, 0, 0, ramp[i]);
        palette[245 + i] = makeArgb(0xFF, greys[i], greys[i], greys[i]);
    }
    palette[255] = makeArgb(0xFF, 0, 0, 0);
    if (transparentZero) palette[0] = 0;
    return palette;
}

}  // namespace

const TWPalette& opaquePalette() {
    static const TWPalette palette = makePalette(false);
    return palette;
}

const TWPalette& transparentPalette() {
    static const TWPalette palette = makePalette(true);
    return palette;
}

// ---- decoding --------------------------------------------------------------------------------

namespace {

// The packet stream of a bitmap, read most significant bit first. Every field is taken from one
// 64-bit big-endian load at the current bit, so a packet costs a few shifts; callers ask once for
// all the bits of a run (`require`) and then read them without further checks.
class PacketBits {
public:
    // Reads from bit `start` on (at most the stream's length).
    explicit PacketBits(std::span<const std::uint8_t> bytes, std::uint64_t start = 0) noexcept
        : bytes_(bytes.data()),
          size_(bytes.size()),
          position_(start),
          bitsLeft_(std::uint64_t(bytes.size()) * 8 - start) {}

    // Throws the bit reader's insufficentData unless `count` more bits remain.
    std::uint64_t position() const noexcept { return position_; }
    void require(std::uint64_t count) const {
        if (count > bitsLeft_) [[unlikely]]
            rxdetail::throwBitReaderInsufficentData();
    }
    // The next `count` (0 to 33) bits, which `require` has vouched for.
    std::uint64_t take(unsigned count) noexcept {
        const std::size_t byte = static_cast<std::size_t>(position_ >> 3);
        std::uint64_t word;
        if (byte + 8 <= size_) [[likely]] {
            word = rxdetail::loadBigEndian<std::uint64_t>(bytes_ + byte);
        } else {
            word = 0;
            for (std::size_t i = byte; i < size_; ++i) word |= std::uint64_t(bytes_[i]) << (56 - 8 * (i - byte));
        }
        // Two shifts, so that a count of 0 gives 0 without shifting by 64.
        const std::uint64_t value = ((word << (position_ & 7)) >> 1) >> (63 - count);
        position_ += count;
        bitsLeft_ -= count;
        return value;
    }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::uint64_t position_ = 0;
    std::uint64_t bitsLeft_;
};

struct BitmapHeader {
    std::uint16_t height = 0;
    std::uint16_t width = 0;
    unsigned valueBits = 0;
    unsigned runBits = 0;
    std::size_t total = 0;  // pixels
    std::span<const std::uint8_t> stream;
};

// Reads and checks the fixed fields; refuses sizes and field widths the decoder cannot take.
BitmapHeader readHeader(std::uint32_t id, std::span<const std::uint8_t> bytes) {
    RXDataReader reader(bytes);
    BitmapHeader header;
    header.height = reader.read<std::uint16_t>();
    header.width = reader.read<std::uint16_t>();
    reader.skip(4);
    header.valueBits = reader.read<std::uint8_t>();
    header.runBits = reader.read<std::uint8_t>();
    header.total = std::size_t(header.width) * header.height;
    header.stream = reader.remainingSpan();
    if (header.total == 0) return header;
    if (header.total > TWImageFile::maxBitmapPixels)
        throw TWResourceFileError::unknown("Bitmap " + std::to_string(id) + " is too large (" +
                                           std::to_string(header.width) + " × " + std::to_string(header.height) +
                                           " pixels).");
    if (header.valueBits > 32 || header.runBits > 32)
        throw TWResourceFileError::unknown("Bitmap " + std::to_string(id) + " has unsupported field widths (" +
                                           std::to_string(header.valueBits) + " value bits, " +
                                           std::to_string(header.runBits) + " run bits).");
    return header;
}

// Where a decoder stands: the next packet's first bit and the next pixel.
struct DecodePosition {
    std::uint64_t bit = 0;
    std::size_t pixel = 0;
};

// Reads packets until `header.total` values have gone to `sink`, which stores them from pixel
// `from.pixel` on: `sink.fill(at, count, value)` for a repeated run, `sink.put(at, value)` for each
// value of a literal run. Values are the raw V-bit numbers. Runs past the last pixel and streams
// that end early are refused before anything of them is stored.
template <typename Sink>
void decodePackets(std::uint32_t id, const BitmapHeader& header, Sink& sink, DecodePosition from = {}) {
    PacketBits bits(header.stream, from.bit);
    const unsigned valueBits = header.valueBits;
    const unsigned headBits = 1 + header.runBits;
    const std::uint64_t lengthMask = (std::uint64_t(1) << header.runBits) - 1;
    const std::size_t total = header.total;
    std::size_t position = from.pixel;
    while (position < total) {
        bits.require(headBits);
        const std::uint64_t head = bits.take(headBits);
        const std::uint64_t run = (head & lengthMask) + 1;
        if (run > total - position) [[unlikely]]
            throw TWResourceFileError::unknown("Bitmap " + std::to_string(id) + " has a run past its last pixel.");
        const std::size_t count = static_cast<std::size_t>(run);
        if (head >> header.runBits) {
            bits.require(run * valueBits);
            for (std::size_t k = 0; k < count; ++k) sink.put(position + k, bits.take(valueBits));
        } else {
            bits.require(valueBits);
            sink.fill(position, count, bits.take(valueBits));
        }
        position += count;
    }
}

// Stores `value` into `count` words from `out`. Runs are short in pixel art, and a loop whose
// length changes with every run costs more than the stores: when `room` (the words writable from
// `out`) allows, a run of up to 64 bytes is written as four fixed 16-byte stores, spilling over
// words that the next packets write again.
template <typename Word> inline void fillRun(Word* out, std::size_t count, std::size_t room, Word value) noexcept {
    constexpr std::size_t group = 16 / sizeof(Word);
    constexpr std::size_t shortRun = 4 * group;
    Word block[group];
    for (std::size_t i = 0; i < group; ++i) block[i] = value;
    if (count <= shortRun && room >= shortRun) [[likely]] {
        for (std::size_t i = 0; i < shortRun; i += group) std::memcpy(out + i, block, sizeof block);
    } else if ((count + group - 1) / group * group <= room) {
        for (std::size_t i = 0; i < count; i += group) std::memcpy(out + i, block, sizeof block);
    } else {
        std::fill_n(out, count, value);
    }
}

// Sink of decodeBitmap: the indices as they stand.
struct IndexSink {
    std::uint32_t* out;
    std::size_t total;
    void put(std::size_t at, std::uint64_t value) noexcept { out[at] = static_cast<std::uint32_t>(value); }
    void fill(std::size_t at, std::size_t count, std::uint64_t value) noexcept {
        fillRun(out + at, count, total - at, static_cast<std::uint32_t>(value));
    }
    // Value → stored word, for the bulk loop.
    auto valueMap() const noexcept {
        return [](std::uint64_t value) noexcept { return static_cast<std::uint32_t>(value); };
    }
};

// Colour index → pixel for one picture, built once so that each pixel is one lookup. The table
// covers the first `tabled` indices; a wider index (a colour map that long is rare) looks the map
// up directly, so every index reaches its own entry.
class ColorLookup {
public:
    ColorLookup(std::span<const std::uint8_t> colorMap, std::span<const std::uint8_t> customColors,
                const TWPalette& palette, std::size_t tabled)
        : colorMap_(colorMap), customColors_(customColors), palette_(&palette), fallback_(palette[0]) {
        pixels_.resize(tabled);
        for (std::size_t i = 0; i < tabled; ++i) pixels_[i] = lookUp(i);
    }
    // A table over the indices a colour map and its custom colours can have, up to 65536.
    ColorLookup(std::span<const std::uint8_t> colorMap, std::span<const std::uint8_t> customColors,
                const TWPalette& palette)
        : ColorLookup(colorMap, customColors, palette,
                      std::min(std::max(colorMap.size(), customColors.size()), maxTabled)) {}

    static constexpr std::size_t maxTabled = std::size_t(1) << 16;

    // For an index inside the table.
    std::uint32_t operator[](std::size_t index) const noexcept { return pixels_[index]; }
    // The table itself, for a loop that keeps it in a register.
    const std::uint32_t* table() const noexcept { return pixels_.data(); }
    std::size_t tabled() const noexcept { return pixels_.size(); }
    // For any index: palette entry 0 beyond the colour map and the custom colours.
    std::uint32_t at(std::uint64_t index) const noexcept {
        return index < pixels_.size() ? pixels_[static_cast<std::size_t>(index)] : lookUp(index);
    }

private:
    std::uint32_t lookUp(std::uint64_t index) const noexcept {
        if (index < customColors_.size()) return (*palette_)[customColors_[static_cast<std::size_t>(index)]];
        if (index < colorMap_.size()) return (*palette_)[colorMap_[static_cast<std::size_t>(index)]];
        return fallback_;
    }

    std::span<const std::uint8_t> colorMap_;
    std::span<const std::uint8_t> customColors_;
    const TWPalette* palette_;
    std::uint32_t fallback_;
    std::vector<std::uint32_t> pixels_;
};

// Sink of decodeBitmapImage: the coloured pixel straight into the picture. `Wide` for values
// that may lie beyond the table.
template <bool Wide> struct PixelSink {
    std::uint32_t* out;
    std::size_t total;
    const ColorLookup& colors;
    std::uint32_t pixelOf(std::uint64_t value) const noexcept {
        return Wide ? colors.at(value) : colors[static_cast<std::size_t>(value)];
    }
    void put(std::size_t at, std::uint64_t value) noexcept { out[at] = pixelOf(value); }
    void fill(std::size_t at, std::size_t count, std::uint64_t value) noexcept {
        fillRun(out + at, count, total - at, pixelOf(value));
    }
    // pixelOf for the bulk loop, whose stores may alias anything: the table's place and length
    // are kept in registers rather than read again after each store.
    auto valueMap() const noexcept {
        return [table = colors.table(), tabled = colors.tabled(), &colors = colors](std::uint64_t value) noexcept {
            return Wide && value >= tabled ? colors.at(value) : table[static_cast<std::size_t>(value)];
        };
    }
};

// Vectors of 4 and 8 pixels, for 16-byte stores and for the 32-byte stores of AVX2.
using FourPixels = std::uint32_t __attribute__((vector_size(16)));
using EightPixels = std::uint32_t __attribute__((vector_size(32)));

// Sixteen pixels of one value, stored as `Vector`s.
template <typename Vector> struct PixelBlock {
    static constexpr std::size_t lanes = sizeof(Vector) / 4;
    static_assert(lanes == 4 || lanes == 8);
    Vector pixels;
    [[gnu::always_inline]] explicit PixelBlock(std::uint32_t value) noexcept : pixels(Vector{} + value) {}
    [[gnu::always_inline]] void storeAt(std::uint32_t* out) const noexcept {
        for (std::size_t i = 0; i < 16; i += lanes) std::memcpy(out + i, &pixels, sizeof pixels);
    }
};

// The bulk of a picture's packets, with the checks moved out of the way of the common packet.
// It stops before any packet it cannot vouch for (a run that may pass the last pixel, bits near
// the stream's end, fields too wide for one load) and returns where it stopped; decodePackets,
// which checks everything, carries on from there, so a malformed bitmap is refused with the same
// error as by decodePackets alone.
// Each packet comes from one 64-bit load: flag, length and first value. A repeat run of up to 32
// pixels is stored as two 16-pixel blocks, the second ending where the run ends (on top of the
// first for short runs), so that its length decides no branch: runs vary from packet to packet
// and a mispredicted branch costs more than the stores. The blocks spill onto pixels that the
// next packets write again, so the loop keeps 32 pixels from the picture's end.
template <typename Vector, typename Sink>
[[gnu::always_inline]] inline DecodePosition decodeBulkWith(const BitmapHeader& header, const Sink& sink) {
    constexpr std::size_t block = 16;
    constexpr std::size_t shortRun = 2 * block;
    const std::size_t size = header.stream.size();
    const unsigned valueBits = header.valueBits;
    const unsigned runBits = header.runBits;
    const unsigned headBits = 1 + runBits;
    const unsigned packetBits = headBits + valueBits;
    // 57 bits lie past any bit offset within a loaded byte.
    if (packetBits > 57 || size < 8 || header.total < shortRun) return {};
    const std::uint8_t* const bytes = header.stream.data();
    // A field starting before this bit has all eight bytes of its load inside the stream.
    const std::uint64_t loadLimit = (std::uint64_t(size) - 7) * 8;
    const std::size_t total = header.total;
    const std::size_t lastShort = total - shortRun;
    const std::uint64_t lengthMask = (std::uint64_t(1) << runBits) - 1;
    const unsigned valueShift = 63 - valueBits;  // two shifts: V = 0 must give 0
    const auto load = [bytes](std::uint64_t bit) noexcept {
        return rxdetail::loadBigEndian<std::uint64_t>(bytes + (bit >> 3)) << (bit & 7);
    };
    std::uint32_t* const out = sink.out;
    const auto pixelOf = sink.valueMap();
    std::uint64_t bit = 0;
    std::size_t pixel = 0;
    while (bit < loadLimit && pixel <= lastShort) {
        const std::uint64_t word = load(bit);
        const std::uint64_t head = word >> (64 - headBits);
        const std::size_t count = static_cast<std::size_t>(head & lengthMask) + 1;
        const std::uint64_t first = ((word << headBits) >> 1) >> valueShift;
        if (!(head >> runBits)) [[likely]] {
            const std::uint32_t value = pixelOf(first);
            const PixelBlock<Vector> blockOf(value);
            if (count <= shortRun) [[likely]] {
                blockOf.storeAt(out + pixel);
                blockOf.storeAt(out + pixel + std::max(count, block) - block);
            } else {
                if (count > total - pixel) break;
                for (std::size_t i = 0; i + block <= count; i += block) blockOf.storeAt(out + pixel + i);
                blockOf.storeAt(out + pixel + count - block);
            }
            bit += packetBits;
        } else {
            if (count > total - pixel) break;
            const std::uint64_t end = bit + headBits + std::uint64_t(count) * valueBits;
            if (end >= loadLimit) break;
            out[pixel] = pixelOf(first);
            std::uint64_t at = bit + packetBits;
            for (std::size_t k = 1; k < count; ++k, at += valueBits)
                out[pixel + k] = pixelOf((load(at) >> 1) >> valueShift);
            bit = end;
        }
        pixel += count;
    }
    return {bit, pixel};
}

#if defined(__x86_64__) || defined(__i386__)
// The bulk loop with half as many stores, for processors that have AVX2 (the stores bound it).
template <typename Sink>
[[gnu::target("avx2")]] DecodePosition decodeBulkAvx2(const BitmapHeader& header, const Sink& sink) {
    return decodeBulkWith<EightPixels>(header, sink);
}
#endif

// The bulk loop `loop` asks for; where it stopped (nothing done for checkedOnly).
template <typename Sink>
DecodePosition decodeBulk(const BitmapHeader& header, const Sink& sink, TWImageFile::DecodeLoop loop) {
    using Loop = TWImageFile::DecodeLoop;
    if (loop == Loop::checkedOnly) return {};
#if defined(__x86_64__) || defined(__i386__)
    if (loop == Loop::fastest && processorHasAvx2()) return decodeBulkAvx2(header, sink);
#endif
    return decodeBulkWith<FourPixels>(header, sink);
}

}  // namespace

TWImageFile::RawBitmapData TWImageFile::decodeBitmap(std::uint32_t id, std::span<const std::uint8_t> bytes,
                                                     DecodeLoop loop) {
    const BitmapHeader header = readHeader(id, bytes);
    RawBitmapData bitmap;
    bitmap.height = header.height;
    bitmap.width = header.width;
    if (header.total == 0) return bitmap;
    bitmap.indices.resize(header.total);
    IndexSink sink{bitmap.indices.data(), header.total};
    decodePackets(id, header, sink, decodeBulk(header, sink, loop));
    return bitmap;
}

PixelImage TWImageFile::decodeBitmapImage(std::uint32_t id, std::span<const std::uint8_t> bytes,
                                          std::span<const std::uint8_t> colorMap, const TWPalette& palette,
                                          const std::vector<std::uint8_t>* customColors, DecodeLoop loop) {
    const BitmapHeader header = readHeader(id, bytes);
    // Every pixel is written (or the picture is refused), so the buffer starts unset.
    auto context = BitmapContext::createForOverwrite(header.width, header.height);
    if (!context) throw TWResourceFileError::unknown("Couldn't create graphics context");
    const std::span<const std::uint8_t> custom =
        customColors ? std::span<const std::uint8_t>(*customColors) : std::span<const std::uint8_t>();
    // Up to 8 value bits, a table over every value (256 entries at most) spares the pixels a
    // bounds check; wider values get a table as long as the colour map, so that a small picture
    // does not pay for 65536 entries it never reads.
    const bool everyValueTabled = header.valueBits <= 8;
    const ColorLookup colors = everyValueTabled
                                   ? ColorLookup(colorMap, custom, palette, std::size_t(1) << header.valueBits)
                                   : ColorLookup(colorMap, custom, palette);
    if (!everyValueTabled) {
        PixelSink<true> sink{context->row(0), header.total, colors};
        decodePackets(id, header, sink, decodeBulk(header, sink, loop));
    } else {
        PixelSink<false> sink{context->row(0), header.total, colors};
        decodePackets(id, header, sink, decodeBulk(header, sink, loop));
    }
    PixelImage image = std::move(*context).makeImage();
    if (image.isNull()) throw TWResourceFileError::unknown("Failed to create CGImage from CGContext");
    return image;
}

// ---- pixel fill ------------------------------------------------------------------------------

namespace {

void fill(const ColorLookup& table, int width, std::span<const std::uint32_t> indices, BitmapContext& context,
          std::size_t& byteOffset, int& pixelsLeftInRow) {
    if (width <= 0) return;
    const std::size_t padding = context.bytesPerRow() - std::size_t(width) * 4;
    const std::size_t capacity = context.byteCount();
    std::uint8_t* const base = context.data();
    std::size_t i = 0;
    while (i < indices.size()) {
        if (pixelsLeftInRow <= 0 || pixelsLeftInRow > width) pixelsLeftInRow = width;
        const std::size_t chunk = std::min<std::size_t>(static_cast<std::size_t>(pixelsLeftInRow), indices.size() - i);
        // Whole chunks are checked against the buffer; pixels outside it are dropped.
        if (base && byteOffset % 4 == 0 && byteOffset <= capacity && chunk <= (capacity - byteOffset) / 4) {
            auto* destination = reinterpret_cast<std::uint32_t*>(base + byteOffset);
            const std::uint32_t* source = indices.data() + i;
            for (std::size_t k = 0; k < chunk; ++k) destination[k] = table.at(source[k]);
        }
        byteOffset += chunk * 4;
        i += chunk;
        pixelsLeftInRow -= static_cast<int>(chunk);
        if (pixelsLeftInRow == 0) {
            pixelsLeftInRow = width;
            byteOffset += padding;
        }
    }
}

}  // namespace

void TWImageFile::writePixels(std::span<const std::uint8_t> colorMap, int /*height*/, int width,
                              std::span<const std::uint32_t> indices, const TWPalette& palette, BitmapContext& context,
                              std::size_t& byteOffset, int& pixelsLeftInRow) {
    fill(ColorLookup(colorMap, {}, palette), width, indices, context, byteOffset, pixelsLeftInRow);
}

void TWImageFile::writePixelsWithCustomColors(std::span<const std::uint8_t> colorMap, int /*height*/, int width,
                                              std::span<const std::uint32_t> indices, const TWPalette& palette,
                                              BitmapContext& context, std::size_t& byteOffset, int& pixelsLeftInRow,
                                              std::span<const std::uint8_t> customColors) {
    fill(ColorLookup(colorMap, customColors, palette), width, indices, context, byteOffset, pixelsLeftInRow);
}

PixelImage TWImageFile::renderBitmap(const RawBitmapData& bitmap, std::span<const std::uint8_t> colorMap,
                                     const TWPalette& palette, const std::vector<std::uint8_t>* customColors) {
    // A bitmap with all its indices covers every pixel: no need to clear the buffer first.
    const bool whole = bitmap.indices.size() == std::size_t(bitmap.width) * bitmap.height;
    auto context = whole ? BitmapContext::createForOverwrite(bitmap.width, bitmap.height)
                         : BitmapContext::create(bitmap.width, bitmap.height);
    if (!context) throw TWResourceFileError::unknown("Couldn't create graphics context");
    std::size_t byteOffset = 0;
    int pixelsLeftInRow = bitmap.width;
    if (customColors) {
        writePixelsWithCustomColors(colorMap, bitmap.height, bitmap.width, bitmap.indices, palette, *context,
                                    byteOffset, pixelsLeftInRow, *customColors);
    } else {
        writePixels(colorMap, bitmap.height, bitmap.width, bitmap.indices, palette, *context, byteOffset,
                    pixelsLeftInRow);
    }
    PixelImage image = std::move(*context).makeImage();
    if (image.isNull()) throw TWResourceFileError::unknown("Failed to create CGImage from CGContext");
    return image;
}
