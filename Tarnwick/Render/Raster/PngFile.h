#pragma once
// Reads a PNG file into a premultiplied picture (the bitmap-font sheets drawn at build time).

#include "Tarnwick/DataFiles/PixelImage.h"

#include <filesystem>
#include <optional>

// Nothing when the file cannot be read or is not a PNG.
std::optional<PixelImage> readPng(const std::filesystem::path& file);
