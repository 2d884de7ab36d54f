// UDP receiving, the client datagram and the command queue.

#include "Tarnwick/Network/TWConnection.h"

#include "datautils/RXDataReader.h"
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
            logger_.throttled(LogLevel::warning, "Transient error receiving UDP packet", [&] {
                return LogMetadata{{"error", error.message()}};
            });
            queueUdpRead();
            return;
        }
        // The receive loop ends here, but the connection does not: the TCP link still carries the
        // game's text and the copies of the client datagram, and the server ends the session when
        // it hears nothing more. The player of this connection, and no other, is told why play
        // stands still.
        logger_.error("Error receiving UDP packet", {{"error", error.message()}});
        notifyDelegate([notice = udpReceiveFailureNotice(error, frameReceived())](
                           TWConnectionDelegate& delegate, const std::shared_ptr<TWConnection>& self) {
            delegate.connectionStoppedReceivingFrames(self, notice);
        });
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
            logger_.throttled(LogLevel::error, "Discarding UDP packet as part of resiliency testing",
                              {{"frame", std::to_string(frame.frameNumber)}});
        } catch (const std::exception&) {
            logger_.throttled(LogLevel::error,
                              "Discarding UDP packet as part of resiliency testing; couldn't parse the packet");
        }
        queueUdpRead();
        return;
    }

    // Dropped before it is read: the stream reader then sees a gap, as for a datagram lost on the
    // way, rather than swallowing text the delegate would never hear of.
    if (backlogIsFull(true)) {
        queueUdpRead();
        return;
    }

    std::optional<UDPStreamReader::Result> result;
    try {
        std::lock_guard lock(streamReaderMutex_);
        result = udpStreamReader_.parse(datagram);
    } catch (const std::exception& parseError) {
        logger_.throttled(LogLevel::error, "Error reading UDP packet", {{"error", parseError.what()}});
    }
    // Without a frame the reader took nothing from it: only a recording misses it.
    if (!result && backlogIsFull(false)) {
        queueUdpRead();
        return;
    }
    // The answer leaves first; the delegate hears of the packet and then of the frame as before.
    bool answered = false;
    if (result) {
        if (const auto currentReport = currentReport_.load()) {
            sendAnswer(result->frame.frameNumber, result->frame.clientAck, (*currentReport)());
            answered = true;
        }
    }
    queueForDelegate(ReceivedDatagram{std::move(datagram), std::move(result), answered});
    queueUdpRead();
}

bool TWConnection::backlogIsFull(bool frame) {
    {
        std::lock_guard lock(backlogMutex_);
        if ((frame ? undeliveredFrames_ : undeliveredOthers_) < kMaxFrameBacklog) return false;
    }
    static constexpr const char* kDropped = "Dropping UDP packet; the ones before it are still being handled";
    if (const auto suppressed = backlogDiagnostics_.admit(kDropped)) {
        LogMetadata metadata{{"backlog", std::to_string(kMaxFrameBacklog)}};
        if (*suppressed > 0) metadata.emplace("suppressed", std::to_string(*suppressed));
        logger_.warning(kDropped, metadata);
    }
    return true;
}

void TWConnection::queueForDelegate(ReceivedDatagram received) {
    {
        std::lock_guard lock(backlogMutex_);
        ++(received.result ? undeliveredFrames_ : undeliveredOthers_);
        frameBacklog_.push_back(std::move(received));
        if (backlogDeliveryPosted_) return;
        backlogDeliveryPosted_ = true;
    }
    delegateQueue_->async([self = shared_from_this()] { self->deliverFrameBacklog(); });
}

void TWConnection::deliverFrameBacklog() {
    // One task for all that waits: the delegate's queue handles its other work (input, drawing)
    // between batches, and whatever the delegate does once per turn of that queue (reading the
    // pointer) is done once per batch, not once per frame.
    std::vector<ReceivedDatagram> batch;
    {
        std::lock_guard lock(backlogMutex_);
        batch.swap(frameBacklog_);
        backlogDeliveryPosted_ = false;
    }
    // Each place comes free once the delegate has heard of its datagram and the datagram is let
    // go, not before: the backlog counts what is in hand here too.
    const auto self = shared_from_this();
    for (ReceivedDatagram& received : batch) {
        const bool frame = received.result.has_value();
        if (auto delegate = delegate_.lock()) {
            delegate->connectionReceivedPacket(self, received.packet);
            if (frame) {
                deliveringAnsweredFrame_ = received.answered;
                delegate->receiveFrame(self, received.result->frame, received.result->segments);
                deliveringAnsweredFrame_ = false;
            }
        }
        received = {};
        std::lock_guard lock(backlogMutex_);
        --(frame ? undeliveredFrames_ : undeliveredOthers_);
    }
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

TWConnection::CommandTicket TWConnection::request(const std::string& command) {
    dispatchPreconditionOnMain();
    std::lock_guard lock(answerMutex_);
    return commandQueue_.append(command, true);
}

bool TWConnection::withdraw(CommandTicket ticket) {
    dispatchPreconditionOnMain();
    std::lock_guard lock(answerMutex_);
    return commandQueue_.withdraw(ticket);
}

bool TWConnection::isWaiting(CommandTicket ticket) const {
    dispatchPreconditionOnMain();
    std::lock_guard lock(answerMutex_);
    return commandQueue_.isWaiting(ticket);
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
        static constexpr const char* kAckMismatch = "Ack mismatch, we dropped an outgoing packet";
        if (!step.acknowledged) {
            if (const auto suppressed = ackMismatchDiagnostics_.admit(kAckMismatch)) {
                // "count": the mismatches this line stands for, itself and those held back since
                // the last line.
                logger_.info(kAckMismatch, {{"got", std::to_string(serverAck)},
                                            {"wanted", std::to_string(step.expectedAck)},
                                            {"frame", std::to_string(frameNumber)},
                                            {"count", std::to_string(*suppressed + 1)}});
            }
        }
        const Bytes command = step.command ? datagramCommandBytes(*step.command) : Bytes{};
        datagram = buildClientDatagram(response, udpStreamReader_.lastServerFrame(),
                                       udpStreamReader_.missingServerFrame(), step.sequence, command);

        // A datagram that is not sent leaves its command outstanding: the server's next
        // acknowledgement will not match, so the command goes again under the same number.
        if (const int loss = outgoingPacketLossPercentage_.load(); loss > 0 && random(0, 99) < loss) {
            logger_.throttled(LogLevel::error, "Not sending UDP packet as part of resiliency testing");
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
        logger_.throttled(LogLevel::warning, "Error sending UDP packet", {{"error", error.message()}});
        return;
    }
    sendUdpBytes(std::move(datagram), [](TWConnection& self, std::error_code error) {
        if (error && !isCancellation(error)) {
            self.logger_.throttled(LogLevel::warning, "Error sending UDP packet", {{"error", error.message()}});
        }
    });
}
