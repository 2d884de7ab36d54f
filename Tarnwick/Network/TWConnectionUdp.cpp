// UDP receiving, the client datagram and the command queue.

#include "Tarnwick/Network/TWConnection.h"

#include "datautils/RXDataReader.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Network/ClientDatagram.h"
#include "Tarnwick/Network/detail/TWConnectionLinks.h"

void TWConnection::udpReady() { queueUdpRead(); }

void TWConnection::queueUdpRead() {
    auto deliver = toQueue<std::error_code, Bytes>([](TWConnection& self, std::error_code error, Bytes datagram) {
        self.udpDatagramArrived(error, std::move(datagram));
    });
    onIo([deliver, weak = weak_from_this(), fault = udpReceiveFault_](Links& links) {
        if (links.closed) return;
        links.udp.async_receive(
            asio::buffer(links.udpBuffer),
            [&links, deliver, weak, fault](std::error_code error, std::size_t count) {
                Bytes datagram(links.udpBuffer.begin(), links.udpBuffer.begin() + static_cast<std::ptrdiff_t>(count));
                if (!error && fault) error = fault(datagram);
                // A datagram is read and answered right here: a hop to the connection's queue
                // would add a thread's wake-up to every answer. Errors go to the queue. A
                // connection held only here is let go on its queue, so this thread does not end it.
                if (!error) {
                    if (auto self = weak.lock()) {
                        self->udpDatagramArrived(error, std::move(datagram));
                        if (self.use_count() == 1) {
                            const auto queue = self->queue();
                            queue->async([self = std::move(self)] {});
                        }
                        return;
                    }
                }
                deliver(error, std::move(datagram));
            });
    });
}

void TWConnection::udpDatagramArrived(std::error_code error, Bytes datagram) {
    if (shuttingDown_.load()) return;
    if (error) {
        if (isCancellation(error)) return;
        if (isTransientUdpError(error)) {
            // Linux reports an ICMP port-unreachable for an earlier datagram on the next receive of
            // a connected socket; the link itself is fine, so keep listening.
            logger_.warning("Transient error receiving UDP packet", {{"error", error.message()}});
            queueUdpRead();
            return;
        }
        // The receive loop ends here, but the connection does not: the TCP link still carries the
        // game's text and the copies of the client datagram, and the server ends the session when
        // it hears nothing more. The player is told why play stands still.
        logger_.error("Error receiving UDP packet", {{"error", error.message()}});
        notificationCenter_->postEvent(
            GlobalSidebarError{udpReceiveFailureNotice(error, frameReceived()), std::nullopt});
        return;
    }
    if (datagram.empty()) {
        logger_.debug("Ignoring empty UDP packet");
        queueUdpRead();
        return;
    }

    if (const int loss = incomingPacketLossPercentage_.load(); loss >= 1 && random(0, 99) < loss) {
        try {
            RXDataReader reader{std::span<const std::uint8_t>(datagram)};
            reader.setOffset(2);
            const auto frame = readUdpFrame(reader, protocolVersion_);
            logger_.error("Discarding UDP packet as part of resiliency testing",
                          {{"frame", std::to_string(frame.frameNumber)}});
        } catch (const std::exception&) {
            logger_.error("Discarding UDP packet as part of resiliency testing; couldn't parse the packet");
        }
        queueUdpRead();
        return;
    }

    std::optional<UDPStreamReader::Result> result;
    try {
        std::lock_guard lock(streamReaderMutex_);
        result = udpStreamReader_.parse(datagram);
    } catch (const std::exception& parseError) {
        logger_.error("Error reading UDP packet", {{"error", parseError.what()}});
    }
    // The answer leaves first; the delegate hears of the packet and then of the frame as before.
    bool answered = false;
    if (result) {
        if (const auto currentReport = currentReport_.load()) {
            sendAnswer(result->frame.frameNumber, result->frame.clientAck, (*currentReport)());
            answered = true;
        }
    }
    notifyDelegate(
        [packet = std::move(datagram)](TWConnectionDelegate& delegate, const std::shared_ptr<TWConnection>& self) {
            delegate.connectionReceivedPacket(self, packet);
        });
    if (result) {
        notifyDelegate([result = std::move(*result), answered](TWConnectionDelegate& delegate,
                                                               const std::shared_ptr<TWConnection>& self) {
            self->deliveringAnsweredFrame_ = answered;
            delegate.receiveFrame(self, result.frame, result.segments);
            self->deliveringAnsweredFrame_ = false;
        });
    }
    queueUdpRead();
}

// ---- command queue and client datagram ----

void TWConnection::send(const std::string& command, bool opportunistic) {
    dispatchPreconditionOnMain();
    std::lock_guard lock(answerMutex_);
    commandQueue_.append(command, opportunistic);
}

void TWConnection::send(const std::vector<std::string>& commands, bool opportunistic) {
    dispatchPreconditionOnMain();
    std::lock_guard lock(answerMutex_);
    for (const auto& command : commands) commandQueue_.append(command, opportunistic);
}

ClientCommandQueue TWConnection::commandQueue() const {
    dispatchPreconditionOnMain();
    std::lock_guard lock(answerMutex_);
    return commandQueue_;
}

void TWConnection::answerFramesOnReceive(std::function<UdpResponse()> currentReport) {
    std::shared_ptr<const std::function<UdpResponse()>> none;
    currentReport_.compare_exchange_strong(
        none, std::make_shared<const std::function<UdpResponse()>>(std::move(currentReport)));
}

void TWConnection::sendUdp(const UdpFrame& acknowledgeFrame, std::uint8_t serverAck, const UdpResponse& response) {
    dispatchPreconditionOnMain();
    sendAnswer(acknowledgeFrame.frameNumber, serverAck, response);
}

void TWConnection::sendAnswer(std::uint32_t frameNumber, std::uint8_t serverAck, const UdpResponse& response) {
    Bytes datagram;
    bool overTcp = false;
    {
        std::lock_guard lock(answerMutex_);
        const auto step = commandQueue_.next(serverAck);
        if (!step.acknowledged) {
            logger_.info("Ack mismatch, we dropped an outgoing packet", {{"got", std::to_string(serverAck)},
                                                                         {"wanted", std::to_string(step.expectedAck)},
                                                                         {"frame", std::to_string(frameNumber)}});
        }
        const Bytes command = step.command ? datagramCommandBytes(*step.command) : Bytes{};
        datagram = buildClientDatagram(response, udpStreamReader_.lastServerFrame(),
                                       udpStreamReader_.missingServerFrame(), step.sequence, command);

        // A datagram that is not sent leaves its command outstanding: the server's next
        // acknowledgement will not match, so the command goes again under the same number.
        if (const int loss = outgoingPacketLossPercentage_.load(); loss > 0 && random(0, 99) < loss) {
            logger_.error("Not sending UDP packet as part of resiliency testing");
            return;
        }
        if (now() > nextTcpResponse_) {
            nextTcpResponse_ = nextTcpResponseTime();
            overTcp = true;
        }
    }
    if (overTcp) {
        writeTcp(std::move(datagram));
        return;
    }
    // Straight from this thread: a hop to the I/O thread would add its wake-up to every answer.
    // Only a full send buffer (or a socket not open yet) leaves it to the I/O thread.
    std::error_code error;
    if (links_->sendUdpNow(datagram, error)) return;
    if (error) {
        logger_.warning("Error sending UDP packet", {{"error", error.message()}});
        return;
    }
    sendUdpBytes(std::move(datagram), [](TWConnection& self, std::error_code error) {
        if (error && !isCancellation(error)) {
            self.logger_.warning("Error sending UDP packet", {{"error", error.message()}});
        }
    });
}
