#pragma once
// Requests about an account, each over a short-lived game-server connection of its own: the
// account information (also the demo character list), creating a character, deleting one and
// changing a character's password.
//
// Each operation is a connection delegate (NoOpTWConnectionDelegateBase) that owns its
// connection; whoever starts it keeps the returned object while it runs. The connection is opened
// once the shared assets are loaded, with their versions, the main queue as delegate queue and no
// fixed local port. On the server's nonce the request is built and sent from the connection's own
// queue; the answer reaches the handlers on the main queue, exactly once per request, and the
// connection is closed. A connection that dies before the answer reports its reason as a failure,
// so no form is left waiting. Passwords are used for the requests only: never logged, never in a
// message.

#include "TWProtocolLib/TcpReply.h"
#include "TWProtocolLib/TcpRequest.h"
#include "Tarnwick/Network/TWConnection.h"
#include "Tarnwick/Network/TWConnectionDelegate.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AppDefaults;
class DispatchQueue;
class TWAppSession;
class UserDefaults;

// The account data a successful answer carries.
struct AccountSummary {
    std::int64_t paidSlots = 0;
    std::vector<std::string> characters;
    std::chrono::year_month_day expires;
    bool operator==(const AccountSummary&) const = default;
};
AccountSummary accountSummary(const AccountResponse::success& answer);

// The words shown for a request that could not be built (no password in them).
std::string authErrorDescription(const AuthError& error);

// The user's server setting, without the client-port and packet-loss settings, which do not
// apply to account connections.
TWConnectionOptions accountConnectionOptions(const AppDefaults& defaults);

// Where account connections come from. Defaults: the shared application session, the options
// above from the standard settings, the main queue. The centre the connections post on is
// required.
struct AccountConnectionFactory {
    TWAppSession* appSession = nullptr;
    std::function<TWConnectionOptions()> options;
    std::shared_ptr<DispatchQueue> delegateQueue;
    std::shared_ptr<NotificationCenter> notificationCenter;

    // Once the assets are loaded, creates the connection on the delegate queue and hands it to
    // `opened` there; nothing when the delegate is gone by then.
    void open(std::weak_ptr<TWConnectionDelegate> delegate,
              std::function<void(std::shared_ptr<TWConnection>)> opened) const;
};

// What the operations below share: one current connection, replaced when the request is made
// again, and closed when the answer is in, on cancel() and on destruction.
class AccountOperation : public NoOpTWConnectionDelegateBase, public std::enable_shared_from_this<AccountOperation> {
public:
    ~AccountOperation() override;
    AccountOperation(const AccountOperation&) = delete;
    AccountOperation& operator=(const AccountOperation&) = delete;

    // Abandons the request: the connection closes and no handler runs afterwards.
    void cancel();
    // A request is under way (its connection opened or about to be).
    bool running() const { return running_; }

    void connectionDied(const ConnectionPtr& connection, const std::optional<std::string>& reason) override;

protected:
    explicit AccountOperation(AccountConnectionFactory factory);
    void openConnection();
    bool isCurrent(const ConnectionPtr& connection) const { return connection && connection == connection_; }
    // The answer is in: the connection closes.
    void finish();
    void send(const ConnectionPtr& connection, TcpPacketType type, std::vector<std::uint8_t> payload) const;
    // The connection ended before an answer, with this text.
    virtual void connectionFailed(const std::string& message) = 0;

private:
    AccountConnectionFactory factory_;
    std::shared_ptr<TWConnection> connection_;
    std::uint64_t generation_ = 0;
    bool running_ = false;
};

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
                                                               AccountConnectionFactory factory = {});
std::shared_ptr<AccountCheckDelegate> requestDemoCharacterList(AccountCheckDelegate::Handler handler,
                                                               AccountConnectionFactory factory,
                                                               const UserDefaults& defaults);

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
    const std::optional<std::string>& intendedName() const { return intendedName_; }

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

// Deleting a character: irreversible. Making the object sends nothing; only confirmDeletion,
// called once the user has said yes, opens the connection and sends the request.
class DeleteCharacterConnectionDelegate final : public AccountOperation {
public:
    static std::shared_ptr<DeleteCharacterConnectionDelegate> make(std::string accountName, std::string accountPassword,
                                                                   std::string characterName,
                                                                   std::function<void(const AccountSummary&)> succeeded,
                                                                   std::function<void(const std::string&)> failed,
                                                                   AccountConnectionFactory factory = {});
    ~DeleteCharacterConnectionDelegate() override;

    const std::string& characterName() const { return characterName_; }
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
    void connectionFailed(const std::string& message) override;
    void fail(const std::string& message);

    std::string accountName_;
    std::string accountPassword_;
    std::string characterName_;
    std::function<void(const AccountSummary&)> succeeded_;
    std::function<void(const std::string&)> failed_;
    bool confirmed_ = false;
    bool haveEmitted_ = false;
};

// Changing a character's password; reports at most one outcome.
class PasswordChangeDelegate final : public AccountOperation {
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
    PasswordChangeDelegate(std::string accountName, std::string accountPassword, std::string characterName,
                           std::string characterPassword,
                           std::function<void(const std::optional<std::string>&)> succeeded,
                           std::function<void(const std::string&)> failed, AccountConnectionFactory factory);
    void connectionFailed(const std::string& message) override;
    void fail(const std::string& message);

    std::string accountName_;
    std::string accountPassword_;
    std::string characterName_;
    std::string characterPassword_;
    std::function<void(const std::optional<std::string>&)> succeeded_;
    std::function<void(const std::string&)> failed_;
    bool haveEmitted_ = false;
};

// The rules for a new character password, counting characters as the user sees them; the first
// broken rule's message, or none when the password is acceptable.
std::optional<std::string> validateCharacterPassword(const std::string& password);
