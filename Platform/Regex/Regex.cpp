// Compiles a pattern once with PCRE2 and keeps the result in a shared block that is not changed
// after construction, so copies of a Regex use the same compiled code. The three single-match
// calls differ only in the flags they hand to run, which does the matching and copies the group
// texts out of the subject. findAll calls run repeatedly, moving its start position along, while
// replaceAll leaves the whole job to PCRE2's own substitution. The code unit width has to be
// defined before pcre2.h is included, since it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "Platform/Regex/Regex.h"

#include "Platform/Core/FatalError.h"

#include <pcre2.h>

namespace {

// PCRE2 returns a negative value for a code it has no text for, and the number itself is then
// reported.
std::string pcre2Message(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

}  // namespace

// Owned jointly by every copy of a Regex, and the names map is also shared with each RegexMatch,
// so a match stays usable after its Regex is gone.
struct Regex::Compiled {
    std::string pattern;
    pcre2_code* code = nullptr;
    std::size_t groupCount = 0;
    std::shared_ptr<const std::map<std::string, std::size_t, std::less<>>> names;

    // Freeing null is allowed, which matters when the constructor throws before there is any code.
    ~Compiled() { pcre2_code_free(code); }
};

Regex::Regex(std::string_view pattern, std::uint32_t options) {
    // The Option bits are this class's own and are translated one by one; bits outside the four
    // tested here are ignored.
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
    if (options & caseInsensitive) flags |= PCRE2_CASELESS;
    if (options & multiline) flags |= PCRE2_MULTILINE;
    if (options & dotAll) flags |= PCRE2_DOTALL;
    if (options & extended) flags |= PCRE2_EXTENDED;

    auto compiled = std::make_shared<Compiled>();
    compiled->pattern = std::string(pattern);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &errorCode,
                                   &errorOffset, nullptr);
    // errorOffset counts code units, which are bytes here, so it points into the UTF-8 pattern.
    if (!compiled->code) {
        throw RegexError("Invalid regular expression \"" + compiled->pattern + "\" at offset " +
                         std::to_string(errorOffset) + ": " + pcre2Message(errorCode));
    }
    // JIT is an optimisation only: where it is unavailable the interpreter runs the same pattern.
    (void)pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);

    std::uint32_t captures = 0;
    pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &captures);
    compiled->groupCount = captures;

    auto names = std::make_shared<std::map<std::string, std::size_t, std::less<>>>();
    std::uint32_t nameCount = 0, entrySize = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(compiled->code, PCRE2_INFO_NAMECOUNT, &nameCount);
    pcre2_pattern_info(compiled->code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
    pcre2_pattern_info(compiled->code, PCRE2_INFO_NAMETABLE, &table);
    // Each table entry is entrySize bytes: the group number in two bytes, high byte first, then
    // the name ending in a zero. Bytes 1 and 2 give (1 << 8) | 2 = 258.
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entrySize;
        const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
        names->emplace(reinterpret_cast<const char*>(entry + 2), number);
    }
    compiled->names = std::move(names);
    compiled_ = std::move(compiled);
}

Regex::~Regex() = default;

const std::string& Regex::pattern() const { return compiled_->pattern; }
std::size_t Regex::groupCount() const { return compiled_->groupCount; }

// Empty means no match or a start beyond the end; any other failure throws. The subject need only
// live until the call returns, because the result holds copies.
std::optional<RegexMatch> Regex::run(std::string_view subject, std::size_t start, std::uint32_t flags) const {
    // A start equal to the size is allowed, since an empty match can still occur at the end.
    if (start > subject.size()) return std::nullopt;
    // Match data per call: the compiled pattern is shared read-only between threads.
    MatchData data(pcre2_match_data_create_from_pattern(compiled_->code, nullptr));
    if (!data) throw std::bad_alloc();
    const int result = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                                   flags, data.get(), nullptr);
    if (result == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (result < 0) throw RegexError("Regular expression \"" + compiled_->pattern + "\": " + pcre2Message(result));

    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
    RegexMatch match;
    match.names_ = compiled_->names;
    match.groups_.resize(compiled_->groupCount + 1);
    // The offsets come in pairs of begin and end. For (a)|(b) on "b", group 1 is unset and stays
    // empty, while group 2 becomes offset 0 with text "b".
    for (std::size_t i = 0; i < match.groups_.size() && i < pairs; ++i) {
        const PCRE2_SIZE begin = ovector[2 * i], end = ovector[2 * i + 1];
        if (begin == PCRE2_UNSET || end < begin || end > subject.size()) continue;
        match.groups_[i] = RegexGroup{begin, std::string(subject.substr(begin, end - begin))};
    }
    if (!match.groups_[0]) match.groups_[0] = RegexGroup{start, std::string()};  // never reached with PCRE2's defaults
    return match;
}

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t start) const {
    return run(subject, start, 0);
}

std::optional<RegexMatch> Regex::match(std::string_view subject, std::size_t start) const {
    return run(subject, start, PCRE2_ANCHORED);
}

// Anchoring the end makes PCRE2 backtrack until the match reaches it: a|ab on "ab" succeeds here
// through the second alternative, whereas match would return just "a".
std::optional<RegexMatch> Regex::fullMatch(std::string_view subject) const {
    return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

// For a* on "baac" this yields an empty match at 0, "aa" at 1, and empty matches at 3 and 4.
std::vector<RegexMatch> Regex::findAll(std::string_view subject) const {
    std::vector<RegexMatch> matches;
    std::size_t position = 0;
    bool afterEmpty = false;
    // The first call validates the UTF-8 of the whole subject; later calls start at character
    // boundaries of the same subject and skip that check.
    std::uint32_t checked = 0;
    while (position <= subject.size()) {
        // After an empty match, first try a non-empty match at the same place; failing that,
        // step over one whole UTF-8 character.
        auto found = run(subject, position, checked | (afterEmpty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0));
        checked = PCRE2_NO_UTF_CHECK;
        if (!found) {
            // A miss in an ordinary search means nothing is left. A miss after an empty match only
            // rules out a non-empty one at this place, so the search goes on unless the subject
            // has ended.
            if (!afterEmpty || position >= subject.size()) break;
            ++position;
            // Continuation bytes have the form 10xxxxxx. For a two-byte character C3 A9 at 0, the
            // position goes to 1 and then to 2, never stopping inside it, as the skipped UTF-8
            // check requires.
            while (position < subject.size() && (static_cast<unsigned char>(subject[position]) & 0xC0) == 0x80) {
                ++position;
            }
            afterEmpty = false;
            continue;
        }
        afterEmpty = found->text().empty();
        // The position never moves backwards. It has to be read before the match is moved into the
        // list.
        position = std::max(found->groups_[0]->end(), position);
        matches.push_back(std::move(*found));
    }
    return matches;
}

std::string Regex::replaceAll(std::string_view subject, std::string_view replacement) const {
    // A group that did not take part substitutes as empty text, not as an error.
    const std::uint32_t flags =
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
    // A first guess at the size: a subject of 10 bytes and a replacement of 5 give 79. If that is
    // too small, PCRE2 stores the size it needs in length and the second pass uses exactly that.
    std::string output(subject.size() + replacement.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE length = output.size();
        const int result =
            pcre2_substitute(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, flags,
                             nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                             reinterpret_cast<PCRE2_UCHAR*>(output.data()), &length);
        // The result is the number of replacements; with zero the output is the unchanged subject.
        // On success length leaves out the terminating zero.
        if (result >= 0) {
            output.resize(length);
            return output;
        }
        if (result != PCRE2_ERROR_NOMEMORY || attempt > 0) {
            throw RegexError("Regular expression \"" + compiled_->pattern + "\": " + pcre2Message(result));
        }
        output.assign(length, '\0');  // the length needed, reported thanks to OVERFLOW_LENGTH
    }
    throw RegexError("Regular expression \"" + compiled_->pattern + "\": replacement did not fit");
}

const std::optional<RegexGroup>& RegexMatch::operator[](std::size_t index) const {
    if (index >= groups_.size()) fatalError("Regex group " + std::to_string(index) + " out of range");
    return groups_[index];
}

const std::optional<RegexGroup>& RegexMatch::group(std::string_view name) const {
    // A default-constructed match has no name map, so every name is unknown to it.
    if (names_) {
        if (auto it = names_->find(name); it != names_->end()) return (*this)[it->second];
    }
    fatalError("Regex has no group named \"" + std::string(name) + "\"");
}
