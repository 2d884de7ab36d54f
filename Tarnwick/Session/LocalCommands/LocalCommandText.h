#pragma once
// Text rules of the client commands. Typed lines come from the text box or from macros and may
// hold anything, invalid UTF-8 included: every helper here takes such text without failing (an
// undecodable byte counts as an ordinary, non-space character).
//
// Command words are plain ASCII, so matching folds ASCII letters only: a line and its
// lower-cased copy then always have the same length, and the byte position just after a
// command word is the same in both.

#include "Platform/Unicode/UnicodeText.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace LocalCommandText {

// The scalar at byte `offset` and its length in bytes; an invalid sequence gives U+FFFD and 1.
struct DecodedScalar {
    char32_t scalar;
    std::size_t length;
};
DecodedScalar decodeScalar(std::string_view text, std::size_t offset);

// Unicode White_Space (line breaks included).
bool isWhiteSpace(char32_t scalar);
// The space separators (general category Zs) and the tab: "spaces and tabs", no line breaks.
bool isSpaceOrTab(char32_t scalar);

std::string_view trimSpacesAndTabs(std::string_view text);
std::string_view trimWhiteSpace(std::string_view text);
// The pieces between runs of spaces and tabs; never an empty piece.
std::vector<std::string_view> splitAtSpacesAndTabs(std::string_view text);

using unicodetext::asciiLowercased;
using unicodetext::lowercased;
// Unicode case mapping (root locale).
std::string uppercased(std::string_view text);

// The text with every character removed from both ends that is not a letter, mark or number
// (general categories L, M and N); characters inside stay.
std::string trimToLettersMarksAndNumbers(std::string_view text);

// The argument of `text` when it names the command `name` (lower case): "/name" or "\name", or
// with `slashRequired` false also "name" alone, in any ASCII letter case, followed by the end of
// the text or by one White_Space character. The argument is the rest after that character, case
// kept and untrimmed. Nothing when the text does not name the command.
std::optional<std::string> matchCommand(std::string_view name, bool slashRequired, std::string_view text);

}  // namespace LocalCommandText
