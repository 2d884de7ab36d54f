#pragma once
// Test-side encoders of the UDP game protocol, acting as the game server: UDP game frames, their
// packed static pictures (both layouts), text segments with bubbles, sounds and inventory packets,
// and a server-side reliable text stream that cuts segments across datagrams, loses frames and
// sends catch-up frames. Used by the protocol tests, the loopback game server and end-to-end
// tests.
//
// Everything here encodes the records of TWProtocolLib/UdpFrame.h and TWProtocolLib/TextSegment.h,
// so a fixture is written as the value the client is expected to decode.

#include "TWProtocolLib/TWVersion.h"
#include "TWProtocolLib/TextSegment.h"
#include "TWProtocolLib/UdpFrame.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <span>
#include <string_view>
#include <vector>

namespace ProtocolFixtures {

using Bytes = std::vector<std::uint8_t>;

// "00 0B 41 0d" -> {0x00, 0x0B, 0x41, 0x0D}; blanks and line breaks are ignored. Throws
// std::invalid_argument for anything else.
Bytes hexBytes(std::string_view text);
// The parts one after the other.
Bytes concatBytes(std::initializer_list<std::span<const std::uint8_t>> parts);

// The protocol versions on either side of the static-picture layout change.
inline constexpr TWVersion kNarrowStaticsVersion = TWVersion::specific(365, 0);  // 12/10/10 bits
inline constexpr TWVersion kWideStaticsVersion = TWVersion::specific(366, 0);    // 14/11/11 bits

// Packs bit fields most significant bit first, with no gaps; the last byte is zero-padded.
class BitWriter {
public:
    // The low `bitCount` bits (0 to 32) of `value`.
    void write(std::uint32_t value, int bitCount);
    // Two's complement of `value` cut to `bitCount` bits.
    void writeSigned(std::int32_t value, int bitCount) { write(static_cast<std::uint32_t>(value), bitCount); }
    std::size_t bitCount() const { return bits_; }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    std::size_t bits_ = 0;
};

// Appends big-endian integers, bytes and strings.
class ByteSink {
public:
    ByteSink& u8(std::uint8_t value);
    ByteSink& u16(std::uint16_t value);
    ByteSink& i16(std::int16_t value) { return u16(static_cast<std::uint16_t>(value)); }
    ByteSink& u32(std::uint32_t value);
    ByteSink& bytes(std::span<const std::uint8_t> bytes);
    // Mac OS Roman (characters outside it become '?'), then one zero byte.
    ByteSink& cString(std::string_view utf8);
    // One length byte, then the bytes (at most 255).
    ByteSink& pascal(std::span<const std::uint8_t> bytes);
    const Bytes& data() const { return data_; }
    Bytes take() { return std::move(data_); }

private:
    Bytes data_;
};

// Static-images block: the one-byte head, or the three-byte head when something is retained from
// the previous frame or there are 255 pictures (or `longHead` asks for it), then the packed
// pictures in the layout of `version`.
Bytes encodeStaticImages(const StaticImages& statics, const TWVersion& version, bool longHead = false);
// The fixed part of a frame, from `type` to the last position record (no length field).
Bytes encodeFixedPart(const UdpFrame& frame, const TWVersion& version);
// A whole datagram: UInt16 length, fixed part, reliable-stream bytes. `padding` makes the length
// field that many bytes smaller than the datagram's true length (negative: larger).
Bytes encodeDatagram(const UdpFrame& frame, const TWVersion& version, std::span<const std::uint8_t> reliableBytes = {},
                     int padding = 0);

// One bubble record. The type byte carries `flags` & 0x20 and derives 0x40 from `language` and
// 0x80 from `x`/`y`; `unknownLanguage` sets bit 0x40 of the language byte (and then no text is
// written). BubbleType::unknown is written as code 31.
Bytes encodeBubble(const FrameSpeechBubble& bubble);
// One packet body with its code byte, as an entry of a list (code | 0x80 when it has a sequence).
Bytes encodeInventoryEntry(const InventoryPacket& packet);
// The inventory block: 0 for no packets, the packet itself for one, a list (kind 7) for more.
Bytes encodeInventoryBlock(const std::vector<InventoryPacket>& packets);
// Lines joined with carriage returns, Mac OS Roman, zero-terminated.
Bytes encodeTextMessages(const std::vector<std::string>& messages);

// How much of a segment body to write.
enum class SegmentTail {
    full,           // text, bubbles, sounds and inventory, always
    omitWhenEmpty,  // stop after the last non-empty part (the text is always written)
};
// A whole segment: UInt16 length, then the body.
Bytes encodeTextSegment(const TextSegment& segment, SegmentTail tail = SegmentTail::full);
// A segment around an arbitrary body (its length must fit in 16 bits).
Bytes wrapSegmentBody(std::span<const std::uint8_t> body);

// A frame built field by field, e.g.
//     UdpFrameBuilder(kWideStaticsVersion).frameNumber(7).mobile({...}).position(3, {...})
//         .segment(textSegment).build();
class UdpFrameBuilder {
public:
    explicit UdpFrameBuilder(TWVersion version = kWideStaticsVersion) : version_(version) {}

    UdpFrameBuilder& type(std::uint16_t value) {
        frame_.type = value;
        return *this;
    }
    UdpFrameBuilder& clientAck(std::uint8_t value) {
        frame_.clientAck = value;
        return *this;
    }
    UdpFrameBuilder& frameNumber(std::uint32_t value) {
        frame_.frameNumber = value;
        return *this;
    }
    UdpFrameBuilder& replayFrom(std::uint32_t value) {
        frame_.replayFrameNumber = value;
        return *this;
    }
    UdpFrameBuilder& mobile(FrameMobileDefinition definition);
    UdpFrameBuilder& position(std::uint8_t mobileId, FrameMobilePosition position);
    UdpFrameBuilder& bars(PowerBar health, PowerBar spirit, PowerBar balance);
    UdpFrameBuilder& lighting(std::uint8_t value) {
        frame_.lighting = value;
        return *this;
    }
    UdpFrameBuilder& staticImage(StaticImage image);
    UdpFrameBuilder& retainStatics(std::uint8_t count) {
        frame_.staticImages.toRetainFromPrevious = count;
        return *this;
    }
    // Appends raw reliable-stream bytes (possibly part of a segment).
    UdpFrameBuilder& reliableBytes(std::span<const std::uint8_t> bytes);
    UdpFrameBuilder& segment(const TextSegment& segment, SegmentTail tail = SegmentTail::full);
    UdpFrameBuilder& padding(int bytes) {
        padding_ = bytes;
        return *this;
    }

    // The frame the client should decode (positions keyed by id; a repeated id keeps the last).
    const UdpFrame& frame() const { return frame_; }
    const Bytes& reliable() const { return reliable_; }
    Bytes build() const;

private:
    TWVersion version_;
    UdpFrame frame_;
    // Every position record in order, duplicates included, as they go on the wire.
    std::vector<std::pair<std::uint8_t, FrameMobilePosition>> positions_;
    Bytes reliable_;
    int padding_ = 0;
};

// The server's side of the reliable text stream: text waits in a queue, each frame carries the
// next bytes of it (so segments are cut across datagrams wherever the chunk size falls), and a
// catch-up frame resends everything from a given frame on. Dropping a datagram (not feeding it to
// the client) is how a test loses a frame.
class ServerReliableStream {
public:
    explicit ServerReliableStream(TWVersion version = kWideStaticsVersion, std::uint32_t firstFrameNumber = 1)
        : version_(version), nextFrameNumber_(firstFrameNumber) {}

    void queue(std::span<const std::uint8_t> bytes);
    void queue(const TextSegment& segment) { queue(encodeTextSegment(segment)); }
    std::size_t queuedBytes() const { return queued_.size(); }
    std::uint32_t nextFrameNumber() const { return nextFrameNumber_; }

    // The next frame: `scene` gives every field but the frame and replay numbers; it carries up to
    // `maxReliableBytes` of the queued text.
    Bytes nextDatagram(UdpFrame scene = {}, std::size_t maxReliableBytes = std::numeric_limits<std::size_t>::max());
    // The next frame as a catch-up from `replayFrom`: it carries the text of every frame from
    // `replayFrom` on, then up to `maxNewBytes` of newly queued text.
    Bytes catchUpDatagram(std::uint32_t replayFrom, UdpFrame scene = {},
                          std::size_t maxNewBytes = std::numeric_limits<std::size_t>::max());

private:
    Bytes takeQueued(std::size_t maxBytes);

    TWVersion version_;
    std::uint32_t nextFrameNumber_;
    Bytes queued_;
    std::map<std::uint32_t, Bytes> sentText_;  // frame number -> the new text it carried
};

}  // namespace ProtocolFixtures
