/*
 * Follows the /proc/self/exe link, so the working directory doesn't matter; a failed read or a
 * file that can't be run gives none.
 */
#include "Tarnwick/Helpers/HelperPrograms.h"

#include <unistd.h>

std::optional<std::filesystem::path> helperProgramBesideExecutable(const std::string& name) {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    auto program = executable.parent_path() / name;
    if (::access(program.c_str(), X_OK) != 0) return std::nullopt;
    return program;
}
