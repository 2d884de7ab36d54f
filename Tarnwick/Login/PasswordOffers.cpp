#include "Tarnwick/Login/PasswordOffers.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Login/SecretWipe.h"
#include "Tarnwick/Core/UserDefaultsKeys.h"

#include <algorithm>

std::string describe(SavePasswordMode mode) { return mode == SavePasswordMode::character ? "character" : "account"; }

namespace {
NeverRememberList neverRememberList(SavePasswordMode mode, UserDefaults& defaults) {
    return mode == SavePasswordMode::character ? NeverRememberList::characters(defaults)
                                               : NeverRememberList::accounts(defaults);
}
}  // namespace

std::shared_ptr<SavePasswordOffer> SavePasswordOffer::make(const std::string& password, const std::string& name,
                                                           SavePasswordMode mode, const KeychainHelper& keychain,
                                                           UserDefaults& defaults) {
    if (neverRememberList(mode, defaults).contains(name)) return nullptr;
    bool updating = false;
    try {
        const std::string saved = keychain.password(name);
        if (saved == password) return nullptr;
        updating = true;
    } catch (const KeychainError&) {
        // Locked, unreachable or nothing saved: offer as if nothing were saved.
    }
    dispatchPreconditionOnMain();
    return std::shared_ptr<SavePasswordOffer>(
        new SavePasswordOffer(password, name, mode, keychain, defaults, updating));
}

SavePasswordOffer::SavePasswordOffer(std::string password, std::string name, SavePasswordMode mode,
                                     KeychainHelper keychain, UserDefaults& defaults, bool updating)
    : password_(std::move(password)),
      name_(std::move(name)),
      mode_(mode),
      keychain_(std::move(keychain)),
      defaults_(&defaults),
      updating_(updating) {}

SavePasswordOffer::~SavePasswordOffer() { dropPassword(); }

void SavePasswordOffer::dropPassword() { wipeSecret(password_); }

std::string SavePasswordOffer::message() const {
    return std::string(updating_ ? "Update saved" : "Save this") + " password for " + describe(mode_) + " '" + name_ +
           "'?";
}

std::vector<PasswordToastChoice> SavePasswordOffer::choices() const {
    return {{"Never for " + name_, Tag::never}, {"Not Now", Tag::notNow}, {"Save Password", Tag::save}};
}

void SavePasswordOffer::clicked(int tag) {
    if (spent_) return;
    spent_ = true;
    if (tag == Tag::save) {
        try {
            keychain_.save(name_, password_);
            if (mode_ == SavePasswordMode::character) {
                auto quickPlay = AppDefaults(*defaults_).quickPlayCharacters();
                if (std::find(quickPlay.begin(), quickPlay.end(), name_) == quickPlay.end()) {
                    quickPlay.push_back(name_);
                    defaults_->set(DefaultsKey::quickPlayCharacters, quickPlay);
                }
            }
        } catch (const KeychainError& error) {
            postGlobalSidebarError("Something went wrong saving the password for " + name_ + ".", error.describe());
        }
    } else if (tag == Tag::never) {
        neverRememberList(mode_, *defaults_).set(true, name_);
    }
    dropPassword();
}

std::vector<PasswordToastChoice> ForgetPasswordOffer::choices() const {
    return {{"Forget Password for '" + name_ + "'", Tag::forget}, {"Okay", Tag::okay}};
}

void ForgetPasswordOffer::clicked(int tag) {
    if (tag != Tag::forget) return;
    try {
        keychain_.forget(name_);
    } catch (const KeychainError& error) {
        postGlobalSidebarError("Something went wrong removing keychain item.", error.describe());
    }
}
