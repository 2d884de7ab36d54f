/*
 * Turns mobile records into bytes and a list of such bytes back into records. A record is a fixed
 * run of fields, with an optional position block after the slot tag and an optional bubble text at
 * the end. Both directions walk the fields in the same order, so a field added or resized in one
 * must change in the other, along with the record length. Writing cuts values to fit their fields,
 * while reading throws on numbers outside their range.
 */
#include "Tarnwick/Movies/MovieMobileDefinition.h"

#include "Tarnwick/Movies/MovieError.h"
#include "datautils/MacRoman.h"
#include "datautils/RXDataReader.h"
#include "datautils/RXDataWriter.h"

#include <algorithm>
#include <limits>

namespace {

// Counts the slot tag and all fixed fields, but not the position block or the bubble's text with
// its two length bytes.
constexpr std::size_t kRecordLength = 160;
constexpr std::size_t kPositionBlockLength = 16;
constexpr std::int32_t kBubblePresent = 4;

// Takes 64 bits so that callers can add or subtract 32-bit values without overflow before the
// result is limited to -32768...32767.
std::int16_t clampedInt16(std::int64_t value) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int16_t>::min(),
                                                              std::numeric_limits<std::int16_t>::max()));
}

// A bubble's text: the record says a bubble is present, so some text is written; characters
// without a Mac OS Roman form become "?".
std::vector<std::uint8_t> bubbleText(const std::string& text) {
    if (auto exact = encodeMacRoman(text)) return *exact;
    return encodeMacRomanLossy(text);
}

// The bytes before the first zero, as Mac OS Roman.
std::string fieldText(std::span<const std::uint8_t> bytes) {
    // Without a zero, find gives the end of the span, so a name that fills all 48 bytes is kept
    // whole.
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return decodeMacRoman(bytes.first(static_cast<std::size_t>(end - bytes.begin())));
}

[[noreturn]] void damaged(const std::string& what) {
    throw MovieError(MovieError::general{"Damaged mobile record: " + what});
}

}  // namespace

std::vector<std::uint8_t> MovieMobileDefinition::encode(std::int32_t halfHeight) const {
    std::vector<std::uint8_t> text;
    if (bubble) {
        text = bubbleText(bubble->message);
        // The length goes out as 16 bits, so the text must not be longer than that can count. Mac
        // OS Roman has one byte per character, so the cut never splits one.
        if (text.size() > 0xFFFF) text.resize(0xFFFF);
    }
    // A record with a position and a five-byte bubble text takes 160 + 16 + 2 + 5 = 183 bytes.
    const std::size_t size = kRecordLength + (position ? kPositionBlockLength : 0) + (bubble ? 2 + text.size() : 0);
    RXDataWriter writer(size);
    // Written unchanged, so the caller must already have put the tag here: 5 for slot 5 with a
    // position, 271 (5 + 266) without one. readList decides from this number alone whether a
    // position block follows.
    writer.write(slot);
    if (position) {
        writer.write(static_cast<std::uint32_t>(position->frame));
        writer.write(static_cast<std::int32_t>(position->x));
        writer.write(static_cast<std::int32_t>(position->y));
        writer.write(static_cast<std::uint32_t>(position->tag));
    }
    writer.write(static_cast<std::int32_t>(imageId));
    writer.write(std::int32_t{0});
    writer.write(std::uint32_t{0});
    writer.write(halfHeight);
    writer.write(descType);
    writer.write(static_cast<std::int32_t>(bubble ? static_cast<std::uint8_t>(bubble->type) : 0));
    writer.write(
        static_cast<std::int32_t>(bubble && bubble->language ? static_cast<std::uint8_t>(*bubble->language) : 0));
    // Type and language are 0 both for a missing bubble and for a bubble whose values are 0. This
    // field tells the two apart, and readList takes the text's length and bytes only when it is
    // not zero.
    writer.write(bubble ? kBubblePresent : std::int32_t{0});
    writer.write(std::int32_t{0});
    writer.write(std::int32_t{0});
    for (int i = 0; i < 4; ++i) writer.write(std::int16_t{0});
    // The colour field takes 30 bytes whatever the count, so the count is what tells a reader how
    // many of them are colours.
    const std::size_t colorCount = std::min(customColors.size(), kColorFieldLength);
    writer.write(static_cast<std::int32_t>(colorCount));
    writer.write(std::int16_t{0});
    writer.write(std::int16_t{0});
    writer.writeRequiredLength(std::span<const std::uint8_t>(customColors).first(colorCount), kColorFieldLength);
    // A name that has no Mac OS Roman form is left out (all zero) rather than written as another name.
    writer.writeRequiredLength(encodeMacRoman(name).value_or(std::vector<std::uint8_t>{}), kNameFieldLength);
    if (position) {
        // The bounds go out as top, left, bottom, right. With x 100, y 50 and a half height of 20
        // they are 30, 80, 70, 120.
        writer.write(clampedInt16(std::int64_t{position->y} - halfHeight));
        writer.write(clampedInt16(std::int64_t{position->x} - halfHeight));
        writer.write(clampedInt16(std::int64_t{position->y} + halfHeight));
        writer.write(clampedInt16(std::int64_t{position->x} + halfHeight));
    } else {
        for (int i = 0; i < 4; ++i) writer.write(std::int16_t{0});
    }
    writer.write(std::uint16_t{0});
    writer.write(std::uint32_t{0});
    writer.write(std::int32_t{0});
    writer.write(std::int32_t{4});
    if (bubble) {
        writer.write(static_cast<std::uint16_t>(text.size()));
        writer.write(std::span<const std::uint8_t>(text));
    }
    return writer.takeData();
}

// Both version checks come before the first read, so a refused recording leaves the reader where
// it was. A throw further on discards the records gathered so far.
std::vector<MovieMobileDefinition> MovieMobileDefinition::readList(RXDataReader& reader,
                                                                   const TWVersion& recorderVersion) {
    if (recorderVersion < TWVersion::specific(192, 0)) {
        throw MovieError(
            MovieError::unsupportedVersion{"This was recorded with a client older than v192, and we can't read it."});
    }
    // The lower bound is itself refused, the upper bound is the first version accepted again.
    if (recorderVersion >= TWVersion::specific(795, 0) && recorderVersion < TWVersion::specific(804, 1)) {
        throw MovieError(MovieError::unsupportedVersion{
            "Movie files created by version 795-804 are damaged in a way that we can't read yet."});
    }
    std::vector<MovieMobileDefinition> list;
    while (true) {
        const auto tag = reader.read<std::int32_t>();
        if (tag == kEndOfList) return list;
        if (tag < 0) throw MovieError(MovieError::general{"Negative slot tag"});
        MovieMobileDefinition record;
        if (tag <= 255) {
            record.slot = tag;
            FrameMobilePosition position;
            const auto frame = reader.read<std::uint32_t>();
            const auto x = reader.read<std::int32_t>();
            const auto y = reader.read<std::int32_t>();
            const auto positionTag = reader.read<std::uint32_t>();
            // Checked before the casts below, which would otherwise wrap silently: a frame of 256
            // would become 0.
            if (frame > 0xFF || positionTag > 0xFF) damaged("position frame or tag above 255");
            // Clamping leaves a value that fits unchanged, so any difference means it was out of
            // range: 40000 would come back as 32767.
            if (x != clampedInt16(x) || y != clampedInt16(y)) damaged("position outside 16 bits");
            position.frame = static_cast<std::uint8_t>(frame);
            position.x = static_cast<std::int16_t>(x);
            position.y = static_cast<std::int16_t>(y);
            position.tag = static_cast<std::uint8_t>(positionTag);
            record.position = position;
        } else {
            // Undoes the offset of a record without a position: tag 271 gives slot 5.
            record.slot = tag - kUnpositionedOffset;
        }
        const auto imageId = reader.read<std::int32_t>();
        if (imageId < 0 || imageId > 0xFFFF) damaged("image id outside 0...65535");
        record.imageId = static_cast<std::uint16_t>(imageId);
        reader.skip(4 + 4 + 4);  // two reserved words and the half height
        record.descType = reader.read<std::int32_t>();
        const auto bubbleType = reader.read<std::int32_t>();
        const auto languageCode = reader.read<std::int32_t>();
        const auto bubblePresent = reader.read<std::int32_t>();
        reader.skip(4 + 4 + 8);  // two reserved words and a reserved rectangle
        const auto colorCount = reader.read<std::int32_t>();
        // Must come before the colours are copied, since the count is used as an offset into a
        // span of 30 bytes.
        if (colorCount < 0 || colorCount > static_cast<std::int32_t>(kColorFieldLength)) {
            damaged("colour count outside 0...30");
        }
        // Here y comes before x, the reverse of the position block. Both are read even when there
        // is no bubble, to keep the following fields in step.
        const auto bubbleY = reader.read<std::int16_t>();
        const auto bubbleX = reader.read<std::int16_t>();
        const auto colors = reader.readSpan(kColorFieldLength);
        // The whole field has been consumed by now, so a count of 3 keeps three bytes and the
        // other 27 are passed over.
        record.customColors.assign(colors.begin(), colors.begin() + colorCount);
        record.name = fieldText(reader.readSpan(kNameFieldLength));
        reader.skip(8 + 2 + 4 + 4 + 4);  // bounds and reserved fields
        if (bubblePresent != 0) {
            FrameSpeechBubble bubble;
            bubble.speaker = static_cast<std::uint8_t>(record.slot & 0xFF);
            // Only the low six bits choose the type: 0x43 gives 3. A result above 8, such as 12,
            // falls back to plain speech.
            const auto type = bubbleType & 0x3F;
            bubble.type = type <= 8 ? static_cast<BubbleType>(type) : BubbleType::speech;
            const auto language = languageCode & 0x3F;
            bubble.language = language <= 10 ? static_cast<BubbleLanguage>(language) : BubbleLanguage::unknown;
            // The two bits above the language number are a flag of their own: 0x82 is language 2
            // with this set, 0x02 the same language without it.
            bubble.unknownLanguage = (languageCode & 0xC0) != 0;
            bubble.x = bubbleX;
            bubble.y = bubbleY;
            // The length and text exist only in a record with a bubble; reading them otherwise
            // would eat into the next record's tag.
            const auto length = reader.read<std::uint16_t>();
            bubble.message = fieldText(reader.readSpan(length));
            record.bubble = std::move(bubble);
        }
        list.push_back(std::move(record));
    }
}
