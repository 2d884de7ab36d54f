/*
 * Carries out the client commands that read and change labels. The four that name a player share
 * one path: fetch the session, stop unless it is active, resolve the typed text to one online
 * name, change the label configuration, then refresh that name in the players window. A name that
 * can't be resolved has already been answered by resolvePlayerName, so they just return. The
 * listing command changes nothing; it filters the online names by their label status.
 */
#include "Tarnwick/Session/LocalCommands/LabelCommands.h"

#include "Tarnwick/Accounts/CharacterName.h"
#include "Tarnwick/Session/LocalCommands/LocalCommandText.h"

#include <vector>

MatchGroupNameError::MatchGroupNameError(Kind kind, std::string name)
    : std::runtime_error(kind == Kind::notUnique ? "label name not unique" : "label name not found"),
      kind_(kind),
      name_(std::move(name)) {}

MatchGroupNameError MatchGroupNameError::notUnique(std::string name) { return {Kind::notUnique, std::move(name)}; }
MatchGroupNameError MatchGroupNameError::notFound(std::string name) { return {Kind::notFound, std::move(name)}; }

// With the labels Green and Red, "gr" gives Green; with Green and Grey it throws notUnique at the
// second. The result is the label as the configuration writes it, not as typed, so callers can
// store or compare it directly.
std::string matchGroupName(const LabelConfigurationProtocol& labels, std::string_view text) {
    const std::string key = lowercasedCanonicalCharacterName(text);
    // Every string starts with an empty key, so without this check a lone label would match a
    // blank text.
    if (key.empty()) throw MatchGroupNameError::notFound(std::string(text));
    std::optional<std::string> partial;
    for (const std::string& label : labels.allLabels()) {
        const std::string labelKey = lowercasedCanonicalCharacterName(label);
        if (labelKey == key) return label;
        if (labelKey.starts_with(key)) {
            if (partial) throw MatchGroupNameError::notUnique(std::string(text));
            // The scan goes on after a first partial match, since a later label may equal the text
            // or make it ambiguous.
            partial = label;
        }
    }
    if (!partial) throw MatchGroupNameError::notFound(std::string(text));
    return *partial;
}

// Blank text and unexpected exceptions show the command's help, while a name that matches nobody
// or fails to match gets the message of its error. Callers must not print a second answer.
std::optional<std::string> PlayerNamingHandler::resolvePlayerName(const LocalCommandActiveState& state,
                                                                  std::string_view text) const {
    if (canonicalCharacterName(text).empty()) {
        help({});
        return std::nullopt;
    }
    const NameSet& online = state.gameState.online().latest();
    try {
        if (auto name = matchPlayerName(std::vector<std::string>(online.begin(), online.end()), text)) return name;
        print(MatchPlayerNameError::notFound(std::string(text)).userMessage());
    } catch (const MatchPlayerNameError& error) {
        print(error.userMessage());
    } catch (const std::exception&) {
        help({});
    }
    return std::nullopt;
}

void LabelHandler::run(std::string_view argument) {
    const auto host = session();
    const auto state = activeState(host);
    if (!state) return;
    const std::vector<std::string_view> words = LocalCommandText::splitAtSpacesAndTabs(argument);
    // A player and a label are both needed, and one word can't be both.
    if (words.size() < 2) {
        help({});
        return;
    }
    // The last word is the label and the words before it are the player, joined by single spaces:
    // "Big Bob red" gives "Big Bob" and "red". So a player's name may have several words here, but
    // a label must be typed as one.
    std::string playerText;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (i > 0) playerText += ' ';
        playerText += words[i];
    }
    const std::string labelWord(words.back());
    const auto name = resolvePlayerName(*state, playerText);
    if (!name) return;
    // Tested before the labels are searched, so "none" in any letter case removes the label even
    // if a label has that name. Only the full word counts; "non" is looked up as a label.
    if (LocalCommandText::asciiLowercased(labelWord) == "none") {
        print("Removing label from " + *name + ".");
        state->labels->removeLabel(*name);
        host->showPlayerInPlayersWindow(*name);
        host->refreshLabelInPlayersWindow(*name);
        return;
    }
    std::string label;
    try {
        // Resolved before anything is changed, so an unknown or ambiguous label leaves the
        // player's old one in place. Both cases get the same reply.
        label = matchGroupName(*state->labels, labelWord);
    } catch (const MatchGroupNameError&) {
        print("Unknown label '" + labelWord + "'.");
        return;
    }
    state->labels->setLabel(label, *name);
    host->showPlayerInPlayersWindow(*name);
    host->refreshLabelInPlayersWindow(*name);
    print("Labelling " + *name + " " + label + ".");
}

void BlockHandler::run(std::string_view argument) {
    const auto host = session();
    const auto state = activeState(host);
    if (!state) return;
    // The whole argument is the player's name, so names with spaces need no joining here.
    const auto name = resolvePlayerName(*state, argument);
    if (!name) return;
    print("Blocking " + *name + ".");
    state->labels->block(*name);
    host->refreshLabelInPlayersWindow(*name);
}

void IgnoreHandler::run(std::string_view argument) {
    const auto host = session();
    const auto state = activeState(host);
    if (!state) return;
    const auto name = resolvePlayerName(*state, argument);
    if (!name) return;
    print("Ignoring " + *name + ".");
    // Differs from blocking only in the status it sets; the name is resolved in the same way.
    state->labels->ignore(*name);
    host->refreshLabelInPlayersWindow(*name);
}

void ForgetLabelHandler::run(std::string_view argument) {
    const auto host = session();
    const auto state = activeState(host);
    if (!state) return;
    const auto name = resolvePlayerName(*state, argument);
    if (!name) return;
    // The status is read before removeLabel, as it decides the wording of the reply. The removal
    // itself is the same for every kind, and a player without a label also gets the "Removing
    // label" reply.
    switch (state->labels->status(*name).kind()) {
    case LabelStatus::Kind::blocked: print("No longer blocking " + *name + "."); break;
    case LabelStatus::Kind::ignored: print("No longer ignoring " + *name + "."); break;
    case LabelStatus::Kind::labeled:
    case LabelStatus::Kind::notLabeled: print("Removing label from " + *name + "."); break;
    }
    state->labels->removeLabel(*name);
    host->refreshLabelInPlayersWindow(*name);
}

void WhoLabelHandler::run(std::string_view argument) {
    const auto host = session();
    const auto state = activeState(host);
    if (!state) return;
    // A NameSet iterates in ascending string order.
    const NameSet& online = state->gameState.online().latest();
    const LabelConfigurationProtocol& labels = *state->labels;
    const std::string_view trimmed = LocalCommandText::trimSpacesAndTabs(argument);
    std::string heading;
    std::vector<std::string> members;
    if (trimmed.empty()) {
        heading = "Friends online: ";
        for (const std::string& name : online) {
            // Blocked and ignored players have a status too, but only labelled ones count as
            // friends.
            if (labels.status(name).kind() == LabelStatus::Kind::labeled) members.push_back(name);
        }
    } else {
        std::string label;
        try {
            label = matchGroupName(labels, trimmed);
        } catch (const MatchGroupNameError&) {
            print("Unknown label '" + std::string(argument) + "'.");
            return;
        }
        heading = "Friends labelled '" + label + "' online: ";
        for (const std::string& name : online) {
            // An exact comparison is enough, because `label` is already in the configuration's own
            // spelling.
            if (labels.label(name) == label) members.push_back(name);
        }
    }
    std::string text = heading;
    if (members.empty()) {
        text += "none.";
    } else {
        // The separator goes before each name but the first, giving "Friends online: Ann, Bob."
        // for two members.
        for (std::size_t i = 0; i < members.size(); ++i) text += (i > 0 ? ", " : "") + members[i];
        text += ".";
    }
    print(text);
}
