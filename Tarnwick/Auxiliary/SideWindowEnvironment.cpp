/*
 * Resolves the environment's settings store and clock: a missing store is a fatal error, a missing
 * clock means the system's.
 */
#include "Tarnwick/Auxiliary/SideWindowEnvironment.h"

#include "Platform/Core/FatalError.h"
#include "Platform/UserDefaults/UserDefaults.h"

UserDefaults& SideWindowEnvironment::resolvedStore() const {
    if (!store) fatalError("A side window needs a settings store");
    return *store;
}

std::chrono::system_clock::time_point SideWindowEnvironment::currentTime() const {
    return now ? now() : std::chrono::system_clock::now();
}
