#pragma once
// The waves in which the records of one picture can be drawn when some of them take their colour
// from what the records before them painted there (intense lighting's shadows take the mean
// darkness under them, or the tint at their feet). Drawn one by one, each such record costs a
// pass of its own to work out its colour and a draw to use it, and a tiled rasteriser (llvmpipe)
// finishes the picture before each: hundreds of passes for a crowd. Instead every record gets
// a wave: first the colours of all the wave's samplers are worked out in one pass, then the
// wave's records are drawn in their own order. That gives the picture of drawing one by one when
//   - a record that reads a pixel comes in a later wave than every earlier record that paints it,
//   - a record that paints a pixel comes in no earlier wave than every earlier record that paints
//     or reads it,
// so every pixel meets its painters in their order, and every reading sees exactly the painting
// of the records before it. Records that share no pixel do not hold each other back, whatever
// their order; shapes are compared pixel by pixel where a record's coverage is a picture at its
// own size on whole pixels (a sprite's silhouette), so sprites whose empty corners overlap do not.
//
// Most of what a reading meets is known before anything is drawn: the picture starts as its
// background (the open ground's darkness, the sky's tint), and a record that paints the value a
// pixel already holds leaves it so (ground under ground, all shaded alike at night). A record
// whose every pixel read can only hold the background reads the background: it needs no wave
// after the records under it, and its colour is known.
// Needs no GL.

#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/Render/PixelBox.h"

#include <cstdint>
#include <vector>

// The pixels a record paints or reads: the box, and when `mask` is given only those of its
// pixels where the mask, its top-left pixel at (maskLeft, maskTop), is not clear. Rows from the
// top.
struct WaveShape {
    PixelBox box;
    const PixelImage* mask = nullptr;
    int maskLeft = 0;
    int maskTop = 0;

    bool isEmpty() const { return box.isEmpty(); }
    // Whether the two share a pixel. With `budget`, each pixel compared takes one from it; once
    // it is spent, boxes that share a pixel count as meeting.
    bool meets(const WaveShape& other, std::int64_t* budget = nullptr) const;
};

struct WaveRecord {
    WaveShape paints;
    WaveShape reads;  // empty: the record reads nothing of the picture
    // Whether what it takes from its reading is the background when all it reads holds the
    // background (a mean of those pixels, or one of them); else it is worked out on the GPU
    // whatever it reads.
    bool takesBackground = false;
    // What it leaves where it paints a pixel that holds `value` already: that value (a colour
    // known beforehand, blended over or replacing at full strength), or, when it reads the
    // background, the background (a sampled colour that is what it reads); else unknown.
    enum class Leaves { unknown, itsValue, whatItReads };
    Leaves leaves = Leaves::unknown;
    std::uint32_t value = 0;  // for itsValue: a pixel as the picture holds it
};

struct DrawingWaves {
    std::vector<int> waves;  // of each record: 0, 1, …
    // Of each record that takes the background: whether all it reads can only hold it. Its
    // colour is then known beforehand.
    std::vector<bool> readsBackground;
};

// The waves of `records`, given in drawing order on a picture of `width` × `height` that starts
// as `background`; values are compared in the bits of `channels` only (those the readings read).
// A wave follows its records' order only, so a record may share its wave with records far before
// or after it.
DrawingWaves drawingWaves(const std::vector<WaveRecord>& records, int width, int height, std::uint32_t background,
                          std::uint32_t channels);
