/*
 * Reads UTF-8 as code points and builds the splitting into grapheme clusters and words on that,
 * with ICU supplying the Unicode rules. decode moves forward by at least one byte per call, so the
 * loops over it end on invalid input too. The views returned by graphemes and words point into the
 * caller's text and are valid only as long as it is. When ICU fails, clusters fall back to single
 * code points and composed returns its input unchanged.
 */
#include "Internal/MacroLib/MacroUnicode.h"

#include "Platform/Unicode/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace macrotext {

bool isAscii(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // as ASCII. Empty text counts as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

namespace {

using unicodetext::fromUtf8;
using unicodetext::toUtf8;

}  // namespace

// `index` must be below the text's size, as the lead byte is read without a check. An invalid
// sequence gives U+FFFD and skips one byte only, so the bytes after it are tried afresh: E2 82 41
// reads as U+FFFD, U+FFFD, "A".
char32_t decode(std::string_view text, std::size_t& index) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(index);
    if (lead < 0x80) {
        ++index;
        return lead;
    }
    int length = 0;
    char32_t scalar = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        scalar = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        scalar = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        scalar = lead & 0x07;
    } else {
        ++index;
        return 0xFFFD;
    }
    // Must come before the loop, which reads the continuation bytes without checking the end.
    if (index + length > text.size()) {
        ++index;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char next = byte(index + k);
        if ((next & 0xC0) != 0x80) {
            ++index;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: C3 A8 starts as 3, then (3 << 6) | 0x28 gives
        // 0xE8.
        scalar = (scalar << 6) | (next & 0x3F);
    }
    // Indexed by sequence length: the smallest scalar that needs that many bytes. C0 80 yields 0,
    // below 0x80, and is refused as overlong; surrogates and values past 0x10FFFF are refused too.
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (scalar < minimum[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        ++index;
        return 0xFFFD;
    }
    index += length;
    return scalar;
}

// The inverse of decode for valid scalars: U+00E8 gives 0xC0 | 3 = C3, then 0x80 | 0x28 = A8. The
// range of `c` is not checked.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isWhiteSpace(char32_t c) {
    // Answers ASCII without asking ICU; 0x09 to 0x0D runs from tab to CR.
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::vector<std::string_view> graphemes(std::string_view text) {
    std::vector<std::string_view> out;
    if (isAscii(text)) {
        // ASCII clusters are single characters, except CR LF.
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::size_t length = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            out.push_back(text.substr(i, length));
            // The loop's own increment takes the last step, so only a CR LF pair adds one here.
            i += length - 1;
        }
        return out;
    }
    // Break on UTF-16 and map the boundaries back to UTF-8 offsets.
    const icu::UnicodeString u = fromUtf8(text);
    // ICU reports boundaries in UTF-16 units, so each unit is given the byte where its code point
    // starts. "a", U+00E8 and U+1F600 give 0, 1, 3, 3 and, for the end, 7.
    std::vector<std::size_t> utf8Offset;  // per UTF-16 index
    utf8Offset.reserve(static_cast<std::size_t>(u.length()) + 1);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = decode(text, i);
        utf8Offset.push_back(start);
        // Code points from here up take two UTF-16 units, and both need an entry.
        if (c >= 0x10000) utf8Offset.push_back(start);
    }
    // The last boundary equals u.length(), so it needs an entry of its own.
    utf8Offset.push_back(text.size());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // A differing size means the offsets do not line up with ICU's text, and boundaries looked up
    // in them would cut at wrong bytes.
    if (U_FAILURE(status) || !it || utf8Offset.size() != static_cast<std::size_t>(u.length()) + 1) {
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t start = i;
            decode(text, i);
            out.push_back(text.substr(start, i - start));
        }
        return out;
    }
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        const std::size_t a = utf8Offset[static_cast<std::size_t>(start)];
        const std::size_t b = utf8Offset[static_cast<std::size_t>(end)];
        out.push_back(text.substr(a, b - a));
    }
    return out;
}

std::size_t graphemeCount(std::string_view text) {
    // ASCII: one per character, CR LF counting once; without listing the clusters, which for a
    // macro named by a line of millions of letters would take 16 bytes a letter.
    if (isAscii(text)) {
        std::size_t pairs = 0;
        // Starts at 1 to look back one byte, so empty text is never indexed. "a\r\nb" has 4 bytes
        // and 1 pair, giving 3.
        for (std::size_t i = 1; i < text.size(); ++i) pairs += text[i - 1] == '\r' && text[i] == '\n';
        return text.size() - pairs;
    }
    return graphemes(text).size();
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    // npos means no word is open.
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const char32_t c = decode(text, i);
        if (isWhiteSpace(c)) {
            // Cuts at `at`, because `i` is already past the white space, which may be several
            // bytes long. A second space in a row finds no open word and adds nothing.
            if (start != std::string_view::npos) out.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    // A word that runs to the end has no white space after it to close it.
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

std::string composed(std::string_view text) {
    // ASCII is already in composed form.
    if (isAscii(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    // The instance belongs to ICU and must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return std::string(text);
    // "e" followed by U+0301 becomes the single U+00E9, so both spellings come out as the same
    // bytes.
    const icu::UnicodeString out = nfc->normalize(fromUtf8(text), status);
    return U_SUCCESS(status) ? toUtf8(out) : std::string(text);
}

}  // namespace macrotext
