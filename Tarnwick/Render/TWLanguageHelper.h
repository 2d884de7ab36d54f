#pragma once
// TWLanguageHelper: the words the client uses for speech bubbles: the verbs and language name of
// every bubble language, the sentence the session log gets for a bubble, what is shown in place
// of speech the player does not understand, and the split of a think line into speaker,
// addressee and text. Pure functions over a constant table; safe from any thread.

#include "TWProtocolLib/TextSegment.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TWLanguageHelper {
    struct StringSet {
        std::string speakVerb;
        std::string whisperVerb;
        std::string yellVerb;
        std::string languageName;        // appended right after a verb: starts with a space unless empty
        std::vector<std::string> yells;  // never empty
    };

    struct SpeakerSplit {
        std::string speaker;
        std::string addressee;  // "", " to you", " to a group" or " to your clan"
        std::string text;
        bool operator==(const SpeakerSplit&) const = default;
    };

    // A think line "<speaker>[ to you| to a group| to your clan]: <text>"; nothing without a colon.
    static std::optional<SpeakerSplit> splitSpeaker(std::string_view line);

    // The session-log sentence for a bubble said by `name`; `seed` (not negative) picks the
    // exclamation of a yell the player does not understand.
    static std::string logLine(const FrameSpeechBubble& bubble, const std::string& name, std::int64_t seed);

    // The bubble to draw: speech, whispers and yells the player does not understand are replaced
    // by what they sound like; every other bubble is returned unchanged. Callers pass "Something"
    // when the speaker's name is unknown and the frame number as seed.
    static FrameSpeechBubble displayBubble(const FrameSpeechBubble& bubble, const std::string& name, std::int64_t seed);

    // The string set of a language (common for none and for languages without their own).
    static const StringSet& stringSet(std::optional<BubbleLanguage> language);
    // The fallback for speech in a language without its own set.
    static const StringSet& babblingSet();
};
