#include "TWProtocolLib/TextSegment.h"

#include "Platform/Logging/Logging.h"
#include "datautils/MacRoman.h"
#include "datautils/RXDataReader.h"
#include "datautils/detail/WordScan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

namespace {

constexpr std::uint8_t kSequenceFlag = 0x80;
constexpr std::uint8_t kCodeMask = 0x7F;
constexpr std::uint8_t kInventoryListCode = 7;
constexpr std::uint8_t kFirstInvalidListCode = 9;

bool atEnd(const RXDataReader& reader) { return reader.remainingCount() == 0; }

std::optional<std::uint8_t> readSequence(RXDataReader& reader, bool hasSequence) {
    if (!hasSequence) return std::nullopt;
    return reader.read<std::uint8_t>();
}

InventoryPacket readRefresh(RXDataReader& reader) {
    const std::uint8_t count = reader.read<std::uint8_t>();
    // The equipped mask is one bit per item, but never more than four bytes: items past the 32nd
    // have no bit of their own and count as not equipped.
    const std::size_t maskBytes = count <= 24 ? (std::size_t(count) + 7) / 8 : 4;
    const std::span<const std::uint8_t> mask = reader.readSpan(static_cast<std::ptrdiff_t>(maskBytes));
    const std::span<const std::uint8_t> ids = reader.readSpan(static_cast<std::ptrdiff_t>(count) * 2);

    InventoryPacket::refresh refresh;
    refresh.items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        InventoryPacket::InventoryItem item;
        item.itemId = static_cast<std::uint16_t>((ids[2 * i] << 8) | ids[2 * i + 1]);
        item.sequence =
            static_cast<int>(std::count_if(refresh.items.begin(), refresh.items.end(),
                                           [&](const auto& earlier) { return earlier.itemId == item.itemId; }));
        const std::size_t maskByte = i / 8;
        item.equipped = maskByte < mask.size() && ((mask[maskByte] >> (i % 8)) & 1) != 0;
        refresh.items.push_back(std::move(item));
    }
    return refresh;
}

std::string describeSequence(const std::optional<std::uint8_t>& sequence) {
    return sequence ? std::to_string(*sequence) : "nil";
}

}  // namespace

std::vector<std::string> readTextMessages(RXDataReader& reader) {
    // Split on the raw bytes and decode each line once: carriage return and line feed are the
    // same bytes in Mac OS Roman as in ASCII. Lines are separated by carriage returns; a carriage
    // return followed by a line feed is one character (CR LF) and does not separate. Empty pieces
    // are dropped. One pass finds the separators and the terminating zero together, and the
    // pieces are found first so that the list is allocated once. The first few are kept in a
    // plain array (left uninitialised: zeroing it costs more than splitting a line), the rest,
    // rarely, in a list.
    const std::span<const std::uint8_t> rest = reader.remainingSpan();
    const std::uint8_t* const begin = rest.data();
    const std::uint8_t* const end = begin + rest.size();
    struct Piece {
        std::size_t from;
        std::size_t to;
    };
    Piece line[8];
    std::vector<Piece> pieces;
    std::size_t lineCount = 0;
    const auto addPiece = [&](std::size_t from, std::size_t to) {
        if (to <= from) return;
        if (lineCount < std::size(line))
            line[lineCount] = Piece{from, to};
        else {
            if (pieces.empty()) pieces.assign(std::begin(line), std::end(line));
            pieces.push_back(Piece{from, to});
        }
        ++lineCount;
    };
    std::size_t start = 0;
    const std::uint8_t* at = begin;
    for (;;) {
        at = rxdetail::findEitherByte(at, end, 0, '\r');
        if (at == end) throw RXDataReaderError(RXDataReaderError::stringTerminatorNotFound{reader.offset()});
        const auto i = static_cast<std::size_t>(at - begin);
        if (*at == 0) {
            addPiece(start, i);
            break;
        }
        if (end - at >= 2 && at[1] == '\n') {
            at += 2;
            continue;
        }
        addPiece(start, i);
        start = i + 1;
        ++at;
    }
    const std::span<const std::uint8_t> text = rest.first(static_cast<std::size_t>(at - begin));
    reader.skip(static_cast<std::ptrdiff_t>(text.size()) + 1);

    std::vector<std::string> lines;
    lines.reserve(lineCount);
    for (std::size_t k = 0; k < lineCount; ++k) {
        const Piece piece = lineCount <= std::size(line) ? line[k] : pieces[k];
        decodeMacRoman(text.subspan(piece.from, piece.to - piece.from), lines.emplace_back());
    }
    return lines;
}

std::vector<FrameSpeechBubble> readSpeechBubbles(RXDataReader& reader) {
    std::vector<FrameSpeechBubble> bubbles;
    if (atEnd(reader)) return bubbles;
    const std::uint8_t count = reader.read<std::uint8_t>();
    // Each record takes at least two bytes: reserve no more than the body can hold.
    bubbles.reserve(std::min<std::size_t>(count, std::size_t(reader.remainingCount()) / 2));
    for (std::uint8_t i = 0; i < count; ++i) {
        // Filled in place; a bubble cut short fails the whole list, so none is left half read.
        FrameSpeechBubble& bubble = bubbles.emplace_back();
        bubble.speaker = reader.read<std::uint8_t>();
        const std::uint8_t typeByte = reader.read<std::uint8_t>();
        bubble.type = bubbleTypeFromRawValue(typeByte & 0x1F).value_or(BubbleType::unknown);
        bubble.flags = typeByte & 0xE0;
        bool textFollows = true;
        if (typeByte & 0x40) {
            const std::uint8_t languageByte = reader.read<std::uint8_t>();
            bubble.language = parseBubbleLanguage(languageByte & 0x0F);
            bubble.unknownLanguage = languageByte > 63;
            // Speech the player cannot understand comes without its words.
            textFollows = !bubble.unknownLanguage;
        }
        if (typeByte & 0x80) {
            bubble.x = reader.read<std::int16_t>();
            bubble.y = reader.read<std::int16_t>();
        }
        if (textFollows) reader.readNullTerminatedString(bubble.message);
    }
    return bubbles;
}

InlineVector<SoundTrigger, 4> readSoundTriggers(RXDataReader& reader) {
    InlineVector<SoundTrigger, 4> sounds;
    if (atEnd(reader)) return sounds;
    const std::uint8_t count = reader.read<std::uint8_t>();
    const std::span<const std::uint8_t> ids = reader.readSpan(static_cast<std::ptrdiff_t>(count) * 2);
    for (std::size_t i = 0; i < count; ++i)
        sounds.push_back(SoundTrigger{static_cast<std::uint16_t>((ids[2 * i] << 8) | ids[2 * i + 1])});
    return sounds;
}

InventoryPacket readInventoryPacket(RXDataReader& reader, std::uint8_t subcommand, bool hasSequence) {
    switch (subcommand) {
    case 1:
        if (hasSequence) return InventoryPacket::null{};
        return readRefresh(reader);
    case 2:
    case 3: {
        InventoryPacket::add add;
        add.itemId = reader.read<std::uint16_t>();
        add.sequence = readSequence(reader, hasSequence);
        add.label = reader.readNullTerminatedString();
        add.equip = subcommand == 3;
        return add;
    }
    case 4: {
        const std::uint16_t itemId = reader.read<std::uint16_t>();
        return InventoryPacket::remove{itemId, readSequence(reader, hasSequence)};
    }
    case 5: {
        const std::uint16_t itemId = reader.read<std::uint16_t>();
        return InventoryPacket::equip{itemId, readSequence(reader, hasSequence)};
    }
    case 6: {
        const std::uint16_t itemId = reader.read<std::uint16_t>();
        return InventoryPacket::unequip{itemId, readSequence(reader, hasSequence)};
    }
    case 7: {
        // Only meaningful as the list code itself; a nested one is reported and dropped.
        const std::uint16_t itemId = reader.read<std::uint16_t>();
        const std::uint8_t sequence = readSequence(reader, hasSequence).value_or(255);
        // Every inventory list of a server's frames may hold one: the program's throttle keeps the
        // output within bounds, and the next line says how many it held back.
        static constexpr const char* kNested = "Unexpected inventory subcommand [multinv:iple]: ";
        if (const auto suppressed = LoggingSystem::admitThrottled(kNested)) {
            std::printf("%s%u, %u", kNested, unsigned(itemId), unsigned(sequence));
            if (*suppressed > 0) std::printf(" suppressed=%llu", static_cast<unsigned long long>(*suppressed));
            std::printf("\n");
            std::fflush(stdout);
        }
        return InventoryPacket::null{};
    }
    case 8: {
        InventoryPacket::rename rename;
        rename.itemId = reader.read<std::uint16_t>();
        rename.sequence = readSequence(reader, hasSequence).value_or(0);
        rename.label = reader.readNullTerminatedString();
        return rename;
    }
    default: return InventoryPacket::null{};
    }
}

std::vector<InventoryPacket> readInventoryPackets(RXDataReader& reader) {
    std::vector<InventoryPacket> packets;
    if (atEnd(reader)) return packets;
    const std::uint8_t head = reader.read<std::uint8_t>();
    const std::uint8_t kind = head & kCodeMask;
    const bool hasSequence = (head & kSequenceFlag) != 0;
    if (kind == 0 || kind >= kFirstInvalidListCode) return packets;
    if (kind != kInventoryListCode) {
        packets.push_back(readInventoryPacket(reader, kind, hasSequence));
        return packets;
    }
    const std::uint8_t count = reader.read<std::uint8_t>();
    for (std::uint8_t i = 0; i < count; ++i) {
        // A list that ends early or holds a code it cannot have is dropped whole.
        if (atEnd(reader)) return {};
        const std::uint8_t entry = reader.read<std::uint8_t>();
        const std::uint8_t code = entry & kCodeMask;
        if (code >= kFirstInvalidListCode) return {};
        packets.push_back(readInventoryPacket(reader, code, (entry & kSequenceFlag) != 0));
    }
    return packets;
}

namespace {

enum class SegmentReadOutcome { segment, incomplete, undecodable };

struct SegmentReadResult {
    SegmentReadOutcome outcome = SegmentReadOutcome::incomplete;
    std::uint16_t length = 0;       // the body length, once the length field has been read
    std::ptrdiff_t remaining = -1;  // body bytes at hand when the length field was read but they fall short
};

// How many segments have fully arrived from the reader's position, by their length fields alone
// (whether they decode does not matter here).
std::size_t countWholeSegments(const RXDataReader& reader, std::ptrdiff_t terminalOffset) {
    const std::span<const std::uint8_t> data = reader.data();
    const std::size_t end = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(terminalOffset, 0, std::ssize(data)));
    std::size_t at = static_cast<std::size_t>(reader.offset());
    std::size_t count = 0;
    while (at < end && end - at >= 2) {
        const std::size_t length = std::size_t(data[at] << 8 | data[at + 1]);
        if (end - at - 2 < length) break;
        at += 2 + length;
        ++count;
    }
    return count;
}

void printIncomplete(std::uint16_t want, std::ptrdiff_t remaining) {
    std::printf("Aborting tryReadTextSegment - want %u but %td remain\n", unsigned(want), remaining);
    std::fflush(stdout);
}

// The common core of the two segment reads: tells a segment still in transit apart from a
// complete one whose body cannot be decoded, which tryReadTextSegment reports alike. A segment is
// decoded into `segment` (left partly filled when it is undecodable).
SegmentReadResult readTextSegment(RXDataReader& reader, std::ptrdiff_t terminalOffset, TextSegment& segment) {
    SegmentReadResult result;
    const std::ptrdiff_t start = reader.offset();
    const auto dataEnd = static_cast<std::ptrdiff_t>(reader.data().size());
    const std::ptrdiff_t end = std::min(terminalOffset, dataEnd);
    if (dataEnd - start < 2) {
        result.outcome = SegmentReadOutcome::incomplete;
        return result;
    }
    const std::span<const std::uint8_t> data = reader.data();
    const std::uint16_t length =
        static_cast<std::uint16_t>((data[std::size_t(start)] << 8) | data[std::size_t(start) + 1]);
    const std::ptrdiff_t remaining = end - (start + 2);
    result.length = length;
    if (remaining < length) {
        result.remaining = remaining;
        result.outcome = SegmentReadOutcome::incomplete;
        return result;
    }

    // The body's parts are read from a reader that sees only this segment's bytes.
    RXDataReader body(data.subspan(std::size_t(start) + 2, length));
    try {
        segment.messages = readTextMessages(body);
        segment.bubbles = readSpeechBubbles(body);
        segment.sounds = readSoundTriggers(body);
        segment.inventory = readInventoryPackets(body);
        result.outcome = SegmentReadOutcome::segment;
        reader.setOffset(start + 2 + length);
    } catch (const RXDataReaderError&) {
        result.outcome = SegmentReadOutcome::undecodable;
    }
    return result;
}

}  // namespace

std::optional<TextSegment> tryReadTextSegment(RXDataReader& reader, std::ptrdiff_t terminalOffset) {
    TextSegment segment;
    const auto result = readTextSegment(reader, terminalOffset, segment);
    if (result.remaining >= 0) printIncomplete(result.length, result.remaining);
    if (result.outcome != SegmentReadOutcome::segment) return std::nullopt;
    return segment;
}

std::vector<TextSegment> readAllTextSegments(RXDataReader& reader, std::ptrdiff_t terminalOffset,
                                             TextSegmentReadReport& report) {
    report = {};
    std::vector<TextSegment> segments;
    segments.reserve(countWholeSegments(reader, terminalOffset));
    while (reader.offset() < terminalOffset) {
        // Decoded in place (taken back off when it does not decode); past the segments counted
        // above only one still in transit can follow, which is decoded aside.
        SegmentReadResult result;
        if (segments.size() < segments.capacity()) {
            result = readTextSegment(reader, terminalOffset, segments.emplace_back());
            if (result.outcome != SegmentReadOutcome::segment) segments.pop_back();
        } else {
            TextSegment aside;
            result = readTextSegment(reader, terminalOffset, aside);
            if (result.outcome == SegmentReadOutcome::segment) segments.push_back(std::move(aside));
        }
        if (result.outcome == SegmentReadOutcome::incomplete) {
            if (result.remaining >= 0)
                report.incomplete = TextSegmentReadReport::Shortfall{result.length, result.remaining};
            break;
        }
        if (result.outcome == SegmentReadOutcome::undecodable) {
            // The whole segment has arrived, so waiting will not make it readable: step over it.
            if (report.skippedCount++ == 0) {
                report.firstSkippedOffset = reader.offset();
                report.firstSkippedLength = result.length;
            }
            reader.setOffset(reader.offset() + 2 + result.length);
        }
    }
    return segments;
}

std::vector<TextSegment> readAllTextSegments(RXDataReader& reader, std::ptrdiff_t terminalOffset) {
    TextSegmentReadReport report;
    std::vector<TextSegment> segments = readAllTextSegments(reader, terminalOffset, report);
    if (report.incomplete) printIncompleteSegment(*report.incomplete);
    if (report.skippedCount > 0) {
        // The stream reader's label: skipped segments are a property of the stream it carries.
        static const Logger logger("network.udp");
        logger.throttled(LogLevel::warning, "Skipping undecodable text segment",
                         [&] { return skippedSegmentMetadata(report); });
    }
    return segments;
}

void printIncompleteSegment(const TextSegmentReadReport::Shortfall& shortfall) {
    printIncomplete(shortfall.want, shortfall.remaining);
}

LogMetadata skippedSegmentMetadata(const TextSegmentReadReport& report) {
    LogMetadata metadata{{"offset", std::to_string(report.firstSkippedOffset)},
                         {"length", std::to_string(report.firstSkippedLength)}};
    if (report.skippedCount > 1) metadata.emplace("count", std::to_string(report.skippedCount));
    return metadata;
}

std::string describe(const InventoryPacket& packet) {
    using P = InventoryPacket;
    return std::visit(
        [](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, P::refresh>) {
                std::string text = "refresh(items: [";
                for (std::size_t i = 0; i < c.items.size(); ++i) {
                    const auto& item = c.items[i];
                    if (i) text += ", ";
                    text += "(itemId: " + std::to_string(item.itemId) +
                            ", sequence: " + (item.sequence ? std::to_string(*item.sequence) : "nil") +
                            ", equipped: " + (item.equipped ? "true" : "false") + ")";
                }
                return text + "])";
            } else if constexpr (std::is_same_v<C, P::add>) {
                return "add(itemId: " + std::to_string(c.itemId) + ", sequence: " + describeSequence(c.sequence) +
                       ", label: " + (c.label ? "\"" + *c.label + "\"" : "nil") +
                       ", equip: " + (c.equip ? "true" : "false") + ")";
            } else if constexpr (std::is_same_v<C, P::remove>) {
                return "remove(itemId: " + std::to_string(c.itemId) + ", sequence: " + describeSequence(c.sequence) +
                       ")";
            } else if constexpr (std::is_same_v<C, P::equip>) {
                return "equip(itemId: " + std::to_string(c.itemId) + ", sequence: " + describeSequence(c.sequence) +
                       ")";
            } else if constexpr (std::is_same_v<C, P::unequip>) {
                return "unequip(itemId: " + std::to_string(c.itemId) + ", sequence: " + describeSequence(c.sequence) +
                       ")";
            } else if constexpr (std::is_same_v<C, P::rename>) {
                return "rename(itemId: " + std::to_string(c.itemId) + ", sequence: " + std::to_string(c.sequence) +
                       ", label: \"" + c.label + "\")";
            } else {
                return "null";
            }
        },
        packet.value);
}
