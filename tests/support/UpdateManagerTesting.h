#pragma once
// Puts an update manager in a state of the test's choosing. Only the manager changes its state;
// tests and benchmarks that need a state no check of theirs reaches (ready on fixture assets, an
// update already under way, a failure) come through this door, which the manager names as its
// friend. The change still goes through the manager's one place of change, so an update session
// it lets go of is ended as it always is.

#include "Tarnwick/Updates/UpdateManager.h"

#include <functional>
#include <utility>

struct UpdateManagerTesting {
    // Replaces the state and returns once the change is made (and told to the listeners).
    static void set(UpdateManager& manager, UpdateManager::State state) {
        manager.mutateState([state = std::move(state)](UpdateManager::State) { return state; });
        manager.state().barrier();
    }

    // Runs `look` on the state as it is once the changes asked so far are made; returns after it.
    static void inspect(UpdateManager& manager, const std::function<void(const UpdateManager::State&)>& look) {
        manager.mutateState([&look](UpdateManager::State state) {
            look(state);
            return state;
        });
        manager.state().barrier();
    }
};
