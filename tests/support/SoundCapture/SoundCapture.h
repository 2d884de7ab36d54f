#pragma once
// The sound helper's capture file ("TW_SOUND_HELPER_CAPTURE"): raw 32-bit float stereo samples,
// appended as the helper renders them in real time.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>

class SoundCapture {
public:
    explicit SoundCapture(std::filesystem::path path) : path_(std::move(path)) {}
    const std::filesystem::path& path() const { return path_; }
    // Samples written so far.
    std::size_t sampleCount() const;
    // The largest magnitude among the samples from `from` on (to the end as it is now).
    float peakFrom(std::size_t from) const;
    // Waits until a sample from `from` on exceeds `threshold`; returns its index, or none (as
    // SIZE_MAX) after `timeout`.
    std::size_t waitForSound(std::size_t from, float threshold, std::chrono::milliseconds timeout) const;
    // Waits `duration` and returns the peak of what was rendered meanwhile.
    float peakDuring(std::chrono::milliseconds duration) const;

private:
    std::filesystem::path path_;
};
