#pragma once
// Regular expressions over PCRE2 in UTF-8 mode with Unicode properties (\d, \w and case folding
// follow Unicode). A compiled Regex is immutable and may be used from many threads at once.
// Offsets are byte offsets into the UTF-8 subject.
//
// Errors: a bad pattern, a subject that is not valid UTF-8, and a match that exceeds PCRE2's
// backtracking limits all throw RegexError; they never crash.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RegexGroup {
    std::size_t offset = 0;  // byte offset in the subject
    std::string text;
    std::size_t end() const { return offset + text.size(); }
};

class RegexMatch {
public:
    // Group 0 is the whole match; a group that did not take part is empty.
    const std::vector<std::optional<RegexGroup>>& groups() const { return groups_; }
    const std::optional<RegexGroup>& operator[](std::size_t index) const;
    // A named group; empty when it did not take part. Unknown names are a programming error
    // (fatal), like an index out of range.
    const std::optional<RegexGroup>& group(std::string_view name) const;
    std::size_t offset() const { return groups_.front()->offset; }
    const std::string& text() const { return groups_.front()->text; }

private:
    friend class Regex;
    std::vector<std::optional<RegexGroup>> groups_;
    std::shared_ptr<const std::map<std::string, std::size_t, std::less<>>> names_;
};

class Regex {
public:
    enum Option : std::uint32_t {
        none = 0,
        caseInsensitive = 1u << 0,
        multiline = 1u << 1,  // ^ and $ at line breaks
        dotAll = 1u << 2,     // . matches line breaks
        extended = 1u << 3,   // whitespace and # comments in the pattern are ignored
    };

    explicit Regex(std::string_view pattern, std::uint32_t options = none);
    ~Regex();
    Regex(const Regex&) = default;
    Regex& operator=(const Regex&) = default;
    Regex(Regex&&) noexcept = default;
    Regex& operator=(Regex&&) noexcept = default;

    const std::string& pattern() const;
    std::size_t groupCount() const;  // capturing groups, not counting group 0

    // The first match starting at or after byte `start`.
    std::optional<RegexMatch> search(std::string_view subject, std::size_t start = 0) const;
    // A match that begins exactly at byte `start` (it need not reach the end).
    std::optional<RegexMatch> match(std::string_view subject, std::size_t start = 0) const;
    // A match of the whole subject.
    std::optional<RegexMatch> fullMatch(std::string_view subject) const;
    // Every non-overlapping match, left to right (an empty match never repeats at one place).
    std::vector<RegexMatch> findAll(std::string_view subject) const;
    // Replaces every match; the replacement may use $1, ${name} and $$.
    std::string replaceAll(std::string_view subject, std::string_view replacement) const;

private:
    struct Compiled;
    std::optional<RegexMatch> run(std::string_view subject, std::size_t start, std::uint32_t flags) const;
    std::shared_ptr<const Compiled> compiled_;
};
