/*
 * Subscribes one listener to both kinds of play field report and returns the subscriptions as
 * tokens; the handlers hold the listener by reference, so it must outlive them.
 */
#include "Tarnwick/Window/WalkingCursorListener.h"

std::vector<NotificationObserverToken> followPlayFields(NotificationCenter& center, WalkingCursorListener& listener) {
    std::vector<NotificationObserverToken> tokens;
    tokens.push_back(center.observe<PlayFieldInFront>(
        [&listener](const PlayFieldInFront& report) { listener.activate(report.sessionIndex); }));
    tokens.push_back(center.observe<PlayFieldWalking>(
        [&listener](const PlayFieldWalking& report) { listener.setMoving(report.moving, report.sessionIndex); }));
    return tokens;
}
