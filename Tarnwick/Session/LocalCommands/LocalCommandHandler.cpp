/*
 * Gives handlers shared access to the session through a weak pointer, so that help and messages
 * have no effect once the session has gone.
 */
#include "Tarnwick/Session/LocalCommands/LocalCommandHandler.h"

void LocalCommandHandler::help(std::string_view /*argument*/) const {
    if (!helpText_.empty()) print(helpText_);
}

std::optional<LocalCommandActiveState> LocalCommandHandler::activeState(
    const std::shared_ptr<LocalCommandProcessorHost>& host) {
    if (!host) return std::nullopt;
    auto state = host->activeState();
    // An active state without labels counts as inactive.
    if (!state || !state->labels) return std::nullopt;
    return state;
}

void LocalCommandHandler::print(const std::string& text) const {
    if (const auto host = session()) host->appendClientMessage(text);
}
