// TCP requests, the reply loop and the dispatch of each reply to the delegate.

#include "Tarnwick/Network/TWConnection.h"

#include "TWProtocolLib/TcpRequest.h"
#include "Tarnwick/Network/detail/TWConnectionLinks.h"

namespace {

// A reply that does not parse is logged with at most this many of its bytes: a hostile server's
// 65,535-byte reply must not become a log line of 128 KB.
constexpr std::size_t kLoggedReplyBytes = 64;

std::string hexString(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

std::string trimmedDownloadBase(const std::string& text) {
    constexpr std::string_view blanks("\0 \t\n\r", 5);
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The request kind a reply answers (its kind code); nothing for an update demand, which answers
// whatever was asked.
std::optional<TcpPacketType> answeredKind(const ReceivedTcpPacket& packet) {
    using P = ReceivedTcpPacket;
    return std::visit(
        [](const auto& body) -> std::optional<TcpPacketType> {
            using Body = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Body, P::nonce>) return TcpPacketType::nonce;
            if constexpr (std::is_same_v<Body, P::loginResponse>) return TcpPacketType::login;
            if constexpr (std::is_same_v<Body, P::accountResponse>) return TcpPacketType::acountInfoInquiry;
            if constexpr (std::is_same_v<Body, P::createCharacterResponse>) return TcpPacketType::createCharacter;
            if constexpr (std::is_same_v<Body, P::deleteCharacterResponse>) return TcpPacketType::deleteCharacter;
            if constexpr (std::is_same_v<Body, P::passwordChangeResponse>) return TcpPacketType::passwordChange;
            if constexpr (std::is_same_v<Body, P::unknown>) return body.type;
            return std::nullopt;
        },
        packet.body);
}

// Requests the server answers with a reply of their own kind.
bool expectsReply(TcpPacketType type) {
    switch (type) {
    case TcpPacketType::login:
    case TcpPacketType::acountInfoInquiry:
    case TcpPacketType::createCharacter:
    case TcpPacketType::deleteCharacter:
    case TcpPacketType::passwordChange: return true;
    case TcpPacketType::clientCommands:
    case TcpPacketType::nonce:
    case TcpPacketType::survey: return false;
    }
    return false;
}

}  // namespace

void TWConnection::sendTcp(TcpPacketType packetType, std::span<const std::uint8_t> payload) {
    Bytes envelope;
    try {
        envelope = tcpEnvelope(packetType, protocolVersion_, imageFileVersion_, soundFileVersion_, payload);
    } catch (const TcpEnvelopeError& error) {
        logger_.error("Error sending TCP packet", {{"error", error.describe()}});
        die(error.describe());
        return;
    }
    if (expectsReply(packetType)) {
        // Before the write: the reply cannot come before the wait for it begins.
        std::lock_guard lock(answerWaitMutex_);
        awaitedReply_.store(rawValue(packetType));
        armAnswerDeadline();
    }
    writeTcp(std::move(envelope));
}

void TWConnection::sendLogin(std::string_view character, std::string_view password,
                             std::span<const std::uint8_t> nonce) {
    Bytes payload = loginPacket(character, password, nonce);
    onQueue([payload = std::move(payload)](TWConnection& self) { self.sendTcp(TcpPacketType::login, payload); },
            /*barrier=*/true);
}

void TWConnection::sendAccountStatusRequest(std::string_view account, std::string_view password,
                                            std::span<const std::uint8_t> nonce) {
    Bytes payload = accountStatusPacket(account, password, nonce);
    onQueue(
        [payload = std::move(payload)](TWConnection& self) { self.sendTcp(TcpPacketType::acountInfoInquiry, payload); },
        /*barrier=*/true);
}

// One receive is outstanding at a time, so replies are handled strictly in arrival order.
void TWConnection::queueTcpRead() {
    receiveTcp(2, [](TWConnection& self, std::error_code error, Bytes lengthField) {
        if (error) {
            self.dieWithTcpError(error);
            return;
        }
        const std::size_t length = (std::size_t{lengthField[0]} << 8) | lengthField[1];
        if (length == 0) {
            // An empty reply cannot be parsed; waiting for zero bytes would only stall the loop.
            self.tcpReplyArrived({});
            return;
        }
        self.receiveTcp(length, [](TWConnection& self, std::error_code replyError, Bytes reply) {
            if (replyError) {
                self.dieWithTcpError(replyError);
                return;
            }
            self.tcpReplyArrived(reply);
        });
    });
}

void TWConnection::tcpReplyArrived(const Bytes& reply) {
    const auto packet = ReceivedTcpPacket::parse(reply);
    if (!packet) {
        const auto excerpt = std::span(reply).first(std::min(reply.size(), kLoggedReplyBytes));
        logger_.throttled(LogLevel::error, "Failed to parse TCP packet", [&] {
            return LogMetadata{{"size", std::to_string(reply.size())}, {"data", hexString(excerpt)}};
        });
    }
    if (!acceptReply(packet)) {
        // Whoever waits for the answer would wait for good: the connection ends, and says why.
        giveUp(ConnectionText::unexpectedReply);
        return;
    }
    if (packet) handleTcpPacket(*packet);
    queueTcpRead();
}

bool TWConnection::acceptReply(const std::optional<ReceivedTcpPacket>& packet) {
    // A request sent meanwhile must not see its wait settled by a reply that came before it.
    std::lock_guard lock(answerWaitMutex_);
    const std::uint16_t awaited = awaitedReply_.load();
    const auto kind = packet ? answeredKind(*packet) : std::nullopt;
    const bool isNonce = kind == TcpPacketType::nonce;
    if (awaited == 0) {
        // Nothing is owed. A reply after the nonce other than a nonce ends the set-up's wait
        // (the update demand that follows a newer server's nonce).
        if (packet && !isNonce) disarmAnswerDeadline();
        return true;
    }
    const bool isUpdateDemand = packet && !kind;
    if (packet && (isUpdateDemand || rawValue(*kind) == awaited)) {
        awaitedReply_.store(0);
        // The nonce settles the set-up, but its owner still acts on it: the deadline runs on until
        // the owner's request (which waits anew) or the end of the connection.
        if (!isNonce) disarmAnswerDeadline();
        return true;
    }
    // A nonce again while a request's reply is owed: the server repeats itself, and the delegate
    // hears of the first nonce only.
    if (isNonce && awaited != rawValue(TcpPacketType::nonce)) return true;
    logger_.error("Unexpected reply", {{"awaited", std::to_string(awaited)},
                                       {"kind", kind ? describe(*kind) : std::string("unreadable")}});
    return false;
}

void TWConnection::handleTcpPacket(const ReceivedTcpPacket& packet) {
    using Connection = std::shared_ptr<TWConnection>;
    const auto status = packet.status;
    std::visit(
        [&](const auto& body) {
            using Body = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Body, ReceivedTcpPacket::nonce>) {
                const auto check =
                    ServerVersionCheck::compare(packet.serverVersion, packet.imageVersion, packet.soundVersion,
                                                protocolVersion_, imageFileVersion_, soundFileVersion_);
                if (sentReadyToLogin_.exchange(true)) return;
                notifyDelegate([nonce = body.data, check](TWConnectionDelegate& delegate, const Connection& self) {
                    delegate.connectionReceivedNonce(self, nonce, check);
                });
            } else if constexpr (std::is_same_v<Body, ReceivedTcpPacket::loginResponse>) {
                notifyDelegate([outcome = body.outcome](TWConnectionDelegate& delegate, const Connection& self) {
                    delegate.connectionLoginResponse(self, outcome);
                });
            } else if constexpr (std::is_same_v<Body, ReceivedTcpPacket::accountResponse> ||
                                 std::is_same_v<Body, ReceivedTcpPacket::deleteCharacterResponse>) {
                notifyDelegate([outcome = body.outcome](TWConnectionDelegate& delegate, const Connection& self) {
                    delegate.connectionAccountResponse(self, outcome);
                });
            } else if constexpr (std::is_same_v<Body, ReceivedTcpPacket::createCharacterResponse>) {
                notifyDelegate(
                    [outcome = body.outcome, status](TWConnectionDelegate& delegate, const Connection& self) {
                        self->logger_.info("CreateCharacterResponse status", {{"status", describe(status)}});
                        delegate.connectionAccountResponse(self, outcome);
                    });
            } else if constexpr (std::is_same_v<Body, ReceivedTcpPacket::updateRequired>) {
                notifyDelegate([versions = std::array{packet.serverVersion, packet.imageVersion, packet.soundVersion},
                                url = trimmedDownloadBase(body.downloadUrl)](TWConnectionDelegate& delegate,
                                                                             const Connection& self) {
                    delegate.connectionUpdateRequired(self, versions[0], versions[1], versions[2], url);
                });
            } else if constexpr (std::is_same_v<Body, ReceivedTcpPacket::unknown>) {
                notifyDelegate(
                    [type = body.type, data = body.data](TWConnectionDelegate& delegate, const Connection& self) {
                        delegate.connectionUnknownPacket(self, type, data);
                    });
            } else if constexpr (std::is_same_v<Body, ReceivedTcpPacket::passwordChangeResponse>) {
                notifyDelegate([message = body.message.value_or(std::string()), status](TWConnectionDelegate& delegate,
                                                                                        const Connection& self) {
                    if (status == TcpStatusValue(TcpStatusValue::Case::fine)) {
                        delegate.connectionPasswordChanged(self, message);
                    } else {
                        self->logger_.info("PasswordChangeResponse status", {{"status", describe(status)}});
                        delegate.connectionPasswordChangeRefused(self, status, message);
                    }
                });
            }
        },
        packet.body);
}
