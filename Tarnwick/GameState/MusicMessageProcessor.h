#pragma once
// "/music" lines: each performance, continuation or stop arrives as one untagged line that is
// never shown; the commands of a frame go to the music helper after the frame is built.

#include <optional>
#include <vector>

#include "Tarnwick/GameState/MessageProcessor.h"
#include "Tarnwick/GameState/SongCommand.h"
#include "Tarnwick/GameState/TWGameState.h"

class MusicMessageProcessor final : public MessageProcessor {
public:
    // A line that is not made of music words to its end is left to the catch-all, which shows it.
    std::optional<std::vector<SidebarMessage>> consume(const TaggedServerMessage& message) override;

    std::vector<SongCommand> commands;
};
