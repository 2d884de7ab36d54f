#pragma once
// MovieMobileDefinition: one mobile record of a movie's mobile-list frame (the recorder's view of
// one mobile: its slot, picture, name, colours, position and speech bubble).
//
// A list runs up to the slot tag -1. The slot tag is the slot (0...255) when a position block
// follows and slot + 266 when none does.

#include "TWProtocolLib/TWVersion.h"
#include "TWProtocolLib/TextSegment.h"
#include "TWProtocolLib/UdpFrame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class RXDataReader;

struct MovieMobileDefinition {
    static constexpr std::int32_t kEndOfList = -1;
    static constexpr std::int32_t kUnpositionedOffset = 266;
    static constexpr std::size_t kColorFieldLength = 30;
    static constexpr std::size_t kNameFieldLength = 48;

    std::int32_t slot = 0;  // as read: the slot; as written: the slot tag
    std::uint16_t imageId = 0;
    std::string name;
    std::vector<std::uint8_t> customColors;
    std::optional<FrameMobilePosition> position;
    std::optional<FrameSpeechBubble> bubble;
    std::int32_t descType = 0;

    // The record's bytes; `halfHeight` is half the height of the mobile's picture. Values that do
    // not fit their fields are cut to them (colours to 30 bytes, bounds to 16 bits, the bubble
    // text to 65535 bytes; a name or bubble text without a Mac OS Roman form is written with its
    // closest form).
    std::vector<std::uint8_t> encode(std::int32_t halfHeight) const;

    // One list, up to and including its -1. Throws MovieError for a recorder version whose lists
    // cannot be read, a negative slot tag or a value out of its range, RXDataReaderError when the
    // bytes run out.
    static std::vector<MovieMobileDefinition> readList(RXDataReader& reader, const TWVersion& recorderVersion);

    bool operator==(const MovieMobileDefinition&) const = default;
};
