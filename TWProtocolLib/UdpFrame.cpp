#include "TWProtocolLib/UdpFrame.h"

#include "datautils/RXDataReader.h"
#include "datautils/detail/Endian.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The protocol version from which static pictures are packed in 36 rather than 32 bits.
constexpr TWVersion kWideStaticImagesVersion = TWVersion::specific(366, 0);

// A mobile's position record: id, frame, x, y, tag.
constexpr std::ptrdiff_t kPositionRecordSize = 7;

constexpr std::array<const char*, 4> kMobileTypeNames{"unknown", "player", "monster", "npc"};
constexpr std::array<const char*, 9> kBubbleTypeNames{"speech", "whisper",   "yell",   "think",      "actionBlue",
                                                      "growl",  "actionRed", "ponder", "actionGreen"};
constexpr std::array<const char*, 11> kBubbleLanguageNames{"halfling", "sylvan", "people", "thoom", "dwarf", "zo",
                                                           "ancient",  "magic",  "common", "code",  "lore"};

std::int32_t signExtended(std::uint64_t field, int bits) {
    const std::uint64_t sign = std::uint64_t(1) << (bits - 1);
    return static_cast<std::int32_t>(static_cast<std::int64_t>((field ^ sign) - sign));
}

}  // namespace

namespace {

// Every picture lies within the 8 bytes from the byte its first bit is in (at most 7 + 36 bits),
// so each is one big-endian 64-bit load and a few shifts. Near the end of the run the load reads
// a zero-padded copy of the last bytes. The two layouts in use get the field widths as constants.
template <int ImageBits, int XBits, int YBits>
void unpackLayout(std::span<const std::uint8_t> packed, std::span<StaticImage> images, int imageBits = ImageBits,
                  int xBits = XBits, int yBits = YBits) {
    const std::size_t bits = static_cast<std::size_t>(imageBits + xBits + yBits);
    std::size_t bitPosition = 0;
    for (StaticImage& image : images) {
        const std::size_t byte = bitPosition >> 3;
        std::uint64_t word;
        if (byte + 8 <= packed.size()) [[likely]] {
            word = rxdetail::loadBigEndian<std::uint64_t>(packed.data() + byte);
        } else {
            std::uint8_t tail[8] = {};
            std::memcpy(tail, packed.data() + byte, packed.size() - byte);
            word = rxdetail::loadBigEndian<std::uint64_t>(tail);
        }
        word <<= bitPosition & 7;
        image.image = static_cast<std::uint32_t>(word >> (64 - imageBits));
        word <<= imageBits;
        image.x = signExtended(word >> (64 - xBits), xBits);
        word <<= xBits;
        image.y = signExtended(word >> (64 - yBits), yBits);
        bitPosition += bits;
    }
}

// One picture from the top bits of `word`, the field widths constants.
// The coordinates are sign-extended by shifting them to the top and back arithmetically.
template <int ImageBits, int XBits, int YBits> StaticImage fromTopBits(std::uint64_t word) {
    StaticImage image;
    image.image = static_cast<std::uint32_t>(word >> (64 - ImageBits));
    image.x = static_cast<std::int32_t>(static_cast<std::int64_t>(word << ImageBits) >> (64 - XBits));
    image.y = static_cast<std::int32_t>(static_cast<std::int64_t>(word << (ImageBits + XBits)) >> (64 - YBits));
    return image;
}

// The layouts in use, with the shifts constants: 32-bit pictures start on byte boundaries, 36-bit
// ones come in pairs of 9 bytes (the second picture 4 bits into its fifth byte). Every picture
// whose 8-byte loads lie inside the run is read from it in place; the last one or two, whose
// loads would run past its end, from a zero-padded copy of the bytes left.
template <int ImageBits, int XBits, int YBits>
void unpackInPlace(std::span<const std::uint8_t> packed, std::span<StaticImage> images) {
    constexpr int bits = ImageBits + XBits + YBits;
    static_assert(bits == 32 || bits == 36);
    // Bytes a group (one 32-bit picture, or a pair of 36-bit ones) takes, and how far its loads reach.
    constexpr std::size_t groupBytes = bits == 32 ? 4 : 9;
    constexpr std::size_t groupPictures = bits == 32 ? 1 : 2;
    constexpr std::size_t groupReach = bits == 32 ? 8 : 12;
    const auto unpackGroups = [](const std::uint8_t* run, StaticImage* out, std::size_t groups) {
        for (std::size_t g = 0; g < groups; ++g) {
            const std::uint8_t* group = run + groupBytes * g;
            out[groupPictures * g] =
                fromTopBits<ImageBits, XBits, YBits>(rxdetail::loadBigEndian<std::uint64_t>(group));
            if constexpr (groupPictures == 2)
                out[2 * g + 1] =
                    fromTopBits<ImageBits, XBits, YBits>(rxdetail::loadBigEndian<std::uint64_t>(group + 4) << 4);
        }
    };
    const std::size_t count = images.size();
    const std::size_t wholeGroups = count / groupPictures;
    const std::size_t inPlace =
        packed.size() < groupReach ? 0 : std::min(wholeGroups, (packed.size() - groupReach) / groupBytes + 1);
    unpackGroups(packed.data(), images.data(), inPlace);
    // What is left: fewer than two groups' bytes, padded to where their loads reach.
    const std::size_t done = inPlace * groupPictures;
    if (done == count) return;
    std::uint8_t tail[2 * groupBytes + groupReach] = {};
    const std::size_t from = inPlace * groupBytes;
    std::memcpy(tail, packed.data() + from, std::min(packed.size() - from, sizeof tail));
    const std::size_t left = count - done;
    unpackGroups(tail, images.data() + done, left / groupPictures);
    if (left % groupPictures != 0) {
        // The odd last 36-bit picture: the first half of a pair.
        const std::size_t last = left / groupPictures;
        images[count - 1] =
            fromTopBits<ImageBits, XBits, YBits>(rxdetail::loadBigEndian<std::uint64_t>(tail + groupBytes * last));
    }
}

}  // namespace

void unpackStaticImages(std::span<const std::uint8_t> packed, StaticImageLayout layout, std::span<StaticImage> images) {
    if (images.empty()) return;
    const bool complete = layout.byteCount(images.size()) <= packed.size();
    if (layout.imageBits == 14 && layout.xBits == 11 && layout.yBits == 11) {
        if (complete) return unpackInPlace<14, 11, 11>(packed, images);
        unpackLayout<14, 11, 11>(packed, images);
    } else if (layout.imageBits == 12 && layout.xBits == 10 && layout.yBits == 10) {
        if (complete) return unpackInPlace<12, 10, 10>(packed, images);
        unpackLayout<12, 10, 10>(packed, images);
    } else {
        unpackLayout<0, 0, 0>(packed, images, layout.imageBits, layout.xBits, layout.yBits);
    }
}

namespace {

StaticImages readStaticImages(RXDataReader& reader, const TWVersion& version) {
    StaticImages result;
    std::uint8_t count = reader.read<std::uint8_t>();
    if (count == 255) {
        result.toRetainFromPrevious = reader.read<std::uint8_t>();
        count = reader.read<std::uint8_t>();
    }
    const StaticImageLayout layout = StaticImageLayout::forVersion(version);
    // The count is at most 255, so the packed run is a few hundred bytes at most; the byte read is
    // checked against what the datagram holds before anything is allocated.
    const std::span<const std::uint8_t> packed = reader.readSpan(static_cast<std::ptrdiff_t>(layout.byteCount(count)));
    result.images.resize(count);
    unpackStaticImages(packed, layout, result.images);
    return result;
}

// Filled in place: the name is decoded straight into the record and the colours copied into it
// once, with nothing moved afterwards.
void readMobileDefinition(RXDataReader& reader, FrameMobileDefinition& definition) {
    definition.mobileId = reader.read<std::uint8_t>();
    definition.charType = mobileTypeFromRawValue(reader.read<std::uint8_t>()).value_or(MobileType::unknown);
    definition.imageId = reader.read<std::uint16_t>();
    reader.readNullTerminatedString(definition.name);
    const std::span<const std::uint8_t> colors = reader.readSpan(reader.read<std::uint8_t>());
    definition.colors.assign(colors.begin(), colors.end());
}

PowerBar readPowerBar(RXDataReader& reader) {
    PowerBar bar;
    bar.health = reader.read<std::uint8_t>();
    bar.capacity = reader.read<std::uint8_t>();
    return bar;
}

}  // namespace

std::optional<MobileType> mobileTypeFromRawValue(std::uint8_t rawValue) noexcept {
    if (rawValue < kMobileTypeNames.size()) return static_cast<MobileType>(rawValue);
    return std::nullopt;
}

std::optional<BubbleType> bubbleTypeFromRawValue(std::uint8_t rawValue) noexcept {
    if (rawValue < kBubbleTypeNames.size() || rawValue == 255) return static_cast<BubbleType>(rawValue);
    return std::nullopt;
}

std::optional<BubbleLanguage> bubbleLanguageFromRawValue(std::uint8_t rawValue) noexcept {
    if (rawValue < kBubbleLanguageNames.size() || rawValue == 255) return static_cast<BubbleLanguage>(rawValue);
    return std::nullopt;
}

BubbleLanguage parseBubbleLanguage(std::uint8_t rawValue) noexcept {
    if (rawValue < kBubbleLanguageNames.size()) return static_cast<BubbleLanguage>(rawValue);
    return BubbleLanguage::unknown;
}

std::string describe(MobileType value) {
    const auto raw = static_cast<std::uint8_t>(value);
    return raw < kMobileTypeNames.size() ? kMobileTypeNames[raw] : "unknown";
}

std::string describe(BubbleType value) {
    const auto raw = static_cast<std::uint8_t>(value);
    return raw < kBubbleTypeNames.size() ? kBubbleTypeNames[raw] : "unknown";
}

std::string describe(BubbleLanguage value) {
    const auto raw = static_cast<std::uint8_t>(value);
    return raw < kBubbleLanguageNames.size() ? kBubbleLanguageNames[raw] : "unknown";
}

StaticImageLayout StaticImageLayout::forVersion(const TWVersion& version) {
    // Unknown sorts below every specific version, so it takes the older layout too.
    if (version < kWideStaticImagesVersion) return StaticImageLayout{12, 10, 10};
    return StaticImageLayout{14, 11, 11};
}

UdpFrame readUdpFrame(RXDataReader& reader, const TWVersion& version) {
    // Work on a copy so that a failure leaves the caller's reader where it was.
    RXDataReader in = reader;
    UdpFrame frame;
    frame.type = in.read<std::uint16_t>();
    frame.clientAck = in.read<std::uint8_t>();
    frame.frameNumber = in.read<std::uint32_t>();
    frame.replayFrameNumber = in.read<std::uint32_t>();

    const std::uint8_t definitionCount = in.read<std::uint8_t>();
    // Each record is at least 6 bytes, so only reserve what the datagram can actually hold.
    frame.mobileDefinitions.reserve(std::min<std::size_t>(definitionCount, std::size_t(in.remainingCount()) / 6));
    for (std::uint8_t i = 0; i < definitionCount; ++i) readMobileDefinition(in, frame.mobileDefinitions.emplace_back());

    frame.health = readPowerBar(in);
    frame.spirit = readPowerBar(in);
    frame.balance = readPowerBar(in);
    frame.lighting = in.read<std::uint8_t>();
    frame.staticImages = readStaticImages(in, version);

    const std::uint8_t positionCount = in.read<std::uint8_t>();
    // A later record for the same mobile replaces the earlier one.
    if (in.remainingCount() >= std::ptrdiff_t(positionCount) * kPositionRecordSize) {
        // Every record is at hand (the usual case): one check for the run, then plain loads.
        const std::uint8_t* at = in.readSpan(std::ptrdiff_t(positionCount) * kPositionRecordSize).data();
        frame.mobilePositions = FlatByteKeyedMap<FrameMobilePosition>::fromRecords(
            positionCount, [&at] { return *at++; },
            [&at](FrameMobilePosition& position) {
                position.frame = at[0];
                position.x = static_cast<std::int16_t>(rxdetail::loadBigEndian<std::uint16_t>(at + 1));
                position.y = static_cast<std::int16_t>(rxdetail::loadBigEndian<std::uint16_t>(at + 3));
                position.tag = at[5];
                at += kPositionRecordSize - 1;
            });
    } else {
        // Cut short: read field by field so the error names the field that is missing.
        frame.mobilePositions = FlatByteKeyedMap<FrameMobilePosition>::fromRecords(
            positionCount, [&in] { return in.read<std::uint8_t>(); },
            [&in](FrameMobilePosition& position) {
                position.frame = in.read<std::uint8_t>();
                position.x = in.read<std::int16_t>();
                position.y = in.read<std::int16_t>();
                position.tag = in.read<std::uint8_t>();
            });
    }
    reader = in;
    return frame;
}
