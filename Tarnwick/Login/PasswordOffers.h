#pragma once
// What the save-password and forget-password toasts say and do. The toasts themselves (layout,
// buttons, dismissal) belong to the main window's top bar, which wraps these in its toast
// delegates. Everything here is called on the main queue; the keychain work itself runs on the
// keychain queue (KeyringQueue.h) and its outcome comes back on the main queue.
//
// After a successful log-in the client offers to remember the typed password unless the name is
// on its never-remember list or the same password is already saved. When a saved character
// password is refused, the welcome screen offers to forget it.

#include "Tarnwick/Login/KeyringHelper.h"

#include "Platform/UserDefaults/UserDefaults.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class SavePasswordMode { character, account };
// "character" / "account"
std::string describe(SavePasswordMode mode);

struct PasswordToastChoice {
    std::string label;
    int tag = 0;
    bool operator==(const PasswordToastChoice&) const = default;
};

class SavePasswordOffer : public std::enable_shared_from_this<SavePasswordOffer> {
public:
    enum Tag : int { never = 1, notNow = 2, save = 3 };
    using Ready = std::function<void(std::shared_ptr<SavePasswordOffer>)>;

    // Decides on the offer to make after a successful log-in and hands it to `ready` on the main
    // queue, or null when none is to be made: the name's canonical form is on the mode's
    // never-remember list (then `ready` runs at once), or this very password is saved. A store
    // that cannot be read counts as nothing saved. Main queue only.
    static void make(const std::string& password, const std::string& name, SavePasswordMode mode,
                     const KeyringHelper& keychain, UserDefaults& defaults, Ready ready);
    ~SavePasswordOffer();
    SavePasswordOffer(const SavePasswordOffer&) = delete;
    SavePasswordOffer& operator=(const SavePasswordOffer&) = delete;

    SavePasswordMode mode() const { return mode_; }
    const std::string& name() const { return name_; }
    // A different password is saved for the name.
    bool updating() const { return updating_; }

    // "Save this password for character 'Name'?" or "Update saved password for ...".
    std::string message() const;
    // "Never for <name>" (1), "Not Now" (2), "Save Password" (3).
    std::vector<PasswordToastChoice> choices() const;
    // The user's answer. Save: stores the password on the keychain queue, then (for a character)
    // appends it to "QuickPlayCharacters" when missing, or posts the failure to the sidebar; the
    // offer lives until that is done. Never: adds the name to the never-remember list. Anything
    // else: nothing. The offer is spent afterwards: the password is dropped and later clicks do
    // nothing. Main queue only.
    void clicked(int tag);

private:
    SavePasswordOffer(std::string password, std::string name, SavePasswordMode mode, KeyringHelper keychain,
                      UserDefaults& defaults, bool updating);
    void dropPassword();

    std::string password_;
    std::string name_;
    SavePasswordMode mode_;
    KeyringHelper keyring_;
    UserDefaults* defaults_;
    bool updating_;
    bool spent_ = false;
};

// After the player changed a character's password in this client: a password saved for the name
// is certainly wrong now, so it is replaced by the new one (on the keychain queue, as a save is
// made); when none is saved, nothing is saved. A store that cannot be read or written posts
// "Something went wrong saving the password for <name>." to the sidebar. `done`, when given,
// learns on the main queue whether a saved password was replaced. Main queue only.
void replaceSavedPasswordAfterChange(const std::string& name, const std::string& password,
                                     const KeyringHelper& keychain, std::function<void(bool replaced)> done = {});

class ForgetPasswordOffer {
public:
    enum Tag : int { forget = 1, okay = 2 };

    // `message` is the server's reason for refusing the saved password.
    ForgetPasswordOffer(std::string message, std::string name, KeyringHelper keychain)
        : message_(std::move(message)), name_(std::move(name)), keyring_(std::move(keychain)) {}

    const std::string& message() const { return message_; }
    const std::string& name() const { return name_; }
    // "Forget Password for '<name>'" (1), "Okay" (2).
    std::vector<PasswordToastChoice> choices() const;
    // Forget: removes the saved password on the keychain queue (the notification removes the
    // character's tile); a failure goes to the sidebar. Anything else: nothing.
    void clicked(int tag);

private:
    std::string message_;
    std::string name_;
    KeyringHelper keyring_;
};
