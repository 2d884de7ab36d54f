/*
 * Puts a speech bubble into words, as a sentence for the log or as a substitute bubble to draw.
 * Both results start from a per-language set of words, looked up in one constant table, and are
 * made by joining the speaker's name, a verb and the language name. When the language is not
 * understood, the message itself stays out of the result: a bare description or a stock
 * exclamation takes its place. Think lines are different, since their speaker is taken out of the
 * message.
 */
#include "Tarnwick/Render/TWLanguageHelper.h"

#include <map>

namespace {

using StringSet = TWLanguageHelper::StringSet;

const std::map<BubbleLanguage, StringSet>& stringSets() {
    // Built on the first call and kept until the program ends, so references to its entries can be
    // handed out. Each entry lists the speak, whisper and yell verbs, then the language name, then
    // the exclamations.
    static const std::map<BubbleLanguage, StringSet> sets = {
        {BubbleLanguage::halfling,
         {"squeaks", "squeaks softly", "shouts", " in Halfling", {"Squeak!", "Squeal!", "Yipe!"}}},
        {BubbleLanguage::sylvan, {"chirps", "chirps softly", "calls", " in Sylvan", {"Chirp!", "Trill!", "Hoot!"}}},
        {BubbleLanguage::people,
         {"purrs", "purrs softly", "roars", " in the language of The People", {"Roar!", "Yowl!", "Snarl!"}}},
        {BubbleLanguage::thoom, {"hums", "hums softly", "trumpets", " in Thoom", {"Thoom!", "Thoooom!"}}},
        {BubbleLanguage::dwarf, {"mutters", "mumbles", "hollers", " in Dwarven", {"Beer!", "Whoop!", "Humph!"}}},
        {BubbleLanguage::zo, {"rumbles", "murmurs", "bellows", " in Ghorak Zo", {"Ooga!", "Roar!", "Hork!"}}},
        {BubbleLanguage::ancient, {"chants", "chants softly", "chants loudly", " in Ancient", {"!"}}},
        {BubbleLanguage::magic, {"utters", "utters softly", "utters loudly", " in the language of magic", {"!"}}},
        {BubbleLanguage::common, {"says", "whispers", "yells", "", {"!"}}},
        {BubbleLanguage::code, {"gestures", "gestures discreetly", "gestures wildly", " in a secret language", {"!"}}},
        {BubbleLanguage::lore, {"incants", "incants softly", "incants loudly", " in a mystical language", {"!"}}},
    };
    return sets;
}

const std::string& yellFor(const StringSet& set, std::int64_t seed) {
    // The remainder takes the sign of the seed; a negative seed would be a caller's mistake, so
    // fold it into range rather than index out of the list.
    const auto count = static_cast<std::int64_t>(set.yells.size());
    // The list must not be empty, or this divides by zero. With three yells, seed 7 gives index 1,
    // while seed -1 leaves -1, which is folded to 2. The count is signed because an unsigned one
    // would turn a negative seed into a huge number first.
    std::int64_t index = seed % count;
    if (index < 0) index += count;
    return set.yells[static_cast<std::size_t>(index)];
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

const StringSet& TWLanguageHelper::stringSet(std::optional<BubbleLanguage> language) {
    const auto& sets = stringSets();
    if (language) {
        if (auto it = sets.find(*language); it != sets.end()) return it->second;
    }
    // Throws if the table ever loses its common entry.
    return sets.at(BubbleLanguage::common);
}

// Stands outside the table, so stringSet never returns it; logLine picks it, for speech only.
const StringSet& TWLanguageHelper::babblingSet() {
    static const StringSet set{"babbles", "babbles softly", "shrieks", " the language of the mad", {"!"}};
    return set;
}

std::optional<TWLanguageHelper::SpeakerSplit> TWLanguageHelper::splitSpeaker(std::string_view line) {
    // Only the first colon splits: "Ann: at 5:30" keeps "at 5:30" as its text.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view text = line.substr(colon + 1);
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);

    const std::string_view head = line.substr(0, colon);
    // Each ending starts with a space and keeps it in the addressee, so logLine can append it
    // straight to "thinks". None is the tail of another, so their order does not matter.
    for (std::string_view ending : {" to you", " to a group", " to your clan"}) {
        if (head.ends_with(ending))
            return SpeakerSplit{std::string(head.substr(0, head.size() - ending.size())), std::string(ending),
                                std::string(text)};
    }
    return SpeakerSplit{std::string(head), "", std::string(text)};
}

std::string TWLanguageHelper::logLine(const FrameSpeechBubble& bubble, const std::string& name, std::int64_t seed) {
    const std::string& message = bubble.message;
    switch (bubble.type) {
    case BubbleType::speech: {
        // Speech in a language without its own words sounds mad; no language at all is common.
        const bool hasOwnSet = !bubble.language || stringSets().contains(*bubble.language);
        const StringSet& set = hasOwnSet ? stringSet(bubble.language) : babblingSet();
        if (bubble.unknownLanguage) return name + " " + set.speakVerb + set.languageName + ".";
        std::string verb = set.speakVerb;
        // Only the common set says "says", so an exclamation in Sylvan still "chirps".
        if (verb == "says" && message.ends_with("!")) verb = "exclaims";
        return name + " " + verb + set.languageName + ", " + inQuotes(message);
    }
    case BubbleType::whisper: {
        const StringSet& set = stringSet(bubble.language);
        if (bubble.unknownLanguage) return name + " " + set.whisperVerb + set.languageName + ".";
        return name + " " + set.whisperVerb + set.languageName + ", " + inQuotes(message);
    }
    case BubbleType::yell: {
        const StringSet& set = stringSet(bubble.language);
        // The language is not named here. In Thoom, with two exclamations, seed 3 picks index 1:
        // Ann trumpets, "Thoooom!"
        if (bubble.unknownLanguage) return name + " " + set.yellVerb + ", " + inQuotes(yellFor(set, seed));
        return name + " " + set.yellVerb + set.languageName + ", " + inQuotes(message);
    }
    case BubbleType::think: {
        // `name` is not used for thoughts. "Ann to you: hi" becomes: Ann thinks to you, "hi".
        // Without a colon the message is logged as it stands.
        const auto split = splitSpeaker(message);
        if (!split) return message;
        return split->speaker + " thinks" + split->addressee + ", " + inQuotes(split->text);
    }
    case BubbleType::actionBlue: return message;
    case BubbleType::growl: return name + " growls, " + inQuotes(message);
    case BubbleType::actionRed: return "(" + message + ")";
    case BubbleType::ponder: return name + " ponders, " + inQuotes(message);
    // These types leave the switch for the plain form below it.
    case BubbleType::actionGreen:
    case BubbleType::unknown: break;
    }
    return "(" + name + "): " + message;
}

FrameSpeechBubble TWLanguageHelper::displayBubble(const FrameSpeechBubble& bubble, const std::string& name,
                                                  std::int64_t seed) {
    if (!bubble.unknownLanguage) return bubble;
    if (bubble.type != BubbleType::speech && bubble.type != BubbleType::whisper && bubble.type != BubbleType::yell)
        return bubble;
    const StringSet& set = stringSet(bubble.language);
    FrameSpeechBubble shown = bubble;
    shown.language = std::nullopt;
    // With the flag cleared, passing the result through this function again returns it unchanged.
    shown.unknownLanguage = false;
    switch (bubble.type) {
    case BubbleType::speech:
        // The message is now a whole sentence with the speaker's name in it, and logLine returns
        // an actionBlue message without adding the name again.
        shown.type = BubbleType::actionBlue;
        shown.message = name + " " + set.speakVerb + set.languageName + ".";
        break;
    case BubbleType::whisper:
        shown.type = BubbleType::actionBlue;
        shown.message = name + " " + set.whisperVerb + set.languageName + ".";
        break;
    // Only yells get here, because of the type check above; a type added to that check needs a
    // case of its own.
    default:
        shown.type = BubbleType::yell;
        // The same language and seed give the same exclamation as in logLine, so the drawn bubble
        // and the log agree.
        shown.message = yellFor(set, seed);
        break;
    }
    return shown;
}
