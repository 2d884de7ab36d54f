#pragma once
// The commands the client sends in its datagrams (ClientDatagram.h), and which one travels next.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

// Normal commands go out oldest first; opportunistic ones only when no normal command waits. One
// command is outstanding at a time and repeated, under one sequence number, until a frame echoes
// the number's low byte. Not thread-safe: the connection keeps it on the main queue.
//
// Nothing that waits here is ever dropped: the commands go out one per acknowledged frame, about
// five a second, and a command pushed out would be a request whose owner waits for an answer that
// never comes. So the queue has no bound of its own; what bounds it is its senders. The player's
// own commands, normal or opportunistic ("\info" adds one, "\record on" another), come as fast as
// the player types or a macro runs. The one sender that server input drives, the players window,
// keeps the names it wants to ask about itself and has only a few requests waiting here at a time
// (TWPlayersViewController.h), so a server that floods the client with names, or that holds back
// its acknowledgements, grows nothing here.
class ClientCommandQueue {
public:
    // Names one opportunistic command while it waits: its owner takes it back, or asks whether it
    // still waits, by the ticket, never by its text, so that two owners that queued the same text
    // (the players window's "/be-info Bob" and the one a typed "\info Bob" adds) never take each
    // other's. Tickets count up from 1 and are never reused; 0 names no command.
    using Ticket = std::uint64_t;
    struct Opportunistic {
        Ticket ticket = 0;
        std::string command;
        bool operator==(const Opportunistic&) const = default;
    };

    // The ticket of an opportunistic command; 0 for a normal one.
    Ticket append(std::string command, bool opportunistic);
    // Takes back the opportunistic command of `ticket` while it waits; true when it did. One
    // already on its way (outstanding) goes on.
    bool withdraw(Ticket ticket);
    // True while the opportunistic command of `ticket` waits (it has not gone out, nor been taken
    // back).
    bool isWaiting(Ticket ticket) const;

    struct Step {
        bool acknowledged = false;           // the server's byte matched the outstanding sequence
        std::uint8_t expectedAck = 0;        // the low byte the server should have echoed
        std::optional<std::string> command;  // what this datagram carries
        std::uint32_t sequence = 0;          // the sequence number this datagram carries
    };
    // Takes the server's acknowledgement byte of the newest frame and decides what the next
    // datagram carries.
    Step next(std::uint8_t serverAck);

    // Advances by one, or by two when one would make the low byte 0 (the server reads 0 as
    // "nothing acknowledged yet").
    static std::uint32_t advance(std::uint32_t sequence) noexcept;

    const std::optional<std::string>& outstandingCommand() const noexcept { return outstandingCommand_; }
    std::uint32_t outstandingCommandSequence() const noexcept { return outstandingCommandSequence_; }
    const std::deque<std::string>& commands() const noexcept { return commands_; }
    // Oldest first, so in the order of their tickets.
    const std::deque<Opportunistic>& opportunisticCommands() const noexcept { return opportunisticCommands_; }

private:
    std::deque<Opportunistic>::const_iterator find(Ticket ticket) const;

    std::uint32_t outstandingCommandSequence_ = 0;
    std::optional<std::string> outstandingCommand_;
    std::deque<std::string> commands_;
    std::deque<Opportunistic> opportunisticCommands_;
    Ticket lastTicket_ = 0;
};
