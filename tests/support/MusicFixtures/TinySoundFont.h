#pragma once
// A SoundFont 2 bank written from the file format: one instrument that plays a looped 441 Hz
// sine tone (root key 69) with an instant attack and release, and one preset per program asked
// for, all in bank 0.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

std::vector<std::uint8_t> tinySoundFont(const std::vector<int>& programs);
void writeTinySoundFont(const std::filesystem::path& path, const std::vector<int>& programs);

// Root mean square of interleaved samples.
double rootMeanSquare(std::span<const float> samples);

// The samples of a 16-bit stereo WAV file (the music helper's file output) as far as its header
// counts them, each within -1...1; none when the file is missing or shorter than its header.
std::vector<float> wavSamples(const std::filesystem::path& path);
