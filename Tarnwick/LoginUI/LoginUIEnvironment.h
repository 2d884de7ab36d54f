#pragma once
// What the log-in widgets reach outside themselves: the settings, the saved-password store, the
// account connections, the dialogs and the web browser. Every member has a default; tests replace
// the ones that would block (dialogs) or leave the process (browser, game server).
#include "Tarnwick/Auxiliary/TWCharacterView.h"
#include "Tarnwick/Login/AccountCheckDelegate.h"
#include "Tarnwick/Login/AccountOperations.h"
#include "Tarnwick/Login/KeyringHelper.h"
#include "Tarnwick/Login/PasswordOffers.h"
#include "TWProtocolLib/TcpReply.h"

#include <QString>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class CharacterDb;
class QWidget;
class TWMainWindowController;
class TypedLineTextBox;
class UserDefaults;

struct LoginUIEnvironment {
    UserDefaults* defaults = nullptr;          // required
    std::shared_ptr<SecretStore> secretStore;  // the saved passwords; required
    // Where the log-in screens post and observe (sidebar errors, forgotten passwords); required.
    std::shared_ptr<NotificationCenter> notificationCenter;
    AccountConnectionFactory accountConnections;  // account information, creation, deletion, password change
    // A yes/no question before something irreversible. It does not wait: `answer` runs later, on
    // the main thread, once the user has answered. None: a QMessageBox, window-modal on `parent`.
    std::function<void(QWidget* parent, const QString& title, const QString& text, std::function<void(bool)> answer)>
        confirm;
    // A warning with one "Okay" button; it does not wait. None: a QMessageBox, window-modal on
    // `parent`.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> alert;
    // Opens a web page in the user's browser; none: QDesktopServices.
    std::function<bool(const QUrl&)> openUrl;
    // A uniform index below `count` (count > 0); none: the system's random source.
    std::function<std::size_t(std::size_t count)> randomIndex;
    // Asks for the demo characters with the demo account of the settings; the result keeps the
    // request alive. None: requestDemoCharacterList.
    std::function<std::shared_ptr<void>(AccountCheckDelegate::Handler)> requestDemoCharacters;
    // Asks for an account's information; none: AccountCheckDelegate::start.
    std::function<std::shared_ptr<void>(const std::string& name, const std::string& password,
                                        AccountCheckDelegate::Handler)>
        checkAccount;
    // Shows the transfer wizard; none: the first-run screen has no transfer button.
    std::function<void()> startTransferWizard;
    // Where the character tiles read the characters' pictures; required.
    std::function<std::shared_ptr<CharacterDb>()> characterDb;

    UserDefaults& resolvedDefaults() const;
    NotificationCenter& center() const;
    // Where the character tiles take their pictures: the account connections' assets holder and
    // the character database above.
    CharacterTileSources tileSources() const;
    KeyringHelper characterKeyring() const;
    KeyringHelper accountKeyring() const;
    // The default boxes belong to `parent` and go with it: when it is destroyed before the user
    // answers, the box closes and `answer` never runs.
    void askToConfirm(QWidget* parent, const QString& title, const QString& text,
                      std::function<void(bool confirmed)> answer) const;
    void showAlert(QWidget* parent, const QString& title, const QString& text) const;
    // Only http and https pages are opened; anything else is refused (false).
    bool openWebPage(const QUrl& url) const;
    std::size_t pickIndex(std::size_t count) const;
    std::shared_ptr<void> demoCharacters(AccountCheckDelegate::Handler handler) const;
    std::shared_ptr<void> accountInfo(const std::string& name, const std::string& password,
                                      AccountCheckDelegate::Handler handler) const;
};

// The playing pane's typed-line box when the pane has been built.
std::weak_ptr<TypedLineTextBox> typedLineBoxOf(TWMainWindowController& controller);

// After a successful log-in: the toast in the main window's top bar that offers to save (or
// update) the password, unless the name is never to be remembered or the password is saved. An
// unanswered offer for the same name and kind in that window is replaced by the new one.
void offerToSavePassword(TWMainWindowController& controller, const std::string& password, const std::string& name,
                         SavePasswordMode mode, const KeyringHelper& keychain, UserDefaults& defaults);

