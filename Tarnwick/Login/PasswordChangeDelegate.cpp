#include "Tarnwick/Login/PasswordChangeDelegate.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Login/SecretWipe.h"

// ---- PasswordChangeDelegate ----

PasswordChangeDelegate::PasswordChangeDelegate(std::string accountName, std::string accountPassword,
                                               std::string characterName, std::string characterPassword,
                                               std::function<void(const std::optional<std::string>&)> succeeded,
                                               std::function<void(const std::string&)> failed,
                                               AccountConnectionFactory factory)
    : AccountOperation(std::move(factory)),
      accountName_(std::move(accountName)),
      accountPassword_(std::move(accountPassword)),
      characterName_(std::move(characterName)),
      characterPassword_(std::move(characterPassword)),
      succeeded_(std::move(succeeded)),
      failed_(std::move(failed)) {}

PasswordChangeDelegate::~PasswordChangeDelegate() {
    wipeSecret(accountPassword_);
    wipeSecret(characterPassword_);
}

std::shared_ptr<PasswordChangeDelegate> PasswordChangeDelegate::start(
    std::string accountName, std::string accountPassword, std::string characterName, std::string characterPassword,
    std::function<void(const std::optional<std::string>&)> succeeded, std::function<void(const std::string&)> failed,
    AccountConnectionFactory factory) {
    dispatchPreconditionOnMain();
    std::shared_ptr<PasswordChangeDelegate> change(new PasswordChangeDelegate(
        std::move(accountName), std::move(accountPassword), std::move(characterName), std::move(characterPassword),
        std::move(succeeded), std::move(failed), std::move(factory)));
    change->openConnection();
    return change;
}

void PasswordChangeDelegate::connectionReceivedNonce(const ConnectionPtr& connection,
                                                     const std::vector<std::uint8_t>& nonce,
                                                     const ServerVersionCheck&) {
    if (!isCurrent(connection) || !running()) return;
    std::vector<std::uint8_t> payload;
    try {
        payload = makeFourFieldAccountPacket(accountName_, accountPassword_, nonce, characterName_, characterPassword_);
    } catch (const AuthError& error) {
        finish();
        fail(authErrorDescription(error));
        return;
    }
    send(connection, TcpPacketType::passwordChange, std::move(payload));
}

void PasswordChangeDelegate::connectionPasswordChanged(const ConnectionPtr& connection, const std::string& message) {
    if (!isCurrent(connection) || haveEmitted_) return;
    finish();
    haveEmitted_ = true;
    if (succeeded_) succeeded_(message.empty() ? std::nullopt : std::optional<std::string>(message));
}

void PasswordChangeDelegate::connectionPasswordChangeRefused(const ConnectionPtr& connection, const TcpStatusValue&,
                                                             const std::string& message) {
    if (!isCurrent(connection)) return;
    finish();
    fail(message);
}

void PasswordChangeDelegate::connectionFailed(const std::string& message) { fail(message); }

void PasswordChangeDelegate::fail(const std::string& message) {
    if (haveEmitted_) return;
    haveEmitted_ = true;
    if (failed_) failed_(message);
}
