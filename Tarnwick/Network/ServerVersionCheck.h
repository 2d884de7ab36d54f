#pragma once
// How the three versions in the header of the server's nonce reply compare with the ones the
// connection presented: the server may be newer (the client must update), older, or the same.

#include "TWProtocolLib/TWVersion.h"

#include <string>
#include <variant>

struct ServerVersionCheck {
    // At least one of the server's versions is greater than the connection's.
    struct serverNewer {
        bool operator==(const serverNewer&) const = default;
    };
    // None is greater and at least one is smaller; the server's three versions.
    struct serverOlder {
        TWVersion serverVersion;
        TWVersion imageVersion;
        TWVersion soundVersion;
        bool operator==(const serverOlder&) const = default;
    };
    struct same {
        bool operator==(const same&) const = default;
    };

    // Tests for greater first (protocol, image file, sound file), for smaller only when none is
    // greater.
    static ServerVersionCheck compare(const TWVersion& serverProtocol, const TWVersion& serverImage,
                                      const TWVersion& serverSound, const TWVersion& ownProtocol,
                                      const TWVersion& ownImage, const TWVersion& ownSound);

    std::variant<serverNewer, serverOlder, same> value;
    bool operator==(const ServerVersionCheck&) const = default;
};

// "serverNewer", "same", "serverOlder(serverVersion: 366, imageVersion: 1027, soundVersion: 12)".
std::string describe(const ServerVersionCheck& check);
