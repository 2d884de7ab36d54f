/*
 * Stateless helpers that read numbers out of macro text, compare text and numbers, and do 64-bit
 * arithmetic that answers with an empty optional instead of wrapping. Of the two number readers,
 * one takes the whole text or nothing, the other takes a prefix and clamps it. Splitting into
 * letters and lowercasing are passed on to macrotext.
 */
#include "Internal/MacroLib/MacroValues.h"

#include <charconv>
#include <climits>

namespace macrovalues {

std::optional<std::int64_t> strictNumber(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // The cap keeps the copy inside the buffer, since a sign and 40 digits fit in 48 bytes.
    // Leading zeros count too, so 41 zeros are refused.
    if (digits.empty() || digits.size() > 40) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    char buffer[48];
    std::size_t n = 0;
    // from_chars takes a leading minus but no plus, so only the minus is copied.
    if (negative) buffer[n++] = '-';
    for (char c : digits) buffer[n++] = c;
    std::int64_t value = 0;
    const auto result = std::from_chars(buffer, buffer + n, value);
    // The sign is parsed together with the digits so that -9223372036854775808 is accepted while
    // 9223372036854775808 is out of range and gives none.
    if (result.ec != std::errc() || result.ptr != buffer + n) return std::nullopt;
    return value;
}

std::optional<std::int64_t> scanDecimalInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Clamping at each digit keeps value * 10 far from the 64-bit limit however long the text
        // is. 99999999999 stops at 2147483648, which ends as 2147483647, or as -2147483648 after a
        // minus.
        value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), std::int64_t{INT32_MAX} + 1);
    }
    if (negative) return -value;  // at least INT32_MIN
    return std::min<std::int64_t>(value, INT32_MAX);
}

std::string unescapeCarriageReturns(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        // A backslash before another character, or at the very end, is kept as it is.
        if (name[i] == '\\' && i + 1 < name.size() && name[i + 1] == 'r') {
            out += '\r';
            ++i;
        } else {
            out += name[i];
        }
    }
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    // find would report an empty part at position 0, so it is ruled out first.
    return !part.empty() && text.find(part) != std::string_view::npos;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // Equal bytes settle the answer without building two lowercased copies. Different sizes do not
    // settle it, because lowercasing can change the byte length of Unicode text.
    if (a.size() == b.size()) {
        bool same = true;
        for (std::size_t i = 0; i < a.size() && same; ++i) same = a[i] == b[i];
        if (same) return true;
    }
    return macrotext::lowercased(a) == macrotext::lowercased(b);
}

std::vector<std::string_view> letters(std::string_view text) { return macrotext::graphemes(text); }

std::optional<std::int64_t> checkedArithmetic(Arithmetic op, std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    switch (op) {
    case Arithmetic::plus:
        if (__builtin_add_overflow(a, b, &result)) return std::nullopt;
        return result;
    case Arithmetic::minus:
        if (__builtin_sub_overflow(a, b, &result)) return std::nullopt;
        return result;
    case Arithmetic::times:
        if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
        return result;
    case Arithmetic::divide:
        // INT64_MIN / -1 would be one more than INT64_MAX. Other quotients are cut toward zero, so
        // -7 / 2 gives -3.
        if (b == 0 || (a == INT64_MIN && b == -1)) return std::nullopt;
        return a / b;
    case Arithmetic::modulo:
        if (b == 0) return std::nullopt;
        // The remainder by -1 is 0 for every a, but INT64_MIN % -1 is undefined in C++, so the
        // division is not carried out.
        if (b == -1) return 0;
        return a % b;
    }
    return std::nullopt;
}

std::string_view arithmeticVerb(Arithmetic op) {
    switch (op) {
    case Arithmetic::plus: return "add";
    case Arithmetic::minus: return "subtract";
    case Arithmetic::times: return "multiply";
    case Arithmetic::divide: return "divide";
    case Arithmetic::modulo: return "modulo";
    }
    return "";
}

bool compareNumbers(TWMStaticComparisonOperation op, std::int64_t a, std::int64_t b) {
    switch (op) {
    case TWMStaticComparisonOperation::equal: return a == b;
    case TWMStaticComparisonOperation::notEqual: return a != b;
    case TWMStaticComparisonOperation::lessThan: return a < b;
    case TWMStaticComparisonOperation::lessThanOrEqualTo: return a <= b;
    case TWMStaticComparisonOperation::greaterThan: return a > b;
    case TWMStaticComparisonOperation::greaterThanOrEqualTo: return a >= b;
    }
    return false;
}

}  // namespace macrovalues
