#pragma once
// What a game session asks of its connection: the live TWConnection during play, the movie's
// stand-in during playback.

#include "TWProtocolLib/TWVersion.h"

#include <cstdint>
#include <string>
#include <vector>

class TWConnectionProtocol {
public:
    virtual ~TWConnectionProtocol() = default;

    // The protocol version the connection was made with.
    virtual TWVersion protocolVersion() const = 0;
    // Queues one command text for the server; main queue only.
    virtual void send(const std::string& command, bool opportunistic) = 0;
    // Queues several command texts, in order; main queue only.
    virtual void send(const std::vector<std::string>& commands, bool opportunistic) = 0;
    // Takes back an opportunistic command queued earlier whose answer is no longer wanted; true
    // when it was still waiting (it will not be sent), false when it went out already or was
    // never queued. Main queue only.
    virtual bool withdraw(const std::string& command) = 0;
    // Marks the connection as shutting down and cancels both links.
    virtual void shutDown() = 0;
    // The reliable-stream bytes received so far that do not yet form a whole text segment; a
    // movie recording starts from them.
    virtual std::vector<std::uint8_t> reliableStreamData() = 0;
    // Simulated loss, in percent: received datagrams to discard and client datagrams not to send.
    virtual void setIncomingPacketLossPercentage(int percentage) = 0;
    virtual void setOutgoingPacketLossPercentage(int percentage) = 0;
};
