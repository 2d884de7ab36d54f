/*
 * Converts between UTF-8 and ICU's UTF-16 strings, and builds lowercasing, cluster splitting and
 * name filtering on that. For a name, the bytes are converted, split into grapheme clusters,
 * judged one cluster at a time by keepsCluster, and the kept ones converted back. The functions
 * keep no state between calls.
 */
#include "Platform/Unicode/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace unicodetext {

icu::UnicodeString fromUtf8(std::string_view text) {
    // ICU lengths are int32_t, so longer input is cut at INT32_MAX bytes. Ill-formed bytes become
    // U+FFFD, which is neither alphabetic nor numeric, so the name filter drops them.
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string lowercased(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return asciiLowercased(text);
    icu::UnicodeString unicode = fromUtf8(text);
    // The root locale keeps the user's language out of it: Turkish rules would turn "I" into a
    // dotless i.
    unicode.toLower(icu::Locale::getRoot());
    return toUtf8(unicode);
}

std::unique_ptr<icu::BreakIterator> graphemeIterator(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) return nullptr;
    iterator->setText(text);
    return iterator;
}

namespace {

bool isWholeNumber(UChar32 scalar) {
    const double value = u_getNumericValue(scalar);
    // The no-value marker is itself a whole number, hence its own test. A half sign gives 0.5,
    // whose floor is 0, and fails.
    return value != U_NO_NUMERIC_VALUE && std::floor(value) == value;
}

bool keepsCluster(const icu::UnicodeString& text, int32_t start, int32_t end) {
    const UChar32 first = text.char32At(start);
    if (u_hasBinaryProperty(first, UCHAR_ALPHABETIC)) return true;
    // A digit carrying a combining mark is two scalars and is dropped, while a letter above keeps
    // its marks.
    return text.countChar32(start, end - start) == 1 && isWholeNumber(first);
}

}  // namespace

icu::UnicodeString canonicalCharacterName(const icu::UnicodeString& text) {
    icu::UnicodeString out;
    auto iterator = graphemeIterator(text);
    if (!iterator) {
        // Without break data, judge each scalar alone.
        for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
            const int32_t next = text.moveIndex32(i, 1);
            // Here "e" followed by U+0301 loses its accent, as the mark is judged apart from its
            // letter.
            if (keepsCluster(text, i, next)) out.append(text, i, next - i);
        }
        return out;
    }
    int32_t start = iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
        if (keepsCluster(text, start, end)) out.append(text, start, end - start);
    }
    return out;
}

}  // namespace unicodetext

std::string canonicalCharacterName(std::string_view name) {
    return unicodetext::toUtf8(unicodetext::canonicalCharacterName(unicodetext::fromUtf8(name)));
}

bool isValidUtf8(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // With no destination this only measures: well-formed, non-empty text reports a buffer
    // overflow, empty text succeeds, and ill-formed text gives another error.
    u_strFromUTF8(nullptr, 0, &length, bytes.data(),
                  static_cast<int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX)), &status);
    return bytes.size() <= INT32_MAX && (status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status));
}
