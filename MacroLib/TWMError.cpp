/*
 * Turns source text, positions and errors into message text; describe for an error uses the one
 * for positions, and both quote their texts through quotedLiteral.
 */
#include "MacroLib/TWMError.h"

#include <type_traits>

std::string sourceExcerpt(std::string_view text) {
    if (text.size() <= maximumQuotedSourceBytes) return std::string(text);
    // text[end] is the first byte left out. If it continues a character, the cut moves back to
    // that character's first byte: one filling bytes 79 to 81 is dropped whole, leaving 79 bytes
    // before the ellipsis.
    std::size_t end = maximumQuotedSourceBytes;
    // Back to the start of the character the cut falls in (continuation bytes are 10xxxxxx).
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "\xE2\x80\xA6";
}

std::string quotedLiteral(const std::string& text) {
    std::string out = "\"";
    // A newline passes through unchanged; only the carriage return is spelled out.
    for (char c : text) {
        if (c == '"' || c == '\'' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string describe(const SourcePosition& position) {
    return "SourcePosition(file: " + quotedLiteral(position.file) + ", line: " + std::to_string(position.line) + ")";
}

std::string describe(const TWMError& error) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, TWMError::bug>) {
                return "bug(message: " + quotedLiteral(e.message) + ")";
            } else {
                return "syntaxError(message: " + quotedLiteral(e.message) + ", location: " + describe(e.location) + ")";
            }
        },
        error.value);
}
