/*
 * Collects draw records in the order they arrive, each stamped with the sort keys current at that
 * moment, and supplies bounded random numbers.
 */
#include "Tarnwick/Render/Scene/FrameRecorder.h"

#include <algorithm>
#include <memory>
#include <random>

RandomSource systemRandomSource() {
    // Shared, so that copies of the returned function advance one engine instead of repeating the
    // same numbers.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    return [engine](std::uint32_t bound) -> std::uint32_t {
        if (bound <= 1) return 0;
        return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(*engine);
    };
}

FrameRecorder::FrameRecorder(int width, int height, RandomSource random, bool rotatingShadows)
    : width_(width),
      height_(height),
      random_(random ? std::move(random) : systemRandomSource()),
      rotatingShadows_(rotatingShadows) {}

std::uint32_t FrameRecorder::randomBelow(std::uint32_t bound) {
    if (bound <= 1) return 0;
    return std::min(random_(bound), bound - 1);
}

void FrameRecorder::add(DrawRecord record) {
    record.keys = keys_;
    records_.push_back(std::move(record));
}
