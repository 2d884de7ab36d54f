#pragma once
// The Unicode text rules the macro language needs, over UTF-8 strings: code points, white
// space and line breaks, user-perceived characters (grapheme clusters), lower case and the
// composed normal form. ASCII text takes fast paths; invalid UTF-8 reads as U+FFFD.

#include "Platform/Unicode/UnicodeText.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace macrotext {

// The code point at `index`, moving `index` past it.
char32_t decode(std::string_view text, std::size_t& index);
void appendUtf8(std::string& out, char32_t scalar);

// The Unicode White_Space property (line breaks included).
bool isWhiteSpace(char32_t scalar);
// LF, VT, FF, CR, NEL, LS and PS.
bool isLineBreak(char32_t scalar);

// The text's user-perceived characters, in order.
std::vector<std::string_view> graphemes(std::string_view text);
std::size_t graphemeCount(std::string_view text);

// Runs of characters that are not white space; never empty.
std::vector<std::string_view> words(std::string_view text);

using unicodetext::lowercased;
// Whether every byte of `text` is ASCII.
bool isAscii(std::string_view text);
std::string composed(std::string_view text);  // NFC

}  // namespace macrotext
