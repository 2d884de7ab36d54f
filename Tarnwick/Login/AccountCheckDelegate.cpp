/*
 * Asks for one account's information over a connection of its own and gives the outcome to a
 * handler. Opening the connection sends nothing about the account yet: the request goes out once
 * the server's nonce has arrived, since it is built from name, password and nonce together. Server
 * answers, requests that cannot be built and connection failures all reach the handler as an
 * AccountResponse.
 */
#include "Tarnwick/Login/AccountCheckDelegate.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Login/SecretWipe.h"
#include "Tarnwick/Login/LoginDefaults.h"
#include "Platform/UserDefaults/UserDefaults.h"

// ---- AccountCheckDelegate ----

AccountCheckDelegate::AccountCheckDelegate(std::string name, std::string password, Handler handler,
                                           AccountConnectionFactory factory)
    : AccountOperation(std::move(factory)),
      accountName_(std::move(name)),
      password_(std::move(password)),
      handler_(std::move(handler)) {}

// The password has to stay in memory until the nonce arrives, so this object's copy is wiped when
// the object goes.
AccountCheckDelegate::~AccountCheckDelegate() { wipeSecret(password_); }

std::shared_ptr<AccountCheckDelegate> AccountCheckDelegate::start(std::string name, std::string password,
                                                                  Handler handler, AccountConnectionFactory factory) {
    dispatchPreconditionOnMain();
    // The constructor is private, which rules out make_shared here.
    std::shared_ptr<AccountCheckDelegate> check(
        new AccountCheckDelegate(std::move(name), std::move(password), std::move(handler), std::move(factory)));
    check->openConnection();
    return check;
}

void AccountCheckDelegate::connectionReceivedNonce(const ConnectionPtr& connection,
                                                   const std::vector<std::uint8_t>& nonce, const ServerVersionCheck&) {
    // A call from a connection that is no longer the current one, or after the operation has
    // ended, is dropped.
    if (!isCurrent(connection) || !running()) return;
    try {
        connection->sendAccountStatusRequest(accountName_, password_, nonce);
    } catch (const AuthError& error) {
        deliver(AccountResponse{AccountResponse::connectionError{"An error occurred getting information for account '" +
                                                                 accountName_ + "'.: " + authErrorDescription(error)}});
    }
}

void AccountCheckDelegate::connectionAccountResponse(const ConnectionPtr& connection, const AccountResponse& response) {
    if (!isCurrent(connection) || !running()) return;
    deliver(response);
}

void AccountCheckDelegate::connectionFailed(const std::string& message) {
    if (handler_) handler_(AccountResponse{AccountResponse::connectionError{message}});
}

void AccountCheckDelegate::deliver(const AccountResponse& response) {
    // The operation is ended before the handler runs, so a handler that starts another check or
    // releases this one does so after finish().
    finish();
    if (handler_) handler_(response);
}

std::shared_ptr<AccountCheckDelegate> requestDemoCharacterList(AccountCheckDelegate::Handler handler,
                                                               AccountConnectionFactory factory,
                                                               const UserDefaults& defaults) {
    auto demo = demoAccount(defaults);
    return AccountCheckDelegate::start(std::move(demo.name), std::move(demo.password), std::move(handler),
                                       std::move(factory));
}
