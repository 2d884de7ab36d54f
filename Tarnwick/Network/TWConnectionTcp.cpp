// TCP requests, the reply loop and the dispatch of each reply to the delegate.

#include "Tarnwick/Network/TWConnection.h"

#include "TWProtocolLib/TcpRequest.h"
#include "Tarnwick/Network/detail/TWConnectionLinks.h"

namespace {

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
    if (auto packet = ReceivedTcpPacket::parse(reply)) {
        handleTcpPacket(*packet);
    } else {
        logger_.error("Failed to parse TCP packet", {{"data", hexString(reply)}});
    }
    queueTcpRead();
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
