/*
 * Loads a named font sheet from a PNG file into pixels, looking in a directory that can be
 * replaced at run time. One mutex guards the replacement path and is released before the file is
 * read.
 */
#include "Tarnwick/Render/FontSheet.h"

#include "Tarnwick/Render/Software/Canvas.h"

#include <mutex>
#include <string>
#include <utility>

#ifndef TW_FONT_SHEET_DIR
#define TW_FONT_SHEET_DIR "resources/fonts"
#endif

namespace {
std::mutex& directoryMutex() {
    static std::mutex mutex;
    return mutex;
}
std::filesystem::path& directoryOverride() {
    static std::filesystem::path path;
    return path;
}
}  // namespace

std::filesystem::path fontSheetDirectory() {
    std::lock_guard guard(directoryMutex());
    // An empty override means none is set, so setting an empty path restores the default. The path
    // is copied out while the lock is held.
    if (!directoryOverride().empty()) return directoryOverride();
    return TW_FONT_SHEET_DIR;
}

void setFontSheetDirectory(std::filesystem::path directory) {
    std::lock_guard guard(directoryMutex());
    directoryOverride() = std::move(directory);
}

std::optional<PixelImage> loadFontSheet(std::string_view name) {
    const std::filesystem::path file = fontSheetDirectory() / (std::string(name) + ".png");
    const CanvasImage image = CanvasImage::fromPng(file);
    if (image.isNull()) return std::nullopt;
    PixelImage pixels = image.toPixelImage();
    if (pixels.isNull()) return std::nullopt;
    return pixels;
}
