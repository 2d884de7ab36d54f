#pragma once
// Text segments: what the server says beyond the scene (text lines, speech bubbles, sound effects
// and inventory changes), carried in the reliable text stream that follows each frame's fixed part.
//
// Wire form of one segment: UInt16 L, then L body bytes holding, in order, one zero-terminated
// Mac OS Roman text (its lines separated by carriage returns), a bubble list, a sound list and one
// inventory block. The last three may be left out when the body ends before them.
//
// Every read of a segment's body is confined to its L bytes: a short or damaged body can never
// consume the bytes of the segment after it.

#include "Platform/Logging/Logging.h"
#include "TWProtocolLib/UdpFrame.h"
#include "datautils/InlineVector.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

class RXDataReader;

struct FrameSpeechBubble {
    std::uint8_t speaker = 0;  // id of the speaking mobile
    BubbleType type = BubbleType::speech;
    std::uint8_t flags = 0;                  // the type byte's top three bits, in place (0x20, 0x40, 0x80)
    std::optional<BubbleLanguage> language;  // present only when the bubble carries a language byte
    bool unknownLanguage = false;            // spoken in a language the player does not understand
    std::optional<std::int16_t> x;           // x and y are both present or both absent
    std::optional<std::int16_t> y;
    std::string message;

    bool operator==(const FrameSpeechBubble&) const = default;
};

struct SoundTrigger {
    std::uint16_t soundId = 0;

    bool operator==(const SoundTrigger&) const = default;
};

// One change to the player's inventory.
struct InventoryPacket {
    struct InventoryItem {
        std::uint16_t itemId = 0;
        std::optional<int> sequence;  // which of several items with this id, counted from 0
        bool equipped = false;
        bool operator==(const InventoryItem&) const = default;
    };
    struct refresh {
        std::vector<InventoryItem> items;
        bool operator==(const refresh&) const = default;
    };
    struct add {
        std::uint16_t itemId = 0;
        std::optional<std::uint8_t> sequence;
        std::optional<std::string> label;
        bool equip = false;
        bool operator==(const add&) const = default;
    };
    struct remove {
        std::uint16_t itemId = 0;
        std::optional<std::uint8_t> sequence;
        bool operator==(const remove&) const = default;
    };
    struct equip {
        std::uint16_t itemId = 0;
        std::optional<std::uint8_t> sequence;
        bool operator==(const equip&) const = default;
    };
    struct unequip {
        std::uint16_t itemId = 0;
        std::optional<std::uint8_t> sequence;
        bool operator==(const unequip&) const = default;
    };
    struct rename {
        std::uint16_t itemId = 0;
        std::uint8_t sequence = 0;
        std::string label;
        bool operator==(const rename&) const = default;
    };
    // Changes nothing.
    struct null {
        bool operator==(const null&) const = default;
    };
    using Case = std::variant<refresh, add, remove, equip, unequip, rename, null>;

    Case value = null{};

    InventoryPacket() = default;
    template <typename C>
    requires std::is_constructible_v<Case, C&&> InventoryPacket(C&& c) : value(std::forward<C>(c)) {}

    template <typename C> bool is() const noexcept { return std::holds_alternative<C>(value); }
    template <typename C> const C* getIf() const noexcept { return std::get_if<C>(&value); }

    bool operator==(const InventoryPacket&) const = default;
};

// e.g. "add(itemId: 3, sequence: nil, label: \"Sword\", equip: true)"; for test output and logs.
std::string describe(const InventoryPacket& packet);

struct TextSegment {
    std::vector<std::string> messages;
    std::vector<FrameSpeechBubble> bubbles;
    InlineVector<SoundTrigger, 4> sounds;  // rarely more than a few: kept inline up to four
    std::vector<InventoryPacket> inventory;

    bool operator==(const TextSegment&) const = default;
};

// One segment from the reader's position, the readable data ending at `terminalOffset` (clamped
// to the reader's data). Nothing when the segment has not fully arrived (then the line
// "Aborting tryReadTextSegment - want L but R remain" goes to standard output) or when its body
// cannot be decoded; in both cases the position stays at the segment's first byte. On success the
// position moves to the end of the segment's L body bytes, whatever the body's parts consumed.
std::optional<TextSegment> tryReadTextSegment(RXDataReader& reader, std::ptrdiff_t terminalOffset);

// Every whole segment from the reader's position up to `terminalOffset`, in order. Stops at the
// first segment that has not fully arrived and leaves the position at its first byte. A complete
// segment whose body cannot be decoded is skipped by its length so that it cannot hold back the
// text that follows it. One call writes at most one "Aborting tryReadTextSegment" line and one
// "Skipping undecodable text segment" record (however many segments it skipped).
std::vector<TextSegment> readAllTextSegments(RXDataReader& reader, std::ptrdiff_t terminalOffset);

// What a silent read of all segments came across, for a caller that writes (and rate-limits) its
// own diagnostics.
struct TextSegmentReadReport {
    struct Shortfall {
        std::uint16_t want;        // the body length of the segment still in transit
        std::ptrdiff_t remaining;  // its body bytes at hand
    };
    std::size_t skippedCount = 0;  // complete but undecodable segments stepped over
    std::ptrdiff_t firstSkippedOffset = 0;
    std::uint16_t firstSkippedLength = 0;
    std::optional<Shortfall> incomplete;  // set when the read stopped at a segment in transit
};
// As above, writing nothing: `report` says what the diagnostics would have told.
std::vector<TextSegment> readAllTextSegments(RXDataReader& reader, std::ptrdiff_t terminalOffset,
                                             TextSegmentReadReport& report);
// The metadata of "Skipping undecodable text segment": offset and length of the first skipped
// segment, and "count" when there were several.
LogMetadata skippedSegmentMetadata(const TextSegmentReadReport& report);
// The "Aborting tryReadTextSegment - want L but R remain" line on standard output.
void printIncompleteSegment(const TextSegmentReadReport::Shortfall& shortfall);

// The parts of a segment body. Each throws RXDataReaderError on truncated input. The bubble, sound
// and inventory readers yield an empty list, reading nothing, when the reader is at the end of its
// data.
std::vector<std::string> readTextMessages(RXDataReader& reader);
std::vector<FrameSpeechBubble> readSpeechBubbles(RXDataReader& reader);
InlineVector<SoundTrigger, 4> readSoundTriggers(RXDataReader& reader);
std::vector<InventoryPacket> readInventoryPackets(RXDataReader& reader);
// One packet body for `subcommand` (0...8); other codes give `null` and read nothing.
InventoryPacket readInventoryPacket(RXDataReader& reader, std::uint8_t subcommand, bool hasSequence);
