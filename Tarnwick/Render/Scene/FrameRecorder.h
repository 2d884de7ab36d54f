#pragma once
// FrameRecorder: where drawables put their records while a frame is described.

#include "Tarnwick/Render/FrameDescription.h"

#include <cstdint>
#include <functional>
#include <vector>

// A uniform random integer in 0 ..< bound (bound ≥ 1). Injected so that flicker and random
// animation frames are repeatable in tests.
using RandomSource = std::function<std::uint32_t(std::uint32_t bound)>;
// The default: a random engine seeded from the system's random device.
RandomSource systemRandomSource();

// Where drawables put their records while a frame is described.
class FrameRecorder {
public:
    // width and height: the frame's pictures. `random` empty: systemRandomSource().
    FrameRecorder(int width, int height, RandomSource random = {}, bool rotatingShadows = false);

    int width() const { return width_; }
    int height() const { return height_; }
    // A uniform integer in 0 ..< bound; 0 for a bound of 0 or 1.
    std::uint32_t randomBelow(std::uint32_t bound);
    // "ExperimentalRotatingShadowsEnabled", read once per frame.
    bool rotatingShadows() const { return rotatingShadows_; }

    // The keys stamped on the records that follow (the drawable being recorded).
    void setKeys(DrawSortKeys keys) { keys_ = keys; }
    // Appends a record with the current keys.
    void add(DrawRecord record);
    // The alpha the picture was last drawn with. A picture, tag or bubble leaves it set, and the
    // outlines and backdrops that follow are painted with it.
    double pictureAlpha() const { return pictureAlpha_; }
    void setPictureAlpha(double alpha) { pictureAlpha_ = alpha; }

    const std::vector<DrawRecord>& records() const { return records_; }
    std::vector<DrawRecord> takeRecords() { return std::move(records_); }

private:
    int width_;
    int height_;
    RandomSource random_;
    bool rotatingShadows_;
    DrawSortKeys keys_;
    double pictureAlpha_ = 1;
    std::vector<DrawRecord> records_;
};
