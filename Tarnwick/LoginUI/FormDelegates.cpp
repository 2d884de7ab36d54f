/*
 * Serves the name and password form: saved names and passwords are fetched through the keychain
 * queue, and a submitted form becomes either a log-in of the window's session or a separate
 * account check. Both submits return without waiting and finish in a handler, by which time the
 * form, the top bar or the window may be gone. The handlers therefore hold guarded or weak
 * pointers and test them before use. A success leads to an offer to save the password, while a
 * failure goes back into the form as a message.
 */
#include "Platform/Logging/Logging.h"

#include "Tarnwick/LoginUI/FormDelegates.h"

#include "Tarnwick/Login/KeyringQueue.h"
#include "Tarnwick/LoginUI/AccountManager.h"
#include "Tarnwick/Window/TWMainWindowController.h"
#include "Tarnwick/Window/TopBarController.h"

#include <QPointer>

void KeyringFormDelegate::savedNames(AuthFormViewController&, std::function<void(std::vector<std::string>)> done) {
    // The job carries its own copy of the keyring helper, so it does not need this delegate to be
    // alive when the queue reaches it.
    onKeyringQueue(keyring_, [keychain = keyring_] { return keychain.savedNames(); }, std::move(done));
}

void KeyringFormDelegate::savedPassword(AuthFormViewController&, const std::string& name,
                                         std::function<void(std::string)> done) {
    fetchSavedPassword(name, keyring_, [done = std::move(done)](std::optional<std::string> password) {
        // A name with no saved password is answered with an empty string, so `done` runs in that
        // case too and cannot tell it from a saved empty password.
        done(password.value_or(std::string()));
    });
}

void LoginFormDelegate::submit(AuthFormViewController& form, const std::string& name, const std::string& password) {
    auto controller = controller_.lock();
    if (!controller) return;
    QPointer<AuthFormViewController> formGuard(&form);
    std::weak_ptr<TWMainWindowController> weakController = controller_;
    auto keychain = keyring_;
    // Only the address is kept, so the settings store must outlive the log-in. A missing store
    // ends in fatalError here, before anything is sent.
    UserDefaults* defaults = &environment_.resolvedDefaults();
    // The session refuses a log-in in a state that does not allow it through the same handler.
    controller->session().logIn(
        name, password, typedLineBoxOf(*controller),
        [formGuard, weakController, keychain, defaults, name, password](const LoginResponse& response) {
            if (std::holds_alternative<LoginResponse::success>(response.value)) {
                // The popup holds the keyboard and pointer: it goes before play starts, and before
                // the keyring may ask the desktop for a password.
                if (formGuard) formGuard->close();
                // Tested apart from the form: a player who has closed the form but is logged in
                // still gets the offer.
                if (auto owner = weakController.lock())
                    offerToSavePassword(*owner, password, name, SavePasswordMode::character, keychain, *defaults);
            } else if (auto* failure = std::get_if<LoginResponse::failure>(&response.value)) {
                if (formGuard) formGuard->showError(failure->message, failure->hint);
            } else if (auto* error = std::get_if<LoginResponse::connectionError>(&response.value)) {
                // A connection error has no hint of its own, so the form is told `none`.
                if (formGuard) formGuard->showError(error->message, LoginFailureHint::none);
            }
        });
}

// Unlike the character log-in, this leaves the window's session alone and only asks for the
// account's data.
void AccountFormDelegate::submit(AuthFormViewController& form, const std::string& name, const std::string& password) {
    auto controller = controller_.lock();
    if (!controller) return;
    // The account window will replace the top bar's content, so without a top bar on show the
    // request is not even started.
    if (controller->pane() != TWMainWindowController::Pane::topBar || !controller->topBar()) return;
    QPointer<AuthFormViewController> formGuard(&form);
    QPointer<TopBarController> topBar(controller->topBar());
    std::weak_ptr<TWMainWindowController> weakController = controller_;
    auto keychain = keyring_;
    auto environment = environment_;
    auto request = environment_.accountInfo(
        name, password,
        [formGuard, topBar, weakController, keychain, environment, name, password](const AccountResponse& response) {
            if (!formGuard) return;  // the form was closed: the answer is not wanted any more
            // The request is over; release it once its own call has returned.
            QMetaObject::invokeMethod(
                formGuard.data(), [finished = formGuard->takePendingRequest()] {}, Qt::QueuedConnection);
            if (auto* failure = std::get_if<AccountResponse::failure>(&response.value)) {
                formGuard->showError(failure->message, LoginFailureHint::none);
                return;
            }
            if (auto* error = std::get_if<AccountResponse::connectionError>(&response.value)) {
                formGuard->showError(error->message, LoginFailureHint::none);
                return;
            }
            // The strong reference keeps the window alive through the rest of the handler.
            auto owner = weakController.lock();
            const auto* success = std::get_if<AccountResponse::success>(&response.value);
            if (!owner || !success) return;
            offerToSavePassword(*owner, password, name, SavePasswordMode::account, keychain,
                                environment.resolvedDefaults());
            if (!topBar) return;
            // No parent is passed, so the window is created only once a top bar is known to be
            // there to receive it.
            auto* window =
                new AccountManagerViewController(weakController, environment, name, password, accountSummary(*success));
            // The popup form goes with the welcome content it was opened from.
            formGuard->close();
            topBar->setContent(window);
        });
    // The form holds the request while it runs; the handler takes it back through
    // takePendingRequest.
    form.setPendingRequest(std::move(request));
}
