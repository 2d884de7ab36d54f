#include "Tarnwick/GameState/TaggedServerMessage.h"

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
        TagCase{"Hello", {}, {{}}, "Hello"},
        TagCase{"", {}, {{}}, ""},
        TagCase{"¬pnBob¬pn has fallen", {}, {{{"¬pn", "Bob"}}}, "Bob has fallen"},
        TagCase{"¬gmWelcome", {}, {{}}, "Welcome", true},
        TagCase{"¬sh¬gmHi", {"¬sh"}, {{}}, "Hi", true},
        // The outer pair holds only the text after the inner closing tag.
        TagCase{"¬aa¬bbX¬bbY¬aa", {}, {{{"¬bb", "X"}, {"¬aa", "Y"}}}, "XY"},
        // A tag deeper in the stack than the top is pushed again.
        TagCase{"¬aa¬bb¬aa", {"¬aa", "¬bb", "¬aa"}, {{}}, ""},
        TagCase{"a\tb\tc", {}, {{}, {}, {}}, "a\tb\tc"},
        TagCase{"¬pnA¬pn\t¬pnB¬pn", {}, {{{"¬pn", "A"}}, {{"¬pn", "B"}}}, "A\tB"},
        TagCase{"\t", {}, {{}, {}}, "\t"},
        // A tab inside a tagged stretch splits the fields; the value keeps the tab.
        TagCase{"¬pnA\tB¬pn", {}, {{}, {{"¬pn", "A\tB"}}}, "A\tB"},
        // Unclosed tags stay open; marks without two characters after them are text.
        TagCase{"¬beabc", {"¬be"}, {{}}, "abc"},
        TagCase{"abc¬", {}, {{}}, "abc¬"},
        TagCase{"abc¬x", {}, {{}}, "abc¬x"},
        TagCase{"¬", {}, {{}}, "¬"},
        TagCase{"¬pnAl¬", {"¬pn"}, {{}}, "Al¬"},
        // Tag characters are user-perceived characters: a combining accent joins the letter.
        TagCase{"¬pe\u0301x", {"¬pe\u0301"}, {{}}, "x"},
        // A mark carrying a combining accent is not a mark.
        TagCase{"¬\u0301pnX", {}, {{}}, "¬\u0301pnX"},
        TagCase{"¬p\xFF" "Z", {"¬p\xFF"}, {{}}, "Z"}));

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
