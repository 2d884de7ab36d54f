/*
 * Finds the folder of font sheets by probing places relative to the running executable, then reads
 * single sheets from it by name. The search runs once per process and its answer is kept.
 */
#include "Tarnwick/Render/Raster/FontSheet.h"

#include "Tarnwick/Render/Raster/PngFile.h"

#include <string>

#ifndef TW_FONT_SHEET_DIR
#define TW_FONT_SHEET_DIR "resources/fonts"
#endif

std::filesystem::path findFontSheetDirectory(const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    for (const auto& candidate : {folder / "fonts", folder / ".." / "share" / "Tarnwick" / "fonts"}) {
        std::error_code error;
        // One sheet stands for the whole folder. Passing `error` makes an unreadable place count
        // as not found instead of throwing.
        if (std::filesystem::is_regular_file(candidate / "plain.png", error)) return candidate.lexically_normal();
    }
    return TW_FONT_SHEET_DIR;
}

std::filesystem::path fontSheetDirectory() {
    static const std::filesystem::path found = [] {
        std::error_code error;
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::filesystem::path(TW_FONT_SHEET_DIR) : findFontSheetDirectory(executable);
    }();
    return found;
}

std::optional<PixelImage> loadFontSheet(std::string_view name) {
    return readPng(fontSheetDirectory() / (std::string(name) + ".png"));
}
