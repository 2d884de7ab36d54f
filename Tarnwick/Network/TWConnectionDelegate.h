#pragma once
// What a connection reports to its owner. Every connection has exactly one delegate, held
// weakly, and a queue on which every event is delivered (never directly from the connection's
// own threads); an event whose delegate is gone by the time it runs is dropped.
//
// NoOpTWConnectionDelegateBase ignores every event: the short-lived connections (update check,
// account operations) derive from it and override only what they need.

#include "TWProtocolLib/TcpPacketType.h"
#include "TWProtocolLib/TcpReply.h"
#include "TWProtocolLib/TextSegment.h"
#include "TWProtocolLib/UdpFrame.h"
#include "Tarnwick/Network/ServerVersionCheck.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TWConnection;

class TWConnectionDelegate {
public:
    using ConnectionPtr = std::shared_ptr<TWConnection>;

    virtual ~TWConnectionDelegate() = default;

    // The first nonce reply of the connection (later ones are not reported).
    virtual void connectionReceivedNonce(const ConnectionPtr& connection, const std::vector<std::uint8_t>& nonce,
                                         const ServerVersionCheck& versionCheck) = 0;
    // The server demands an update; its three versions and the download base (trimmed).
    virtual void connectionUpdateRequired(const ConnectionPtr& connection, const TWVersion& serverVersion,
                                          const TWVersion& imageVersion, const TWVersion& soundVersion,
                                          const std::string& downloadUrl) = 0;
    virtual void connectionLoginResponse(const ConnectionPtr& connection, const LoginResponse& response) = 0;
    // Account information, character creation and character deletion replies.
    virtual void connectionAccountResponse(const ConnectionPtr& connection, const AccountResponse& response) = 0;
    // A password-change reply with status fine; the message is empty when the server sent none.
    virtual void connectionPasswordChanged(const ConnectionPtr& connection, const std::string& message) = 0;
    // A password-change reply with any other status.
    virtual void connectionPasswordChangeRefused(const ConnectionPtr& connection, const TcpStatusValue& status,
                                                 const std::string& message) = 0;
    // A reply whose body the protocol library keeps unparsed.
    virtual void connectionUnknownPacket(const ConnectionPtr& connection, TcpPacketType packetType,
                                         const std::vector<std::uint8_t>& data) = 0;
    // Every received datagram that was neither discarded nor dropped for a full backlog
    // (TWConnection::kMaxFrameBacklog); always delivered before the frame parsed from it.
    virtual void connectionReceivedPacket(const ConnectionPtr& connection, const std::vector<std::uint8_t>& packet) = 0;
    // Every datagram that yields a frame, with the text segments it completed.
    virtual void receiveFrame(const ConnectionPtr& connection, const UdpFrame& frame,
                              const std::vector<TextSegment>& reliableFrames) = 0;
    // The UDP link stopped receiving for good; the connection lives on over TCP. `notice` tells the
    // player of this connection why no more game frames arrive.
    virtual void connectionStoppedReceivingFrames(const ConnectionPtr& connection, const std::string& notice) = 0;
    // The end of the connection, at most once. No reason after shutDown() or when a link failed
    // without saying why; otherwise a text to show the user.
    virtual void connectionDied(const ConnectionPtr& connection, const std::optional<std::string>& reason) = 0;
    // The purpose label of the identification record ("Gameplay", "UpdateCheck", ...). Read on
    // the connection's own threads, so it must not depend on state the delegate queue changes.
    virtual std::string name() const = 0;
};

class NoOpTWConnectionDelegateBase : public TWConnectionDelegate {
public:
    void connectionReceivedNonce(const ConnectionPtr&, const std::vector<std::uint8_t>&,
                                 const ServerVersionCheck&) override {}
    void connectionUpdateRequired(const ConnectionPtr&, const TWVersion&, const TWVersion&, const TWVersion&,
                                  const std::string&) override {}
    void connectionLoginResponse(const ConnectionPtr&, const LoginResponse&) override {}
    void connectionAccountResponse(const ConnectionPtr&, const AccountResponse&) override {}
    void connectionPasswordChanged(const ConnectionPtr&, const std::string&) override {}
    void connectionPasswordChangeRefused(const ConnectionPtr&, const TcpStatusValue&, const std::string&) override {}
    void connectionUnknownPacket(const ConnectionPtr&, TcpPacketType, const std::vector<std::uint8_t>&) override {}
    void connectionReceivedPacket(const ConnectionPtr&, const std::vector<std::uint8_t>&) override {}
    void receiveFrame(const ConnectionPtr&, const UdpFrame&, const std::vector<TextSegment>&) override {}
    void connectionStoppedReceivingFrames(const ConnectionPtr&, const std::string&) override {}
    void connectionDied(const ConnectionPtr&, const std::optional<std::string>&) override {}
    std::string name() const override { return kSandboxedUserName; }

    // The label of a connection without a purpose of its own, and of one whose delegate is gone.
    static constexpr const char* kSandboxedUserName = "SandboxedUser";
};
