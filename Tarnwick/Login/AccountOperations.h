#pragma once
// Requests about an account, each over a short-lived game-server connection of its own: the
// account information (AccountCheckDelegate.h, also the demo character list), creating a
// character (CharacterCreationDelegate.h), deleting one (DeleteCharacterConnectionDelegate.h) and
// changing a character's password (PasswordChangeDelegate.h). This file holds what they share,
// and what the last two share besides (CharacterOperation).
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

// Where account connections come from: the application's holder of the shared assets, the
// connections' options (the application gives accountConnectionOptions over its settings) and
// the centre the connections post on are required; the queue defaults to the main queue.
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

// What the operations share: one current connection, replaced when the request is made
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
    // Sends as `type` the request `build` makes. One that cannot be built (AuthError) is not sent:
    // the operation finishes, and why, in words, is returned for the failure to report.
    std::optional<std::string> sendRequest(const ConnectionPtr& connection, TcpPacketType type,
                                           const std::function<std::vector<std::uint8_t>()>& build);
    // The connection ended before an answer, with this text.
    virtual void connectionFailed(const std::string& message) = 0;

private:
    AccountConnectionFactory factory_;
    std::shared_ptr<TWConnection> connection_;
    std::uint64_t generation_ = 0;
    bool running_ = false;
};

// What deleting a character and changing its password share: the account and the character they
// act on (the account password is wiped at the end), and one outcome at most, reported once.
class CharacterOperation : public AccountOperation {
public:
    ~CharacterOperation() override;
    const std::string& characterName() const { return characterName_; }

protected:
    CharacterOperation(std::string accountName, std::string accountPassword, std::string characterName,
                       std::function<void(const std::string&)> failed, AccountConnectionFactory factory);
    const std::string& accountName() const { return accountName_; }
    const std::string& accountPassword() const { return accountPassword_; }
    // True the first time only: the outcome then reported is the operation's one outcome.
    bool claimOutcome();
    // Reports the failure, unless the outcome was reported already.
    void fail(const std::string& message);
    void connectionFailed(const std::string& message) override { fail(message); }

private:
    std::string accountName_;
    std::string accountPassword_;
    std::string characterName_;
    std::function<void(const std::string&)> failed_;
    bool outcomeReported_ = false;
};

// The rules for a new character password, counting characters as the user sees them; the first
// broken rule's message, or none when the password is acceptable.
std::optional<std::string> validateCharacterPassword(const std::string& password);
