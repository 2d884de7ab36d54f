#pragma once
// Encoders of every record kind of the data files, field by field in big-endian order:
// "Vers" (file version), "PDf5" (image definition), "Bit2" (run-length bitmap), "Clrs" (colour
// map), "Lit1" (light source), "Lay3" (game-window layout) and "CIm4" (item definition).

#include "tests/support/DataFileFixtures/ResourceFileWriter.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace datafixtures {

// "Vers": one 32-bit value, major in the upper 24 bits and minor in the low byte.
Bytes encodeVersion(std::uint32_t major, std::uint8_t minor = 0);

struct ImageDefinitionRecord {
    std::uint32_t recordVersion = 5;
    std::uint32_t bitmapId = 0;
    std::uint32_t colorMapId = 0;
    std::uint32_t checksum = 0;
    std::uint32_t flags = 0;
    std::uint32_t unusedFlags = 0;
    std::uint32_t unusedFlags2 = 0;
    std::uint32_t lightingId = 0;
    std::int16_t layer = 0;
    std::uint16_t frames = 1;
    std::vector<std::uint16_t> animationFrames;
};
// "PDf5": 38 bytes plus two per animation frame.
Bytes encodeImageDefinition(const ImageDefinitionRecord& record);

// Writes bit fields most significant bit first, as the bitmap stream packs them.
class BitWriter {
public:
    // Appends the low `bitCount` bits of `value` (0 to 32 bits).
    void write(std::uint32_t value, int bitCount);
    // The bytes so far; a partly filled last byte is padded with zero bits.
    const Bytes& bytes() const { return bytes_; }
    std::size_t bitCount() const { return bitCount_; }

private:
    Bytes bytes_;
    std::size_t bitCount_ = 0;
};

// One packet of a bitmap stream.
struct BitmapRun {
    bool literal = false;
    // Literal: one colour index per pixel. Repeat: values[0] for all `repeatCount` pixels.
    std::vector<std::uint32_t> values;
    std::uint32_t repeatCount = 1;

    static BitmapRun literalRun(std::vector<std::uint32_t> indices) { return {true, std::move(indices), 0}; }
    static BitmapRun repeatRun(std::uint32_t index, std::uint32_t count) { return {false, {index}, count}; }
    std::uint64_t pixelCount() const { return literal ? values.size() : repeatCount; }
};

struct BitmapRecord {
    std::uint16_t height = 0;
    std::uint16_t width = 0;
    std::array<std::uint8_t, 4> skipped{};  // the four bytes the reader steps over
    std::uint8_t valueBits = 8;             // V
    std::uint8_t runBits = 4;               // R
    std::vector<BitmapRun> runs;
    // Raw bits appended after the packets (to test trailing garbage or hand-made streams).
    Bytes trailingBytes;
};
// "Bit2": writes every run as exactly one packet (flag, R bits of length − 1, then the values).
// Throws std::invalid_argument when a run is empty, its length does not fit in R bits, or a
// value does not fit in V bits.
Bytes encodeBitmap(const BitmapRecord& record);

// A bitmap record of the given indices (row by row, width × height of them): runs of three or
// more equal indices become repeat packets, everything else literal packets, each packet at most
// 2^R pixels long.
BitmapRecord bitmapFromIndices(std::uint16_t width, std::uint16_t height, const std::vector<std::uint32_t>& indices,
                               std::uint8_t valueBits = 8, std::uint8_t runBits = 4);

// "Clrs": byte i is the palette index of colour index i.
inline Bytes encodeColorMap(const Bytes& paletteIndices) { return paletteIndices; }

struct LightRecord {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;
    std::uint16_t radius = 0;
    std::uint16_t layer = 0;
};
// "Lit1": 8 bytes.
Bytes encodeLight(const LightRecord& record);

struct LayoutRect {
    std::uint16_t top = 0;
    std::uint16_t left = 0;
    std::uint16_t bottom = 0;
    std::uint16_t right = 0;
};
struct WindowLayoutRecord {
    std::uint32_t height = 0;
    std::uint32_t width = 0;
    std::uint32_t backgroundImageId = 0;
    LayoutRect playField, inputBox, healthBar, spiritBar, balanceBar, textLog, leftHand, rightHand;
};
// "Lay3": 76 bytes.
Bytes encodeWindowLayout(const WindowLayoutRecord& record);

struct ItemRecord {
    std::uint32_t flags = 0;
    std::uint32_t slot = 1;  // raw body-slot value, 1 to 17 in real files
    std::uint32_t imageA = 0;
    std::uint32_t imageB = 0;
    std::uint32_t imageC = 0;
    Bytes nameBytes;  // Mac OS Roman, written as given after the 20 fixed bytes
};
// "CIm4": 20 bytes then the name.
Bytes encodeItem(const ItemRecord& record);
// UTF-8 text as Mac OS Roman bytes, each character outside the set as '?'.
Bytes macRomanBytes(std::string_view utf8);

}  // namespace datafixtures
