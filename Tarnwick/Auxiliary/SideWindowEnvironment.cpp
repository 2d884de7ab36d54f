#include "Tarnwick/Auxiliary/SideWindowEnvironment.h"

#include "Platform/UserDefaults/UserDefaults.h"

UserDefaults& SideWindowEnvironment::resolvedStore() const { return store ? *store : UserDefaults::standard(); }

std::chrono::system_clock::time_point SideWindowEnvironment::currentTime() const {
    return now ? now() : std::chrono::system_clock::now();
}
