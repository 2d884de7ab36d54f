#include "Tarnwick/GameState/TaggedServerMessage.h"

#include "Tarnwick/GameState/MessageProcessor.h"

#include <gtest/gtest.h>

namespace {

struct TagCase {
    std::string line;
    std::vector<std::string> openTags;
    std::vector<DataTagSet> sets;
    std::string clean;
    bool gm = false;
};

class TaggedLineSplitting : public testing::TestWithParam<TagCase> {};

TEST_P(TaggedLineSplitting, SplitsTagsFieldsAndCleanText) {
    const TagCase& c = GetParam();
    const TaggedServerMessage message(c.line);
    EXPECT_EQ(message.sourceString, c.line);
    EXPECT_EQ(message.messageTags, c.openTags);
    EXPECT_EQ(message.dataTagSets, c.sets);
    EXPECT_EQ(message.cleanString, c.clean);
    EXPECT_EQ(message.taggedGM, c.gm);
    EXPECT_TRUE(message.parsedCleanly);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TaggedLineSplitting,
    testing::Values(
        TagCase{"Hello", {}, {{}}, "Hello"}, TagCase{"", {}, {{}}, ""},
        TagCase{"¬pnBob¬pn has fallen", {}, {{{"¬pn", "Bob"}}}, "Bob has fallen"},
        TagCase{"¬gmWelcome", {}, {{}}, "Welcome", true}, TagCase{"¬sh¬gmHi", {"¬sh"}, {{}}, "Hi", true},
        // The outer pair holds only the text after the inner closing tag.
        TagCase{"¬aa¬bbX¬bbY¬aa", {}, {{{"¬bb", "X"}, {"¬aa", "Y"}}}, "XY"},
        // A tag deeper in the stack than the top is pushed again.
        TagCase{"¬aa¬bb¬aa", {"¬aa", "¬bb", "¬aa"}, {{}}, ""}, TagCase{"a\tb\tc", {}, {{}, {}, {}}, "a\tb\tc"},
        TagCase{"¬pnA¬pn\t¬pnB¬pn", {}, {{{"¬pn", "A"}}, {{"¬pn", "B"}}}, "A\tB"}, TagCase{"\t", {}, {{}, {}}, "\t"},
        // A tab inside a tagged stretch splits the fields; the value keeps the tab.
        TagCase{"¬pnA\tB¬pn", {}, {{}, {{"¬pn", "A\tB"}}}, "A\tB"},
        // Unclosed tags stay open; marks without two characters after them are text.
        TagCase{"¬beabc", {"¬be"}, {{}}, "abc"}, TagCase{"abc¬", {}, {{}}, "abc¬"}, TagCase{"abc¬x", {}, {{}}, "abc¬x"},
        TagCase{"¬", {}, {{}}, "¬"}, TagCase{"¬pnAl¬", {"¬pn"}, {{}}, "Al¬"},
        // Tag characters are user-perceived characters: a combining accent joins the letter.
        TagCase{"¬pe\u0301x", {"¬pe\u0301"}, {{}}, "x"},
        // A mark carrying a combining accent is not a mark.
        TagCase{"¬\u0301pnX", {}, {{}}, "¬\u0301pnX"},
        TagCase{"¬p\xFF"
                "Z",
                {"¬p\xFF"},
                {{}},
                "Z"}));

// Lines where a mark or a tag character meets a code point that joins its neighbour into one
// character (these take the cluster segmentation), beside lines with non-ASCII text that do not.
INSTANTIATE_TEST_SUITE_P(
    ClusterRules, TaggedLineSplitting,
    testing::Values(TagCase{"¬pnZoë¬pn • ok", {}, {{{"¬pn", "Zoë"}}}, "Zoë • ok"},
                    TagCase{"漢¬pn字¬pn😀", {}, {{{"¬pn", "字"}}}, "漢字😀"},
                    // A prepended mark takes the following mark into its character.
                    TagCase{"\u0600¬pnX¬pn", {"¬pn"}, {{}}, "\u0600¬pnX"},
                    // A spacing mark, a Hangul syllable in jamo, a flag and an emoji sequence each count as one
                    // tag character.
                    TagCase{"¬pa\u0903x", {"¬pa\u0903"}, {{}}, "x"},
                    TagCase{"¬\u1100\u1161\u11A8xy", {"¬\u1100\u1161\u11A8x"}, {{}}, "y"},
                    TagCase{"¬\U0001F1EB\U0001F1F7xy", {"¬\U0001F1EB\U0001F1F7x"}, {{}}, "y"},
                    TagCase{"¬\U0001F469\u200D\U0001F680xy", {"¬\U0001F469\u200D\U0001F680x"}, {{}}, "y"},
                    TagCase{"¬\r\nxy", {"¬\r\nx"}, {{}}, "y"},
                    // A joiner after the mark makes it text.
                    TagCase{"¬\u200DpnX", {}, {{}}, "¬\u200DpnX"},
                    // Only the mark that carries the accent is text; the next one opens a tag.
                    TagCase{"¬\u0301ab¬cdX\tY", {"¬cd"}, {{}, {}}, "¬\u0301abX\tY"}));

struct NameCase {
    std::string name;
    bool names;
};

class NamesCharacter : public testing::TestWithParam<NameCase> {};

TEST_P(NamesCharacter, NeedsALetterOrDigit) {
    EXPECT_EQ(namesCharacter(GetParam().name), GetParam().names) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names, NamesCharacter,
                         testing::Values(NameCase{"Bob", true}, NameCase{"7", true}, NameCase{"- z", true},
                                         NameCase{"", false}, NameCase{"...", false}, NameCase{"\r\n\t ~", false},
                                         NameCase{"Zoë", true}, NameCase{"\u0661", true}, NameCase{"\u0301", false},
                                         NameCase{"1\u0301", false}, NameCase{"\u2022", false}));

TEST(TaggedServerMessage, TagListTests) {
    const TaggedServerMessage message("¬be¬shfoo");
    EXPECT_TRUE(message.hasTags({"¬be", "¬sh"}));
    EXPECT_FALSE(message.hasTags({"¬sh", "¬be"}));
    EXPECT_FALSE(message.hasTags({"¬be"}));
    EXPECT_TRUE(message.hasTag("¬sh"));
    EXPECT_FALSE(message.hasTag("¬dd"));
}

TEST(TaggedServerMessage, LongLineOfMarksStaysLinear) {
    std::string line;
    for (int i = 0; i < 20000; ++i) line += "¬ab";
    const TaggedServerMessage message(line);
    EXPECT_TRUE(message.messageTags.empty());
    EXPECT_EQ(message.dataTagSets.front().size(), 10000u);
}

}  // namespace
