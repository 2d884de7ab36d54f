#include "Tarnwick/GameState/TaggedServerMessage.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace {

// Every code point of `line` is a user-perceived character of its own: the line is valid UTF-8
// and has no code point that can join a neighbour into one cluster (CR before LF, combining and
// spacing marks, joiners, prepended marks, Hangul jamo and syllables, regional indicators). Each
// rule that joins two code points needs one of those on one side, so then the code points are
// exactly the grapheme clusters and no break iterator is needed.
bool codePointsAreCharacters(std::string_view line) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    const auto length = static_cast<std::int32_t>(line.size());
    for (std::int32_t at = 0; at < length;) {
        if (bytes[at] < 0x80) {
            if (bytes[at] == '\r') return false;
            ++at;
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) return false;
        switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
        case U_GCB_OTHER:
        case U_GCB_CONTROL:
        case U_GCB_LF: break;
        default: return false;
        }
    }
    return true;
}

// Byte offsets of the user-perceived characters of `line`, with `line.size()` at the end, into
// `bounds` (cleared first).
void characterBoundaries(std::string_view line, std::vector<std::size_t>& bounds) {
    bounds.clear();
    bounds.reserve(line.size() + 1);
    // ICU counts in 32 bits; a line too long for it (never a real one) is read byte by byte.
    if (line.size() >= static_cast<std::size_t>(INT32_MAX)) {
        for (std::size_t i = 0; i <= line.size(); ++i) bounds.push_back(i);
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Making a break iterator loads rules; one per thread is reused.
    thread_local std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* text = utext_openUTF8(nullptr, line.data(), static_cast<int64_t>(line.size()), &status);
    if (iterator && text && U_SUCCESS(status)) {
        iterator->setText(text, status);
        if (U_SUCCESS(status)) {
            for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next())
                bounds.push_back(static_cast<std::size_t>(at));
        }
    }
    utext_close(text);
    if (U_SUCCESS(status) && !bounds.empty() && bounds.back() == line.size()) return;
    // ICU failed: fall back to single bytes, which still parses safely.
    bounds.clear();
    for (std::size_t i = 0; i <= line.size(); ++i) bounds.push_back(i);
}

}  // namespace

TaggedServerMessage::TaggedServerMessage(std::string_view line) : sourceString(line), dataTagSets() {
    // A tab is always a character of its own (user-perceived characters break around control
    // characters, and no multi-byte UTF-8 sequence holds the byte), so fields split on tab bytes.
    const auto tabs = static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t'));
    if (line.find(tagMark) == std::string_view::npos) {
        // No tags at all: no character boundaries are needed.
        cleanString = sourceString;
        dataTagSets.resize(tabs + 1);
        return;
    }

    // Where the character at byte `at` ends, and whether a mark there is a character of its own.
    // Every code point is a character in nearly every line; otherwise the boundaries come from ICU.
    thread_local std::vector<std::size_t> bounds;
    const bool perCodePoint = line.size() < static_cast<std::size_t>(INT32_MAX) && codePointsAreCharacters(line);
    if (!perCodePoint) characterBoundaries(line, bounds);
    auto nextCharacter = [&](std::size_t at) -> std::size_t {
        if (perCodePoint) {
            const auto lead = static_cast<unsigned char>(line[at]);
            return at + (lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4);
        }
        return *std::upper_bound(bounds.begin(), bounds.end(), at);
    };
    auto isBoundary = [&](std::size_t at) {
        // A valid lead byte of "¬" never continues a code point.
        return perCodePoint || std::binary_search(bounds.begin(), bounds.end(), at);
    };
    // A mark starts a tag only when it is a character of its own and two more characters follow.
    auto startsTag = [&](std::size_t at) {
        if (line.compare(at, tagMark.size(), tagMark) != 0 || !isBoundary(at)) return false;
        const std::size_t afterMark = nextCharacter(at);
        if (afterMark != at + tagMark.size() || afterMark >= line.size()) return false;
        return nextCharacter(afterMark) < line.size();
    };
    auto nextTag = [&](std::size_t from) {
        std::size_t at = line.find(tagMark, from);
        while (at != std::string_view::npos && !startsTag(at)) at = line.find(tagMark, at + 1);
        return at == std::string_view::npos ? line.size() : at;
    };

    std::vector<std::string> stack;
    DataTagSet current;
    std::string run;
    std::size_t position = 0;
    dataTagSets.reserve(tabs + 1);
    cleanString.reserve(line.size());
    for (;;) {
        if (position < line.size() && startsTag(position)) {
            const std::size_t end = nextCharacter(nextCharacter(nextCharacter(position)));
            std::string tag(line.substr(position, end - position));
            position = end;
            if (!stack.empty() && stack.back() == tag) {
                stack.pop_back();
                current.push_back(DataTag{std::move(tag), std::move(run)});
            } else {
                stack.push_back(std::move(tag));
            }
        }
        // The text up to the next tag, taken whole; each tab in it ends a field.
        const std::size_t end = nextTag(position);
        const std::string_view text = line.substr(position, end - position);
        for (std::size_t tab = text.find('\t'); tab != std::string_view::npos; tab = text.find('\t', tab + 1)) {
            dataTagSets.push_back(std::move(current));
            current.clear();
        }
        run.assign(text);
        cleanString += text;
        position = end;
        if (position >= line.size()) break;
    }
    dataTagSets.push_back(std::move(current));

    for (auto& tag : stack) {
        if (tag == ServerTag::gm)
            taggedGM = true;
        else
            messageTags.push_back(std::move(tag));
    }
}

bool TaggedServerMessage::hasTags(std::initializer_list<std::string_view> tags) const {
    return std::equal(messageTags.begin(), messageTags.end(), tags.begin(), tags.end());
}

bool TaggedServerMessage::hasTag(std::string_view tag) const {
    return std::find(messageTags.begin(), messageTags.end(), tag) != messageTags.end();
}
