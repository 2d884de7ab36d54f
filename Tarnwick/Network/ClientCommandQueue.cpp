#include "Tarnwick/Network/ClientCommandQueue.h"

#include <utility>

void ClientCommandQueue::append(std::string command, bool opportunistic) {
    (opportunistic ? opportunisticCommands_ : commands_).push_back(std::move(command));
}

std::uint32_t ClientCommandQueue::advance(std::uint32_t sequence) noexcept {
    std::uint32_t next = sequence + 1;  // unsigned: wraps at 2^32
    if ((next & 0xFFu) == 0) ++next;
    return next;
}

ClientCommandQueue::Step ClientCommandQueue::next(std::uint8_t serverAck) {
    Step step;
    step.expectedAck = static_cast<std::uint8_t>(outstandingCommandSequence_ & 0xFFu);
    step.acknowledged = step.expectedAck == serverAck;
    if (step.acknowledged) outstandingCommand_.reset();

    if (!outstandingCommand_) {
        if (!commands_.empty()) {
            outstandingCommand_ = std::move(commands_.front());
            commands_.pop_front();
        } else if (!opportunisticCommands_.empty()) {
            outstandingCommand_ = std::move(opportunisticCommands_.front());
            opportunisticCommands_.pop_front();
        }
        outstandingCommandSequence_ = advance(outstandingCommandSequence_);
    }
    step.command = outstandingCommand_;
    step.sequence = outstandingCommandSequence_;
    return step;
}
