#pragma once
// The fixed part of a UDP game frame: the scene the server describes in every datagram (frame
// numbers, new or changed mobiles, the three power bars, lighting, static pictures and where each
// visible mobile stands), plus the small enumerations the frame and its text segments share and
// the pointer record the client answers with.
//
// The bytes after the fixed part belong to the reliable text stream (see UDPStreamReader.h and
// TextSegment.h); readUdpFrame never touches them.

#include "TWProtocolLib/TWVersion.h"
#include "datautils/FlatByteKeyedMap.h"
#include "datautils/InlineVector.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class RXDataReader;

enum class MobileType : std::uint8_t { unknown = 0, player = 1, monster = 2, npc = 3 };

enum class BubbleType : std::uint8_t {
    speech = 0,
    whisper = 1,
    yell = 2,
    think = 3,
    actionBlue = 4,
    growl = 5,
    actionRed = 6,
    ponder = 7,
    actionGreen = 8,
    unknown = 255,
};

enum class BubbleLanguage : std::uint8_t {
    halfling = 0,
    sylvan = 1,
    people = 2,
    thoom = 3,
    dwarf = 4,
    zo = 5,
    ancient = 6,
    magic = 7,
    common = 8,
    code = 9,
    lore = 10,
    unknown = 255,
};

// Raw-value constructors: nothing for a byte outside each table.
std::optional<MobileType> mobileTypeFromRawValue(std::uint8_t rawValue) noexcept;
std::optional<BubbleType> bubbleTypeFromRawValue(std::uint8_t rawValue) noexcept;
std::optional<BubbleLanguage> bubbleLanguageFromRawValue(std::uint8_t rawValue) noexcept;
// Never fails: bytes outside 0...10 give `unknown`.
BubbleLanguage parseBubbleLanguage(std::uint8_t rawValue) noexcept;

// Case names, e.g. "monster", "actionBlue", "common".
std::string describe(MobileType value);
std::string describe(BubbleType value);
std::string describe(BubbleLanguage value);

struct FrameMobileDefinition {
    std::uint8_t mobileId = 0;
    MobileType charType = MobileType::unknown;
    std::uint16_t imageId = 0;
    std::string name;
    InlineVector<std::uint8_t, 16> colors;  // 0 to 255 colour bytes, as sent; inline up to 16

    bool operator==(const FrameMobileDefinition&) const = default;
};

struct FrameMobilePosition {
    std::uint8_t frame = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint8_t tag = 0;

    bool operator==(const FrameMobilePosition&) const = default;
};

struct PowerBar {
    std::uint8_t health = 0;    // the bar's current level
    std::uint8_t capacity = 0;  // the level the bar can reach

    static constexpr PowerBar full() { return PowerBar{255, 255}; }
    bool operator==(const PowerBar&) const = default;
};

struct StaticImage {
    std::uint32_t image = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const StaticImage&) const = default;
};

struct StaticImages {
    // How many static pictures of the previous frame the receiver keeps before appending these.
    std::uint8_t toRetainFromPrevious = 0;
    std::vector<StaticImage> images;

    bool operator==(const StaticImages&) const = default;
};

// Bit layout of one packed static picture; chosen by the stream's protocol version.
struct StaticImageLayout {
    int imageBits;
    int xBits;
    int yBits;

    constexpr int bitsPerImage() const { return imageBits + xBits + yBits; }
    // 12/10/10 bits before protocol 366 (and when the version is unknown), 14/11/11 from 366 on.
    static StaticImageLayout forVersion(const TWVersion& version);
    // Bytes that `count` packed pictures occupy (the last byte's spare low bits are unused).
    std::size_t byteCount(std::size_t count) const { return (count * std::size_t(bitsPerImage()) + 7) / 8; }
};

// Unpacks `images.size()` pictures from `packed`, which must hold layout.byteCount(images.size())
// bytes: image id, then x and y sign-extended, most significant bit first, no gaps.
void unpackStaticImages(std::span<const std::uint8_t> packed, StaticImageLayout layout, std::span<StaticImage> images);

struct UdpFrame {
    std::uint16_t type = 0;  // packet type as sent; not interpreted here
    std::uint8_t clientAck = 0;
    std::uint32_t frameNumber = 0;
    std::uint32_t replayFrameNumber = 0;  // 0, or the first frame a catch-up frame replays
    std::vector<FrameMobileDefinition> mobileDefinitions;
    PowerBar health;
    PowerBar spirit;
    PowerBar balance;
    std::uint8_t lighting = 0;
    StaticImages staticImages;
    // Ordered by mobile id like a std::map; one sorted array, so a frame costs one allocation here.
    FlatByteKeyedMap<FrameMobilePosition> mobilePositions;

    bool operator==(const UdpFrame&) const = default;
};

// The pointer and buttons the client reports in its answering datagram.
struct UdpResponse {
    std::int16_t pointerX = 0;
    std::int16_t pointerY = 0;
    std::uint16_t buttonState = 0;

    static constexpr UdpResponse blank() { return UdpResponse{}; }
    bool operator==(const UdpResponse&) const = default;
};

// Reads the fixed part of a frame from the reader's position (just after the datagram's length
// field) and leaves the position at the first reliable-stream byte. Throws RXDataReaderError (and,
// in principle, RXBitReaderError) on truncated input; no partial frame is returned. A mobile type
// byte outside the known table is kept as MobileType::unknown, so a server that adds a kind of
// mobile does not make whole frames unreadable.
UdpFrame readUdpFrame(RXDataReader& reader, const TWVersion& version);
