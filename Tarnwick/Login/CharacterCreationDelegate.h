#pragma once
// CharacterCreationDelegate: a new character in an account, over a connection of its own
// (AccountOperations.h).

#include "Tarnwick/Login/AccountOperations.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Creating a character in the account. Lives as long as the name prompt that uses it; every
// createCharacter opens a new connection, replacing the previous one.
class CharacterCreationDelegate final : public AccountOperation {
public:
    struct Handlers {
        // The character exists: the account window takes the new data, then the prompt closes.
        std::function<void(const AccountSummary&)> created;
        // The server wants a transfer password (status badTransferPassword), with its message.
        std::function<void(const std::string& message)> askForTransferPassword;
        // Any other refusal, a request that cannot be built, or a lost connection.
        std::function<void(const std::string& message)> failed;
    };

    static std::shared_ptr<CharacterCreationDelegate> make(std::string accountName, std::string accountPassword,
                                                           Handlers handlers, AccountConnectionFactory factory = {});
    ~CharacterCreationDelegate() override;

    // Main queue. The character password field of the request carries the transfer password when
    // one was typed (now or for an earlier attempt), otherwise the account password.
    void createCharacter(const std::string& name, std::optional<std::string> transferPassword = std::nullopt);

    void connectionReceivedNonce(const ConnectionPtr& connection, const std::vector<std::uint8_t>& nonce,
                                 const ServerVersionCheck& versionCheck) override;
    void connectionAccountResponse(const ConnectionPtr& connection, const AccountResponse& response) override;

private:
    CharacterCreationDelegate(std::string accountName, std::string accountPassword, Handlers handlers,
                              AccountConnectionFactory factory);
    void connectionFailed(const std::string& message) override;

    std::string accountName_;
    std::string accountPassword_;
    Handlers handlers_;
    std::optional<std::string> intendedName_;
    std::optional<std::string> transferPassword_;
};
