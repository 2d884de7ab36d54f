/*
 * Checks that JSON text is reported as too deep only when brackets outside its strings nest past
 * maximumJsonNesting.
 */
#include "Platform/Core/JsonNesting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string nested(std::size_t levels, char open = '[', char close = ']') {
    return std::string(levels, open) + std::string(levels, close);
}

TEST(JsonNesting, CountsArraysAndObjectsOutsideStringsOnly) {
    const std::size_t limit = maximumJsonNesting;
    struct Case {
        std::string name;
        std::string text;
        bool tooDeep;
    };
    // The escaped backslash case is too deep because its string has ended and the first bracket is
    // still open, so nested(limit) reaches limit + 1. After an escaped quote the brackets are
    // still string text, and the depth stays at 1.
    const Case cases[] = {
        {"at the limit", nested(limit), false},
        {"one past it", nested(limit + 1), true},
        {"objects count too", std::string(limit, '{') + "{" + std::string(limit + 1, '}'), true},
        {"siblings do not add up", nested(limit) + "," + nested(limit), false},
        {"brackets in a string", "[\"" + std::string(limit * 2, '[') + "\"]", false},
        {"an escaped quote keeps the string open", "[\"\\\"" + std::string(limit * 2, '[') + "\"]", false},
        {"an escaped backslash ends before the quote", "[\"\\\\\"" + nested(limit), true},
        {"closing brackets first", std::string(limit * 2, ']') + nested(limit), false},
        {"sixty thousand levels", nested(60000), true},
    };
    // Only whether a problem is returned counts here, not what it says.
    for (const Case& c : cases) EXPECT_EQ(jsonNestingProblem(c.text).has_value(), c.tooDeep) << c.name;
}

}  // namespace
