// One server text line (any bytes) through the tagged-line splitter and every server-text
// interpreter.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Tarnwick/GameState/CharacterDatabaseMessageProcessor.h"
#include "Tarnwick/GameState/MusicMessageProcessor.h"
#include "Tarnwick/GameState/NameBounds.h"
#include "Tarnwick/GameState/PlayerListMessageProcessor.h"
#include "Tarnwick/GameState/ServerTextInterpreters.h"
#include "Tarnwick/GameState/TaggedServerMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const TaggedServerMessage message(line);
    // Every tab outside a tag starts a new field, and removing tags never adds text.
    const auto tabs = static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t'));
    if (message.dataTagSets.empty() || message.dataTagSets.size() > tabs + 1 ||
        message.cleanString.size() > line.size())
        __builtin_trap();

    ShareMessageProcessor shares(nullptr, {"A"}, {"B"});
    MacroInterruptMessageProcessor macroInterrupt;
    LightingCommandMessageProcessor lighting(0, -1, false);
    PlayerListMessageProcessor players(OnlineList::MidRefresh{{"A"}, {"B"}, std::nullopt}, nullptr);
    FallenListMessageProcessor fallen({}, 1, nullptr);
    CharacterDatabaseMessageProcessor characters(nullptr);
    MusicMessageProcessor music;
    AprilFoolsMessageProcessor aprilFools;
    MessageProcessor* const chain[] = {&shares,  &macroInterrupt, &lighting,
                                       &players, &fallen,         &characters,
                                       &music,   &aprilFools,     &UninterestingMessageProcessor::shared()};
    // Each interpreter sees every line, not only those the chain would give it.
    for (MessageProcessor* processor : chain) processor->consume(message);
    for (const auto& command : music.commands)
        if (command.initialVolume < 0 || command.initialVolume > 100) __builtin_trap();
    // No list a game state carries on takes a name (or fallen text) too long to keep.
    const auto keeps = [](const NameSet& names) {
        return std::all_of(names.begin(), names.end(), [](const std::string& name) { return isKeptNameLength(name); });
    };
    const auto* refresh = players.list.getIf<OnlineList::MidRefresh>();
    if (!keeps(shares.incomingShares) || !keeps(shares.outgoingShares) || !keeps(players.list.latest()) ||
        (refresh && !keeps(refresh->loaded)))
        __builtin_trap();
    for (const auto& [name, state] : fallen.list)
        if (!isKeptNameLength(name) || !isKeptNameLength(state.fallenAt.value_or("")) ||
            !isKeptNameLength(state.fallenTo.value_or("")))
            __builtin_trap();
    return 0;
}
