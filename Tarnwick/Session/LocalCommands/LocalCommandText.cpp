/*
 * Decodes, trims, splits and matches typed command lines one UTF-8 scalar at a time. decodeScalar
 * is the base: trimming, splitting and the check after a command word step forward by the length
 * it returns, so they do not cut a multi-byte character. Trimming spaces and splitting return
 * views into the caller's buffer, which must outlive them, while matchCommand and the ICU-based
 * functions return strings of their own.
 */
#include "Tarnwick/Session/LocalCommands/LocalCommandText.h"

#include "Platform/Unicode/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>

namespace LocalCommandText {
namespace {

using unicodetext::fromUtf8;
using unicodetext::toUtf8;

// A text made up wholly of trimmed scalars leaves end equal to begin and gives an empty view. For
// " a b " begin is 1 and end moves to 2 and then 4, so the result is the three bytes "a b".
template <class Predicate> std::string_view trimWhere(std::string_view text, Predicate isTrimmed) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const DecodedScalar decoded = decodeScalar(text, begin);
        if (!isTrimmed(decoded.scalar)) break;
        begin += decoded.length;
    }
    // Walk forwards so that multi-byte sequences are never split; remember where the last kept
    // scalar ends.
    std::size_t end = begin;
    for (std::size_t offset = begin; offset < text.size();) {
        const DecodedScalar decoded = decodeScalar(text, offset);
        offset += decoded.length;
        if (!isTrimmed(decoded.scalar)) end = offset;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

// The returned length is at least 1, even past the end, so loops that add it advance on each turn.
// For E2 80 89 the lead gives 2, the next bytes make 0x80 and then 0x2009, with length 3.
DecodedScalar decodeScalar(std::string_view text, std::size_t offset) {
    constexpr DecodedScalar invalid{U'\uFFFD', 1};
    if (offset >= text.size()) return invalid;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length;
    char32_t scalar;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, scalar = lead & 0x07, minimum = 0x10000;
    } else {
        return invalid;
    }
    // Must come before the loop, which would otherwise read past the end of a sequence cut short.
    if (text.size() - offset < length) return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return invalid;
        scalar = (scalar << 6) | (byte(i) & 0x3F);
    }
    // Refuses overlong forms, surrogates and values beyond Unicode: C0 AF would give 0x2F, below
    // the two-byte minimum of 0x80.
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return invalid;
    return {scalar, length};
}

bool isSpaceOrTab(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool isWhiteSpace(char32_t c) {
    return isSpaceOrTab(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string_view trimSpacesAndTabs(std::string_view text) { return trimWhere(text, isSpaceOrTab); }

std::string_view trimWhiteSpace(std::string_view text) { return trimWhere(text, isWhiteSpace); }

std::vector<std::string_view> splitAtSpacesAndTabs(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t wordStart = 0;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const DecodedScalar decoded = decodeScalar(text, offset);
        if (isSpaceOrTab(decoded.scalar)) {
            // Two separators in a row leave offset equal to wordStart, so no empty word is added.
            if (offset > wordStart) words.push_back(text.substr(wordStart, offset - wordStart));
            wordStart = offset + decoded.length;
        }
        offset += decoded.length;
    }
    if (text.size() > wordStart) words.push_back(text.substr(wordStart));
    return words;
}

// The root locale keeps the result independent of the machine's language; Turkish rules would turn
// i into a dotted capital.
std::string uppercased(std::string_view text) { return toUtf8(fromUtf8(text).toUpper(icu::Locale::getRoot())); }

std::string trimToLettersMarksAndNumbers(std::string_view text) {
    const icu::UnicodeString unicode = fromUtf8(text);
    const auto kept = [](UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; };
    int32_t begin = 0;
    while (begin < unicode.length() && !kept(unicode.char32At(begin))) begin = unicode.moveIndex32(begin, 1);
    int32_t end = unicode.length();
    while (end > begin) {
        const int32_t previous = unicode.moveIndex32(end, -1);
        if (kept(unicode.char32At(previous))) break;
        end = previous;
    }
    return toUtf8(unicode.tempSubStringBetween(begin, end));
}

std::optional<std::string> matchCommand(std::string_view name, bool slashRequired, std::string_view text) {
    const std::string lowerName = asciiLowercased(name);
    const auto namedAt = [&](std::size_t offset) {
        return text.size() >= offset + lowerName.size() &&
               asciiLowercased(text.substr(offset, lowerName.size())) == lowerName;
    };
    std::size_t n;
    if (!text.empty() && (text[0] == '/' || text[0] == '\\') && namedAt(1)) {
        n = lowerName.size() + 1;
    } else if (!slashRequired && namedAt(0)) {
        n = lowerName.size();
    } else {
        return std::nullopt;
    }
    if (text.size() == n) return std::string();
    const DecodedScalar separator = decodeScalar(text, n);
    // Keeps a name from matching a longer word: for "select" and "\selectitem Purse", n is 7 and
    // the byte there is i, not white space.
    if (!isWhiteSpace(separator.scalar)) return std::nullopt;
    // A separator may take several bytes; a no-break space takes two.
    return std::string(text.substr(n + separator.length));
}

}  // namespace LocalCommandText
