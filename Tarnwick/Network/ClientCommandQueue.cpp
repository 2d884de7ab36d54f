/*
 * Decides which command each client datagram carries. append() sorts commands into a normal and an
 * opportunistic queue, and next() moves one at a time into the outstanding slot, where it stays
 * until the server's byte matches its sequence number. Withdrawing reaches only commands that
 * still wait in the opportunistic queue.
 */
#include "Tarnwick/Network/ClientCommandQueue.h"

#include <algorithm>
#include <utility>

ClientCommandQueue::Ticket ClientCommandQueue::append(std::string command, bool opportunistic) {
    if (!opportunistic) {
        commands_.push_back(std::move(command));
        return 0;
    }
    // Incremented before use, so the first ticket is 1 and 0 stays free. Appending at the back
    // keeps the queue sorted, which find() relies on.
    opportunisticCommands_.push_back({++lastTicket_, std::move(command)});
    return lastTicket_;
}

std::deque<ClientCommandQueue::Opportunistic>::const_iterator ClientCommandQueue::find(Ticket ticket) const {
    // The waiting commands keep the order of their tickets: a binary search.
    const auto found = std::lower_bound(opportunisticCommands_.begin(), opportunisticCommands_.end(), ticket,
                                        [](const Opportunistic& waiting, Ticket t) { return waiting.ticket < t; });
    return found != opportunisticCommands_.end() && found->ticket == ticket ? found : opportunisticCommands_.end();
}

bool ClientCommandQueue::withdraw(Ticket ticket) {
    const auto found = find(ticket);
    if (found == opportunisticCommands_.end()) return false;
    opportunisticCommands_.erase(found);
    return true;
}

bool ClientCommandQueue::isWaiting(Ticket ticket) const {
    return ticket != 0 && find(ticket) != opportunisticCommands_.end();
}

std::uint32_t ClientCommandQueue::advance(std::uint32_t sequence) noexcept {
    std::uint32_t next = sequence + 1;  // unsigned: wraps at 2^32
    // For example 0xFF leads to 0x100 and so to 0x101, and 0xFFFFFFFF wraps to 0 and gives 1.
    if ((next & 0xFFu) == 0) ++next;
    return next;
}

ClientCommandQueue::Step ClientCommandQueue::next(std::uint8_t serverAck) {
    Step step;
    // Taken before the sequence advances below: the byte answers the previous datagram's number.
    // At the start both are 0, so an acknowledgement of 0 matches.
    step.expectedAck = static_cast<std::uint8_t>(outstandingCommandSequence_ & 0xFFu);
    step.acknowledged = step.expectedAck == serverAck;
    if (step.acknowledged) outstandingCommand_.reset();

    if (!outstandingCommand_) {
        if (!commands_.empty()) {
            outstandingCommand_ = std::move(commands_.front());
            commands_.pop_front();
        } else if (!opportunisticCommands_.empty()) {
            outstandingCommand_ = std::move(opportunisticCommands_.front().command);
            opportunisticCommands_.pop_front();
        }
        // Advances even when both queues are empty, so a datagram without a command also gets a
        // new number.
        outstandingCommandSequence_ = advance(outstandingCommandSequence_);
    }
    step.command = outstandingCommand_;
    step.sequence = outstandingCommandSequence_;
    return step;
}
