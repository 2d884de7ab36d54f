/*
 * Takes an untagged "/music" line that readMusicLine can read and queues its command; one that
 * reads without a command is still hidden.
 */
#include "Tarnwick/GameState/MusicMessageProcessor.h"

std::optional<std::vector<SidebarMessage>> MusicMessageProcessor::consume(const TaggedServerMessage& message) {
    if (!message.messageTags.empty() || !message.sourceString.starts_with("/music")) return std::nullopt;
    auto read = readMusicLine(message.sourceString);
    if (!read) return std::nullopt;
    if (read->command) commands.push_back(std::move(*read->command));
    return std::vector<SidebarMessage>{};
}
