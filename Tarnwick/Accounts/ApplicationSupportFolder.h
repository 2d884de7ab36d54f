#pragma once
// The per-user data folder: $XDG_DATA_HOME/Tarnwick, or ~/.local/share/Tarnwick when
// XDG_DATA_HOME is unset, empty or not absolute (as the XDG base-directory rules say).

#include <filesystem>

std::filesystem::path applicationSupportFolder();

// `relativePath` inside the application-support folder. Nothing is created.
std::filesystem::path applicationSupportFileURL(const std::filesystem::path& relativePath);
