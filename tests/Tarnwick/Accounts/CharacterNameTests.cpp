#include <gtest/gtest.h>

#include "Tarnwick/Accounts/CharacterName.h"

namespace {

TEST(CanonicalCharacterName, KeepsLettersAndWholeNumbersOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"Sir Tom, the 3rd", "SirTomthe3rd"},
        {"Ann-Marie 2", "AnnMarie2"},
        {"../../etc/passwd", "etcpasswd"},
        {"Zo\u00eb", "Zo\u00eb"},    // precomposed letter
        {"Zoe\u0308", "Zoe\u0308"},  // letter with a combining mark: one cluster, kept
        {"Ra\u0663", "Ra\u0663"},    // Arabic-Indic digit three
        {"Half\u00bd", "Half"},      // one half is not a whole number
        {"Fox\U0001F98A!", "Fox"},   // emoji and punctuation go
        {"", ""},
        {std::string("Bad\xff\xfe"
                     "Bytes"),
         "BadBytes"},
    };
    for (const auto& [name, canonical] : cases) EXPECT_EQ(canonicalCharacterName(name), canonical) << name;
}

TEST(CharacterFileName, IsOneSafeLowerCasedComponent) {
    EXPECT_EQ(characterFileName("Ann-Marie 2", ".json"), "annmarie2.json");
    EXPECT_EQ(characterFileName("../../Evil", ".json"), "evil.json");
    EXPECT_EQ(characterFileName("\u00c9LAN", ".json"), "\u00e9lan.json");
    EXPECT_EQ(characterFileName("E\u0301lan", ".json"), "\u00e9lan.json");  // one file for both spellings
    for (const char* nameless : {"", "..", "/", " - ", "\u00bd"}) {
        EXPECT_EQ(characterFileName(nameless, ".json"), std::nullopt) << nameless;
    }
    EXPECT_EQ(characterFileName(std::string(400, 'a'), ".json"), std::nullopt);
}

TEST(MatchPlayerName, ExactBeatsPrefixAndPrefixMustBeUnique) {
    const std::vector<std::string> online{"Tarn Wick", "Tarnish", "Bo", "Bob", "Zoe\u0308", "Q\u0307uill"};
    const std::pair<std::string, std::optional<std::string>> matches[] = {
        {"tarnwick", "Tarn Wick"},
        {"tarnw", "Tarn Wick"},
        {"b-o", "Bo"},  // exact, though "Bob" also begins with it
        {"bob", "Bob"},
        {"Zo\u00eb", "Zoe\u0308"},  // the same letter, composed or not
        {"zo", "Zoe\u0308"},
        {"q\u0307", "Q\u0307uill"},
        {" ,. ", std::nullopt},  // nothing to look for
    };
    for (const auto& [typed, expected] : matches) EXPECT_EQ(matchPlayerName(online, typed), expected) << typed;

    try {
        matchPlayerName(online, "Tarn");
        ADD_FAILURE();
    } catch (const MatchPlayerNameError& error) {
        EXPECT_EQ(error.kind(), MatchPlayerNameError::Kind::notUnique);
        EXPECT_EQ(error.name(), "Tarn");
        EXPECT_EQ(error.userMessage(), "The partial name 'Tarn' is not unique.");
    }
    // "zoe" and "q" end inside a letter of the online names, so they are no prefixes.
    for (const char* typed : {"Quill", "Zoe", "q"}) {
        try {
            matchPlayerName(online, typed);
            ADD_FAILURE() << typed;
        } catch (const MatchPlayerNameError& error) {
            EXPECT_EQ(error.kind(), MatchPlayerNameError::Kind::notFound) << typed;
            EXPECT_EQ(error.userMessage(), "No player named '" + std::string(typed) + "' found in the player list.");
        }
    }
}

}  // namespace
