/*
 * Interprets share, macro-interrupt, lighting, fallen and joke-mode lines, and ends with a
 * catch-all. Each consume first tests the line's tags or opening text and passes on a line that is
 * not its own; otherwise it updates its own fields and returns the lines to show, or an empty list
 * to show nothing. Share sets, lighting values and the fallen list start from what the
 * constructors receive and are built on line by line, so lines must come in server order.
 * UninterestingMessageProcessor takes whatever it is given, so it has to be asked last.
 */
#include "Tarnwick/GameState/ServerTextInterpreters.h"

#include <algorithm>
#include <array>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/GameState/NameBounds.h"

namespace {

using Type = SidebarMessage::MessageType;

std::vector<SidebarMessage> show(const TaggedServerMessage& message, Type type, bool isFriend = false) {
    return {SidebarMessage{message.cleanString, type, isFriend}};
}

// --- shares ---

enum class ShareTest { endsWith, beginsWith, equals };
// Incoming names share with the player, outgoing ones are those the player shares with. The add
// effects keep the names already held, while the set effects replace the whole set by the line's
// names.
enum class ShareEffect {
    removeIncoming,
    addIncoming,
    removeOutgoing,
    addOutgoing,
    clearIncoming,
    setOutgoing,
    clearOutgoing,
    setIncoming,
    nothing
};

// The text is compared with the raw line, so a row that tests the beginning or the whole line has
// to include the tag bytes in front of the words.
struct ShareRow {
    ShareTest test;
    std::string_view text;
    ShareEffect effect;
};

// The server's share lines, tested in order against the raw line; the first match applies.
const std::array<ShareRow, 13> shareRows{{
    {ShareTest::endsWith, "is no longer sharing experiences with you.", ShareEffect::removeIncoming},
    {ShareTest::endsWith, "is sharing experiences with you.", ShareEffect::addIncoming},
    {ShareTest::beginsWith, "\xC2\xACsuYou are no longer sharing experiences with", ShareEffect::removeOutgoing},
    {ShareTest::beginsWith, "\xC2\xACshYou begin sharing your experiences with", ShareEffect::addOutgoing},
    {ShareTest::beginsWith, "\xC2\xACshYou are already sharing with", ShareEffect::addOutgoing},
    {ShareTest::equals, "\xC2\xACshNo one is sharing their experiences with you.", ShareEffect::clearIncoming},
    {ShareTest::beginsWith, "\xC2\xACshYou are sharing experiences with", ShareEffect::setOutgoing},
    {ShareTest::beginsWith, "\xC2\xACshYou lock sharing your experiences with", ShareEffect::addOutgoing},
    {ShareTest::endsWith, "is already locked.", ShareEffect::addOutgoing},
    {ShareTest::equals, "\xC2\xACshYou are no longer sharing your experiences with anyone.",
     ShareEffect::clearOutgoing},
    {ShareTest::endsWith, "\xC2\xACshYou are not sharing experiences with anyone.", ShareEffect::clearOutgoing},
    {ShareTest::beginsWith, "\xC2\xACshCurrently sharing their experiences with you:", ShareEffect::setIncoming},
    {ShareTest::equals, "\xC2\xACshYou are still too mentally fatigued to change spirit links.", ShareEffect::nothing},
}};

bool matches(const ShareRow& row, std::string_view line) {
    switch (row.test) {
    case ShareTest::endsWith: return line.ends_with(row.text);
    case ShareTest::beginsWith: return line.starts_with(row.text);
    case ShareTest::equals: return line == row.text;
    }
    return false;
}

// --- lighting ---

// The numbers of a lighting line: from each position, skip to a digit or "-", read an optional
// sign and the digits after it; the end of the line records 0. Values saturate at the 64-bit
// limits, so no line can overflow.
std::vector<std::int64_t> lightingNumbers(std::string_view line) {
    // Also the bound for negative values: the lowest result is -limit, and negating a magnitude
    // cannot overflow.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::vector<std::int64_t> values;
    std::size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && !isDigit(line[p]) && line[p] != '-') ++p;
        // Text after the last number therefore counts as one more value: "/nt 50 90 1" gives 50,
        // 90, 1, but with a space at the end it gives a fourth value, 0.
        if (p == line.size()) {
            values.push_back(0);
            break;
        }
        // A sign is consumed even with no digit behind it, so a lone "-" records 0 and each round
        // moves p forward.
        const bool negative = line[p] == '-';
        if (negative) ++p;
        std::int64_t magnitude = 0;
        for (; p < line.size() && isDigit(line[p]); ++p) {
            const int digit = line[p] - '0';
            // Tested before multiplying, since signed overflow is undefined. At 922337203685477580
            // a digit 7 still fits and gives exactly limit, while 8 saturates; from then on
            // further digits leave it at limit.
            magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
        }
        values.push_back(negative ? -magnitude : magnitude);
        // A line of nothing but numbers cannot record more values than it has characters, but
        // only three matter: more is already a refusal.
        if (values.size() > 3) break;
    }
    return values;
}

// --- joke mode ---

// Without leading and trailing white space (Unicode White_Space, line ends included).
std::string_view trimmedWhiteSpace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // U8_NEXT gives a negative c for malformed bytes; these count as text and end the
        // trimming.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    std::int32_t end = length;
    // Walks back no further than start, so text of nothing but white space, where start has
    // reached length, comes out empty.
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

ShareMessageProcessor::ShareMessageProcessor(std::shared_ptr<const LabelConfigurationProtocol> labels,
                                             NameSet incomingShares, NameSet outgoingShares, Logger logger)
    : labels(std::move(labels)),
      logger(std::move(logger)),
      incomingShares(std::move(incomingShares)),
      outgoingShares(std::move(outgoingShares)) {}

std::optional<std::vector<SidebarMessage>> ShareMessageProcessor::consume(const TaggedServerMessage& message) {
    // The answer to "/be-share": whom the player shares with, a tab, who shares with the player.
    if (message.hasTags({ServerTag::be, ServerTag::sh})) {
        // Both sets are replaced together; any other number of fields changes neither, yet the
        // line is still taken and hidden.
        if (message.dataTagSets.size() == 2) {
            const auto outgoing = playerNames(message.dataTagSets[0]);
            const auto incoming = playerNames(message.dataTagSets[1]);
            outgoingShares = boundedNameSet(outgoing);
            incomingShares = boundedNameSet(incoming);
        } else {
            logger.throttled(LogLevel::error, "Unhandled BE-SHARE message", {{"source", message.sourceString}});
        }
        return std::vector<SidebarMessage>{};
    }

    const bool hidden = message.hasTag(ServerTag::dd);
    // Views into the message's tags, so they must not outlive it. A share line has exactly one su
    // or sh tag beside an optional dd; anything else goes to the next interpreter.
    std::vector<std::string_view> otherTags;
    for (const auto& tag : message.messageTags)
        if (tag != ServerTag::dd) otherTags.push_back(tag);
    if (otherTags.size() != 1 || (otherTags.front() != ServerTag::su && otherTags.front() != ServerTag::sh))
        return std::nullopt;

    const std::vector<std::string> names = extractPlayerNames(message, "share", logger);
    const auto row = std::find_if(shareRows.begin(), shareRows.end(),
                                  [&](const ShareRow& r) { return matches(r, message.sourceString); });
    // A line with no matching row leaves both sets alone but is still shown below unless hidden.
    if (row == shareRows.end()) {
        logger.throttled(LogLevel::error, "Unhandled SHARE message", {{"source", message.sourceString}});
    } else {
        switch (row->effect) {
        case ShareEffect::removeIncoming:
            for (const auto& name : names) incomingShares.erase(name);
            break;
        case ShareEffect::addIncoming: insertWithinBounds(incomingShares, names); break;
        case ShareEffect::removeOutgoing:
            for (const auto& name : names) outgoingShares.erase(name);
            break;
        case ShareEffect::addOutgoing: insertWithinBounds(outgoingShares, names); break;
        case ShareEffect::clearIncoming: incomingShares.clear(); break;
        case ShareEffect::setOutgoing: outgoingShares = boundedNameSet(names); break;
        case ShareEffect::clearOutgoing: outgoingShares.clear(); break;
        case ShareEffect::setIncoming: incomingShares = boundedNameSet(names); break;
        case ShareEffect::nothing: break;
        }
    }
    if (hidden) return std::vector<SidebarMessage>{};
    // all_of is true for an empty list, so a line that names nobody passes true here.
    const bool allLabeled =
        std::all_of(names.begin(), names.end(), [&](const std::string& name) { return isLabeled(labels, name); });
    return show(message, Type::sharing, allLabeled);
}

// The whole line must match. Nothing in consume resets the flag, so one match keeps it true
// however many lines follow.
std::optional<std::vector<SidebarMessage>> MacroInterruptMessageProcessor::consume(const TaggedServerMessage& message) {
    if (message.sourceString != "/m_interrupt") return std::nullopt;
    isTriggered = true;
    return std::vector<SidebarMessage>{};
}

LightingCommandMessageProcessor::LightingCommandMessageProcessor(std::int64_t globalNightLevel,
                                                                 std::int64_t shadowAngle, bool cloudy)
    : globalNightLevel(globalNightLevel), shadowAngle(shadowAngle), cloudy(cloudy) {}

std::optional<std::vector<SidebarMessage>> LightingCommandMessageProcessor::consume(
    const TaggedServerMessage& message) {
    if (!message.messageTags.empty() || !message.sourceString.starts_with("/nt")) return std::nullopt;
    const std::vector<std::int64_t> values = lightingNumbers(message.sourceString);
    // Checked before any field is assigned, so a refused line leaves all three values as they
    // were.
    if (values.size() != 3) return std::nullopt;
    globalNightLevel = values[0];
    shadowAngle = values[1];
    cloudy = values[2] == 1;
    return std::vector<SidebarMessage>{};
}

FallenListMessageProcessor::FallenListMessageProcessor(FallenMap list, std::uint32_t frameNumber,
                                                       std::shared_ptr<const LabelConfigurationProtocol> labels,
                                                       Logger logger)
    : list(std::move(list)), frameNumber(frameNumber), labels(std::move(labels)), logger(std::move(logger)) {}

std::optional<std::vector<SidebarMessage>> FallenListMessageProcessor::consume(const TaggedServerMessage& message) {
    if (message.hasTags({ServerTag::hf})) return consumeFallen(message);
    if (message.hasTags({ServerTag::nf})) return consumeNotFallen(message);
    return std::nullopt;
}

// Reads the first field's tags, then records the name with its two optional texts and the frame
// number. When a tag occurs twice the later value wins, and an unknown tag does not spoil the
// rest. The name is tested before the list is touched, so a refused line changes nothing.
std::optional<std::vector<SidebarMessage>> FallenListMessageProcessor::consumeFallen(
    const TaggedServerMessage& message) {
    std::optional<std::string> name;
    std::optional<std::string> fallenTo;
    std::optional<std::string> fallenAt;
    if (!message.dataTagSets.empty()) {
        for (const auto& dataTag : message.dataTagSets.front()) {
            if (dataTag.tag == ServerTag::pn)
                name = dataTag.value;
            else if (dataTag.tag == ServerTag::mn)
                fallenTo = dataTag.value;
            else if (dataTag.tag == ServerTag::lo)
                fallenAt = dataTag.value;
            else
                logger.throttled(LogLevel::info, "Unrecognized fallen message tag",
                                 {{"key", dataTag.tag}, {"value", dataTag.value}});
        }
    }
    // A name without a letter or digit names nobody; the line is shown as ordinary text.
    if (!name || !namesCharacter(*name)) return std::nullopt;
    // Beyond the list's bounds (NameBounds.h) the line is shown and nobody more is listed.
    setFallenWithinBounds(list, *name, FallenState{std::move(fallenAt), std::move(fallenTo), frameNumber});
    return show(message, Type::fallen, isLabeled(labels, *name));
}

// Only the first name that passes namesCharacter is removed, and removing one that is not listed
// does nothing. The line is shown either way.
std::optional<std::vector<SidebarMessage>> FallenListMessageProcessor::consumeNotFallen(
    const TaggedServerMessage& message) {
    if (message.dataTagSets.empty()) return std::nullopt;
    const std::vector<std::string> names = playerNames(message.dataTagSets.front());
    if (names.empty()) return std::nullopt;
    list.erase(names.front());
    return show(message, Type::fallen, isLabeled(labels, names.front()));
}

// Leaves activated in one of three states: true for "on", false for "off" and empty for any other
// word. The comparison is exact, so "/af on" with a line end after it activates, while "/af ON"
// empties the value.
std::optional<std::vector<SidebarMessage>> AprilFoolsMessageProcessor::consume(const TaggedServerMessage& message) {
    if (!message.messageTags.empty() || !message.sourceString.starts_with("/af")) return std::nullopt;
    // The prefix test guarantees at least 3 bytes, so substr cannot throw.
    const std::string_view word = trimmedWhiteSpace(std::string_view(message.sourceString).substr(3));
    if (word == "on")
        activated = true;
    else if (word == "off")
        activated = false;
    else
        activated = std::nullopt;
    return std::vector<SidebarMessage>{};
}

// One instance for the whole program, created on the first call; consume uses no fields, so
// sharing it carries nothing from one caller to another.
UninterestingMessageProcessor& UninterestingMessageProcessor::shared() {
    static UninterestingMessageProcessor instance;
    return instance;
}

// Each path returns a list, so no line is passed on. The tl and th line is tested first, which
// keeps it as logOnly instead of reaching the plain display at the end.
std::optional<std::vector<SidebarMessage>> UninterestingMessageProcessor::consume(const TaggedServerMessage& message) {
    if (message.hasTags({ServerTag::tl, ServerTag::th})) return show(message, Type::logOnly);
    if (message.hasTags({ServerTag::cf})) return std::vector<SidebarMessage>{};
    if (message.messageTags.empty()) {
        const std::string& text = message.cleanString;
        const bool announcement = text.starts_with("\xE2\x80\xA2") || text.starts_with("*");  // "•" or "*"
        return show(message, announcement ? Type::announcement : Type::normal);
    }
    if (message.hasTag(ServerTag::dd)) return std::vector<SidebarMessage>{};
    return show(message, Type::normal);
}
