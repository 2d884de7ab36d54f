/*
 * Turns the record structs into the bytes of a data file's resources. Most encoders append
 * fixed-width fields one after another through the shared big-endian appenders, so the order of
 * the append calls is the file layout. Bitmaps differ: bitmapFromIndices splits plain pixels into
 * runs, encodeBitmap checks each run and packs it through BitWriter, whose fields may cross byte
 * boundaries. Each encoder returns only the record's own bytes, without type, id or length, which
 * belong to the container's index.
 */
#include "tests/support/DataFileFixtures/RecordEncoders.h"

#include "datautils/MacRoman.h"

#include <stdexcept>
#include <string>

namespace datafixtures {

// Version 4.3 becomes 0x00000403, written as 00 00 04 03. The shift drops the top eight bits of
// `major`, so only values below 2^24 survive.
Bytes encodeVersion(std::uint32_t major, std::uint8_t minor) {
    Bytes out;
    appendU32(out, (major << 8) | minor);
    return out;
}

// Eight 32-bit fields and three 16-bit ones make the 38 fixed bytes. `frames` is written as given
// and is independent of the animation list, whose own size is written just before its entries.
Bytes encodeImageDefinition(const ImageDefinitionRecord& r) {
    Bytes out;
    for (std::uint32_t v :
         {r.recordVersion, r.bitmapId, r.colorMapId, r.checksum, r.flags, r.unusedFlags, r.unusedFlags2, r.lightingId})
        appendU32(out, v);
    appendI16(out, r.layer);
    appendU16(out, r.frames);
    appendU16(out, static_cast<std::uint16_t>(r.animationFrames.size()));
    for (std::uint16_t f : r.animationFrames) appendU16(out, f);
    return out;
}

// Keeps its position between calls, so a field continues in the byte where the last one stopped.
// Writing 1 in one bit and then 2 in four bits gives 1 0010, stored as 0x90. Bits of `value` above
// `bitCount` are ignored.
void BitWriter::write(std::uint32_t value, int bitCount) {
    if (bitCount < 0 || bitCount > 32) throw std::invalid_argument("bit count out of range");
    for (int bit = bitCount - 1; bit >= 0; --bit) {
        // A new byte starts at zero, so only the one bits need setting and the unused tail is
        // already padded.
        if (bitCount_ % 8 == 0) bytes_.push_back(0);
        if ((value >> bit) & 1u) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bitCount_ % 8));
        ++bitCount_;
    }
}

namespace {
// Widths of 64 and more are answered first because shifting a 64-bit value that far is undefined.
// With 4 bits, 15 fits and 16 does not.
bool fits(std::uint64_t value, int bits) { return bits >= 64 || value < (std::uint64_t(1) << bits); }
}  // namespace

// Height comes before width. The run lengths are not compared with width × height, so a record may
// describe too few or too many pixels.
Bytes encodeBitmap(const BitmapRecord& r) {
    Bytes out;
    appendU16(out, r.height);
    appendU16(out, r.width);
    out.insert(out.end(), r.skipped.begin(), r.skipped.end());
    appendU8(out, r.valueBits);
    appendU8(out, r.runBits);

    BitWriter bits;
    for (const BitmapRun& run : r.runs) {
        const std::uint64_t length = run.pixelCount();
        // Must come before the range check: a zero length would wrap around in `length - 1`. A
        // repeat run needs exactly one value, since the loop below writes every value it holds.
        if (length == 0 || (!run.literal && run.values.size() != 1))
            throw std::invalid_argument("a bitmap run needs at least one pixel and one value");
        if (!fits(length - 1, r.runBits)) throw std::invalid_argument("run length does not fit in R bits");
        for (std::uint32_t v : run.values)
            if (!fits(v, r.valueBits)) throw std::invalid_argument("colour index does not fit in V bits");
        bits.write(run.literal ? 1 : 0, 1);
        // Stored as length − 1, so R = 4 covers 1 to 16 pixels: a run of 16 is written as 15.
        bits.write(static_cast<std::uint32_t>(length - 1), r.runBits);
        for (std::uint32_t v : run.values) bits.write(v, r.valueBits);
    }
    // The packets end on a whole byte, so the trailing bytes start at a byte boundary, after any
    // padding bits.
    out.insert(out.end(), bits.bytes().begin(), bits.bytes().end());
    out.insert(out.end(), r.trailingBytes.begin(), r.trailingBytes.end());
    return out;
}

// Scans for stretches of equal indices across row ends. With the default widths, 5 5 5 5 7 7 2
// gives a repeat packet of four 5s and one literal packet 7 7 2.
BitmapRecord bitmapFromIndices(std::uint16_t width, std::uint16_t height, const std::vector<std::uint32_t>& indices,
                               std::uint8_t valueBits, std::uint8_t runBits) {
    if (indices.size() != std::size_t(width) * height) throw std::invalid_argument("need width × height indices");
    BitmapRecord record;
    record.width = width;
    record.height = height;
    record.valueBits = valueBits;
    record.runBits = runBits;
    // Held in 64 bits because R = 32 allows 2^32 pixels, one more than 32 bits can hold.
    const std::uint64_t maxRun = runBits >= 32 ? (std::uint64_t(1) << 32) : (std::uint64_t(1) << runBits);

    std::vector<std::uint32_t> pendingLiteral;
    auto flushLiteral = [&] {
        // Cuts the collected pixels into packets of at most `maxRun`: 18 pixels with R = 4 become
        // 16 and 2. Does nothing when none are pending.
        for (std::size_t start = 0; start < pendingLiteral.size(); start += maxRun) {
            const std::size_t end = std::min<std::size_t>(pendingLiteral.size(), start + maxRun);
            record.runs.push_back(BitmapRun::literalRun({pendingLiteral.begin() + static_cast<std::ptrdiff_t>(start),
                                                         pendingLiteral.begin() + static_cast<std::ptrdiff_t>(end)}));
        }
        pendingLiteral.clear();
    };
    std::size_t i = 0;
    while (i < indices.size()) {
        std::size_t same = 1;
        while (i + same < indices.size() && indices[i + same] == indices[i]) ++same;
        // A pair stays in the surrounding literal instead of splitting it. With R = 0 a packet
        // holds one pixel, so everything goes out as literals.
        if (same >= 3 && maxRun >= 2) {
            // The pixels collected so far precede this stretch and must be emitted first, or the
            // picture's order would change.
            flushLiteral();
            for (std::size_t left = same; left > 0;) {
                const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, maxRun));
                record.runs.push_back(BitmapRun::repeatRun(indices[i], chunk));
                left -= chunk;
            }
        } else {
            pendingLiteral.insert(pendingLiteral.end(), indices.begin() + static_cast<std::ptrdiff_t>(i),
                                  indices.begin() + static_cast<std::ptrdiff_t>(i + same));
        }
        i += same;
    }
    flushLiteral();
    return record;
}

Bytes encodeLight(const LightRecord& r) {
    Bytes out{r.red, r.green, r.blue, r.alpha};
    appendU16(out, r.radius);
    appendU16(out, r.layer);
    return out;
}

// Three 32-bit values and eight rectangles of four 16-bit values give 12 + 64 = 76 bytes. The
// order of the pointer list is the order in the file.
Bytes encodeWindowLayout(const WindowLayoutRecord& r) {
    Bytes out;
    appendU32(out, r.height);
    appendU32(out, r.width);
    appendU32(out, r.backgroundImageId);
    for (const LayoutRect* rect : {&r.playField, &r.inputBox, &r.healthBar, &r.spiritBar, &r.balanceBar, &r.textLog,
                                   &r.leftHand, &r.rightHand}) {
        appendU16(out, rect->top);
        appendU16(out, rect->left);
        appendU16(out, rect->bottom);
        appendU16(out, rect->right);
    }
    return out;
}

// The name has no length field or terminator here; it runs to the end of the record, so its size
// follows from the resource's length in the index.
Bytes encodeItem(const ItemRecord& r) {
    Bytes out;
    for (std::uint32_t v : {r.flags, r.slot, r.imageA, r.imageB, r.imageC}) appendU32(out, v);
    out.insert(out.end(), r.nameBytes.begin(), r.nameBytes.end());
    return out;
}

Bytes macRomanBytes(std::string_view utf8) { return encodeMacRomanLossy(utf8); }

}  // namespace datafixtures
