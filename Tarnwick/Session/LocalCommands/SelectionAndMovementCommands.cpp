/*
 * Carries out the commands that select, move, record, play sounds and inject messages. A handler
 * turns its argument into a value with a parsing or matching function where it needs one, then
 * acts through the session host. Movement and injected messages go out as events together with the
 * host's notification object, while recording changes are put on the main queue. With the session
 * gone, the commands have no effect.
 */
#include "Tarnwick/Session/LocalCommands/SelectionAndMovementCommands.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Accounts/CharacterName.h"
#include "Tarnwick/Session/LocalCommands/LocalCommandText.h"
#include "Tarnwick/Session/SessionEvents.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// An optional "+" or "-" and one or more ASCII digits, nothing else.
struct SignedDigits {
    bool negative = false;
    std::string_view digits;
};

// Checks form only; magnitude checks the range. A sign alone gives nothing, since no digit is left
// after it.
std::optional<SignedDigits> signedDigits(std::string_view text) {
    SignedDigits result;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        result.negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    result.digits = text;
    return result;
}

// The magnitude when it fits in `limit`.
std::optional<std::uint64_t> magnitude(std::string_view digits, std::uint64_t limit) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars reports a value too large for 64 bits as an error, so the limit is compared only
    // with a true value.
    if (error != std::errc() || end != digits.data() + digits.size() || value > limit) return std::nullopt;
    return value;
}

// \RECORD's switch: TRUE/ON, FALSE/OFF, or a signed 64-bit integer (on unless zero).
std::optional<bool> recordSwitch(const std::string& s) {
    if (s == "TRUE" || s == "ON") return true;
    if (s == "FALSE" || s == "OFF") return false;
    const auto number = signedDigits(s);
    if (!number) return std::nullopt;
    // The negative side reaches one further: -9223372036854775808 is accepted, while the same
    // digits without the sign are refused.
    const std::uint64_t limit = number->negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                                 : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    const auto value = magnitude(number->digits, limit);
    if (!value) return std::nullopt;
    return *value != 0;
}

// \SND's sound id: a decimal UInt16 with an optional sign ("-0" is 0).
std::optional<std::uint16_t> soundId(std::string_view text) {
    const auto number = signedDigits(text);
    if (!number) return std::nullopt;
    const auto value = magnitude(number->digits, std::numeric_limits<std::uint16_t>::max());
    // magnitude sees the digits without their sign, so a negative id has to be refused here: "+7"
    // gives 7, while "-7" and "65536" give nothing.
    if (!value || (number->negative && *value != 0)) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// Success is announced only once the action has happened.
void report(LocalCommandProcessorHost& host, const LocalCommandActionResult& result, const char* success,
            const char* failure) {
    if (result.succeeded) {
        host.appendClientMessage(success);
    } else {
        host.appendClientMessage(result.failureMessage.empty() ? failure : result.failureMessage);
    }
}

}  // namespace

std::string itemDisplayName(const TWGameState::Inventory::Item& item) {
    // Sequence 1 of "Shirt" becomes "Shirt <#2>"; an item without the flag keeps its bare name, so
    // several may share one.
    if ((item.flags & 0x400) == 0) return item.itemName;
    // The sequence comes from the server; count it up without overflowing.
    const std::string number = item.sequence == std::numeric_limits<std::int64_t>::max()
                                   ? std::to_string(std::uint64_t(item.sequence) + 1)
                                   : std::to_string(item.sequence + 1);
    std::string name = item.itemName + " <#" + number;
    if (item.itemCustomName && !item.itemCustomName->empty()) name += ": " + *item.itemCustomName;
    return name + ">";
}

ItemMatch matchInventoryItem(const std::vector<TWGameState::Inventory::Item>& items, std::string_view text) {
    const auto key = [](std::string_view name) {
        return LocalCommandText::lowercased(LocalCommandText::trimToLettersMarksAndNumbers(name));
    };
    // Trimming both sides alike is what lets quotes be typed: "Shirt <#2>", with or without quotes
    // around it, becomes shirt <#2.
    const std::string query = key(text);
    // Must return before the search, because an empty query would be found inside every name.
    if (query.empty()) return {ItemMatch::Kind::select, std::nullopt};
    const TWGameState::Inventory::Item* partial = nullptr;
    for (const auto& item : items) {
        const std::string name = key(itemDisplayName(item));
        if (name == query) return {ItemMatch::Kind::select, item};
        if (name.find(query) != std::string::npos) {
            if (partial) return {ItemMatch::Kind::multiple, std::nullopt};
            partial = &item;
        }
    }
    if (!partial) return {ItemMatch::Kind::notFound, std::nullopt};
    return {ItemMatch::Kind::select, *partial};
}

void SelectItemHandler::run(std::string_view argument) {
    const auto host = session();
    const auto state = activeState(host);
    if (!state) return;
    const ItemMatch match = matchInventoryItem(state->gameState.inventory().items(), argument);
    switch (match.kind) {
    case ItemMatch::Kind::select: host->selectItem(match.item); break;
    case ItemMatch::Kind::multiple: print("You have multiple '" + std::string(argument) + "'."); break;
    case ItemMatch::Kind::notFound: print("Couldn't find item '" + std::string(argument) + "'"); break;
    }
}

void SelectPlayerHandler::run(std::string_view argument) {
    const auto host = session();
    const auto state = activeState(host);
    if (!state) return;
    const NameSet& online = state->gameState.online().latest();
    // When matchPlayerName throws, selectPlayer is not reached. A MatchPlayerNameError brings its
    // own text for the user; other exceptions fall back to the help text.
    try {
        // A text without letters or digits names nobody: the selection is cleared.
        host->selectPlayer(matchPlayerName(std::vector<std::string>(online.begin(), online.end()), argument), false);
    } catch (const MatchPlayerNameError& error) {
        print(error.userMessage());
    } catch (const std::exception&) {
        help({});
    }
}

// Words may come in any order, and a later one replaces an earlier one of its kind: "run n sw"
// gives run and southwest. One unknown word rejects the whole argument.
std::optional<MoveCommandParameter> parseMoveCommand(std::string_view argument) {
    MoveCommandSpeed speed = MoveCommandSpeed::walk;
    std::optional<MoveCommandDirection> direction;
    for (std::string_view word : LocalCommandText::splitAtSpacesAndTabs(argument)) {
        // Folded here because the speed lookup is case-sensitive; moveCommandDirection folds its
        // own word.
        if (const auto newSpeed = moveCommandSpeedFromRawValue(LocalCommandText::asciiLowercased(word))) {
            speed = *newSpeed;
        } else if (const auto newDirection = moveCommandDirection(word)) {
            direction = *newDirection;
        } else {
            return std::nullopt;
        }
    }
    // Without a direction only stop is complete: "stop" gives Stop, "run" gives nothing, and so
    // does an empty argument, since speed starts as walk. "stop n" goes on to a Move with speed
    // stop.
    if (!direction) {
        if (speed == MoveCommandSpeed::stop) return MoveCommandParameter::Stop{};
        return std::nullopt;
    }
    return MoveCommandParameter::Move{speed, *direction};
}

void MoveHandler::run(std::string_view argument) {
    const auto host = session();
    if (!host) return;
    const auto parameters = parseMoveCommand(argument);
    if (!parameters) {
        help({});
        return;
    }
    host->notificationCenter().postEvent(MoveCommandRequested{*parameters}, host->notificationObject());
}

void RecordHandler::run(std::string_view argument) {
    // recordSwitch knows upper-case words only, so this makes " on " match; the error message then
    // shows the changed text too.
    const std::string s = LocalCommandText::uppercased(LocalCommandText::trimWhiteSpace(argument));
    const auto on = recordSwitch(s);
    if (!on) {
        print("'" + s + "' is not a TRUE/FALSE value.");
        return;
    }
    // The recording changes after the command has returned, on a later turn of the main queue.
    DispatchQueue::main()->async([weakSession = std::weak_ptr<LocalCommandProcessorHost>(session()), start = *on] {
        // The block holds the session weakly and no handler, so while waiting it keeps neither
        // alive and must lock again. Whether a movie is recording or playing is also asked here,
        // as it may have changed since the command ran.
        const auto host = weakSession.lock();
        if (!host) return;
        if (start) {
            if (host->isRecordingMovie()) {
                host->appendClientMessage("* A movie is already being recorded.");
            } else if (host->isPlayingMovie()) {
                host->appendClientMessage("* Cannot record a movie while playing one.");
            } else {
                report(*host, host->startMovieRecording(), "* Recording started.",
                       "* The recording could not be started.");
            }
        } else if (host->isRecordingMovie()) {
            // Said first: finishing the file may have more to tell (that nothing was recorded, or
            // that the file could not be finished).
            host->appendClientMessage("* Recording stopped.");
            // Only the failure text is looked at, since the stop itself has been announced.
            if (const auto stopped = host->stopMovieRecording(); !stopped.failureMessage.empty())
                host->appendClientMessage(stopped.failureMessage);
        } else {
            host->appendClientMessage("* No movie is being recorded.");
        }
    });
}

void PlaySoundHandler::run(std::string_view argument) {
    const auto host = session();
    if (!host) return;
    if (argument == "crash") {
        host->crashSoundHelper();
        return;
    }
    // An id that cannot be read is dropped without a message.
    if (const auto id = soundId(argument)) host->playSound(*id);
}

void InjectServerMessageHandler::run(std::string_view argument) {
    const auto host = session();
    if (!host) return;
    // The argument is copied into the event untrimmed, so the event does not depend on the typed
    // line's buffer.
    host->notificationCenter().postEvent(InjectServerCommand{std::string(argument)}, host->notificationObject());
}
