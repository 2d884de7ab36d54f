/*
 * Reduces three pairwise version comparisons to a single outcome held in a variant, and renders
 * such an outcome as text; neither function keeps state.
 */
#include "Tarnwick/Network/ServerVersionCheck.h"

ServerVersionCheck ServerVersionCheck::compare(const TWVersion& serverProtocol, const TWVersion& serverImage,
                                               const TWVersion& serverSound, const TWVersion& ownProtocol,
                                               const TWVersion& ownImage, const TWVersion& ownSound) {
    // One greater version outweighs any smaller ones: server 367, 1026, 12 against own 366, 1027,
    // 12 gives serverNewer, although the image version is behind.
    if (serverProtocol > ownProtocol || serverImage > ownImage || serverSound > ownSound) {
        return {serverNewer{}};
    }
    if (serverProtocol < ownProtocol || serverImage < ownImage || serverSound < ownSound) {
        return {serverOlder{serverProtocol, serverImage, serverSound}};
    }
    return {same{}};
}

std::string describe(const ServerVersionCheck& check) {
    if (std::holds_alternative<ServerVersionCheck::serverNewer>(check.value)) return "serverNewer";
    if (std::holds_alternative<ServerVersionCheck::same>(check.value)) return "same";
    // Only serverOlder is left here; a further alternative in the variant needs its own test
    // above, or std::get throws std::bad_variant_access.
    const auto& older = std::get<ServerVersionCheck::serverOlder>(check.value);
    return "serverOlder(serverVersion: " + older.serverVersion.description() +
           ", imageVersion: " + older.imageVersion.description() +
           ", soundVersion: " + older.soundVersion.description() + ")";
}
