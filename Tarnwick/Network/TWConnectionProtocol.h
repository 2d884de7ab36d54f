#pragma once
// What a game session asks of its connection: the live TWConnection during play, the movie's
// stand-in during playback.

#include "TWProtocolLib/TWVersion.h"

#include <cstdint>
#include <string>
#include <vector>

class TWConnectionProtocol {
public:
    // Names one opportunistic command queued with request() while it waits (ClientCommandQueue.h).
    using CommandTicket = std::uint64_t;

    virtual ~TWConnectionProtocol() = default;

    // The protocol version the connection was made with.
    virtual TWVersion protocolVersion() const = 0;
    // Queues one command text for the server; main queue only.
    virtual void send(const std::string& command, bool opportunistic) = 0;
    // Queues several command texts, in order; main queue only.
    virtual void send(const std::vector<std::string>& commands, bool opportunistic) = 0;
    // Queues one opportunistic command, as send(command, true) does, for an owner that keeps its
    // own account of what it asked: the answer is the command's ticket (0: nothing was queued, as
    // on a connection whose sends go nowhere), by which the owner sees when it went out and takes
    // it back, never by its text, which somebody else may have queued too. Main queue only.
    virtual CommandTicket request(const std::string& command) = 0;
    // Takes back the waiting command of `ticket`, whose answer is no longer wanted; true when it
    // still waited (it will not be sent), false when it went out already or was never queued.
    // Main queue only.
    virtual bool withdraw(CommandTicket ticket) = 0;
    // True while the command of `ticket` waits to go out. Main queue only.
    virtual bool isWaiting(CommandTicket ticket) const = 0;
    // Marks the connection as shutting down and cancels both links.
    virtual void shutDown() = 0;
    // The reliable-stream bytes received so far that do not yet form a whole text segment; a
    // movie recording starts from them.
    virtual std::vector<std::uint8_t> reliableStreamData() = 0;
    // Simulated loss, in percent: received datagrams to discard and client datagrams not to send.
    virtual void setIncomingPacketLossPercentage(int percentage) = 0;
    virtual void setOutgoingPacketLossPercentage(int percentage) = 0;
};
