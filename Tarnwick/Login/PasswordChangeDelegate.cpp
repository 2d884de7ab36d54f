/*
 * Carries one password change from opening a connection to reporting its result. The request waits
 * for the server's nonce, which is part of the packet, and the reply then arrives as a changed or
 * a refused callback. Each callback first drops events from a connection that is no longer the
 * current one.
 */
#include "Tarnwick/Login/PasswordChangeDelegate.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Login/SecretWipe.h"

// ---- PasswordChangeDelegate ----

PasswordChangeDelegate::PasswordChangeDelegate(std::string accountName, std::string accountPassword,
                                               std::string characterName, std::string characterPassword,
                                               std::function<void(const std::optional<std::string>&)> succeeded,
                                               std::function<void(const std::string&)> failed,
                                               AccountConnectionFactory factory)
    : CharacterOperation(std::move(accountName), std::move(accountPassword), std::move(characterName),
                         std::move(failed), std::move(factory)),
      characterPassword_(std::move(characterPassword)),
      succeeded_(std::move(succeeded)) {}

// The new password is needed until the request is built, so it stays in the object and is wiped
// here, whichever way the change ended.
PasswordChangeDelegate::~PasswordChangeDelegate() { wipeSecret(characterPassword_); }

std::shared_ptr<PasswordChangeDelegate> PasswordChangeDelegate::start(
    std::string accountName, std::string accountPassword, std::string characterName, std::string characterPassword,
    std::function<void(const std::optional<std::string>&)> succeeded, std::function<void(const std::string&)> failed,
    AccountConnectionFactory factory) {
    dispatchPreconditionOnMain();
    std::shared_ptr<PasswordChangeDelegate> change(new PasswordChangeDelegate(
        std::move(accountName), std::move(accountPassword), std::move(characterName), std::move(characterPassword),
        std::move(succeeded), std::move(failed), std::move(factory)));
    // The connection is opened only after a shared_ptr owns the finished object, not from the
    // constructor.
    change->openConnection();
    return change;
}

void PasswordChangeDelegate::connectionReceivedNonce(const ConnectionPtr& connection,
                                                     const std::vector<std::uint8_t>& nonce,
                                                     const ServerVersionCheck&) {
    // A nonce that arrives once the operation has stopped running must not send the request.
    if (!isCurrent(connection) || !running()) return;
    if (auto problem = sendRequest(connection, TcpPacketType::passwordChange, [&] {
            return makeFourFieldAccountPacket(accountName(), accountPassword(), nonce, characterName(),
                                              characterPassword_);
        }))
        fail(*problem);
}

void PasswordChangeDelegate::connectionPasswordChanged(const ConnectionPtr& connection, const std::string& message) {
    // The connection is tested first, so a stale one cannot claim the outcome. A claim that fails
    // means the result is already settled and this reply is dropped.
    if (!isCurrent(connection) || !claimOutcome()) return;
    finish();
    // An empty server message reaches the caller as nullopt, and the callback itself may be empty.
    if (succeeded_) succeeded_(message.empty() ? std::nullopt : std::optional<std::string>(message));
}

void PasswordChangeDelegate::connectionPasswordChangeRefused(const ConnectionPtr& connection, const TcpStatusValue&,
                                                             const std::string& message) {
    // The outcome is not claimed here; the server's text goes to fail, as a sending problem does
    // above.
    if (!isCurrent(connection)) return;
    finish();
    fail(message);
}
