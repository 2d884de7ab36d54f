#include "Tarnwick/Window/WalkingCursorListener.h"

#include <atomic>

namespace {
std::atomic<WalkingCursorListener*> installed{nullptr};
}

void setWalkingCursorListener(WalkingCursorListener* listener) { installed.store(listener); }

WalkingCursorListener* walkingCursorListener() { return installed.load(); }
