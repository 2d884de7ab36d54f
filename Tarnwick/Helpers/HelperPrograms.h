#pragma once
// Where the application finds its helper programs: installed beside its own executable.

#include <filesystem>
#include <optional>
#include <string>

// "<folder of the running executable>/<name>" when that file exists and may be run; none otherwise.
std::optional<std::filesystem::path> helperProgramBesideExecutable(const std::string& name);
