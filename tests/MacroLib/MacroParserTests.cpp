/*
 * Checks how macro text becomes tokens and then a TWMFile. Lexer tests compare the debug form of
 * each token; parser tests print a macro's statements back with syntax and compare parseErrors
 * with their lines. Included files come from the in-memory map in Files, so no disk is touched.
 * The later tests feed in unfinished, very long and very deeply nested text, where parsing has to
 * return with few, short errors.
 */
#include "MacroLib/TWMError.h"
#include "MacroLib/TWMToken.h"
#include "MacroLib/TWMTokenStream.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Kind = TWMToken::Kind;

// Tokenizes the text as file "F". Pass errors only where they matter: without it, errors found by
// the lexer are dropped unnoticed.
std::vector<std::string> tokenForms(std::string_view text, std::vector<TWSyntaxError>* errors = nullptr) {
    TWParseContext context;
    std::vector<std::string> out;
    for (const auto& token : tokenizeMacroText("F", text, context)) out.push_back(token.debugForm());
    // Assignment replaces what the caller's vector held, so the result covers this one call only.
    if (errors) *errors = context._syntaxErrors;
    return out;
}

// A last eol is added even when the text ends with a line break: "" gives one eol and "a\nb\n"
// ends with two.
TEST(MacroLexer, TokensOfTrickyLines) {
    struct Case {
        std::string_view text;
        std::vector<std::string> tokens;
    };
    // CR LF is one line end; a lone CR, U+2028 and U+0085 count too. Operators need space around
    // them, so a==b and <x are plain words. A number too large for 64 bits stays a word, while 007
    // becomes 7. A block comment separates words, and line breaks inside it still give eol tokens,
    // which keeps line numbers right. In double quotes \r is an escape but \n is not and keeps its
    // backslash; a lone \r is a string of its own, whereas x\r stays a word.
    const Case cases[] = {
        {"", {"eol"}},
        {"a\nb\n", {"token(value: \"a\")", "eol", "token(value: \"b\")", "eol", "eol"}},
        {"a\r\nb\rc\xE2\x80\xA8"
         "d\xC2\x85",
         {"token(value: \"a\")", "eol", "token(value: \"b\")", "eol", "token(value: \"c\")", "eol",
          "token(value: \"d\")", "eol", "eol"}},
        {"x = 5", {"token(value: \"x\")", "token(value: \"=\")", "number(value: 5)", "eol"}},
        {"x == 5 a==b", {"token(value: \"x\")", "eq", "number(value: 5)", "token(value: \"a==b\")", "eol"}},
        {"<x < x <> >= <=", {"token(value: \"<x\")", "lt", "token(value: \"x\")", "ne", "gte", "lte", "eol"}},
        {"+5 + - -- 007 -0 1.5 9223372036854775808",
         {"number(value: 5)", "plus", "minus", "token(value: \"--\")", "number(value: 7)", "number(value: 0)",
          "token(value: \"1.5\")", "token(value: \"9223372036854775808\")", "eol"}},
        {"SET Set End IF", {"set", "set", "token(value: \"End\")", "ifToken", "eol"}},
        {"ab//cd", {"token(value: \"ab\")", "eol"}},
        {"a/*b*/c", {"token(value: \"a\")", "token(value: \"c\")", "eol"}},
        {"a /* x\ny\nz **/ b", {"token(value: \"a\")", "eol", "eol", "token(value: \"b\")", "eol"}},
        {"\"a\\rb\" \\r x\\r",
         {"doubleQuotedString(value: \"a\\rb\")", "doubleQuotedString(value: \"\\r\")", "token(value: \"x\\\\r\")",
          "eol"}},
        {"\"a\\nb\" '\\'\\\"\\\\'",
         {"doubleQuotedString(value: \"a\\\\nb\")", "singleQuotedString(value: \"\\'\\\"\\\\\")", "eol"}},
        {"\xE2\x80\x9Chi\" \xE2\x80\x98yo'",
         {"doubleQuotedString(value: \"hi\")", "singleQuotedString(value: \"yo\")", "eol"}},
        {"$IGNORE_CASE no-repeat move", {"ignoreCase", "noRepeat", "move", "eol"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenForms(c.text), c.tokens) << c.text;
}

TEST(MacroLexer, UnterminatedStringsBecomeEmptyStringsWithAnError) {
    std::vector<TWSyntaxError> errors;
    EXPECT_EQ(tokenForms("x \"abc\n\"a\\\"\ny", &errors),
              (std::vector<std::string>{"token(value: \"x\")", "doubleQuotedString(value: \"\")", "eol",
                                        "doubleQuotedString(value: \"\")", "eol", "token(value: \"y\")", "eol"}));
    EXPECT_EQ(errors, (std::vector<TWSyntaxError>{{"String is missing a closing quote", {"F", 1}},
                                                  {"String ended with an unterminated escape", {"F", 2}}}));
}

// Serves include statements from memory. A name that isn't in the map throws, and the parser turns
// the exception's text into a parse error at the include line.
class Files : public MacroImportHandler {
public:
    // Filled by each test before parsing; left empty, it makes each include fail.
    std::map<std::string, std::string> files;
    std::string contents(const std::string& name) override {
        auto it = files.find(name);
        if (it == files.end()) throw std::runtime_error("no such file");
        return it->second;
    }
};

// Texts with an include need a handler; the default of none is for those without one.
TWMFile parse(std::string_view text, MacroImportHandler* handler = nullptr) {
    return TWMTokenStream("F", text).parse(handler);
}

// The key is the macro's name as written, quotes included: "hi" and 'brb' keep theirs, while m has
// none. A missing macro gives "<missing>", so a failed lookup shows up as a plain text difference.
std::string body(const TWMFile& file, const std::string& key) {
    auto it = file.namedMacros.find(key);
    return it == file.namedMacros.end() ? "<missing>" : syntax(*it->second);
}

// The printed form isn't the source text: numbers come back in quotes, = prints as <=>, and
// statements are joined by carriage returns. An else-if chain prints flat, one condition after the
// other.
TEST(MacroParser, PrintedTreesOfMacros) {
    struct Case {
        std::string_view text;
        std::string key;
        std::string printed;
    };
    const Case cases[] = {
        {"f1 set x 5", "f1", "set x '5'"},
        {"f1 setglobal count + 1", "f1", "setglobal count + '1'"},
        {"\"hi\" \"hello \" name", "\"hi\"", "'hello ' name"},
        {"'brb' be right back", "'brb'", "be right back"},
        {"m {\nif a == 1\nx\nelse if a < 2\ny\nelse\nz\nend if\n}", "m", "if a == '1'\rx\rif a < '2'\ry\rz"},
        {"m {\nrandom no-repeat\na\nor\nb\nend random\n}", "m", "random no-repeat\na\nb\nend repeat"},
        {"m {\nif a = b\nx\nend if\n}", "m", "if a <=> b\rx\r"},
        {"m {\nmove walk north\nmove stop\nlabel a\ngoto a\npause 3\ncall other\nmessage hi there\n}", "m",
         "move walk north\rmove stop\rlabel a\rgoto a\rpause '3'\rcall other\rmessage hi there"},
    };
    for (const auto& c : cases) {
        const TWMFile file = parse(c.text);
        EXPECT_EQ(body(file, c.key), c.printed) << c.text;
        // The message is built only when the check fails, that is when parseErrors has an entry,
        // so front() never sees an empty vector.
        EXPECT_TRUE(file.parseErrors.empty()) << c.text << ": " << file.parseErrors.front().message;
    }
}

TEST(MacroParser, ErrorsAreCollectedWithLines) {
    struct Case {
        std::string_view text;
        std::vector<TWSyntaxError> errors;
    };
    const Case cases[] = {
        {"f1 x\nf1 y", {{"Macro f1 already exists; this one will be ignored.", {"F", 2}}}},
        {"lonely\n", {{"Macro 'lonely' does not have a body", {"F", 1}}}},
        {"{\nx\n}\n}", {{"Found macro body without a label", {"F", 1}}, {"Unexpected '}'", {"F", 4}}}},
        {"m {\nset x\n}", {{"There were problems in macro 'm'", {"F", 1}}, {"Invalid set statement.", {"F", 2}}}},
        {"m {\nmove walk\n}",
         {{"There were problems in macro 'm'", {"F", 1}},
          {"Unexpected end of line: 'walk' must be 'stop', or there should be a direction.", {"F", 2}}}},
        {"m {\nif a\nx\nend if\n}",
         {{"There were problems in macro 'm'", {"F", 1}}, {"Failed to parse if statement.", {"F", 4}}}},
        {"m {\nif a == b\nx\n}",
         {{"There were problems in macro 'm'", {"F", 1}},
          {"The if block starting on line 2 doesn't have an ending.", {"F", 4}}}},
        {"include Nope", {{"Something went wrong importing 'Nope': no such file", {"F", 1}}}},
    };
    // Stays empty, which is what makes "include Nope" fail.
    Files files;
    for (const auto& c : cases) EXPECT_EQ(parse(c.text, &files).parseErrors, c.errors) << c.text;
}

// A line of a hundred thousand letters gives messages that quote only its first bytes, ending on
// a whole character.
TEST(MacroParser, ErrorsQuoteOnlyAnExcerptOfLongSource) {
    const std::string giant(100000, 'x');
    // The excerpt is 80 bytes of source followed by the three bytes of an ellipsis, which don't
    // count towards the 80.
    const std::string cut = std::string(80, 'x') + "\xE2\x80\xA6";
    // Here the quote mark belongs to the excerpted name and uses one of the 80 bytes, which leaves
    // 79 letters. In the duplicate error within a single file the quotes stand outside the
    // excerpt, so the full 80 letters remain.
    const std::string quotedCut = "\"" + std::string(79, 'x') + "\xE2\x80\xA6";
    struct Case {
        std::string text;
        std::vector<TWSyntaxError> errors;
    };
    const Case cases[] = {
        {"a x\n" + giant, {{"Macro '" + cut + "' does not have a body", {"F", 2}}}},
        {giant + " a\n" + giant + " b", {{"Macro " + cut + " already exists; this one will be ignored.", {"F", 2}}}},
        {"\"" + giant + "\" a\n\"" + giant + "\" b",
         {{"Macro \"" + cut + "\" already exists; this one will be ignored.", {"F", 2}}}},
        {"m {\nmove " + giant + "\n}",
         {{"There were problems in macro 'm'", {"F", 1}},
          {"Unexpected end of line: '" + cut + "' must be 'stop', or there should be a direction.", {"F", 2}}}},
        {"m {\nmove walk north " + giant + "\n}",
         {{"There were problems in macro 'm'", {"F", 1}},
          {"Unexpected token 'token(value: \"" + cut + "\")': Expected eol.", {"F", 2}}}},
        {"include " + giant, {{"Something went wrong importing '" + cut + "': no such file", {"F", 1}}}},
        {"\"" + giant + "\" a\ninclude Other",
         {{"A macro named <" + quotedCut + "> already exists; this one will be ignored.", {"F", 2}}}},
    };
    Files files;
    // Clashes with the quoted name in the last case, so that the error for a duplicate found
    // through an include is covered too.
    files.files["Other"] = "\"" + giant + "\" b";
    // Only the first 40 bytes name the case, or a failure would print a hundred thousand letters.
    for (const auto& c : cases) EXPECT_EQ(parse(c.text, &files).parseErrors, c.errors) << c.text.substr(0, 40);

    // Cut on a character boundary: 26 three-byte characters fill 78 of the 80 bytes.
    std::string euros;
    // Thirty characters make 90 bytes, enough to need a cut. The 27th would end at byte 81, so it
    // is left out whole.
    for (int i = 0; i < 30; ++i) euros += "\xE2\x82\xAC";
    EXPECT_EQ(sourceExcerpt(euros), euros.substr(0, 78) + "\xE2\x80\xA6");
    // Exactly 80 bytes still fit and get no ellipsis.
    EXPECT_EQ(sourceExcerpt(std::string(80, 'y')), std::string(80, 'y'));
}

// The including file's own "a", defined first, wins over the one in Other. Setup statements keep
// the order of reading: those of the included file stand where the include is, so g is set before
// h.
TEST(MacroParser, IncludesMergeAndReportDuplicates) {
    Files files;
    files.files["Other"] = "a x\nb y\nset g 1";
    const TWMFile file = parse("a mine\ninclude \"Other\"\nset h 2", &files);
    EXPECT_EQ(body(file, "a"), "mine");
    EXPECT_EQ(body(file, "b"), "y");
    EXPECT_EQ(syntax(*file.setupStatements), "set g '1'\rset h '2'");
    // Stops here if the count is wrong, since back() below needs an element.
    ASSERT_EQ(file.parseErrors.size(), 1u);
    // The position is the include line in F, not the line inside Other.
    EXPECT_EQ(file.parseErrors.back(),
              (TWSyntaxError{"A macro named <a> already exists; this one will be ignored.", {"F", 2}}));
}

// Files left open at the end, and nesting deeper than the cap, end with an error instead of
// looping or exhausting the stack.
TEST(MacroParser, AlwaysEnds) {
    // Each text breaks off or goes wrong at a different point in the grammar. What matters is that
    // parse returns and reports something; which errors it gives is left open.
    const std::string_view open[] = {
        "m {\nif a == b\nx",
        "m {\nif a == b\nx\nelse if",
        "m {\nrandom\nx\nor\n{",
        "m {\nrandom\n{\nx",
        "m {\nif a == b\n{\nx",
        "set",
        "m move",
        "m { {",
        "m\n{\n}\n}\n}",
        "if",
    };
    for (auto text : open) {
        const TWMFile file = parse(text);
        // The brackets make a line break or a missing end in the text visible in the output.
        EXPECT_FALSE(file.parseErrors.empty()) << "[" << text << "]";
    }
    std::string deep = "m {\n";
    for (int i = 0; i < 5000; ++i) deep += "if a == b\n";
    const TWMFile file = parse(deep);
    bool capped = false;
    // Compares only the beginning, as the rest of the message carries a count.
    for (const auto& e : file.parseErrors) capped = capped || e.message.starts_with("Statements are nested too deeply");
    EXPECT_TRUE(capped);
    std::string braces = "m " + std::string(200000, '{');
    // The result is ignored; returning at all is the check, because recursion without a limit over
    // 200000 braces would bring down the whole test program.
    EXPECT_NO_FATAL_FAILURE(parse(braces));
}

// A file nested far past the limit gets one error that counts what was left out, not one per
// level (nor per level of an included file).
TEST(MacroParser, NestingPastTheLimitIsOneErrorWithTheCount) {
    constexpr int levels = 100000;
    std::string text = "m {\n";
    for (int i = 0; i < levels; ++i) text += "if a == b\n";
    // As many endings as openings, so the parser has to pair the ones it skips. If it lost count,
    // the brace that closes m would be misread and n could be lost.
    for (int i = 0; i < levels; ++i) text += "end if\n";
    text += "}\nn {\nif a == b\nend if\n}\n";
    const TWMFile file = parse(text);
    std::vector<std::string> nesting;
    for (const auto& e : file.parseErrors) {
        if (e.message.starts_with("Statements are nested too deeply")) nesting.push_back(e.message);
    }
    // With the 64 levels named in the message, 100000 - 64 gives 99936 statements left out.
    const std::string leftOut = std::to_string(levels - TWMTokenStream::maxNesting);
    EXPECT_EQ(nesting, std::vector<std::string>{"Statements are nested too deeply (more than 64 levels); " + leftOut +
                                                " statements were left out."});
    // Guards against other errors multiplying with the depth, since the check above counts only
    // those about nesting.
    EXPECT_LT(file.parseErrors.size(), 10u);
    // Shows that parsing recovers after the skipped part and still reads the next macro.
    EXPECT_TRUE(file.namedMacros.contains("n"));
}

TEST(MacroParser, BuiltInFallbackFile) {
    const TWMFile& file = TWMFile::builtInFallback();
    EXPECT_EQ(file.namedMacros.size(), 20u);
    EXPECT_EQ(body(file, "\"mm\""), "'/money\r'");
    EXPECT_EQ(body(file, "\"t\""), "'/think ' @text '\r'");
    // The location names "Default" as the file, so errors in built-in macros can be told from
    // those in a user's file.
    EXPECT_EQ(file.namedMacros.at("\"yy\"")->elements[0].location, (SourcePosition{"Default", 20}));
}

}  // namespace
