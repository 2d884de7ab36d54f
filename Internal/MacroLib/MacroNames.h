#pragma once
// Small text helpers of the trigger-name parsers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace macronames {

// The words between dashes, empty words kept ("control-" gives "control" and "").
std::vector<std::string> splitAtDashes(std::string_view name);
// ASCII digits with at most one leading "+", within the signed 64-bit range.
std::optional<std::int64_t> unsignedDecimal(std::string_view text);

}  // namespace macronames
