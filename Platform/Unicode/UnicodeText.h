#pragma once
// UTF-8 text through ICU: conversions, grapheme clusters and the canonical form of character
// names, shared by the client and the macro language.

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <string_view>

namespace unicodetext {

icu::UnicodeString fromUtf8(std::string_view text);
std::string toUtf8(const icu::UnicodeString& text);
// A grapheme-cluster iterator over `text` (which must outlive it); null without break data.
std::unique_ptr<icu::BreakIterator> graphemeIterator(const icu::UnicodeString& text);
// See canonicalCharacterName below.
icu::UnicodeString canonicalCharacterName(const icu::UnicodeString& name);
// Lower case by Unicode's rules in the root locale (ASCII text is lowered byte by byte, the same).
std::string lowercased(std::string_view text);
// Only 'A' to 'Z' lowered, every other byte kept: for words compared as ASCII.
std::string asciiLowercased(std::string_view text);

}  // namespace unicodetext

// The name with every character (grapheme cluster) removed that is neither a letter (its first
// scalar is Alphabetic) nor a single scalar with a whole-number value (a digit of any script).
// Letter case is kept: "Sir Tom, the 3rd" gives "SirTomthe3rd". Invalid UTF-8 is dropped.
std::string canonicalCharacterName(std::string_view name);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);
