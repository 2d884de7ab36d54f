/*
 * Shows one logged-in account in a panel, with its name, expiry, a tile per character and a button
 * for new ones, and runs playing, password changes, deletion and creation from there. Fresh server
 * data enters through setAccount, which redraws the labels and rebuilds every tile. Names in
 * runningTiles_ mark characters with work under way; the list is kept apart from the widgets so
 * that it outlasts a rebuild. Answers arrive later through callbacks, which hold guarded pointers
 * and check them, since the panel or prompt may be gone by then. The prompt delegates carry typed
 * input to these operations.
 */
#include "Platform/Logging/Logging.h"

#include "Tarnwick/LoginUI/AccountManager.h"

#include "Tarnwick/Login/AccountExpiry.h"
#include "Tarnwick/Login/CharacterCreationDelegate.h"
#include "Tarnwick/Login/KeyringQueue.h"
#include "Tarnwick/Login/PasswordChangeDelegate.h"
#include "Tarnwick/Login/PasswordOffers.h"
#include "Tarnwick/Login/SecretWipe.h"
#include "Tarnwick/LoginUI/Prompts.h"
#include "Tarnwick/Window/TWMainWindowController.h"
#include "Tarnwick/Window/TopBarController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Logs a character in with the password typed into the prompt.
class CharacterPasswordPromptDelegate final : public PasswordPromptDelegate {
public:
    CharacterPasswordPromptDelegate(AccountManagerViewController* owner, std::string name)
        : owner_(owner), name_(std::move(name)) {}
    std::string promptText(PasswordPromptViewController&) override {
        return "Please enter the password for " + name_ + ":";
    }
    std::optional<std::string> ruleText(PasswordPromptViewController&) override { return std::nullopt; }
    bool needsConfirmation(PasswordPromptViewController&) override { return false; }
    // play() marks the tile as running before this prompt opens and leaves it so; this is the
    // matching release, whether the log-in succeeded or the user gave up.
    void promptDidClose(PasswordPromptViewController&) override {
        if (owner_) owner_->setTileRunning(name_, false);
    }
    std::optional<std::string> validate(PasswordPromptViewController&, const std::string&) override {
        return std::nullopt;
    }
    std::string confirmButtonTitle(PasswordPromptViewController&) override { return "Log In"; }
    void confirm(PasswordPromptViewController& prompt, const std::string& password) override {
        auto controller = owner_ ? owner_->controller() : nullptr;
        if (!controller) return;
        QPointer<PasswordPromptViewController> promptGuard(&prompt);
        // Held weakly so that a pending log-in does not keep the main window's controller alive;
        // the callback locks it again before making the offer.
        std::weak_ptr<TWMainWindowController> weak = controller;
        // The keychain helper, the defaults and the name are fetched now because the response may
        // come when the panel and this delegate no longer exist. defaults is a plain pointer, so
        // the object behind it has to outlive the response.
        auto keychain = owner_->environment().characterKeyring();
        UserDefaults* defaults = &owner_->environment().resolvedDefaults();
        const std::string name = name_;
        controller->session().logIn(
            name, password, typedLineBoxOf(*controller),
            [promptGuard, weak, keychain, defaults, name, password](const LoginResponse& response) {
                // Stays empty unless the response is a failure or a connectionError; every other
                // response counts as a successful log-in below.
                std::optional<std::string> message;
                if (auto* failure = std::get_if<LoginResponse::failure>(&response.value)) message = failure->message;
                if (auto* error = std::get_if<LoginResponse::connectionError>(&response.value))
                    message = error->message;
                if (!message) {
                    if (auto owner = weak.lock())
                        offerToSavePassword(*owner, password, name, SavePasswordMode::character, keychain, *defaults);
                }
                // Queued on the application object, so the prompt is touched from the event loop
                // after this callback has returned. The guard is tested inside the queued part
                // because the prompt can vanish in between.
                QMetaObject::invokeMethod(
                    qApp,
                    [promptGuard, message] {
                        if (!promptGuard) return;
                        if (message) {
                            promptGuard->showError(message);
                        } else {
                            promptGuard->showError(std::nullopt);  // unlock so it may close
                            promptGuard->close();
                        }
                    },
                    Qt::QueuedConnection);
            });
    }

private:
    QPointer<AccountManagerViewController> owner_;
    std::string name_;
};

// Gives a character a new password over an account connection.
class CharacterPasswordChangeDelegate final : public PasswordPromptDelegate {
public:
    CharacterPasswordChangeDelegate(AccountManagerViewController* owner, std::string name, std::string accountName,
                                    std::string accountPassword)
        : owner_(owner),
          name_(std::move(name)),
          accountName_(std::move(accountName)),
          accountPassword_(std::move(accountPassword)) {}
    std::string promptText(PasswordPromptViewController&) override {
        return "Choose a new password for '" + name_ + "'.";
    }
    std::optional<std::string> ruleText(PasswordPromptViewController&) override {
        return std::string("Passwords must be 8-15 characters.");
    }
    bool needsConfirmation(PasswordPromptViewController&) override { return true; }
    void promptDidClose(PasswordPromptViewController&) override {
        // operation_ is null when the prompt closes before anything was confirmed; otherwise
        // closing abandons the change.
        if (operation_) operation_->cancel();
        if (owner_) owner_->setTileRunning(name_, false);
    }
    std::optional<std::string> validate(PasswordPromptViewController&, const std::string& password) override {
        return validateCharacterPassword(password);
    }
    std::string confirmButtonTitle(PasswordPromptViewController&) override { return "Change Password"; }
    void confirm(PasswordPromptViewController& prompt, const std::string& password) override {
        if (!owner_) return;
        QPointer<PasswordPromptViewController> promptGuard(&prompt);
        // Each confirm starts a new change, so the user can try again after an error left the
        // prompt open. The callbacks capture copies and guarded pointers instead of this, and so
        // read none of the delegate's fields when they run.
        operation_ = PasswordChangeDelegate::start(
            accountName_, accountPassword_, name_, password,
            [promptGuard, owner = owner_, name = name_, password,
             keychain = owner_->environment().characterKeyring()](const std::optional<std::string>&) {
                // A password saved for the character would be refused from now on.
                replaceSavedPasswordAfterChange(name, password, keychain);
                if (promptGuard) {
                    promptGuard->showError(std::nullopt);
                    promptGuard->close();
                }
                // Comes after the prompt is closed: promptDidClose calls setTileRunning(name,
                // false), which resets the tile's animation to none and would wipe out a
                // celebration started earlier.
                if (owner) owner->celebrate(name);
            },
            [promptGuard](const std::string& message) {
                if (promptGuard) promptGuard->showError(message);
            },
            owner_->environment().accountConnections);
    }

private:
    QPointer<AccountManagerViewController> owner_;
    std::string name_;
    std::string accountName_;
    std::string accountPassword_;
    std::shared_ptr<PasswordChangeDelegate> operation_;
};

// Creates a character in the account; the account window takes the server's new data.
class CharacterCreationPromptDelegate final : public NamePromptDelegate {
public:
    CharacterCreationPromptDelegate(AccountManagerViewController* owner, std::string accountName,
                                    std::string accountPassword)
        : owner_(owner), accountName_(std::move(accountName)), accountPassword_(std::move(accountPassword)) {}
    void createCharacter(NamePromptViewController& prompt, const std::string& name,
                         const std::optional<std::string>& transferPassword) override {
        if (!owner_) return;
        // The operation and its handlers are built on the first attempt only. A later attempt,
        // such as one carrying the transfer password the server asked for, goes through the same
        // operation, and the answers keep going to the prompt of that first call.
        if (!operation_) {
            QPointer<NamePromptViewController> promptGuard(&prompt);
            QPointer<AccountManagerViewController> owner = owner_;
            CharacterCreationDelegate::Handlers handlers;
            handlers.created = [promptGuard, owner](const AccountSummary& account) {
                // Panel and prompt are guarded separately, so the new character appears in the
                // panel even if the prompt has already gone.
                if (owner) owner->setAccount(account);
                if (promptGuard) {
                    promptGuard->showError("");
                    promptGuard->close();
                }
            };
            handlers.askForTransferPassword = [promptGuard](const std::string& message) {
                if (promptGuard) promptGuard->askForTransferPassword(message);
            };
            handlers.failed = [promptGuard](const std::string& message) {
                if (promptGuard) promptGuard->showError(message);
            };
            operation_ = CharacterCreationDelegate::make(accountName_, accountPassword_, std::move(handlers),
                                                         owner_->environment().accountConnections);
        }
        operation_->createCharacter(name, transferPassword);
    }
    void promptDidClose(NamePromptViewController&) override {
        if (operation_) operation_->cancel();
    }

private:
    QPointer<AccountManagerViewController> owner_;
    std::string accountName_;
    std::string accountPassword_;
    std::shared_ptr<CharacterCreationDelegate> operation_;
};

}  // namespace

AccountManagerViewController::AccountManagerViewController(std::weak_ptr<TWMainWindowController> controller,
                                                           LoginUIEnvironment environment, std::string accountName,
                                                           std::string password, AccountSummary account,
                                                           QWidget* parent)
    : QWidget(parent),
      controller_(std::move(controller)),
      environment_(std::move(environment)),
      accountName_(std::move(accountName)),
      password_(std::move(password)),
      account_(std::move(account)) {
    setObjectName("AccountManager");
    auto* layout = new QHBoxLayout(this);
    goBackButton_ = new QPushButton(tr("Back"), this);
    layout->addWidget(goBackButton_);
    auto* info = new QVBoxLayout();
    accountLabel_ = new QLabel(this);
    expirationLabel_ = new QLabel(this);
    expirationLabel_->setForegroundRole(QPalette::PlaceholderText);
    info->addWidget(accountLabel_);
    info->addWidget(expirationLabel_);
    layout->addLayout(info);
    tileRow_ = new QWidget(this);
    tileLayout_ = new QHBoxLayout(tileRow_);
    tileLayout_->setContentsMargins(0, 0, 0, 0);
    tileLayout_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    // The stretch factor gives the tile row the spare width; the other columns have none and keep
    // to their own size.
    layout->addWidget(tileRow_, 1);
    auto* createColumn = new QVBoxLayout();
    createButton_ = new QPushButton(tr("New Character"), this);
    createLabel_ = new QLabel(this);
    createColumn->addWidget(createButton_);
    createColumn->addWidget(createLabel_);
    layout->addLayout(createColumn);
    // In a top bar as narrow as the play field the texts wrap onto more lines (the bar grows
    // taller) instead of being cut off.
    for (QLabel* label : {accountLabel_, expirationLabel_, createLabel_}) label->setWordWrap(true);
    connect(goBackButton_, &QPushButton::clicked, this, [this] { goBack(); });
    connect(createButton_, &QPushButton::clicked, this, [this] { create(); });
    // Has to come last: it writes to the labels and the create button and fills tileLayout_, all
    // of which are created above.
    refreshAccountDisplay();
}

AccountManagerViewController::~AccountManagerViewController() {
    // Stops a deletion still under way when the panel goes. The deletion callbacks also test their
    // own pointer to the panel, so one that still arrives does nothing.
    if (activeDelegate_) activeDelegate_->cancel();
}

// Replaces the whole summary and rebuilds the tiles, so a tile pointer fetched before this call
// must not be used after it.
void AccountManagerViewController::setAccount(AccountSummary account) {
    account_ = std::move(account);
    refreshAccountDisplay();
}

void AccountManagerViewController::refreshAccountDisplay() {
    accountLabel_->setText(QString::fromStdString("Account '" + accountName_ + "'"));
    // The paid-through day is the server's calendar day, judged against the player's own day.
    expirationLabel_->setText(QString::fromStdString(accountExpirationText(account_.expires)));
    // With 5 paid slots and 3 characters, free is 2 and the button is enabled. The test for zero
    // or less also covers an account holding more characters than it pays for: 2 slots and 3
    // characters give -1.
    const auto free = account_.paidSlots - static_cast<std::int64_t>(account_.characters.size());
    if (free <= 0) {
        createButton_->setEnabled(false);
    } else {
        createButton_->setEnabled(true);
        createLabel_->setText(free == 1 ? QString("This account has one free character slot.")
                                        : QString("This account has %1 free character slots.").arg(free));
    }
    rebuildTiles();
}

// The window answers every tile alike: a drop menu of the three character operations.
class AccountManagerViewController::TileDelegate final : public TWCharacterViewControllerDelegate {
public:
    explicit TileDelegate(AccountManagerViewController* owner) : owner_(owner) {}
    TWCharacterView::Behavior behavior(TWCharacterViewController&, const std::string&) override {
        QPointer<AccountManagerViewController> owner = owner_;
        // Turns a member function into a menu handler. The character's name is read from the
        // clicked tile, not stored here, which is why one delegate can serve every tile; the
        // guarded owner makes a click after the panel is gone do nothing.
        auto send = [owner](void (AccountManagerViewController::*operation)(const std::string&)) {
            return [owner, operation](TWCharacterView& tile) {
                if (owner) (owner->*operation)(tile.name());
            };
        };
        return {TWCharacterView::Behavior::menu{{
            {tr("Play"), send(&AccountManagerViewController::play)},
            {tr("Change Password"), send(&AccountManagerViewController::changePassword)},
            {tr("Delete"), send(&AccountManagerViewController::deleteCharacter)},
        }}};
    }
    QMenu* menu(TWCharacterViewController&, const std::string&) override { return nullptr; }

private:
    // This class is no QObject and has no tr of its own; forwarding keeps its menu texts in the
    // panel's translation context, the same one the plain fallback buttons use.
    static QString tr(const char* text) { return AccountManagerViewController::tr(text); }
    QPointer<AccountManagerViewController> owner_;
};

void AccountManagerViewController::rebuildTiles() {
    // Deleting a widget also takes it out of tileLayout_, so the row is empty before the new tiles
    // are added.
    for (auto& [name, tile] : tiles_) delete tile.data();
    tiles_.clear();
    tileItems_.clear();
    // Made once and then shared by all tiles, across rebuilds too.
    if (!tileDelegate_) tileDelegate_ = std::make_shared<TileDelegate>(this);
    for (const auto& name : account_.characters) {
        auto item = std::make_unique<TWCharacterViewController>(name, tileDelegate_, environment_.tileSources());
        QWidget* view = item->loadView(tileRow_);
        if (!item->tile()) {
            // The data files cannot draw this character: a plain button keeps it playable.
            delete view;
            auto* button = new QToolButton(tileRow_);
            button->setText(QString::fromStdString(name));
            button->setPopupMode(QToolButton::InstantPopup);
            auto* menu = new QMenu(button);
            // name is copied into each action because the loop variable refers into
            // account_.characters, which setAccount replaces. Passing this as the context
            // disconnects the actions when the panel is destroyed.
            menu->addAction(tr("Play"), this, [this, name] { play(name); });
            menu->addAction(tr("Change Password"), this, [this, name] { changePassword(name); });
            menu->addAction(tr("Delete"), this, [this, name] { deleteCharacter(name); });
            button->setMenu(menu);
            view = button;
        }
        tileLayout_->addWidget(view);
        tiles_[name] = view;
        tileItems_.push_back(std::move(item));
        // New widgets start enabled, so a character with work under way is disabled again here. If
        // a deletion of one character is waiting when another is created, the first one's fresh
        // tile stays blocked.
        if (tileRunning(name)) view->setEnabled(false);
    }
}

// Gives whichever widget stands in the row for the character, drawn tile or plain button, and null
// for a name the account does not list.
QWidget* AccountManagerViewController::tile(const std::string& character) const {
    auto found = tiles_.find(character);
    return found == tiles_.end() ? nullptr : found->second.data();
}

// Gives only a drawn tile: null for an unknown name, and also for a character shown as a plain
// button, so callers have to test the result before animating it.
TWCharacterView* AccountManagerViewController::characterTile(const std::string& character) const {
    for (const auto& item : tileItems_)
        if (item->name() == character) return item->tile();
    return nullptr;
}

void AccountManagerViewController::celebrate(const std::string& character) {
    if (auto* view = characterTile(character)) view->setAnimation(TWCharacterView::Animation::celebrate);
}

// Blocks or frees a character: records the name, then disables or enables its widget and sets the
// animation if there is a drawn tile. The name is recorded even when no widget exists at the
// moment, and rebuildTiles reads it later.
void AccountManagerViewController::setTileRunning(const std::string& character, bool running) {
    auto found = std::find(runningTiles_.begin(), runningTiles_.end(), character);
    // The search keeps each name in the list at most once, so a single call with false releases it
    // however often true was passed. The two branches exclude each other, so found is not used
    // after push_back may have invalidated it.
    if (running && found == runningTiles_.end()) runningTiles_.push_back(character);
    if (!running && found != runningTiles_.end()) runningTiles_.erase(found);
    if (auto* view = tile(character)) view->setEnabled(!running);
    if (auto* view = characterTile(character))
        view->setAnimation(running ? TWCharacterView::Animation::running : TWCharacterView::Animation::none);
}

bool AccountManagerViewController::tileRunning(const std::string& character) const {
    return std::find(runningTiles_.begin(), runningTiles_.end(), character) != runningTiles_.end();
}

// Logs in with the saved password if the keychain has one, and otherwise opens a prompt whose
// delegate does the log-in.
void AccountManagerViewController::play(const std::string& character) {
    // The tile waits while the keychain is read (it may ask the desktop to unlock).
    setTileRunning(character, true);
    QPointer<AccountManagerViewController> self(this);
    const KeyringHelper keyring = environment_.characterKeyring();
    // The first function runs on the keychain queue and captures only copies of the helper and the
    // name, so it never touches the panel; the second gets its result and may use the panel once
    // self is checked.
    onKeyringQueue(
        keyring, [keychain = keyring, character]() -> std::optional<std::string> {
            try {
                return keychain.password(character);
            } catch (const KeyringError&) {
                return std::nullopt;  // nothing saved or unreadable: ask for the password instead
            }
        },
        [self, character](std::optional<std::string> saved) {
            // The panel may have been closed during a long unlock prompt. The password is then not
            // needed, but its memory is still overwritten before it is released.
            if (!self) {
                if (saved) wipeSecret(*saved);
                return;
            }
            if (saved) {
                // No prompt opens on this path, so no promptDidClose would free the tile later; it
                // has to happen here.
                self->setTileRunning(character, false);
                if (auto controller = self->controller_.lock())
                    controller->session().logIn(character, *saved, typedLineBoxOf(*controller),
                                                [](const LoginResponse&) {});
                // Follows the call because logIn is handed this very string; wiping first would
                // send an empty password.
                wipeSecret(*saved);
                return;
            }
            // The tile stays marked as running while the prompt is open, and the delegate's
            // promptDidClose frees it.
            auto delegate = std::make_shared<CharacterPasswordPromptDelegate>(self.data(), character);
            presentPrompt(new PasswordPromptViewController(character, delegate), self->tile(character));
        });
}

// The change is made with the account's name and password, so the character's old password is not
// asked for. The tile is marked first and freed by the delegate when the prompt closes.
void AccountManagerViewController::changePassword(const std::string& character) {
    setTileRunning(character, true);
    auto delegate = std::make_shared<CharacterPasswordChangeDelegate>(this, character, accountName_, password_);
    presentPrompt(new PasswordPromptViewController(character, delegate), tile(character));
}

void AccountManagerViewController::deleteCharacter(const std::string& character) {
    // Deleting cannot be undone: nothing goes to the server before the user says yes.
    QPointer<AccountManagerViewController> self(this);
    environment_.askToConfirm(this, tr("Delete Character"),
                              tr("Delete the character '%1' from account '%2'? This cannot be undone.")
                                  .arg(QString::fromStdString(character), QString::fromStdString(accountName_)),
                              [self, character](bool confirmed) {
                                  // The answer may come after the panel has gone, hence the guard.
                                  // Nothing has been marked as running yet, so a refusal leaves
                                  // nothing to undo.
                                  if (self && confirmed) self->startDeletion(character);
                              });
}

void AccountManagerViewController::startDeletion(const std::string& character) {
    setTileRunning(character, true);
    if (activeDelegate_) activeDelegate_->cancel();
    QPointer<AccountManagerViewController> self(this);
    activeDelegate_ = DeleteCharacterConnectionDelegate::make(
        accountName_, password_, character,
        [self, character](const AccountSummary& account) {
            if (!self) return;
            // Must precede setAccount: rebuildTiles disables each name still in runningTiles_, and
            // a name left behind would block a later character created under the same name.
            self->setTileRunning(character, false);
            // Copied because the callback gets a const reference and the list may have to be
            // shortened. If the server still lists two characters after one was deleted, one
            // remains, and with 3 paid slots the panel then reports 2 free.
            auto updated = account;
            // Whatever the server's list says, the deleted character's tile goes.
            auto found = std::find(updated.characters.begin(), updated.characters.end(), character);
            if (found != updated.characters.end()) updated.characters.erase(found);
            self->setAccount(std::move(updated));
            self->releaseDeletion();
        },
        [self, character](const std::string& message) {
            if (!self) return;
            self->setTileRunning(character, false);
            // Empties activeDelegate_ before the alert goes up, so a deletion started from then on
            // finds no finished one to cancel.
            self->releaseDeletion();
            self->environment_.showAlert(self, tr("Failed to Delete Character"), QString::fromStdString(message));
        },
        environment_.accountConnections);
    // Called only once the delegate is stored in activeDelegate_, so releaseDeletion finds it
    // there however soon a callback comes.
    activeDelegate_->confirmDeletion(character);
}

// Moving the delegate into a queued, empty function drops this hold on it when the event loop
// discards that function. The member itself is empty at once, so neither the destructor nor a new
// deletion cancels an operation that has already ended.
void AccountManagerViewController::releaseDeletion() {
    // The delegate is calling us: let it finish before it goes.
    QMetaObject::invokeMethod(
        qApp, [done = std::move(activeDelegate_)] {}, Qt::QueuedConnection);
}

// Each prompt gets a delegate of its own and with it its own creation operation, so closing one
// prompt cancels only what was started from it. No tile is marked, as the character does not exist
// yet.
void AccountManagerViewController::create() {
    auto delegate = std::make_shared<CharacterCreationPromptDelegate>(this, accountName_, password_);
    presentPrompt(new NamePromptViewController(delegate), createButton_);
}

// Does nothing when the main window's controller is gone or has no top bar; otherwise the top bar
// takes the panel down.
void AccountManagerViewController::goBack() {
    // The window shows in its main window's top bar.
    if (const auto controller = controller_.lock())
        if (TopBarController* topBar = controller->topBar()) topBar->dismissViewController(this);
}
