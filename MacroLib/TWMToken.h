#pragma once
// The tokens of a macro file and the lexer's error list. The lexer is coarse: apart from quoted
// strings, comments and the comparison operators a token is a run of characters up to the next
// white space; keywords and numbers are recognised only when such a run is exactly that text.
// Every line ends with an `eol` token, which is the parser's only position information.

#include "MacroLib/TWMError.h"

#include <cstdint>
#include <string>
#include <vector>

struct TWMToken {
    enum class Kind : std::uint8_t {
        token,
        doubleQuotedString,
        singleQuotedString,
        number,
        openCurly,
        closeCurly,
        plus,
        minus,
        times,
        divide,
        modulo,
        lt,
        lte,
        gt,
        gte,
        eq,
        ne,
        label,
        gotoToken,
        set,
        setglobal,
        include,
        pause,
        call,
        message,
        trueToken,
        falseToken,
        random,
        noRepeat,
        orToken,
        ifToken,
        elseToken,
        eol,
        ignoreCase,
        anyClick,
        noOverride,
        move,
    };

    Kind kind = Kind::eol;
    std::string text;         // token and the two string kinds
    std::int64_t number = 0;  // number

    static TWMToken word(std::string text) { return {Kind::token, std::move(text), 0}; }
    static TWMToken doubleQuoted(std::string text) { return {Kind::doubleQuotedString, std::move(text), 0}; }
    static TWMToken singleQuoted(std::string text) { return {Kind::singleQuotedString, std::move(text), 0}; }
    static TWMToken makeNumber(std::int64_t value) { return {Kind::number, {}, value}; }
    static TWMToken of(Kind kind) { return {kind, {}, 0}; }

    bool hasValue() const { return kind <= Kind::number; }
    bool operator==(const TWMToken& other) const {
        if (kind != other.kind) return false;
        if (kind == Kind::number) return number == other.number;
        return !hasValue() || text == other.text;
    }

    // The text the parser uses where a word is expected: a word or string's text, a number's
    // decimal form, a keyword's or operator's spelling ("=" for `eq`, "!=" for `ne`).
    std::string sourceText() const;
    // The form error messages quote: `closeCurly`, `token(value: "foo")`, `number(value: 12)`;
    // a long text only as its excerpt (`sourceExcerpt`).
    std::string debugForm() const;
};

// The problems found while tokenizing one file, in order.
class TWParseContext {
public:
    std::vector<TWSyntaxError> _syntaxErrors;
};

// The file's tokens, one `eol` after every line; problems go to the context. Never fails.
std::vector<TWMToken> tokenizeMacroText(const std::string& fileName, std::string_view text, TWParseContext& context);
