/*
 * Builds the offers to save or forget a password and carries out the chosen answer. Work on the
 * store runs on the keyring queue, and its result comes back to the main queue, where settings are
 * changed and failures are posted to the sidebar. A KeyringError is caught on the queue and
 * carried back as a value. Closures that need a password hold their own copy and wipe it after
 * use.
 */
#include "Tarnwick/Login/PasswordOffers.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Login/SecretWipe.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Login/KeyringQueue.h"

#include <algorithm>

std::string describe(SavePasswordMode mode) { return mode == SavePasswordMode::character ? "character" : "account"; }

namespace {
NeverRememberList neverRememberList(SavePasswordMode mode, UserDefaults& defaults) {
    return mode == SavePasswordMode::character ? NeverRememberList::characters(defaults)
                                               : NeverRememberList::accounts(defaults);
}
}  // namespace

void SavePasswordOffer::make(const std::string& password, const std::string& name, SavePasswordMode mode,
                             const KeyringHelper& keychain, UserDefaults& defaults, Ready ready) {
    dispatchPreconditionOnMain();
    // Checked before the store is touched, so a name on the never list cannot cause an unlock
    // prompt. In this case ready runs before make returns; otherwise it runs later on the main
    // queue.
    if (neverRememberList(mode, defaults).contains(name)) {
        ready(nullptr);
        return;
    }
    enum class Saved { nothing, same, different };
    // The saved password is compared where it is read; it never comes back to the main thread.
    onKeyringQueue(
        keychain, [keychain, name, password = std::string(password)]() mutable {
            // Stays at nothing when the read throws, which leads to a "Save this" offer rather
            // than an "Update saved" one.
            Saved saved = Saved::nothing;
            try {
                std::string stored = keychain.password(name);
                saved = stored == password ? Saved::same : Saved::different;
                wipeSecret(stored);
            } catch (const KeyringError&) {
                // Locked, unreachable or nothing saved: offer as if nothing were saved.
            }
            // This wipes the queue's copy only; the reply closure has a second copy, wiped after
            // the offer is built.
            wipeSecret(password);
            return saved;
        },
        [password = std::string(password), name, mode, keychain, defaults = &defaults,
         ready = std::move(ready)](Saved saved) mutable {
            // Remains null when the typed password is already the saved one, so ready gets no
            // offer. If "a" is saved and "b" was typed, the result is different and the offer asks
            // to update.
            std::shared_ptr<SavePasswordOffer> offer;
            if (saved != Saved::same)
                offer.reset(
                    new SavePasswordOffer(password, name, mode, keychain, *defaults, saved == Saved::different));
            wipeSecret(password);
            ready(std::move(offer));
        });
}

SavePasswordOffer::SavePasswordOffer(std::string password, std::string name, SavePasswordMode mode,
                                     KeyringHelper keychain, UserDefaults& defaults, bool updating)
    : password_(std::move(password)),
      name_(std::move(name)),
      mode_(mode),
      keyring_(std::move(keychain)),
      defaults_(&defaults),
      updating_(updating) {}

// Covers an offer that is let go without a click.
SavePasswordOffer::~SavePasswordOffer() { dropPassword(); }

void SavePasswordOffer::dropPassword() { wipeSecret(password_); }

std::string SavePasswordOffer::message() const {
    // For an account named Ada this reads "Save this password for account 'Ada'?", or "Update
    // saved password for account 'Ada'?" when another password is stored.
    return std::string(updating_ ? "Update saved" : "Save this") + " password for " + describe(mode_) + " '" + name_ +
           "'?";
}

std::vector<PasswordToastChoice> SavePasswordOffer::choices() const {
    return {{"Never for " + name_, Tag::never}, {"Not Now", Tag::notNow}, {"Save Password", Tag::save}};
}

void SavePasswordOffer::clicked(int tag) {
    dispatchPreconditionOnMain();
    // Only the first click counts. The flag is set before any work starts, so a second click
    // cannot save again with the password already moved away.
    if (spent_) return;
    spent_ = true;
    if (tag == Tag::save) {
        // The offer stays alive until the outcome is back; the password goes with the work.
        onKeyringQueue(
            keyring_, [keychain = keyring_, name = name_,
             password = std::move(password_)]() mutable -> std::optional<KeyringError> {
                std::optional<KeyringError> failure;
                try {
                    keychain.save(name, password);
                } catch (const KeyringError& error) {
                    // Nothing may escape on the queue's thread, so the error is kept and shown
                    // from the main queue.
                    failure = error;
                }
                wipeSecret(password);
                return failure;
            },
            [self = shared_from_this()](std::optional<KeyringError> failure) {
                // A failed save ends here, before the quick play list is touched.
                if (failure) {
                    postGlobalSidebarError(self->keyring_.notificationCenter(),
                                           "Something went wrong saving the password for " + self->name_ + ".",
                                           failure->describe());
                    return;
                }
                // Only characters go on the quick play list; a saved account password needs
                // nothing more.
                if (self->mode_ != SavePasswordMode::character) return;
                auto quickPlay = AppDefaults(*self->defaults_).quickPlayCharacters();
                // The name is added at the end and only if absent, compared exactly. Saving Ada
                // with Ada and Bo listed changes nothing, while saving Cy gives Ada, Bo, Cy.
                if (std::find(quickPlay.begin(), quickPlay.end(), self->name_) == quickPlay.end()) {
                    quickPlay.push_back(self->name_);
                    self->defaults_->set(DefaultsKey::quickPlayCharacters, quickPlay);
                }
            });
    } else if (tag == Tag::never) {
        neverRememberList(mode_, *defaults_).set(true, name_);
    }
    // Runs for every tag. After a save the password has moved into the queued work, which wipes it
    // there.
    dropPassword();
}

void replaceSavedPasswordAfterChange(const std::string& name, const std::string& password,
                                     const KeyringHelper& keychain, std::function<void(bool replaced)> done) {
    dispatchPreconditionOnMain();
    struct Outcome {
        bool replaced = false;
        std::optional<KeyringError> failure;
    };
    onKeyringQueue(
        keychain, [keychain, name, password = std::string(password)]() mutable {
            Outcome outcome;
            try {
                // This read serves as a test: it throws when nothing is saved, so save is not
                // reached and no new item is created for a name that had none. The old password
                // itself is not needed and is wiped at once.
                std::string stored = keychain.password(name);
                wipeSecret(stored);
                keychain.save(name, password);
                outcome.replaced = true;
            } catch (const KeyringError& error) {
                if (!error.isNotFound()) outcome.failure = error;  // nothing saved: nothing to replace
            }
            wipeSecret(password);
            return outcome;
        },
        [keychain, name, done = std::move(done)](Outcome outcome) {
            if (outcome.failure)
                postGlobalSidebarError(keychain.notificationCenter(),
                                       "Something went wrong saving the password for " + name + ".",
                                       outcome.failure->describe());
            // Runs after a failure has been posted, and may be empty. False covers both a name
            // with nothing saved and a store that failed.
            if (done) done(outcome.replaced);
        });
}

std::vector<PasswordToastChoice> ForgetPasswordOffer::choices() const {
    return {{"Forget Password for '" + name_ + "'", Tag::forget}, {"Okay", Tag::okay}};
}

void ForgetPasswordOffer::clicked(int tag) {
    // Every other tag, Okay included, leaves the saved password alone.
    if (tag != Tag::forget) return;
    onKeyringQueue(
        keyring_, [keychain = keyring_, name = name_]() -> std::optional<KeyringError> {
            try {
                keychain.forget(name);
            } catch (const KeyringError& error) {
                // Returned as a value, so the failure is reported from the main queue; an empty
                // result means the forget went through.
                return error;
            }
            return std::nullopt;
        },
        [center = &keyring_.notificationCenter()](std::optional<KeyringError> failure) {
            if (failure)
                postGlobalSidebarError(*center, "Something went wrong removing keyring item.", failure->describe());
        });
}
