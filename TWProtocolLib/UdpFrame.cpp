#include "TWProtocolLib/UdpFrame.h"

#include "datautils/RXBitReader.h"
#include "datautils/RXDataReader.h"

#include <algorithm>
#include <array>

namespace {

// The protocol version from which static pictures are packed in 36 rather than 32 bits.
constexpr TWVersion kWideStaticImagesVersion = TWVersion::specific(366, 0);

constexpr std::array<const char*, 4> kMobileTypeNames{"unknown", "player", "monster", "npc"};
constexpr std::array<const char*, 9> kBubbleTypeNames{"speech",    "whisper", "yell",
                                                      "think",     "actionBlue", "growl",
                                                      "actionRed", "ponder",  "actionGreen"};
constexpr std::array<const char*, 11> kBubbleLanguageNames{"halfling", "sylvan", "people",  "thoom",
                                                           "dwarf",    "zo",     "ancient", "magic",
                                                           "common",   "code",   "lore"};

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
    RXBitReader bits(packed);
    result.images.reserve(count);
    for (std::uint8_t i = 0; i < count; ++i) {
        StaticImage image;
        image.image = bits.readUnsigned(layout.imageBits);
        image.x = bits.readSigned(layout.xBits);
        image.y = bits.readSigned(layout.yBits);
        result.images.push_back(image);
    }
    return result;
}

FrameMobileDefinition readMobileDefinition(RXDataReader& reader) {
    FrameMobileDefinition definition;
    definition.mobileId = reader.read<std::uint8_t>();
    definition.charType = mobileTypeFromRawValue(reader.read<std::uint8_t>()).value_or(MobileType::unknown);
    definition.imageId = reader.read<std::uint16_t>();
    definition.name = reader.readNullTerminatedString();
    definition.colors = reader.readPascalData();
    return definition;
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
    for (std::uint8_t i = 0; i < definitionCount; ++i) frame.mobileDefinitions.push_back(readMobileDefinition(in));

    frame.health = readPowerBar(in);
    frame.spirit = readPowerBar(in);
    frame.balance = readPowerBar(in);
    frame.lighting = in.read<std::uint8_t>();
    frame.staticImages = readStaticImages(in, version);

    const std::uint8_t positionCount = in.read<std::uint8_t>();
    for (std::uint8_t i = 0; i < positionCount; ++i) {
        const std::uint8_t mobileId = in.read<std::uint8_t>();
        FrameMobilePosition position;
        position.frame = in.read<std::uint8_t>();
        position.x = in.read<std::int16_t>();
        position.y = in.read<std::int16_t>();
        position.tag = in.read<std::uint8_t>();
        // A later record for the same mobile replaces the earlier one.
        frame.mobilePositions.insert_or_assign(mobileId, position);
    }
    reader = in;
    return frame;
}
