#include "Tarnwick/App/CommandLineFiles.h"

#include <string_view>

std::vector<std::filesystem::path> commandLineFiles(std::span<char* const> arguments) {
    std::vector<std::filesystem::path> files;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (!arguments[i]) continue;
        const std::string_view argument(arguments[i]);
        if (!optionsEnded && argument.size() > 1 && argument.front() == '-') {
            if (argument == "--") {
                optionsEnded = true;
            } else if (argument == "--server") {
                ++i;  // its value
            }
            continue;
        }
        std::error_code ignored;
        // Built from the bytes as they are: a path keeps its native bytes, whatever the locale.
        files.push_back(std::filesystem::absolute(std::filesystem::path(std::string(argument)), ignored));
    }
    return files;
}
