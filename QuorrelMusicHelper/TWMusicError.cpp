/*
 * Builds an error's text once, in its constructor, and stores it beside the case value, so what()
 * only returns a pointer into the object and can be noexcept. A visitor picks the layout for the
 * case held, and string values pass through the quoting helper first. The describe functions
 * return a copy of the stored text.
 */
#include "QuorrelMusicHelper/TWMusicError.h"

#include <cstdio>

namespace {

// A value between double quotes; quotes, backslashes and control characters are escaped so that
// the text form stays one readable line whatever a player typed.
std::string inQuotes(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up stay above 0x20 and pass through unescaped.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string describeCase(const TWMusicError::Case& value) {
    struct Visitor {
        std::string operator()(const TWMusicError::general& e) const { return "general(" + inQuotes(e.message) + ")"; }
        std::string operator()(const TWMusicError::unexpected& e) const {
            return "unexpected(got: " + inQuotes(e.got) + ")";
        }
        std::string operator()(const TWMusicError::missing& e) const {
            return "missing(want: " + inQuotes(e.want) + ", found: " + inQuotes(e.found) + ")";
        }
        std::string operator()(const TWMusicError::implementation& e) const {
            return "implementation(message: " + inQuotes(e.message) + ")";
        }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace

// value_ is declared before text_, so the text is built from the member already filled, not from
// the moved-from parameter.
TWMusicError::TWMusicError(Case value) : value_(std::move(value)), text_(describeCase(value_)) {}

BardError::BardError(Case value)
    : value_(std::move(value)),
      text_("infrastructure(message: " + inQuotes(std::get<infrastructure>(value_).message) + ")") {}

std::string describe(const TWMusicError& error) { return error.what(); }
std::string describe(const BardError& error) { return error.what(); }
