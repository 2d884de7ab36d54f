/*
 * Polls a growing file of floats for loudness. Every query opens the file afresh and scans from a
 * sample index to its present end, so no state is kept between calls. Indices count single floats,
 * two to a stereo frame.
 */
#include "tests/support/SoundCapture/SoundCapture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>

namespace {
std::vector<float> readFrom(const std::filesystem::path& path, std::size_t from) {
    std::vector<float> samples;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return samples;
    // Sample 1000 starts at byte 4000. Seeking beyond the end succeeds and then reads nothing, so
    // the result is empty.
    if (std::fseek(file, static_cast<long>(from * sizeof(float)), SEEK_SET) == 0) {
        float block[4096];
        std::size_t n;
        while ((n = std::fread(block, sizeof(float), 4096, file)) > 0) samples.insert(samples.end(), block, block + n);
    }
    std::fclose(file);
    return samples;
}
}  // namespace

std::size_t SoundCapture::sampleCount() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(path_, error);
    // The division drops a sample that is only partly written: 4098 bytes give 1024.
    return error ? 0 : static_cast<std::size_t>(size / sizeof(float));
}

float SoundCapture::peakFrom(std::size_t from) const {
    float peak = 0;
    for (float s : readFrom(path_, from)) peak = std::max(peak, std::abs(s));
    return peak;
}

std::size_t SoundCapture::waitForSound(std::size_t from, float threshold, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t position = from;
    while (true) {
        const auto samples = readFrom(path_, position);
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (std::abs(samples[i]) > threshold) return position + i;
        // Skips what was just scanned, while keeping returned indices absolute.
        position += samples.size();
        // Checked after a scan, so a zero timeout still looks once.
        if (std::chrono::steady_clock::now() >= deadline) return std::numeric_limits<std::size_t>::max();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

float SoundCapture::peakDuring(std::chrono::milliseconds duration) const {
    const std::size_t from = sampleCount();
    std::this_thread::sleep_for(duration);
    return peakFrom(from);
}
