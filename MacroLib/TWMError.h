#pragma once
// Where a macro problem is, a problem found while parsing or compiling a macro file, and a
// problem met while a macro runs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

struct SourcePosition {
    std::string file;       // the name the macro file was read under
    std::int64_t line = 0;  // counted from 1
    bool operator==(const SourcePosition&) const = default;
};

struct TWSyntaxError {
    std::string message;
    SourcePosition location;
    bool operator==(const TWSyntaxError&) const = default;
};

// A run-time macro error: an engine inconsistency, or a statement that could not be carried out.
struct TWMError {
    struct bug {
        std::string message;
        bool operator==(const bug&) const = default;
    };
    struct syntaxError {
        std::string message;
        SourcePosition location;
        bool operator==(const syntaxError&) const = default;
    };
    std::variant<bug, syntaxError> value;
    bool operator==(const TWMError&) const = default;

    static TWMError makeBug(std::string message) { return TWMError{bug{std::move(message)}}; }
    static TWMError makeSyntaxError(std::string message, SourcePosition location) {
        return TWMError{syntaxError{std::move(message), std::move(location)}};
    }
};

// Printed forms: SourcePosition(file: "Default", line: 3);
// syntaxError(message: "x", location: SourcePosition(file: "Default", line: 3)); bug(message: "x").
std::string describe(const SourcePosition& position);
std::string describe(const TWMError& error);
// A text as a quoted literal: double quotes around it, backslash before a quote, apostrophe or
// backslash, a carriage return as \r.
std::string quotedLiteral(const std::string& text);

// The most bytes of macro source, or of a value, that an error message quotes: enough to know it
// again, while a file with a line of millions of letters still gives messages of a readable size.
inline constexpr std::size_t maximumQuotedSourceBytes = 80;
// `text` as an error message quotes it: whole when it has at most maximumQuotedSourceBytes bytes,
// else its first bytes (ending on a whole UTF-8 character) and "…".
std::string sourceExcerpt(std::string_view text);
