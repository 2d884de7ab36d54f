/*
 * Builds the bytes a game server would send over UDP, so a test can feed them to the client's
 * decoder. ByteSink and BitWriter lay down the raw fields, the encode functions combine them into
 * pictures, bubbles, inventory, text segments and whole frames, and out-of-range counts and
 * lengths throw std::invalid_argument. UdpFrameBuilder and the encodeDatagram path share
 * appendFixedPart and datagramAround, so both give the same layout. Text segments are encoded
 * separately and travel as opaque bytes after the fixed part. ServerReliableStream cuts those
 * bytes into chunks and remembers the new text of each numbered frame, which is what lets a later
 * catch-up frame repeat it.
 */
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"

#include "datautils/MacRoman.h"

#include <algorithm>
#include <stdexcept>

namespace ProtocolFixtures {

Bytes hexBytes(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("hexBytes: not a hex digit");
    };
    Bytes out;
    // -1 means no first digit is pending. Blanks are skipped between the two digits of a byte as
    // well, so "4 1" still gives 0x41.
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == '\n') continue;
        const int value = nibble(c);
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("hexBytes: odd number of digits");
    return out;
}

Bytes concatBytes(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Bits of `value` above `bitCount` are ignored, and a field starts where the last one stopped. On
// an empty writer, write(5, 3) gives 0xA0 (101 at the top); write(1, 2) then sets the fifth bit,
// giving 0xA8.
void BitWriter::write(std::uint32_t value, int bitCount) {
    if (bitCount < 0 || bitCount > 32) throw std::invalid_argument("BitWriter: bit count out of range");
    for (int bit = bitCount - 1; bit >= 0; --bit) {
        // A byte is added only when a bit is about to go into it, so a zero-bit write adds nothing
        // and back() below has a byte to refer to.
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if ((value >> bit) & 1u) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bits_ % 8));
        ++bits_;
    }
}

ByteSink& ByteSink::u8(std::uint8_t value) {
    data_.push_back(value);
    return *this;
}

ByteSink& ByteSink::u16(std::uint16_t value) {
    data_.push_back(static_cast<std::uint8_t>(value >> 8));
    data_.push_back(static_cast<std::uint8_t>(value));
    return *this;
}

ByteSink& ByteSink::u32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) data_.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
}

ByteSink& ByteSink::bytes(std::span<const std::uint8_t> bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
}

ByteSink& ByteSink::cString(std::string_view utf8) {
    bytes(encodeMacRomanLossy(utf8));
    return u8(0);
}

ByteSink& ByteSink::pascal(std::span<const std::uint8_t> bytes) {
    // Checked before the length byte goes out, so a throw leaves the sink unchanged.
    if (bytes.size() > 255) throw std::invalid_argument("ByteSink: pascal data longer than 255 bytes");
    u8(static_cast<std::uint8_t>(bytes.size()));
    // this-> is needed because the parameter `bytes` hides the method of the same name.
    return this->bytes(bytes);
}

Bytes encodeStaticImages(const StaticImages& statics, const TWVersion& version, bool longHead) {
    if (statics.images.size() > 255) throw std::invalid_argument("encodeStaticImages: more than 255 pictures");
    const auto count = static_cast<std::uint8_t>(statics.images.size());
    ByteSink sink;
    // 255 in the first byte marks the long head, so a real count of 255 cannot use the short one.
    // Two pictures with nothing retained start with 02; with five retained they start with FF 05
    // 02.
    if (longHead || count == 255 || statics.toRetainFromPrevious != 0)
        sink.u8(255).u8(statics.toRetainFromPrevious).u8(count);
    else
        sink.u8(count);
    const StaticImageLayout layout = StaticImageLayout::forVersion(version);
    // One writer serves all pictures, so they are not aligned to bytes and only the end is padded.
    // At 14/11/11 bits a picture takes 36 bits: one fills 5 bytes, two fill exactly 9.
    BitWriter bits;
    for (const StaticImage& image : statics.images) {
        bits.write(image.image, layout.imageBits);
        bits.writeSigned(image.x, layout.xBits);
        bits.writeSigned(image.y, layout.yBits);
    }
    return sink.bytes(bits.bytes()).take();
}

namespace {

// Positions come in as a separate list and frame.mobilePositions is not read here. This lets the
// builder send repeated ids, which the keyed container cannot hold. The write order below is the
// wire order, so moving a line changes the format.
void appendFixedPart(ByteSink& sink, const UdpFrame& frame, const TWVersion& version,
                     const std::vector<std::pair<std::uint8_t, FrameMobilePosition>>& positions) {
    // Both counts are written as single bytes, so larger lists are refused before anything is
    // appended.
    if (frame.mobileDefinitions.size() > 255 || positions.size() > 255)
        throw std::invalid_argument("encodeFixedPart: more than 255 records");
    sink.u16(frame.type).u8(frame.clientAck).u32(frame.frameNumber).u32(frame.replayFrameNumber);
    sink.u8(static_cast<std::uint8_t>(frame.mobileDefinitions.size()));
    for (const FrameMobileDefinition& definition : frame.mobileDefinitions) {
        sink.u8(definition.mobileId).u8(static_cast<std::uint8_t>(definition.charType)).u16(definition.imageId);
        sink.cString(definition.name).pascal(definition.colors);
    }
    for (const PowerBar& bar : {frame.health, frame.spirit, frame.balance}) sink.u8(bar.health).u8(bar.capacity);
    sink.u8(frame.lighting);
    sink.bytes(encodeStaticImages(frame.staticImages, version));
    sink.u8(static_cast<std::uint8_t>(positions.size()));
    for (const auto& [id, position] : positions)
        sink.u8(id).u8(position.frame).i16(position.x).i16(position.y).u8(position.tag);
}

// The length field does not count its own two bytes. With 40 fixed bytes, 10 reliable bytes and a
// padding of 3 it says 47, though 50 bytes follow.
Bytes datagramAround(Bytes fixedPart, std::span<const std::uint8_t> reliableBytes, int padding) {
    // Computed in a signed 64-bit type so that a padding larger than the content shows up as a
    // negative number instead of wrapping round.
    const long long length = static_cast<long long>(fixedPart.size() + reliableBytes.size()) - padding;
    if (length < 0 || length > 0xFFFF) throw std::invalid_argument("encodeDatagram: length field out of range");
    ByteSink sink;
    sink.u16(static_cast<std::uint16_t>(length)).bytes(fixedPart).bytes(reliableBytes);
    return sink.take();
}

std::vector<std::pair<std::uint8_t, FrameMobilePosition>> positionList(const UdpFrame& frame) {
    return {frame.mobilePositions.begin(), frame.mobilePositions.end()};
}

// Tests whether a sequence is present, not its value, so sequence 0 still sets the flag.
std::uint8_t sequenceFlag(const std::optional<std::uint8_t>& sequence) { return sequence ? 0x80 : 0x00; }

}  // namespace

Bytes encodeFixedPart(const UdpFrame& frame, const TWVersion& version) {
    ByteSink sink;
    appendFixedPart(sink, frame, version, positionList(frame));
    return sink.take();
}

Bytes encodeDatagram(const UdpFrame& frame, const TWVersion& version, std::span<const std::uint8_t> reliableBytes,
                     int padding) {
    return datagramAround(encodeFixedPart(frame, version), reliableBytes, padding);
}

// The type byte is settled first and then decides which optional parts follow: language byte,
// position, text. An unknown type with a language and a position gives 0x1F | 0x40 | 0x80 = 0xDF.
Bytes encodeBubble(const FrameSpeechBubble& bubble) {
    const std::uint8_t code = bubble.type == BubbleType::unknown ? 0x1F : static_cast<std::uint8_t>(bubble.type);
    // The mask keeps `flags` from setting 0x40 or 0x80, which would announce parts that are not
    // written.
    std::uint8_t typeByte = code | (bubble.flags & 0x20);
    if (bubble.language || bubble.unknownLanguage) typeByte |= 0x40;
    if (bubble.x || bubble.y) typeByte |= 0x80;
    ByteSink sink;
    sink.u8(bubble.speaker).u8(typeByte);
    if (typeByte & 0x40) {
        const BubbleLanguage language = bubble.language.value_or(BubbleLanguage::unknown);
        const std::uint8_t languageCode =
            language == BubbleLanguage::unknown ? 0x0F : static_cast<std::uint8_t>(language);
        // With `unknownLanguage` set and no language given, this byte is 0x0F | 0x40 = 0x4F.
        sink.u8(static_cast<std::uint8_t>(languageCode | (bubble.unknownLanguage ? 0x40 : 0x00)));
    }
    // One bit covers both coordinates, so if only one is set the other is written as 0.
    if (typeByte & 0x80) sink.i16(bubble.x.value_or(0)).i16(bubble.y.value_or(0));
    if (!bubble.unknownLanguage) sink.cString(bubble.message);
    return sink.take();
}

// The variant alternative picks the layout. A sequence, when present, follows the item id:
// removing item 0x0102 with sequence 9 gives 84 01 02 09.
Bytes encodeInventoryEntry(const InventoryPacket& packet) {
    using P = InventoryPacket;
    ByteSink sink;
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, P::refresh>) {
                if (c.items.size() > 255) throw std::invalid_argument("encodeInventoryEntry: more than 255 items");
                const std::size_t count = c.items.size();
                sink.u8(1).u8(static_cast<std::uint8_t>(count));
                // Up to 24 items the mask has one bit per item rounded up to bytes, and beyond
                // that it is always 4 bytes: 9 items take 2 bytes, 25 or 40 take 4. Bits fill from
                // the lowest up, unlike BitWriter, so item index 9 is bit 0x02 of the second byte.
                // Items from index 32 on have no bit.
                Bytes mask(count <= 24 ? (count + 7) / 8 : 4, 0);
                for (std::size_t i = 0; i < count && i < 32; ++i)
                    if (c.items[i].equipped) mask[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
                sink.bytes(mask);
                for (const auto& item : c.items) sink.u16(item.itemId);
            } else if constexpr (std::is_same_v<C, P::add>) {
                sink.u8(static_cast<std::uint8_t>((c.equip ? 3 : 2) | sequenceFlag(c.sequence))).u16(c.itemId);
                if (c.sequence) sink.u8(*c.sequence);
                // The terminator is written even without a label, so the field is always present.
                sink.cString(c.label.value_or(""));
            } else if constexpr (std::is_same_v<C, P::remove> || std::is_same_v<C, P::equip> ||
                                 std::is_same_v<C, P::unequip>) {
                const std::uint8_t code = std::is_same_v<C, P::remove> ? 4 : std::is_same_v<C, P::equip> ? 5 : 6;
                sink.u8(static_cast<std::uint8_t>(code | sequenceFlag(c.sequence))).u16(c.itemId);
                if (c.sequence) sink.u8(*c.sequence);
            } else if constexpr (std::is_same_v<C, P::rename>) {
                // The sequence is not optional for a rename, so the flag is already part of the
                // code: 8 | 0x80.
                sink.u8(0x88).u16(c.itemId).u8(c.sequence).cString(c.label);
            } else {
                sink.u8(0);
            }
        },
        packet.value);
    return sink.take();
}

Bytes encodeInventoryBlock(const std::vector<InventoryPacket>& packets) {
    if (packets.empty()) return Bytes{0};
    // A lone null has no single-packet form (kind 0 means "no packets"), so it goes in a list.
    if (packets.size() == 1 && !packets.front().is<InventoryPacket::null>())
        return encodeInventoryEntry(packets.front());
    if (packets.size() > 255) throw std::invalid_argument("encodeInventoryBlock: more than 255 packets");
    ByteSink sink;
    // The list form is code 7, a count, then the entries; a lone null becomes 07 01 00.
    sink.u8(7).u8(static_cast<std::uint8_t>(packets.size()));
    for (const InventoryPacket& packet : packets) sink.bytes(encodeInventoryEntry(packet));
    return sink.take();
}

Bytes encodeTextMessages(const std::vector<std::string>& messages) {
    std::string text;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // The separator goes only between messages: "a" and "b" give 61 0D 62 00, and an empty
        // list gives just the zero byte.
        if (i) text += '\r';
        text += messages[i];
    }
    ByteSink sink;
    return sink.cString(text).take();
}

Bytes wrapSegmentBody(std::span<const std::uint8_t> body) {
    if (body.size() > 0xFFFF) throw std::invalid_argument("wrapSegmentBody: body longer than 65535 bytes");
    ByteSink sink;
    return sink.u16(static_cast<std::uint16_t>(body.size())).bytes(body).take();
}

Bytes encodeTextSegment(const TextSegment& segment, SegmentTail tail) {
    if (segment.bubbles.size() > 255 || segment.sounds.size() > 255)
        throw std::invalid_argument("encodeTextSegment: more than 255 bubbles or sounds");
    const bool full = tail == SegmentTail::full;
    // The parts carry no tags and are told apart by order alone, so writing a later part forces
    // every earlier one, even if empty. With omitWhenEmpty and a single sound, the body is the
    // text, a bubble count of 0, a sound count of 1 and the sound id. An entirely empty segment
    // written in full is 00 04 00 00 00 00.
    const bool writeInventory = full || !segment.inventory.empty();
    const bool writeSounds = writeInventory || !segment.sounds.empty();
    const bool writeBubbles = writeSounds || !segment.bubbles.empty();

    ByteSink body;
    body.bytes(encodeTextMessages(segment.messages));
    if (writeBubbles) {
        body.u8(static_cast<std::uint8_t>(segment.bubbles.size()));
        for (const FrameSpeechBubble& bubble : segment.bubbles) body.bytes(encodeBubble(bubble));
    }
    if (writeSounds) {
        body.u8(static_cast<std::uint8_t>(segment.sounds.size()));
        for (const SoundTrigger& sound : segment.sounds) body.u16(sound.soundId);
    }
    if (writeInventory) body.bytes(encodeInventoryBlock(segment.inventory));
    return wrapSegmentBody(body.data());
}

UdpFrameBuilder& UdpFrameBuilder::mobile(FrameMobileDefinition definition) {
    frame_.mobileDefinitions.push_back(std::move(definition));
    return *this;
}

UdpFrameBuilder& UdpFrameBuilder::position(std::uint8_t mobileId, FrameMobilePosition position) {
    // Recorded twice: the list feeds build(), the keyed copy is what frame() reports. Both must be
    // updated together.
    positions_.emplace_back(mobileId, position);
    frame_.mobilePositions.insert_or_assign(mobileId, position);
    return *this;
}

UdpFrameBuilder& UdpFrameBuilder::bars(PowerBar health, PowerBar spirit, PowerBar balance) {
    frame_.health = health;
    frame_.spirit = spirit;
    frame_.balance = balance;
    return *this;
}

UdpFrameBuilder& UdpFrameBuilder::staticImage(StaticImage image) {
    frame_.staticImages.images.push_back(image);
    return *this;
}

UdpFrameBuilder& UdpFrameBuilder::reliableBytes(std::span<const std::uint8_t> bytes) {
    reliable_.insert(reliable_.end(), bytes.begin(), bytes.end());
    return *this;
}

UdpFrameBuilder& UdpFrameBuilder::segment(const TextSegment& segment, SegmentTail tail) {
    return reliableBytes(encodeTextSegment(segment, tail));
}

// Goes through appendFixedPart directly because encodeDatagram would take positions from the frame
// and drop repeated ids. Nothing is consumed, so it can be called again after further changes.
Bytes UdpFrameBuilder::build() const {
    ByteSink sink;
    appendFixedPart(sink, frame_, version_, positions_);
    return datagramAround(sink.take(), reliable_, padding_);
}

void ServerReliableStream::queue(std::span<const std::uint8_t> bytes) {
    queued_.insert(queued_.end(), bytes.begin(), bytes.end());
}

Bytes ServerReliableStream::takeQueued(std::size_t maxBytes) {
    // The clamp lets callers pass the largest size_t to mean everything; an empty queue gives an
    // empty chunk.
    const std::size_t count = std::min(maxBytes, queued_.size());
    Bytes chunk(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(count));
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(count));
    return chunk;
}

// The frame and replay numbers in `scene` are overwritten. The chunk and the fixed part together
// must fit the 16-bit length field, so cap `maxReliableBytes` when much text is queued.
Bytes ServerReliableStream::nextDatagram(UdpFrame scene, std::size_t maxReliableBytes) {
    scene.frameNumber = nextFrameNumber_++;
    scene.replayFrameNumber = 0;
    Bytes chunk = takeQueued(maxReliableBytes);
    Bytes datagram = encodeDatagram(scene, version_, chunk);
    // Moved only after encoding, which still reads the chunk. The log entry is what
    // catchUpDatagram replays.
    sentText_[scene.frameNumber] = std::move(chunk);
    return datagram;
}

Bytes ServerReliableStream::catchUpDatagram(std::uint32_t replayFrom, UdpFrame scene, std::size_t maxNewBytes) {
    scene.frameNumber = nextFrameNumber_++;
    scene.replayFrameNumber = replayFrom;
    Bytes carried;
    // Starts at the first logged frame numbered `replayFrom` or higher, in ascending order. If
    // frames 1, 2 and 3 carried "ab", "c" and "de", a catch-up from 2 carries "cde" before any new
    // text.
    for (auto it = sentText_.lower_bound(replayFrom); it != sentText_.end(); ++it)
        carried.insert(carried.end(), it->second.begin(), it->second.end());
    Bytes chunk = takeQueued(maxNewBytes);
    carried.insert(carried.end(), chunk.begin(), chunk.end());
    Bytes datagram = encodeDatagram(scene, version_, carried);
    // Only the new text is logged under this number. Logging the repeated part too would make a
    // later catch-up send it twice.
    sentText_[scene.frameNumber] = std::move(chunk);
    return datagram;
}

}  // namespace ProtocolFixtures
