// The macro lexer: lines, then runs of characters up to white space, with quoted strings,
// comments and the comparison operators recognised by character.

#include "MacroLib/TWMToken.h"

#include "Internal/MacroLib/MacroUnicode.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

namespace {

using Kind = TWMToken::Kind;

// Lies above the highest Unicode code point, 0x10FFFF, so it cannot be mistaken for a character.
// peek returns it past the end of the line, which lets callers look ahead without a bounds check.
constexpr char32_t kNone = 0xFFFFFFFF;

struct KeywordEntry {
    std::string_view word;
    Kind kind;
};

// Words must be in lower case, because classifyWord lowers its input before comparing. They must
// also fit its 12-byte limit, which "$ignore_case" and "$no_override" reach exactly; a longer
// keyword would need both that limit and the buffer there enlarged.
constexpr std::array<KeywordEntry, 26> tokenKeywords{{
    {"-", Kind::minus},
    {"+", Kind::plus},
    {"*", Kind::times},
    {"/", Kind::divide},
    {"%", Kind::modulo},
    {"{", Kind::openCurly},
    {"}", Kind::closeCurly},
    {"label", Kind::label},
    {"goto", Kind::gotoToken},
    {"set", Kind::set},
    {"setglobal", Kind::setglobal},
    {"include", Kind::include},
    {"pause", Kind::pause},
    {"call", Kind::call},
    {"message", Kind::message},
    {"true", Kind::trueToken},
    {"false", Kind::falseToken},
    {"random", Kind::random},
    {"no-repeat", Kind::noRepeat},
    {"or", Kind::orToken},
    {"if", Kind::ifToken},
    {"else", Kind::elseToken},
    {"$ignore_case", Kind::ignoreCase},
    {"$any_click", Kind::anyClick},
    {"$no_override", Kind::noOverride},
    {"move", Kind::move},
}};

// Straight and curly forms are interchangeable: a string opened by one double quote form may be
// closed by any of the three. The same holds for single quotes, but the two sets never close each
// other.
bool isDoubleQuote(char32_t c) { return c == U'"' || c == 0x201C || c == 0x201D; }
bool isSingleQuote(char32_t c) { return c == U'\'' || c == 0x2018 || c == 0x2019; }

// One line as code points. An ASCII line is read in place; any other is decoded once, with the
// UTF-8 offset of each code point (twelve bytes a byte, which an ASCII line of millions of
// letters need not pay).
struct LineCursor {
    // The cursor refers to the caller's file name and line text without owning them, so it must
    // not outlive either. tokenizeMacroText makes a new one for each line.
    const std::string& fileName;
    std::int64_t lineNumber;
    std::string_view line;
    bool ascii;
    std::vector<char32_t> chars;
    // The extra last entry is the byte length of the line, so that slice can take a range running
    // to the end.
    std::vector<std::size_t> offsets;  // chars.size() + 1 entries
    std::size_t length = 0;            // in code points
    std::size_t position = 0;

    LineCursor(const std::string& file, std::int64_t number, std::string_view text)
        : fileName(file), lineNumber(number), line(text), ascii(macrotext::isAscii(text)), length(text.size()) {
        if (ascii) return;
        chars.reserve(text.size());
        offsets.reserve(text.size() + 1);
        for (std::size_t i = 0; i < text.size();) {
            offsets.push_back(i);
            chars.push_back(macrotext::decode(text, i));
        }
        offsets.push_back(text.size());
        length = chars.size();
    }

    bool atEnd() const { return position >= length; }
    char32_t peek(std::size_t offset = 0) const {
        if (position + offset >= length) return kNone;
        return ascii ? static_cast<char32_t>(line[position + offset]) : chars[position + offset];
    }
    // Takes code point positions, not bytes. For "é x" the offsets are 0, 2, 3 and 4, so slice(2,
    // 3) reads one byte at offset 3 and gives "x".
    std::string_view slice(std::size_t from, std::size_t to) const {
        if (ascii) return line.substr(from, to - from);
        return line.substr(offsets[from], offsets[to] - offsets[from]);
    }

    // Skips to just after the next star-slash on this line.
    bool skipBlockComment() {
        while (true) {
            while (!atEnd() && peek() != U'*') ++position;
            if (atEnd()) return false;
            while (!atEnd() && peek() == U'*') ++position;
            if (atEnd()) return false;
            if (peek() == U'/') {
                ++position;
                return true;
            }
        }
    }

    // Starts with position on the opening quote and, on success, ends just after the closing one.
    // On failure it records an error and returns an empty string, so the caller still adds a
    // string token and lexing goes on. A string cannot continue on the next line.
    std::string readQuotedString(bool (*inSet)(char32_t), TWParseContext& context) {
        ++position;  // the opening quote
        std::string collected;
        char32_t lastCollected = kNone;
        const auto collect = [&](char32_t c) {
            macrotext::appendUtf8(collected, c);
            lastCollected = c;
        };
        while (!atEnd()) {
            const char32_t c = peek();
            if (inSet(c)) {
                ++position;
                return collected;
            }
            if (c == U'\\') {
                const char32_t next = peek(1);
                if (next == kNone) {
                    context._syntaxErrors.push_back({"String is missing a closing quote", {fileName, lineNumber}});
                    return {};
                }
                // The escape \r becomes a carriage return, and a backslash before a straight quote
                // or another backslash is dropped. Any other pair is kept whole, so \n stays a
                // backslash and an n. A curly quote after a backslash does not close the string
                // either, but its backslash stays in the text.
                if (next == U'r') {
                    collect(U'\r');
                } else if (next == U'"' || next == U'\'' || next == U'\\') {
                    collect(next);
                } else {
                    collect(c);
                    collect(next);
                }
                position += 2;
                continue;
            }
            collect(c);
            ++position;
        }
        // An unescaped quote of this set would have closed the string, so if the last character
        // collected is one, it came from an escape. Thus "abc\" reports an unterminated escape,
        // while "abc without an end reports a missing quote.
        const std::string message = inSet(lastCollected) && lastCollected != kNone
                                        ? "String ended with an unterminated escape"
                                        : "String is missing a closing quote";
        context._syntaxErrors.push_back({message, {fileName, lineNumber}});
        return {};
    }
};

// Accepts an optional sign followed by ASCII digits and nothing else: "+5" gives 5, while "-",
// "12a" and "1.5" give none. The sign is taken off first because std::from_chars does not accept a
// leading plus.
std::optional<std::int64_t> strictInteger(std::string_view word) {
    std::string_view digits = word;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign so that the smallest value fits.
    std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value outside 64 bits is refused rather than clamped, so 9223372036854775808 stays a plain
    // word, while the same digits with a minus sign are a number.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Tries keywords, then numbers, then falls back to a plain word, so "-" alone is the minus
// operator but "-5" is a number. Letter case is ignored for keywords only: "IF" becomes the if
// token, and a plain word keeps its spelling.
TWMToken classifyWord(std::string_view word) {
    // Keywords are ASCII: compare in lower case without allocating for long words.
    if (word.size() <= 12) {
        char lower[12];
        bool ascii = true;
        for (std::size_t i = 0; i < word.size(); ++i) {
            const char c = word[i];
            if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
            lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (ascii) {
            const std::string_view key(lower, word.size());
            for (const auto& entry : tokenKeywords) {
                if (entry.word == key) return TWMToken::of(entry.kind);
            }
        } else {
            // Non-ASCII capitals may still lower-case to a keyword ("İF" does not, but check).
            const std::string folded = macrotext::lowercased(word);
            for (const auto& entry : tokenKeywords) {
                if (entry.word == folded) return TWMToken::of(entry.kind);
            }
        }
    }
    if (auto number = strictInteger(word)) return TWMToken::makeNumber(*number);
    return TWMToken::word(std::string(word));
}

void tokenizeLine(LineCursor& cursor, bool& inBlockComment, std::vector<TWMToken>& tokens, TWParseContext& context) {
    while (!cursor.atEnd() && macrotext::isWhiteSpace(cursor.peek())) ++cursor.position;
    // A comment left open by an earlier line is finished before anything else is read; if it does
    // not close here either, the whole line gives no tokens.
    if (inBlockComment) inBlockComment = !cursor.skipBlockComment();
    if (inBlockComment) return;
    while (!cursor.atEnd()) {
        const char32_t c = cursor.peek();
        const char32_t next = cursor.peek(1);
        // A single < or > counts as an operator only before white space or the line's end, so "<b"
        // is read as a word. The two-character operators need no space after them: "<=5" gives lte
        // and then 5.
        const bool nextEndsOperator = next == kNone || macrotext::isWhiteSpace(next);
        if (macrotext::isWhiteSpace(c)) {
            while (!cursor.atEnd() && macrotext::isWhiteSpace(cursor.peek())) ++cursor.position;
            continue;
        }
        // Outside quotes, \r at the start of a token gives the same token as a quoted carriage
        // return. Within a word it is not seen: the scan below does not stop at a backslash, so
        // "foo\r" remains one word.
        if (c == U'\\' && next == U'r') {
            cursor.position += 2;
            tokens.push_back(TWMToken::doubleQuoted("\r"));
            continue;
        }
        // Drops the rest of the line; tokenizeMacroText still adds the eol token afterwards.
        if (c == U'/' && next == U'/') return;
        if (c == U'/' && next == U'*') {
            cursor.position += 2;
            if (!cursor.skipBlockComment()) {
                inBlockComment = true;
                return;
            }
            continue;
        }
        if (isDoubleQuote(c)) {
            tokens.push_back(TWMToken::doubleQuoted(cursor.readQuotedString(isDoubleQuote, context)));
            continue;
        }
        if (isSingleQuote(c)) {
            tokens.push_back(TWMToken::singleQuoted(cursor.readQuotedString(isSingleQuote, context)));
            continue;
        }
        if (c == U'<') {
            if (next == U'=') {
                cursor.position += 2;
                tokens.push_back(TWMToken::of(Kind::lte));
                continue;
            }
            if (next == U'>') {
                cursor.position += 2;
                tokens.push_back(TWMToken::of(Kind::ne));
                continue;
            }
            if (nextEndsOperator) {
                cursor.position += 1;
                tokens.push_back(TWMToken::of(Kind::lt));
                continue;
            }
        } else if (c == U'>') {
            if (next == U'=') {
                cursor.position += 2;
                tokens.push_back(TWMToken::of(Kind::gte));
                continue;
            }
            if (nextEndsOperator) {
                cursor.position += 1;
                tokens.push_back(TWMToken::of(Kind::gt));
                continue;
            }
        } else if (c == U'=' && next == U'=') {
            cursor.position += 2;
            tokens.push_back(TWMToken::of(Kind::eq));
            continue;
        } else if (c == U'!' && next == U'=') {
            cursor.position += 2;
            tokens.push_back(TWMToken::of(Kind::ne));
            continue;
        }
        // A word: up to white space, or up to a slash that starts a comment.
        const std::size_t start = cursor.position;
        // Only white space or the start of a comment ends a word, so quotes and operators inside
        // it stay part of it: "a<=b" is one word. A lone slash is kept, as in "/who" or "a/b", but
        // "foo//bar" ends at "foo" and the rest is a comment.
        while (!cursor.atEnd()) {
            const char32_t w = cursor.peek();
            if (macrotext::isWhiteSpace(w)) break;
            if (w == U'/' && (cursor.peek(1) == U'/' || cursor.peek(1) == U'*') && cursor.position > start) break;
            ++cursor.position;
        }
        tokens.push_back(classifyWord(cursor.slice(start, cursor.position)));
    }
}

}  // namespace

// Gives a normalised spelling, not always the one read: quoted strings come back without their
// quotes, "+5" as "5", "==" as "=" and "<>" as "!=". Keywords come back in lower case and an eol
// token as empty text.
std::string TWMToken::sourceText() const {
    switch (kind) {
    case Kind::token:
    case Kind::doubleQuotedString:
    case Kind::singleQuotedString: return text;
    case Kind::number: return std::to_string(number);
    case Kind::openCurly: return "{";
    case Kind::closeCurly: return "}";
    case Kind::plus: return "+";
    case Kind::minus: return "-";
    case Kind::times: return "*";
    case Kind::divide: return "/";
    case Kind::modulo: return "%";
    case Kind::lt: return "<";
    case Kind::lte: return "<=";
    case Kind::gt: return ">";
    case Kind::gte: return ">=";
    case Kind::eq: return "=";
    case Kind::ne: return "!=";
    case Kind::label: return "label";
    case Kind::gotoToken: return "goto";
    case Kind::set: return "set";
    case Kind::setglobal: return "setglobal";
    case Kind::include: return "include";
    case Kind::pause: return "pause";
    case Kind::call: return "call";
    case Kind::message: return "message";
    case Kind::trueToken: return "true";
    case Kind::falseToken: return "false";
    case Kind::random: return "random";
    case Kind::noRepeat: return "no-repeat";
    case Kind::orToken: return "or";
    case Kind::ifToken: return "if";
    case Kind::elseToken: return "else";
    case Kind::eol: return "";
    case Kind::ignoreCase: return "$ignore_case";
    case Kind::anyClick: return "$any_click";
    case Kind::noOverride: return "$no_override";
    case Kind::move: return "move";
    }
    return "";
}

std::string TWMToken::debugForm() const {
    // Indexed by the numeric value of kind, so the entries must stay in the order of the Kind
    // enum. A kind added or moved there needs the same change here, or later names shift and the
    // lookup can run past the end.
    static constexpr std::string_view names[] = {
        "token",
        "doubleQuotedString",
        "singleQuotedString",
        "number",
        "openCurly",
        "closeCurly",
        "plus",
        "minus",
        "times",
        "divide",
        "modulo",
        "lt",
        "lte",
        "gt",
        "gte",
        "eq",
        "ne",
        "label",
        "goto",
        "set",
        "setglobal",
        "include",
        "pause",
        "call",
        "message",
        "trueToken",
        "falseToken",
        "random",
        "noRepeat",
        "or",
        "ifToken",
        "elseToken",
        "eol",
        "ignoreCase",
        "anyClick",
        "noOverride",
        "move",
    };
    const std::string name(names[static_cast<std::size_t>(kind)]);
    if (kind == Kind::number) return name + "(value: " + std::to_string(number) + ")";
    if (hasValue()) return name + "(value: " + quotedLiteral(sourceExcerpt(text)) + ")";
    return name;
}

std::vector<TWMToken> tokenizeMacroText(const std::string& fileName, std::string_view text, TWParseContext& context) {
    std::vector<TWMToken> tokens;
    tokens.reserve(text.size() / 4 + 1);
    // Lives outside the per-line work so that a block comment can span lines. Each line inside
    // such a comment still gets its eol token and still counts towards the line number.
    bool inBlockComment = false;
    std::int64_t lineNumber = 1;
    std::size_t lineStart = 0;
    std::size_t i = 0;
    const auto finishLine = [&](std::size_t lineEnd) {
        LineCursor cursor(fileName, lineNumber, text.substr(lineStart, lineEnd - lineStart));
        tokenizeLine(cursor, inBlockComment, tokens, context);
        tokens.push_back(TWMToken::of(Kind::eol));
        ++lineNumber;
    };
    while (i < text.size()) {
        const std::size_t at = i;
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        // Bytes from 0x20 to 0x7F cannot be line breaks or begin a longer sequence, so they are
        // passed over without decoding.
        if (byte >= 0x20 && byte < 0x80) {
            ++i;
            continue;
        }
        const char32_t c = macrotext::decode(text, i);
        if (!macrotext::isLineBreak(c)) continue;
        // Decoding has already moved i past the line break, so the line ends at the saved position
        // instead.
        finishLine(at);
        // A carriage return and line feed together are one break; otherwise line numbers would run
        // ahead. In "a\r\nb" the first line ends at 1 and the second starts at 3.
        if (c == U'\r' && i < text.size() && text[i] == '\n') ++i;
        lineStart = i;
    }
    // The text after the last break is a line too, even when empty: an empty text gives a single
    // eol, and "a\n" gives a word and two eols.
    finishLine(text.size());
    return tokens;
}
