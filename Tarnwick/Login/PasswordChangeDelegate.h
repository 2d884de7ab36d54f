/*
 * Declares a single-use operation: start builds the object and opens the connection, the nonce
 * callback sends the request, and one of the two reply callbacks leads to the caller's closures.
 * The account's credentials, the character's name and the failure closure are handed to the base
 * class, while the new password and the success closure are kept here.
 */
#pragma once
// PasswordChangeDelegate: a character's new password, over a connection of its own
// (AccountOperations.h).

#include "Tarnwick/Login/AccountOperations.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Changing a character's password; reports at most one outcome.
class PasswordChangeDelegate final : public CharacterOperation {
public:
    // Main queue; the connection opens at once (or when the assets arrive).
    static std::shared_ptr<PasswordChangeDelegate> start(
        std::string accountName, std::string accountPassword, std::string characterName, std::string characterPassword,
        std::function<void(const std::optional<std::string>&)> succeeded,
        std::function<void(const std::string&)> failed, AccountConnectionFactory factory = {});
    ~PasswordChangeDelegate() override;

    void connectionReceivedNonce(const ConnectionPtr& connection, const std::vector<std::uint8_t>& nonce,
                                 const ServerVersionCheck& versionCheck) override;
    void connectionPasswordChanged(const ConnectionPtr& connection, const std::string& message) override;
    void connectionPasswordChangeRefused(const ConnectionPtr& connection, const TcpStatusValue& status,
                                         const std::string& message) override;
    std::string name() const override { return "PasswordChange"; }

private:
    // Private, so start is the one way to get an object and it is owned by a shared_ptr from the
    // beginning.
    PasswordChangeDelegate(std::string accountName, std::string accountPassword, std::string characterName,
                           std::string characterPassword,
                           std::function<void(const std::optional<std::string>&)> succeeded,
                           std::function<void(const std::string&)> failed, AccountConnectionFactory factory);

    // Must survive until the nonce arrives, as the packet is built only then.
    std::string characterPassword_;
    // Receives the server's message, or nullopt when that is empty.
    std::function<void(const std::optional<std::string>&)> succeeded_;
};
