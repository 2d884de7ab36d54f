#pragma once
// GameViewPort: what each frame reads of the play field (the hover state and the pointer report
// that goes out with the frame's answer). Called from the frame's thread.

#include "Tarnwick/GameState/TWGameState.h"

#include <cstdint>
#include <mutex>
#include <optional>

// The pointer's offset from the player and whether the button is down, for one frame.
struct PointerMovement {
    std::int16_t x = 0;
    std::int16_t y = 0;
    bool buttonDown = false;
};

class GameViewPort {
public:
    virtual ~GameViewPort() = default;
    // Guards `hoverState()`; the view writes the hover state under it. Taken with a time limit.
    virtual std::timed_mutex& hoverLock() = 0;
    // Read only while holding hoverLock().
    virtual TWGameState::HoverState hoverState() const = 0;
    // The movement the keys or the held button ask for this frame, else the pointer's offset.
    virtual std::optional<PointerMovement> movementForFrame() = 0;
    virtual std::optional<PointerMovement> mouseMovementOffset() = 0;
};
