/*
 * Keeps one depth counter for both bracket kinds, pausing it inside string literals, and returns
 * at the first bracket past the limit.
 */
#include "Platform/Core/JsonNesting.h"

std::optional<std::string> jsonNestingProblem(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // An escape covers one character: after two backslashes the flag is clear again, so a
            // following quote ends the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > maximumJsonNesting)
                return "nested deeper than " + std::to_string(maximumJsonNesting) + " levels";
            break;
        case ']':
        case '}':
            // The depth is unsigned: without this test "]][" would wrap it and be reported as too
            // deep.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return std::nullopt;
}
