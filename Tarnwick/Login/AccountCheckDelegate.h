#pragma once
// AccountCheckDelegate: an account's information, over a connection of its own (AccountOperations.h).

#include "Tarnwick/Login/AccountOperations.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class UserDefaults;

// The account information request (also the demo character list).
class AccountCheckDelegate final : public AccountOperation {
public:
    using Handler = std::function<void(const AccountResponse&)>;

    // Main queue. A request that cannot be built reaches the handler as a connection error
    // "An error occurred getting information for account '<name>'.: <reason>".
    static std::shared_ptr<AccountCheckDelegate> start(std::string name, std::string password, Handler handler,
                                                       AccountConnectionFactory factory = {});
    ~AccountCheckDelegate() override;

    void connectionReceivedNonce(const ConnectionPtr& connection, const std::vector<std::uint8_t>& nonce,
                                 const ServerVersionCheck& versionCheck) override;
    void connectionAccountResponse(const ConnectionPtr& connection, const AccountResponse& response) override;
    std::string name() const override { return "AccountCheck"; }

private:
    AccountCheckDelegate(std::string name, std::string password, Handler handler, AccountConnectionFactory factory);
    void connectionFailed(const std::string& message) override;
    void deliver(const AccountResponse& response);

    std::string accountName_;
    std::string password_;
    Handler handler_;
};

// Asks, with the demo account of the settings, for the list of demo characters.
std::shared_ptr<AccountCheckDelegate> requestDemoCharacterList(AccountCheckDelegate::Handler handler,
                                                               AccountConnectionFactory factory,
                                                               const UserDefaults& defaults);
