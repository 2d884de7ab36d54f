/*
 * Splits the text into grapheme clusters with ICU, then walks them with a cursor and turns each
 * symbol and its optional number into one token. The constructor drives this: it skips leading
 * white space, notes the cursor's offset, and lets nextToken choose by the first character and
 * read the rest. Each token reader also consumes the white space behind it, so the cursor stands
 * on the next symbol or at the end when the loop looks again. Offsets count clusters, white space
 * included, not bytes. A failure is thrown and ends construction, so no partly read stream exists.
 */
#include "QuorrelMusicHelper/TWMusicStream.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <climits>
#include <memory>

namespace {

// One user-perceived character: its UTF-8 text and its first code point (which decides the
// character's classes, as for any grapheme cluster).
struct Character {
    std::string text;
    UChar32 first = 0;
};

// Works on ICU's UTF-16 form for the boundaries and converts each piece back to UTF-8. Empty text
// gives an empty list.
std::vector<Character> graphemes(std::string_view notes) {
    std::vector<Character> out;
    if (notes.empty()) return out;
    // ICU takes 32-bit lengths, so longer text is cut at INT32_MAX bytes.
    const int32_t length = static_cast<int32_t>(std::min<std::size_t>(notes.size(), INT32_MAX));
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(notes.data(), length));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) {
        // Without break rules, fall back to code points: still one element per character of
        // every text this reader gives a meaning to.
        for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
            Character c;
            c.first = text.char32At(i);
            icu::UnicodeString(c.first).toUTF8String(c.text);
            out.push_back(std::move(c));
        }
        return out;
    }
    iterator->setText(text);
    int32_t start = iterator->first();
    // Each pair of neighbouring boundaries encloses one cluster, so an e with a combining accent,
    // or a CR LF pair, becomes a single element.
    for (int32_t stop = iterator->next(); stop != icu::BreakIterator::DONE; start = stop, stop = iterator->next()) {
        Character c;
        c.first = text.char32At(start);
        text.tempSubStringBetween(start, stop).toUTF8String(c.text);
        out.push_back(std::move(c));
    }
    return out;
}

bool isWhitespace(const Character& c) { return u_hasBinaryProperty(c.first, UCHAR_WHITE_SPACE); }
bool isNumeric(const Character& c) { return u_getIntPropertyValue(c.first, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }
bool isAsciiDigit(const Character& c) { return c.text.size() == 1 && c.text[0] >= '0' && c.text[0] <= '9'; }
// The size check matters: a letter or sign followed by a combining mark is one longer character
// and does not match.
bool is(const Character& c, char ascii) { return c.text.size() == 1 && c.text[0] == ascii; }

TWMusicError missingNumber(std::string found) {
    return TWMusicError(TWMusicError::missing{"number", std::move(found)});
}

// The cursor over the text while the stream is built.
class RXCharStream {
public:
    explicit RXCharStream(std::vector<Character> content) : content_(std::move(content)) {}

    bool atEnd() const { return offset_ >= content_.size(); }
    const Character* peek() const { return atEnd() ? nullptr : &content_[offset_]; }
    bool peekIs(char ascii) const { return !atEnd() && is(content_[offset_], ascii); }
    bool peekIsNumeric() const { return !atEnd() && isNumeric(content_[offset_]); }
    std::int64_t offset() const { return static_cast<std::int64_t>(offset_); }
    // Does not check for the end, so callers look at the current character first.
    void step() { ++offset_; }

    void skipWhitespace() {
        while (!atEnd() && isWhitespace(content_[offset_])) ++offset_;
    }

    // Takes exactly one digit. White space behind it is skipped, which is what lets readNumber
    // join separated digits.
    std::int64_t readDigit() {
        const Character* c = peek();
        if (!c || !isNumeric(*c)) throw missingNumber(c ? c->text : std::string());
        // Numeric characters other than the ten digits (fractions, Roman numerals) have no
        // decimal value: refuse them rather than guess one.
        if (!isAsciiDigit(*c)) throw TWMusicError(TWMusicError::unexpected{c->text});
        std::int64_t value = c->text[0] - '0';
        step();
        skipWhitespace();
        return value;
    }

    // Digits may be separated by white space ('1 2 0' is 120). A number beyond the signed
    // 64-bit range is refused as a missing number at the digit that overflows it.
    std::int64_t readNumber() {
        std::int64_t value = readDigit();
        while (peekIsNumeric()) {
            // Copied first, because readDigit moves the cursor past the digit that an overflow
            // error has to name.
            std::string digitText = peek()->text;
            std::int64_t digit = readDigit();
            // For 9223372036854775808 the last 8 overflows the addition, and the error reports
            // found "8".
            if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, digit, &value))
                throw missingNumber(digitText);
        }
        return value;
    }

    std::optional<std::int64_t> readOptionalDigit() {
        if (!peekIsNumeric()) return std::nullopt;
        return readDigit();
    }

    // Absent means that no numeric character follows. A numeric character that is not an ASCII
    // digit still throws.
    std::optional<std::int64_t> readOptionalNumber() {
        if (!peekIsNumeric()) return std::nullopt;
        return readNumber();
    }

private:
    std::vector<Character> content_;
    std::size_t offset_ = 0;
};

std::optional<Pitch> pitchOfLetter(const Character& c) {
    if (c.text.size() != 1) return std::nullopt;
    char letter = c.text[0];
    if (letter >= 'A' && letter <= 'G') letter = static_cast<char>(letter - 'A' + 'a');
    if (letter < 'a' || letter > 'g') return std::nullopt;
    return static_cast<Pitch>(letter - 'a');
}

Pitch stepPitch(Pitch pitch, int by) {
    // Adding 7 keeps the remainder from going negative, as long as by is -7 or more: one step down
    // from a is (0 - 1 + 7) % 7 = 6, which is g.
    int index = (static_cast<int>(pitch) + by + 7) % 7;
    return static_cast<Pitch>(index);
}

// Accidental marks and digits may come in any order behind the letter. Sharps and flats add up and
// cancel out, while a later digit replaces an earlier one.
TWMusicStream::Token readNote(RXCharStream& s, Pitch pitch, bool upperCase) {
    std::int64_t duration = upperCase ? 4 : 2;
    s.step();
    s.skipWhitespace();
    std::int64_t count = 0;
    for (;;) {
        if (s.peekIs('#')) {
            s.step();
            s.skipWhitespace();
            ++count;
        } else if (s.peekIs('.')) {
            s.step();
            s.skipWhitespace();
            --count;
        } else if (auto digit = s.readOptionalDigit()) {
            // One digit at a time, not a number: c12 ends with duration 2.
            duration = *digit;
        } else {
            break;
        }
    }
    // Marks are bounded by the text's length, so the count cannot overflow; reduce it to one
    // accidental by stepping whole tones.
    while (count <= -2) {
        pitch = stepPitch(pitch, -1);
        count += 2;
    }
    // For c### the count is 3: one step makes the pitch d, 1 is left, and the result is d sharp.
    while (count >= 2) {
        pitch = stepPitch(pitch, 1);
        count -= 2;
    }
    Accidental accidental = count == 1 ? Accidental::sharp : count == -1 ? Accidental::flat : Accidental::normal;
    return TWMusicStream::note{pitch, accidental, duration};
}

TWMusicStream::Token nextToken(RXCharStream& s) {
    using S = TWMusicStream;
    // The caller has checked that the text is not at its end, since peek would give null there.
    // The reference stays valid after a step, as only the offset moves.
    const Character& c = *s.peek();
    auto simple = [&](S::Token token) {
        s.step();
        s.skipWhitespace();
        return token;
    };
    if (is(c, '@')) {
        s.step();
        s.skipWhitespace();
        // The sign has to be followed by a number here: @+ alone throws missing number, whereas a
        // bare @ falls through to 120.
        auto signed_ = [&](int sign) -> std::int64_t {
            s.step();
            s.skipWhitespace();
            return sign * s.readNumber();  // readNumber is never negative, so -N cannot overflow
        };
        if (s.peekIs('=')) return S::setTempo{signed_(1)};
        if (s.peekIs('+')) return S::adjustTempo{signed_(1)};
        if (s.peekIs('-')) return S::adjustTempo{signed_(-1)};
        if (s.peekIsNumeric()) return S::setTempo{s.readNumber()};
        return S::setTempo{120};
    }
    if (is(c, '%')) {
        s.step();
        s.skipWhitespace();
        return S::setVolume{s.readOptionalNumber().value_or(10)};
    }
    if (is(c, '}')) {
        s.step();
        s.skipWhitespace();
        return S::adjustVolume{s.readOptionalNumber().value_or(1)};
    }
    if (is(c, '{')) {
        s.step();
        s.skipWhitespace();
        // The minus applies to the number or to the default, so {3 gives -3 and a bare { gives -1.
        return S::adjustVolume{-s.readOptionalNumber().value_or(1)};
    }
    if (is(c, '\\')) return simple(S::setOctave{-1});
    if (is(c, '=')) return simple(S::setOctave{0});
    if (is(c, '/')) return simple(S::setOctave{1});
    if (is(c, '+')) return simple(S::adjustOctave{1});
    if (is(c, '-')) return simple(S::adjustOctave{-1});
    if (is(c, '(')) return simple(S::beginLoop{});
    if (is(c, '|')) {
        s.step();
        s.skipWhitespace();
        // One digit and no default: |12 is coda 1, and the 2 left over is read as a comment token.
        return S::beginCoda{s.readDigit()};
    }
    if (is(c, '!')) return simple(S::beginCoda{std::nullopt});
    if (is(c, ')')) {
        s.step();
        s.skipWhitespace();
        return S::endLoop{s.readOptionalNumber().value_or(1)};
    }
    if (is(c, '[')) return simple(S::beginChord{});
    if (is(c, ']')) {
        s.step();
        s.skipWhitespace();
        // Looked at before the number, because $ takes the place of a duration; ]6 gives 6 and a
        // bare ] gives 4.
        if (s.peekIs('$')) {
            s.step();
            s.skipWhitespace();
            return S::endChordLingering{};
        }
        return S::endChord{s.readOptionalNumber().value_or(4)};
    }
    if (is(c, '<')) {
        s.step();
        s.skipWhitespace();
        // Comments nest; one still open when the text ends closes there.
        std::int64_t depth = 1;
        // The opening bracket is already consumed and counted. For <a<b>c> the depth goes 1, 2, 1,
        // 0, and one comment token stands for the whole.
        while (depth > 0 && !s.atEnd()) {
            if (s.peekIs('<'))
                ++depth;
            else if (s.peekIs('>'))
                --depth;
            s.step();
            s.skipWhitespace();
        }
        return S::comment{};
    }
    if (auto pitch = pitchOfLetter(c)) return readNote(s, *pitch, c.text[0] >= 'A' && c.text[0] <= 'G');
    if (is(c, 'p') || is(c, 'P')) {
        const std::int64_t fallback = is(c, 'p') ? 2 : 4;
        s.step();
        s.skipWhitespace();
        return S::rest{s.readOptionalNumber().value_or(fallback)};
    }
    if (is(c, '_')) return simple(S::comment{});
    // A digit that no token before it has claimed does nothing, such as the 3 in (3.
    if (isNumeric(c)) {
        if (!isAsciiDigit(c)) throw TWMusicError(TWMusicError::unexpected{c.text});
        return simple(S::comment{});
    }
    throw TWMusicError(TWMusicError::unexpected{c.text});
}

}  // namespace

TWMusicStream::TWMusicStream(std::string_view notes) {
    RXCharStream s(graphemes(notes));
    s.skipWhitespace();
    while (!s.atEnd()) {
        // Recorded before nextToken moves the cursor, so both lists have one entry per token at
        // the same index. For "c d" the offsets are 0 and 2.
        stringIndices_.push_back(s.offset());
        tokens_.push_back(nextToken(s));
    }
}

const char* describe(Pitch pitch) {
    static const char* const names[] = {"a", "b", "c", "d", "e", "f", "g"};
    // The names stand in the order of the enumerators, whose values index the table.
    return names[static_cast<int>(pitch)];
}

const char* describe(Accidental accidental) {
    switch (accidental) {
    case Accidental::normal: return "normal";
    case Accidental::sharp: return "sharp";
    case Accidental::flat: return "flat";
    }
    return "normal";
}

std::string describe(const TWMusicStream::Token& token) {
    using S = TWMusicStream;
    auto n = [](std::int64_t v) { return std::to_string(v); };
    struct Visitor {
        // A local struct cannot capture n, so a copy is kept as a member.
        decltype(n) num;
        std::string operator()(const S::setTempo& t) const { return "setTempo(" + num(t.tempo) + ")"; }
        std::string operator()(const S::adjustTempo& t) const { return "adjustTempo(" + num(t.delta) + ")"; }
        std::string operator()(const S::setVolume& t) const { return "setVolume(" + num(t.volume) + ")"; }
        std::string operator()(const S::adjustVolume& t) const { return "adjustVolume(" + num(t.delta) + ")"; }
        std::string operator()(const S::setOctave& t) const { return "setOctave(" + num(t.octave) + ")"; }
        std::string operator()(const S::adjustOctave& t) const { return "adjustOctave(" + num(t.delta) + ")"; }
        std::string operator()(const S::beginCoda& t) const {
            return "beginCoda(" + (t.index ? num(*t.index) : std::string("nil")) + ")";
        }
        std::string operator()(const S::endLoop& t) const { return "endLoop(" + num(t.iterations) + ")"; }
        std::string operator()(const S::endChord& t) const { return "endChord(" + num(t.duration) + ")"; }
        std::string operator()(const S::note& t) const {
            return std::string("note(") + describe(t.pitch) + ", " + describe(t.accidental) + ", " + num(t.duration) +
                   ")";
        }
        std::string operator()(const S::rest& t) const { return "rest(" + num(t.duration) + ")"; }
        std::string operator()(const S::beginLoop&) const { return "beginLoop"; }
        std::string operator()(const S::beginChord&) const { return "beginChord"; }
        std::string operator()(const S::endChordLingering&) const { return "endChordLingering"; }
        std::string operator()(const S::end&) const { return "end"; }
        std::string operator()(const S::comment&) const { return "comment"; }
    };
    return std::visit(Visitor{n}, token);
}
