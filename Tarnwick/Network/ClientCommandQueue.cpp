#include "Tarnwick/Network/ClientCommandQueue.h"

#include <algorithm>
#include <utility>

void ClientCommandQueue::append(std::string command, bool opportunistic) {
    if (!opportunistic) {
        commands_.push_back(std::move(command));
        return;
    }
    if (command.size() > kWaitingOpportunisticBytes) return;  // would push out every other and still not fit
    while (!opportunisticCommands_.empty() &&
           (opportunisticCommands_.size() + 1 > kWaitingOpportunisticCommands ||
            opportunisticBytes_ + command.size() > kWaitingOpportunisticBytes)) {
        opportunisticBytes_ -= opportunisticCommands_.front().size();
        opportunisticCommands_.pop_front();
    }
    opportunisticBytes_ += command.size();
    opportunisticCommands_.push_back(std::move(command));
}

bool ClientCommandQueue::withdraw(const std::string& command) {
    // The bound keeps this search short; a withdrawn request is most often among the oldest.
    const auto found = std::find(opportunisticCommands_.begin(), opportunisticCommands_.end(), command);
    if (found == opportunisticCommands_.end()) return false;
    opportunisticBytes_ -= found->size();
    opportunisticCommands_.erase(found);
    return true;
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
            opportunisticBytes_ -= opportunisticCommands_.front().size();
            outstandingCommand_ = std::move(opportunisticCommands_.front());
            opportunisticCommands_.pop_front();
        }
        outstandingCommandSequence_ = advance(outstandingCommandSequence_);
    }
    step.command = outstandingCommand_;
    step.sequence = outstandingCommandSequence_;
    return step;
}
