#pragma once
// The two purposes of the name and password form: logging a character into the window's session
// (LoginFormDelegate) and opening the account window after an account check (AccountFormDelegate).
#include "Tarnwick/Login/KeyringHelper.h"
#include "Tarnwick/LoginUI/AuthForm.h"
#include "Tarnwick/LoginUI/LoginUIEnvironment.h"

#include <memory>

class TWMainWindowController;

// The saved names and passwords of one keychain service, shared by both purposes.
class KeyringFormDelegate : public AuthFormDelegate {
public:
    KeyringFormDelegate(std::weak_ptr<TWMainWindowController> controller, LoginUIEnvironment environment,
                         KeyringHelper keychain)
        : controller_(std::move(controller)), environment_(std::move(environment)), keyring_(std::move(keychain)) {}
    // Both read the keychain on the keychain queue and answer on the main queue.
    void savedNames(AuthFormViewController& form, std::function<void(std::vector<std::string>)> done) override;
    void savedPassword(AuthFormViewController& form, const std::string& name,
                       std::function<void(std::string)> done) override;
    const KeyringHelper& keychain() const { return keyring_; }

protected:
    std::weak_ptr<TWMainWindowController> controller_;
    LoginUIEnvironment environment_;
    KeyringHelper keyring_;
};

class LoginFormDelegate final : public KeyringFormDelegate {
public:
    LoginFormDelegate(std::weak_ptr<TWMainWindowController> controller, LoginUIEnvironment environment)
        : KeyringFormDelegate(std::move(controller), environment, environment.characterKeyring()) {}
    // Starts the session's log-in; a refusal or error comes back into the form.
    void submit(AuthFormViewController& form, const std::string& name, const std::string& password) override;
    std::string submitButtonTitle(AuthFormViewController&) override { return "Play"; }
    std::string nameLabelText(AuthFormViewController&) override { return "Character name:"; }
};

class AccountFormDelegate final : public KeyringFormDelegate {
public:
    AccountFormDelegate(std::weak_ptr<TWMainWindowController> controller, LoginUIEnvironment environment)
        : KeyringFormDelegate(std::move(controller), environment, environment.accountKeyring()) {}
    // Asks the server for the account (only while the window shows its top bar); on success the
    // account window replaces the top bar's content.
    void submit(AuthFormViewController& form, const std::string& name, const std::string& password) override;
    std::string submitButtonTitle(AuthFormViewController&) override { return "Manage Account"; }
    std::string nameLabelText(AuthFormViewController&) override { return "Account name:"; }
};
