#include "Tarnwick/Network/ClientDatagram.h"

#include "TWProtocolLib/TcpPacketType.h"
#include "datautils/MacRoman.h"
#include "datautils/RXDataWriter.h"

#include <algorithm>

std::vector<std::uint8_t> buildClientDatagram(const UdpResponse& response, std::uint32_t lastServerFrame,
                                              std::uint32_t missingServerFrame, std::uint32_t commandSequence,
                                              std::span<const std::uint8_t> command) {
    const auto carried = command.first(std::min(command.size(), kMaxDatagramCommandBytes));
    RXDataWriter writer(kClientDatagramBaseSize + carried.size());
    writer.write(static_cast<std::uint16_t>(kClientDatagramBaseSize - 2 + carried.size()));
    writer.write(rawValue(TcpPacketType::clientCommands));
    writer.write(response.pointerX);
    writer.write(response.pointerY);
    writer.write(response.buttonState);
    writer.write(lastServerFrame);
    writer.write(missingServerFrame);
    writer.write(commandSequence);
    writer.write(carried);
    writer.write(std::uint8_t{0});
    return writer.takeData();
}

std::vector<std::uint8_t> datagramCommandBytes(const std::string& command) {
    auto bytes = encodeMacRomanLossy(command);
    if (bytes.size() > kMaxDatagramCommandBytes) bytes.resize(kMaxDatagramCommandBytes);
    return bytes;
}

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
