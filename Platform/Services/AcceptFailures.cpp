/*
 * Tells an accept loop how long to rest after a failure, and remembers the last errno so that a
 * run of equal errors is logged once.
 */
#include "Platform/Services/AcceptFailures.h"

#include "Platform/Logging/Logging.h"

#include <cerrno>
#include <cstring>

bool AcceptFailures::repeatsUntilResourcesReturn(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

std::chrono::milliseconds AcceptFailures::failed(int error) {
    const bool repeats = repeatsUntilResourcesReturn(error);
    // Three EMFILE in a row log one warning, yet each returns 200 ms.
    if (error != lastLogged_) {
        lastLogged_ = error;
        LogMetadata metadata{{"service", listener_}, {"error", std::strerror(error)}};
        if (repeats) metadata["pausedFor"] = std::to_string(pause.count()) + " ms";
        logger_.warning("Accepting a connection failed", metadata);
    }
    return repeats ? pause : std::chrono::milliseconds(0);
}
