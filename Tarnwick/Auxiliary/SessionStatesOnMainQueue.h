#pragma once
// How a side window's controller follows its session's states: each state is taken as posted, on
// the posting thread, so that every one is seen in order, and acted on on the main queue while
// the controller still lives.

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Session/TWGameSession.h"

#include <memory>
#include <utility>

// Runs `act(controller, state)` on the main queue with the posted state, unless the controller is
// gone by then.
template <class Controller, class Act>
void actOnMainQueue(std::weak_ptr<Controller> controller, const SessionStatusChanged& event, Act act) {
    DispatchQueue::main()->async([controller = std::move(controller), state = event.state, act = std::move(act)] {
        if (auto self = controller.lock()) act(self, state);
    });
}
