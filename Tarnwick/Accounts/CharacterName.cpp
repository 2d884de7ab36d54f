/*
 * Reduces character names to one lowercase, NFC-composed form, so that names differing only in
 * case or composition compare equal and lead to the same file name. The file-name builder and the
 * matching of a typed name against the online players both start from that form. Failures come
 * back in two ways: an empty optional for input that gives no usable name, an exception for a
 * typed name that matches no player or is ambiguous.
 */
#include "Tarnwick/Accounts/CharacterName.h"

#include "Platform/Unicode/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace {

using unicodetext::fromUtf8;
using unicodetext::graphemeIterator;
using unicodetext::toUtf8;

// Lowercases by the root locale, so the result does not vary with the user's language. Lowercasing
// can leave text that is no longer composed, hence the second normalization; if ICU fails there,
// the lowercased text is used as it is.
icu::UnicodeString lowercasedCanonical(std::string_view name) {
    icu::UnicodeString text = unicodetext::canonicalCharacterName(fromUtf8(name));
    text.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status) && nfc != nullptr) {
        icu::UnicodeString composed = nfc->normalize(text, status);
        if (U_SUCCESS(status)) return composed;
    }
    return text;
}

// True when `prefix` is a prefix of `text` that ends between two grapheme clusters of `text`.
bool hasClusterPrefix(const icu::UnicodeString& text, const icu::UnicodeString& prefix) {
    if (!text.startsWith(prefix)) return false;
    if (text.length() == prefix.length()) return true;
    auto iterator = graphemeIterator(text);
    // Rejects a prefix that would split a visible character: "x" followed by U+0301 starts with
    // "x", but has no boundary at 1. Without an iterator the code-unit match is enough.
    return !iterator || iterator->isBoundary(prefix.length());
}

}  // namespace

std::string lowercasedCanonicalCharacterName(std::string_view name) { return toUtf8(lowercasedCanonical(name)); }

std::optional<std::string> characterFileName(std::string_view characterName, std::string_view extension) {
    // Room for the extension and the suffixes of temporary and set-aside copies within NAME_MAX.
    constexpr std::size_t maximumStemBytes = 160;
    const std::string stem = lowercasedCanonicalCharacterName(characterName);
    // The limit counts UTF-8 bytes, not characters: 80 two-byte letters fill it.
    if (stem.empty() || stem.size() > maximumStemBytes) return std::nullopt;
    // Letters and digits never include these; the check keeps the guarantee local.
    if (stem.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos || stem == "." || stem == "..") {
        return std::nullopt;
    }
    return stem + std::string(extension);
}

// The base class is initialized first, so the message is built before the name is moved from.
MatchPlayerNameError::MatchPlayerNameError(Kind kind, std::string name)
    : std::runtime_error(kind == Kind::notUnique ? "The partial name '" + name + "' is not unique."
                                                 : "No player named '" + name + "' found in the player list."),
      kind_(kind),
      name_(std::move(name)) {}

MatchPlayerNameError MatchPlayerNameError::notUnique(std::string name) { return {Kind::notUnique, std::move(name)}; }
MatchPlayerNameError MatchPlayerNameError::notFound(std::string name) { return {Kind::notFound, std::move(name)}; }

std::string MatchPlayerNameError::userMessage() const { return what(); }

std::optional<std::string> matchPlayerName(const std::vector<std::string>& onlinePlayerNames,
                                           std::string_view typedName) {
    const icu::UnicodeString typed = lowercasedCanonical(typedName);
    // An empty text is a prefix of every candidate, so it has to leave before the loop.
    if (typed.isEmpty()) return std::nullopt;
    const std::string* remembered = nullptr;
    for (const auto& online : onlinePlayerNames) {
        const icu::UnicodeString candidate = lowercasedCanonical(online);
        if (candidate == typed) return online;
        if (hasClusterPrefix(candidate, typed)) {
            if (remembered != nullptr) throw MatchPlayerNameError::notUnique(std::string(typedName));
            remembered = &online;
        }
    }
    if (remembered == nullptr) throw MatchPlayerNameError::notFound(std::string(typedName));
    // Returns the spelling from the player list, not the lowercased form or what was typed.
    return *remembered;
}
