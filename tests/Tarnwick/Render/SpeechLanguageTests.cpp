/*
 * These tests check how a speech bubble becomes text a player reads. A line is first split into
 * speaker, addressee and message, then a bubble is turned into a log sentence, and lastly a bubble
 * in a language the reader doesn't understand is swapped for one that hides its words. The
 * language and the unknownLanguage flag steer the last two, and a seed selects among a language's
 * yells. One helper builds both inputs and expected bubbles, so whole bubbles can be compared.
 */
#include "Tarnwick/Render/TWLanguageHelper.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Speaker, flags and position are the same in every bubble made here, so an expected bubble also
// states that a replacement keeps them. Leaving out the last two arguments means no language and
// nothing hidden.
FrameSpeechBubble bubble(BubbleType type, std::string message, std::optional<BubbleLanguage> language = std::nullopt,
                         bool unknownLanguage = false) {
    FrameSpeechBubble b;
    b.speaker = 7;
    b.type = type;
    b.flags = 0x40;
    b.language = language;
    b.unknownLanguage = unknownLanguage;
    b.x = 10;
    b.y = -20;
    b.message = std::move(message);
    return b;
}

TEST(SpeechLanguageTest, SplitSpeaker) {
    using Split = TWLanguageHelper::SpeakerSplit;
    // The addressee keeps its leading space, so speaker and addressee joined give back the text
    // before the colon.
    EXPECT_EQ(TWLanguageHelper::splitSpeaker("Ann to your clan: hi there "),
              (Split{"Ann", " to your clan", "hi there"}));
    EXPECT_EQ(TWLanguageHelper::splitSpeaker("Bob:"), (Split{"Bob", "", ""}));
    EXPECT_EQ(TWLanguageHelper::splitSpeaker("no colon here"), std::nullopt);
    // The first colon ends the speaker part; the one in "a: b" belongs to the message.
    EXPECT_EQ(TWLanguageHelper::splitSpeaker("Cy to a group:\t a: b \t"), (Split{"Cy", " to a group", "a: b"}));
    EXPECT_EQ(TWLanguageHelper::splitSpeaker("Dee to you: x"), (Split{"Dee", " to you", "x"}));
    // Only spaces and tabs are trimmed, and never from the speaker.
    EXPECT_EQ(TWLanguageHelper::splitSpeaker(" Eve : x\n"), (Split{" Eve ", "", "x\n"}));
    EXPECT_EQ(TWLanguageHelper::splitSpeaker("to you: x"), (Split{"to you", "", "x"}));
}

TEST(SpeechLanguageTest, LogLines) {
    using L = BubbleLanguage;
    struct Case {
        FrameSpeechBubble bubble;
        std::string expected;
    };
    // An unknown language changes the wording of speech but not of a whisper. A think bubble takes
    // its name from its own message, hence "Bo" though "Ann" is passed in, and without a colon the
    // message stands alone.
    const Case cases[] = {
        {bubble(BubbleType::speech, "Hi"), "Ann says, \"Hi\""},
        {bubble(BubbleType::speech, "Hi!", L::common), "Ann exclaims, \"Hi!\""},
        {bubble(BubbleType::speech, "Hi!", L::halfling), "Ann squeaks in Halfling, \"Hi!\""},
        {bubble(BubbleType::speech, "Hi", L::halfling, true), "Ann squeaks in Halfling."},
        {bubble(BubbleType::speech, "Hi", L::unknown), "Ann babbles the language of the mad, \"Hi\""},
        {bubble(BubbleType::speech, "Hi", L::unknown, true), "Ann babbles the language of the mad."},
        {bubble(BubbleType::whisper, "psst", L::unknown), "Ann whispers, \"psst\""},
        {bubble(BubbleType::whisper, "psst", L::dwarf), "Ann mumbles in Dwarven, \"psst\""},
        {bubble(BubbleType::whisper, "psst", L::dwarf, true), "Ann mumbles in Dwarven."},
        {bubble(BubbleType::yell, "Hey", L::people), "Ann roars in the language of The People, \"Hey\""},
        {bubble(BubbleType::yell, "Hey", L::thoom, true), "Ann trumpets, \"Thoooom!\""},  // seed 7 mod 2
        {bubble(BubbleType::yell, "Hey"), "Ann yells, \"Hey\""},
        {bubble(BubbleType::think, "Bo to you: hm "), "Bo thinks to you, \"hm\""},
        {bubble(BubbleType::think, "just thinking"), "just thinking"},
        {bubble(BubbleType::actionBlue, "waves", L::zo, true), "waves"},
        {bubble(BubbleType::growl, "grr"), "Ann growls, \"grr\""},
        {bubble(BubbleType::actionRed, "falls"), "(falls)"},
        {bubble(BubbleType::ponder, "why"), "Ann ponders, \"why\""},
        {bubble(BubbleType::actionGreen, "glows"), "(Ann): glows"},
        {bubble(BubbleType::unknown, "??"), "(Ann): ??"},
    };
    for (const Case& c : cases) EXPECT_EQ(TWLanguageHelper::logLine(c.bubble, "Ann", 7), c.expected) << c.expected;
}

// With the flag set, "Hey" never appears: the seed picks the words instead. In C++ the remainder
// of a negative number is not positive, so -1 can't index a list of yells through % alone.
TEST(SpeechLanguageTest, YellsAreChosenBySeed) {
    const auto yell = bubble(BubbleType::yell, "Hey", BubbleLanguage::halfling, true);
    EXPECT_EQ(TWLanguageHelper::logLine(yell, "Ann", 0), "Ann shouts, \"Squeak!\"");
    EXPECT_EQ(TWLanguageHelper::logLine(yell, "Ann", 5), "Ann shouts, \"Yipe!\"");
    // A negative seed is a caller's slip; it still picks one of the yells.
    EXPECT_EQ(TWLanguageHelper::logLine(yell, "Ann", -1), "Ann shouts, \"Yipe!\"");
}

TEST(SpeechLanguageTest, DisplayBubbleReplacesOnlyUnderstoodlessSpeech) {
    const auto understood = bubble(BubbleType::speech, "Hi", BubbleLanguage::sylvan);
    EXPECT_EQ(TWLanguageHelper::displayBubble(understood, "Ann", 3), understood);
    // The flag alone is not enough: an action bubble comes back unchanged.
    const auto action = bubble(BubbleType::actionRed, "x", BubbleLanguage::sylvan, true);
    EXPECT_EQ(TWLanguageHelper::displayBubble(action, "Ann", 3), action);

    // The replacement carries a whole sentence with the name in it, and neither language nor flag.
    auto expected = bubble(BubbleType::actionBlue, "Something chirps in Sylvan.");
    EXPECT_EQ(
        TWLanguageHelper::displayBubble(bubble(BubbleType::speech, "Hi", BubbleLanguage::sylvan, true), "Something", 3),
        expected);
    expected.message = "Ann purrs softly in the language of The People.";
    EXPECT_EQ(
        TWLanguageHelper::displayBubble(bubble(BubbleType::whisper, "Hi", BubbleLanguage::people, true), "Ann", 3),
        expected);
    // A yell stays a yell and only its words change; seed 7 gives the same "Thoooom!" as in the
    // log.
    EXPECT_EQ(TWLanguageHelper::displayBubble(bubble(BubbleType::yell, "Hey", BubbleLanguage::thoom, true), "Ann", 7),
              bubble(BubbleType::yell, "Thoooom!"));
    // A language without its own words speaks as common here.
    expected.message = "Ann says.";
    // The log differs for such speech, where it says "babbles the language of the mad".
    EXPECT_EQ(
        TWLanguageHelper::displayBubble(bubble(BubbleType::speech, "Hi", BubbleLanguage::unknown, true), "Ann", 0),
        expected);
}

}  // namespace
