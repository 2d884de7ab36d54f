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
class ClientCommandQueue {
public:
    // The opportunistic commands that may wait, in count and in text bytes. They are the client's
    // own background requests (the players window's, the extra request of "\info"), and they go
    // out one per acknowledged frame, about five a second: 500 are a minute and a half of them,
    // and a flood of new names would otherwise queue hours of requests whose answers nobody
    // wants by the time they go. Past either bound the oldest go; normal commands, the player's
    // own, are never dropped and always go first.
    static constexpr std::size_t kWaitingOpportunisticCommands = 500;
    static constexpr std::size_t kWaitingOpportunisticBytes = 256 * 1024;

    void append(std::string command, bool opportunistic);
    // Takes back the oldest opportunistic command equal to `command` that still waits; true when
    // there was one. One already on its way (outstanding) goes on.
    bool withdraw(const std::string& command);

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
    const std::deque<std::string>& opportunisticCommands() const noexcept { return opportunisticCommands_; }

private:
    std::uint32_t outstandingCommandSequence_ = 0;
    std::optional<std::string> outstandingCommand_;
    std::deque<std::string> commands_;
    std::deque<std::string> opportunisticCommands_;
    std::size_t opportunisticBytes_ = 0;  // of the texts in opportunisticCommands_
};
