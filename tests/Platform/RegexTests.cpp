/*
 * Exercises the Regex wrapper through its results: groups by name and number, the three ways of
 * matching, Unicode handling, repeated matching, replacement, errors and shared use by threads.
 * Offsets are counted in bytes from the start of the subject. Finding nothing gives an empty
 * result, whereas a bad pattern, a bad subject or a search that runs away throws RegexError.
 */
#include "Platform/Regex/Regex.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(RegexTest, NamedAndOptionalGroups) {
    // Three groups are counted because the unnamed one around the dot counts too: major is 1, the
    // optional part is 2 and minor is 3.
    Regex version(R"(^TWV\((?<major>[\d]+)(\.(?<minor>[\d]+))?\)$)");
    EXPECT_EQ(version.groupCount(), 3u);
    auto full = version.search("TWV(12.3)");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->group("major")->text, "12");
    EXPECT_EQ(full->group("minor")->text, "3");
    EXPECT_EQ(full->group("minor")->offset, 7u);
    auto shortForm = version.search("TWV(7)");
    ASSERT_TRUE(shortForm);
    EXPECT_EQ(shortForm->group("major")->text, "7");
    EXPECT_FALSE(shortForm->group("minor"));
    // Group 2 took no part in the match. It reads as absent, not as an empty string.
    EXPECT_FALSE((*shortForm)[2]);
    EXPECT_FALSE(version.search("TWV(7.)"));
    EXPECT_FALSE(version.search("xTWV(7)"));
}

// search finds a match anywhere, match only at the start, and fullMatch must use up the whole
// subject. "123abc" separates the last two and "abc123" the first two.
TEST(RegexTest, SearchMatchAndFullMatchDiffer) {
    Regex digits(R"(\d+)");
    struct Case {
        const char* subject;
        bool search, match, full;
    } cases[] = {{"123", true, true, true},
                 {"123abc", true, true, false},
                 {"abc123", true, false, false},
                 {"", false, false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(digits.search(c.subject).has_value(), c.search) << c.subject;
        EXPECT_EQ(digits.match(c.subject).has_value(), c.match) << c.subject;
        EXPECT_EQ(digits.fullMatch(c.subject).has_value(), c.full) << c.subject;
    }
    // Starting at byte 2 skips the "1" at byte 1. The offset reported is still 3, counted from the
    // subject's beginning and not from the start position.
    auto later = digits.search("a1b22", 2);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->offset(), 3u);
    EXPECT_EQ(later->text(), "22");
    EXPECT_FALSE(digits.search("a1", 99));  // a start past the end finds nothing
}

TEST(RegexTest, UnicodeAwareClassesAndCaseFolding) {
    Regex word(R"(^\w+$)");
    EXPECT_TRUE(word.search("Ærøskøbing"));
    Regex caseless("straße", Regex::caseInsensitive);
    // Either spelling will do: matching "ß" against "SS" needs folding that turns one character
    // into two, which a matcher folding character by character does not do.
    EXPECT_TRUE(caseless.search("STRASSE") || caseless.search("STRAßE"));
    auto found = Regex("ø").search("Ærø");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->offset(), 3u);  // byte offset: Æ and r take three bytes
}

TEST(RegexTest, FindAllHandlesEmptyMatchesAndMultibyteCharacters) {
    auto texts = [](const std::vector<RegexMatch>& matches) {
        std::vector<std::string> out;
        for (const auto& m : matches) out.push_back(m.text() + "@" + std::to_string(m.offset()));
        return out;
    };
    EXPECT_EQ(texts(Regex(R"(\d+)").findAll("a1bb22c333")), (std::vector<std::string>{"1@1", "22@4", "333@7"}));
    // é takes two bytes, so after the empty match at 0 the search moves on to 2, not into the
    // middle of the character. "xx" ends at 4, and empty matches follow there and at the end, 6.
    EXPECT_EQ(texts(Regex("x*").findAll("éxxé")), (std::vector<std::string>{"@0", "xx@2", "@4", "@6"}));
    EXPECT_TRUE(Regex("z").findAll("abc").empty());
}

TEST(RegexTest, ReplaceAll) {
    Regex pair(R"((?<key>\w+)=(\w+)(!)?)");
    // The first pair has no "!", so $3 is unset and inserts nothing; the second pair inserts it.
    EXPECT_EQ(pair.replaceAll("a=1 b=2!", "${key}:$2$3"), "a:1 b:2!");
    // "$$" stands for one dollar sign, so each "o" becomes "$oo" and the result is 3000 bytes
    // long, three times the subject.
    EXPECT_EQ(Regex("o").replaceAll(std::string(1000, 'o'), "$$oo"), [] {
        std::string expected;
        for (int i = 0; i < 1000; ++i) expected += "$oo";
        return expected;
    }());
    EXPECT_THROW(pair.replaceAll("a=1", "$9"), RegexError);
}

TEST(RegexTest, ErrorsAreThrownNotFatal) {
    try {
        Regex bad("(unclosed");
        FAIL() << "compiled";
    } catch (const RegexError& error) {
        EXPECT_NE(std::string(error.what()).find("(unclosed"), std::string::npos);
        // The pattern is nine characters long, so offset 9 is its end, where the closing
        // parenthesis was still expected.
        EXPECT_NE(std::string(error.what()).find("offset 9"), std::string::npos) << error.what();
    }
    EXPECT_THROW(Regex("a").search(std::string("\xff\xfe")), RegexError);             // not UTF-8
    // Forty letters can be divided among the nested repeats in about 2^39 ways, and the final "b"
    // makes each of them fail. Giving up must show as an error, not as "no match".
    EXPECT_THROW(Regex(R"((a+)+$)").search(std::string(40, 'a') + "b"), RegexError);  // runaway backtracking
}

TEST(RegexTest, OneRegexManyThreads) {
    const Regex number(R"((\d+)-(\d+))");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string subject = "x" + std::to_string(t) + "-" + std::to_string(i) + "y";
                auto m = number.search(subject);
                // Every subject is different, so groups mixed up between threads would show: t = 2
                // and i = 17 give "x2-17y" and must yield "2" and "17".
                if (!m || (*m)[1]->text != std::to_string(t) || (*m)[2]->text != std::to_string(i)) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
