// One server text line (any bytes) through the tagged-line splitter and every server-text
// interpreter.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Tarnwick/GameState/CharacterDatabaseMessageProcessor.h"
#include "Tarnwick/GameState/MusicMessageProcessor.h"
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
    return 0;
}
