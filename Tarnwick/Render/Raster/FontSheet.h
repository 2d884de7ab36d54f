#pragma once
// Where the bitmap font's sheets ("plain", "bold", "italic", "bold_italic", PNG) are found, and
// how one is read. The build draws them into the build tree and installs them with the program.

#include "Tarnwick/DataFiles/PixelImage.h"

#include <filesystem>
#include <optional>
#include <string_view>

// The folder searched for font sheets: the one found for the running program
// (findFontSheetDirectory).
std::filesystem::path fontSheetDirectory();
// Where the sheets of a program at `executable` are: "fonts" beside it (a program folder moved as a
// whole), else "../share/Tarnwick/fonts" from it (an installed program), else the build tree's.
std::filesystem::path findFontSheetDirectory(const std::filesystem::path& executable);

// The sheet `<name>.png` of the font-sheet folder as a premultiplied picture; nothing when the file
// is missing or not a PNG.
std::optional<PixelImage> loadFontSheet(std::string_view name);
