#include "Tarnwick/GameState/TaggedServerMessage.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace {

// Byte offsets of the user-perceived characters of `line`, with `line.size()` at the end.
std::vector<std::size_t> characterBoundaries(std::string_view line) {
    std::vector<std::size_t> bounds;
    bounds.reserve(line.size() + 1);
    const bool simple = std::all_of(line.begin(), line.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 && byte != '\r';  // CR LF is the only ASCII pair that forms one character
    });
    // ICU counts in 32 bits; a line too long for it (never a real one) is read byte by byte.
    if (!simple && line.size() < static_cast<std::size_t>(INT32_MAX)) {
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
        if (U_SUCCESS(status) && !bounds.empty() && bounds.back() == line.size()) return bounds;
        bounds.clear();  // ICU failed: fall back to single bytes, which still parses safely
    }
    for (std::size_t i = 0; i <= line.size(); ++i) bounds.push_back(i);
    return bounds;
}

}  // namespace

TaggedServerMessage::TaggedServerMessage(std::string_view line) : sourceString(line), dataTagSets() {
    const std::vector<std::size_t> bounds = characterBoundaries(line);
    const std::size_t count = bounds.size() - 1;
    auto character = [&](std::size_t index) { return line.substr(bounds[index], bounds[index + 1] - bounds[index]); };
    // A mark starts a tag only when two more characters follow it.
    auto startsTag = [&](std::size_t index) { return index + 2 < count && character(index) == tagMark; };

    std::vector<std::string> stack;
    DataTagSet current;
    std::string run;
    std::size_t position = 0;
    cleanString.reserve(line.size());
    for (;;) {
        if (position < count && startsTag(position)) {
            std::string tag(line.substr(bounds[position], bounds[position + 3] - bounds[position]));
            position += 3;
            if (!stack.empty() && stack.back() == tag) {
                stack.pop_back();
                current.push_back(DataTag{std::move(tag), std::move(run)});
            } else {
                stack.push_back(std::move(tag));
            }
        }
        run.clear();
        while (position < count && !startsTag(position)) {
            const std::string_view c = character(position);
            if (c == "\t") {
                dataTagSets.push_back(std::move(current));
                current.clear();
            }
            run += c;
            cleanString += c;
            ++position;
        }
        if (position >= count) break;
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
