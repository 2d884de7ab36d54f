/*
 * Splits dashed names into words and reads strict decimal numbers, reporting bad numbers as an
 * empty optional.
 */
#include "Internal/MacroLib/MacroNames.h"

#include <charconv>

namespace macronames {

std::vector<std::string> splitAtDashes(std::string_view name) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dash = name.find('-', start);
        // The rest is added even when empty, so the result has at least one word: "" gives one
        // empty word.
        if (dash == std::string_view::npos) {
            out.emplace_back(name.substr(start));
            return out;
        }
        out.emplace_back(name.substr(start, dash - start));
        start = dash + 1;
    }
}

std::optional<std::int64_t> unsignedDecimal(std::string_view text) {
    // from_chars accepts no plus sign. A second one fails the digit check below.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        // Also refuses "-", which from_chars would accept.
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // With only digits left, this catches overflow, as for 9223372036854775808.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace macronames
