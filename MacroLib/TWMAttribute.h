#pragma once
// The attribute lines of a macro: "$ignore_case", "$any_click", "$no_override".

#include <set>
#include <string_view>

enum class TWMAttribute { ignoreCase, anyClick, noOverride };
using TWMAttributes = std::set<TWMAttribute>;

// "$ignore_case", "$any_click" or "$no_override".
std::string_view syntax(TWMAttribute attribute);
