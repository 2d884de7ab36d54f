#pragma once
// DeleteCharacterConnectionDelegate: deleting a character of an account, over a connection of its
// own (AccountOperations.h).

#include "Tarnwick/Login/AccountOperations.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Deleting a character: irreversible. Making the object sends nothing; only confirmDeletion,
// called once the user has said yes, opens the connection and sends the request.
class DeleteCharacterConnectionDelegate final : public CharacterOperation {
public:
    static std::shared_ptr<DeleteCharacterConnectionDelegate> make(std::string accountName, std::string accountPassword,
                                                                   std::string characterName,
                                                                   std::function<void(const AccountSummary&)> succeeded,
                                                                   std::function<void(const std::string&)> failed,
                                                                   AccountConnectionFactory factory = {});

    // The user confirmed deleting `confirmedCharacterName`. Main queue. Starts the deletion only
    // when that is exactly this deletion's character and it was not confirmed before; returns
    // whether it started. One of the two handlers then reports the server's real answer (or the
    // failure to build or deliver the request).
    bool confirmDeletion(const std::string& confirmedCharacterName);
    bool confirmed() const { return confirmed_; }

    void connectionReceivedNonce(const ConnectionPtr& connection, const std::vector<std::uint8_t>& nonce,
                                 const ServerVersionCheck& versionCheck) override;
    void connectionAccountResponse(const ConnectionPtr& connection, const AccountResponse& response) override;

private:
    DeleteCharacterConnectionDelegate(std::string accountName, std::string accountPassword, std::string characterName,
                                      std::function<void(const AccountSummary&)> succeeded,
                                      std::function<void(const std::string&)> failed, AccountConnectionFactory factory);

    std::function<void(const AccountSummary&)> succeeded_;
    bool confirmed_ = false;
};
