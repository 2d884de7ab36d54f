/*
 * Chooses and runs the welcome screen of a main window. WelcomeScreenHost reads the saved names on
 * the keyring queue, merges them with the stored order, and builds the first-run screen if no name
 * is left, otherwise the returning one. On the returning screen the bar itself holds the current
 * order: a drag writes it to the defaults, while a changed default or a forgotten password
 * rebuilds it through queued calls. A clicked tile fetches its password, is marked running during
 * the log-in, and is released with a toast if that fails. Callbacks hold guarded pointers because
 * they can outlive the screen.
 */
#include "Platform/Logging/Logging.h"

#include "Tarnwick/LoginUI/WelcomeScreens.h"

#include "Platform/Logging/Logging.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Login/KeyringHelper.h"
#include "Tarnwick/Login/KeyringQueue.h"
#include "Tarnwick/Login/LoginDefaults.h"
#include "Tarnwick/Login/SecretWipe.h"
#include "Tarnwick/LoginUI/AuthForm.h"
#include "Tarnwick/LoginUI/DemoStart.h"
#include "Tarnwick/LoginUI/FlowLayout.h"
#include "Tarnwick/LoginUI/FormDelegates.h"
#include "Tarnwick/LoginUI/QuickLoginBar.h"
#include "Tarnwick/Window/TWMainWindowController.h"
#include "Tarnwick/Window/AlertToastViewController.h"
#include "Tarnwick/Window/TopBarController.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// The stored order decides both sequence and membership once it has entries: stored {B, X, A} with
// saved {A, B, C} gives {B, A}, so X is dropped and C is not added. A missing or empty stored list
// takes all saved names in their own order. The result is written back before it is returned.
std::vector<std::string> computeQuickLoginList(const std::vector<std::string>& saved, UserDefaults& defaults) {
    const auto stored =
        defaults.stringArrayForKey(DefaultsKey::quickPlayCharacters).value_or(std::vector<std::string>{});
    std::vector<std::string> list;
    if (stored.empty()) {
        list = saved;
    } else {
        for (const auto& name : stored)
            if (std::find(saved.begin(), saved.end(), name) != saved.end()) list.push_back(name);
    }
    defaults.set(DefaultsKey::quickPlayCharacters, list);
    return list;
}

// The returned function keeps its own copy of the environment. The host it makes has no parent
// yet, so the caller has to take it over. The screens get only a weak pointer to the controller
// and must lock it at each use, so they do not keep it alive.
std::function<QWidget*(TWMainWindowController&)> makeWelcomeScreens(LoginUIEnvironment environment) {
    return [environment](TWMainWindowController& controller) -> QWidget* {
        return new WelcomeScreenHost(controller.weak_from_this(), environment);
    };
}

WelcomeScreenHost::WelcomeScreenHost(std::weak_ptr<TWMainWindowController> controller, LoginUIEnvironment environment,
                                     QWidget* parent)
    : QWidget(parent) {
    setObjectName("WelcomeScreenHost");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The keyring's answer can arrive after the host has been deleted; the guarded pointer is then
    // null and the answer is dropped.
    QPointer<WelcomeScreenHost> self(this);
    const KeyringHelper keyring = environment.characterKeyring();
    // The host stays empty until the names have been read. The second function creates widgets, so
    // it must run on the main thread; only the first, which touches no widget, belongs on the
    // keyring's queue.
    onKeyringQueue(keyring, [keychain = keyring] { return keychain.savedNames(); },
                    [self, controller, environment](std::vector<std::string> saved) {
                        if (!self) return;
                        auto list = computeQuickLoginList(saved, environment.resolvedDefaults());
                        // Empty means that the keyring gave no names, or that none of the names in
                        // the stored order is saved any more. Both cases lead to the first-run
                        // screen.
                        if (list.empty())
                            self->screen_ = new FirstRunWelcomeViewController(controller, environment, self);
                        else
                            self->screen_ =
                                new ReturningWelcomeViewController(controller, environment, std::move(list), self);
                        self->layout()->addWidget(self->screen_);
                    });
}

// ---- both screens ----

WelcomeScreen::WelcomeScreen(std::weak_ptr<TWMainWindowController> controller, LoginUIEnvironment environment,
                             QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), environment_(std::move(environment)) {}

// Each opening gets a new delegate, so no state of an earlier form is carried over. The anchor is
// the button that was clicked.
void WelcomeScreen::showCharacterLogin(QWidget* anchor) {
    presentAuthFormPopover(anchor, std::make_shared<LoginFormDelegate>(controller_, environment_), sharedAssets());
}

void WelcomeScreen::showAccountManager(QWidget* anchor) {
    presentAuthFormPopover(anchor, std::make_shared<AccountFormDelegate>(controller_, environment_), sharedAssets());
}

// The function captures the app session and not the screen, so it can be called after the screen
// is gone. It asks for the assets at each call, which lets it return assets that were not there
// when it was made; without a session it returns null.
std::function<std::shared_ptr<TWAssets>()> WelcomeScreen::sharedAssets() const {
    return [appSession = environment_.accountConnections.appSession]() -> std::shared_ptr<TWAssets> {
        return appSession ? appSession->assets() : nullptr;
    };
}

// Does nothing once the window's controller is gone.
void WelcomeScreen::playDemo() {
    if (auto controller = controller_.lock()) startDemo(*controller, *this);
}

namespace {

// The button belongs to `parent`; the layout only places it. That is why the returning screen can
// pass itself as parent together with a nested layout.
QPushButton* addButton(QWidget* parent, QLayout* layout, const QString& title, const char* objectName) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(objectName);
    layout->addWidget(button);
    return button;
}

}  // namespace

// ---- first run ----

FirstRunWelcomeViewController::FirstRunWelcomeViewController(std::weak_ptr<TWMainWindowController> controller,
                                                             LoginUIEnvironment environment, QWidget* parent)
    : WelcomeScreen(std::move(controller), std::move(environment), parent) {
    setObjectName("FirstRunWelcomeView");
    auto* layout = new FlowLayout(this);
    auto* demo = addButton(this, layout, tr("Play the Demo"), "playDemo");
    auto* buy = addButton(this, layout, tr("Buy an Account"), "viewPaymentPortal");
    auto* login = addButton(this, layout, tr("Log In a Character"), "showLoginPrompt");
    auto* account = addButton(this, layout, tr("Manage Account"), "showAccountManagerPrompt");
    connect(demo, &QPushButton::clicked, this, [this] { playDemo(); });
    connect(buy, &QPushButton::clicked, this, [this] { viewPaymentPortal(); });
    connect(login, &QPushButton::clicked, this, [this, login] { showCharacterLogin(login); });
    connect(account, &QPushButton::clicked, this, [this, account] { showAccountManager(account); });
    // The button exists only when the environment supplies the function, as calling an empty
    // std::function throws.
    if (environment_.startTransferWizard) {
        auto* transfer = addButton(this, layout, tr("Transfer From Another Computer"), "startTransferWizard");
        connect(transfer, &QPushButton::clicked, this, [this] { environment_.startTransferWizard(); });
    }
}

// The address is worked out from the defaults at each call, so a changed setting takes effect
// without rebuilding the screen. The result is whatever openWebPage reports.
bool FirstRunWelcomeViewController::viewPaymentPortal() {
    return environment_.openWebPage(QUrl(QString::fromStdString(accountPurchaseUrl(environment_.resolvedDefaults()))));
}

// ---- returning welcome ----

struct ReturningWelcomeViewController::Observers {
    // Both registrations are held through observers_, so they are destroyed together with the
    // screen.
    NotificationObserverToken forgot;
    DefaultsObservation defaults;
};

ReturningWelcomeViewController::ReturningWelcomeViewController(std::weak_ptr<TWMainWindowController> controller,
                                                               LoginUIEnvironment environment,
                                                               std::vector<std::string> quickLoginList, QWidget* parent)
    : WelcomeScreen(std::move(controller), std::move(environment), parent), observers_(std::make_unique<Observers>()) {
    setObjectName("ReturningWelcome");
    auto* layout = new QHBoxLayout(this);
    bar_ = new QuickLoginBar(this);
    bar_->setFixedHeight(64);
    layout->addWidget(bar_, 1);
    auto* overlay = new QVBoxLayout();
    auto* login = addButton(this, overlay, tr("Log In a Character"), "characterLoginButton");
    auto* account = addButton(this, overlay, tr("Manage Account"), "accountManagerButton");
    auto* demo = addButton(this, overlay, tr("Play the Demo"), "playDemoButton");
    layout->addLayout(overlay);
    connect(login, &QPushButton::clicked, this, [this, login] { showCharacterLogin(login); });
    connect(account, &QPushButton::clicked, this, [this, account] { showAccountManager(account); });
    connect(demo, &QPushButton::clicked, this, [this] { playDemo(); });
    connect(bar_, &QuickLoginBar::tileClicked, this, [this](const QString& name) { playSaved(name.toStdString()); });
    connect(bar_, &QuickLoginBar::characterDropped, this,
            [this](const QString& name, int index) { moveCharacter(name.toStdString(), index); });
    connect(bar_, &QuickLoginBar::tileMenuRequested, this, [this](const QString& name, const QPoint& at) {
        QMenu menu;
        menu.addAction(QString("Forget password for '%1'").arg(name), this,
                       [this, name] { forgetCharacterPassword(name.toStdString()); });
        menu.addSeparator();
        menu.addAction(tr("Offer to Save Every Character's Password Again"), this,
                       [this] { resetNeverRememberList(); });
        // exec runs an event loop of its own, so the bar may be rebuilt while the menu is open.
        // The actions therefore carry a copy of the name, not a pointer to the item.
        menu.exec(at);
    });
    // Needs bar_, which must exist by now.
    setCharacterList(quickLoginList);

    QPointer<ReturningWelcomeViewController> self(this);
    observers_->forgot = environment_.center().observe<ForgotAccountKeychainItem>(
        [self](const ForgotAccountKeychainItem& forgotten) {
            // Copied because the queued call below runs after the notification has returned.
            const std::string name = forgotten.name;
            // With qApp as the context the call runs on the main thread, whichever thread posted
            // the notification. It is also delivered when the screen no longer exists, so `self`
            // has to be tested inside it.
            QMetaObject::invokeMethod(
                qApp,
                [self, name] {
                    if (!self) return;
                    auto list = self->characterList();
                    auto found = std::find(list.begin(), list.end(), name);
                    // A name that is not in the bar causes no rebuild.
                    if (found == list.end()) return;
                    list.erase(found);
                    self->setCharacterList(list);
                },
                Qt::QueuedConnection);
        });
    UserDefaults* defaults = &environment_.resolvedDefaults();
    // The changed key is ignored: any change reads the list again, and a missing list counts as
    // empty. The list is read here and passed on by value, so the queued call compares the bar
    // with the state at the time of the notice.
    observers_->defaults = defaults->addChangeObserver([self, defaults](const std::string&) {
        auto stored =
            defaults->stringArrayForKey(DefaultsKey::quickPlayCharacters).value_or(std::vector<std::string>{});
        QMetaObject::invokeMethod(
            qApp,
            [self, stored] {
                // Stops the screen's own writes from rebuilding the bar a second time. After a
                // drag to {B, A} the bar already shows {B, A} when the notice for that write
                // arrives, so nothing happens.
                if (self && self->characterList() != stored) self->setCharacterList(stored);
            },
            Qt::QueuedConnection);
    });
}

// Defined here because the unique_ptr can delete Observers only where that type is complete.
ReturningWelcomeViewController::~ReturningWelcomeViewController() = default;

// The item texts are the only record of the current order, so every item must keep its full name
// as text, even when a drawn tile covers it.
std::vector<std::string> ReturningWelcomeViewController::characterList() const {
    std::vector<std::string> names;
    for (int row = 0; row < bar_->count(); ++row) names.push_back(bar_->item(row)->text().toStdString());
    return names;
}

// Rebuilds the bar from nothing. Clearing the bar also deletes the widgets set on its items, so
// tiles_ is emptied with it. The running marks live in running_ and are applied again to the new
// items. The order is not saved here; callers that change it must do that.
void ReturningWelcomeViewController::setCharacterList(const std::vector<std::string>& names) {
    bar_->clear();
    tiles_.clear();
    int height = 64;
    for (const auto& name : names) {
        auto* item = new QListWidgetItem(QString::fromStdString(name), bar_);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
        if (tileRunning(name)) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        // The character's tile stands over its item; the bar itself keeps the clicks, drags and
        // context menus. A character the data files cannot draw keeps its plain name.
        auto* tile = TWCharacterView::make(name, {}, environment_.tileSources());
        if (!tile) continue;
        tile->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The text is made invisible, not removed: characterList, the clicks and the drag data all
        // read it.
        item->setForeground(Qt::transparent);
        item->setSizeHint(tile->size());
        bar_->setItemWidget(item, tile);
        tiles_[name] = tile;
        if (tileRunning(name)) tile->setAnimation(TWCharacterView::Animation::running);
        // The bar grows to its tallest tile but never below 64. With a spacing of 4 and no frame,
        // a tile 80 high gives 88, while one 50 high gives 58 and leaves 64.
        height = std::max(height, tile->height() + 2 * bar_->spacing() + 2 * bar_->frameWidth());
    }
    bar_->setFixedHeight(height);
}

void ReturningWelcomeViewController::saveQuickPlayOrder() {
    environment_.resolvedDefaults().set(DefaultsKey::quickPlayCharacters, characterList());
}

// `index` counts gaps in the order before the move. In {A, B, C}, A dropped at 2 is inserted at 1
// and gives {B, A, C}; A dropped at 3 gives {B, C, A}; C dropped at 0 needs no correction and
// gives {C, A, B}.
void ReturningWelcomeViewController::moveCharacter(const std::string& name, int index) {
    auto list = characterList();
    auto found = std::find(list.begin(), list.end(), name);
    if (found == list.end()) return;  // not one of ours
    const int from = static_cast<int>(found - list.begin());
    int to = std::clamp(index, 0, static_cast<int>(list.size()));
    if (from < to) --to;  // the name leaves its old place first
    list.erase(found);
    list.insert(list.begin() + to, name);
    // The bar has to be rebuilt before saving, because saveQuickPlayOrder reads the order back
    // from it.
    setCharacterList(list);
    saveQuickPlayOrder();
}

bool ReturningWelcomeViewController::tileRunning(const std::string& name) const {
    return std::find(running_.begin(), running_.end(), name) != running_.end();
}

// Can be repeated without harm: a name is added to running_ only if it is absent. The item and its
// drawn tile are changed in place, so the bar is not rebuilt.
void ReturningWelcomeViewController::setTileRunning(const std::string& name, bool running) {
    auto found = std::find(running_.begin(), running_.end(), name);
    if (running && found == running_.end()) running_.push_back(name);
    if (!running && found != running_.end()) running_.erase(found);
    for (int row = 0; row < bar_->count(); ++row) {
        auto* item = bar_->item(row);
        if (item->text().toStdString() != name) continue;
        item->setFlags(running ? item->flags() & ~Qt::ItemIsEnabled : item->flags() | Qt::ItemIsEnabled);
    }
    // Characters without a drawn tile have no entry here; find avoids adding an empty one, as the
    // index operator would.
    if (auto tile = tiles_.find(name); tile != tiles_.end() && tile->second)
        tile->second->setAnimation(running ? TWCharacterView::Animation::running : TWCharacterView::Animation::none);
}

void ReturningWelcomeViewController::playSaved(const std::string& name) {
    if (!controller_.lock()) return;
    QPointer<ReturningWelcomeViewController> self(this);
    fetchSavedPassword(name, environment_.characterKeyring(), [self, name](std::optional<std::string> password) {
        // The screen may have been deleted during the fetch, and a fetch without a password ends
        // here with the tile unchanged.
        if (!self || !password) return;       // a failure is already in every sidebar
        // Tested after the fetch and not at the click: two quick clicks both start a fetch, and
        // the second answer then finds the tile already marked.
        if (self->tileRunning(name)) return;  // its log-in is under way
        auto controller = self->controller_.lock();
        if (!controller) return;
        // Marked before the log-in starts, so that loginFinished, which clears the mark, cannot
        // come first.
        self->setTileRunning(name, true);
        controller->session().logIn(name, *password, typedLineBoxOf(*controller),
                                    [self, name](const LoginResponse& response) {
                                        // A success is not passed on, so the tile stays marked as
                                        // running. Every other outcome goes to loginFinished on
                                        // the main thread, with its own copy of the response.
                                        if (std::holds_alternative<LoginResponse::success>(response.value)) return;
                                        QMetaObject::invokeMethod(
                                            qApp,
                                            [self, name, response] {
                                                if (self) self->loginFinished(name, response);
                                            },
                                            Qt::QueuedConnection);
                                    });
        // Has to follow logIn, which still reads the password. It wipes this callback's own copy.
        wipeSecret(*password);
    });
}

void ReturningWelcomeViewController::loginFinished(const std::string& name, const LoginResponse& response) {
    // Comes before the search for a top bar, so the tile is released even when there is nowhere to
    // show a toast.
    setTileRunning(name, false);
    // The screen shows in its main window's top bar.
    const auto controller = controller_.lock();
    TopBarController* topBar = controller ? controller->topBar() : nullptr;
    if (!topBar) return;
    if (auto* failure = std::get_if<LoginResponse::failure>(&response.value)) {
        static const Logger logger("ui.returningWelcome");
        logger.log(LogLevel::info, "Saved password didn't work", {{"message", failure->message}});
        const auto kind = failure->status.kind;
        // These three statuses bring a toast with choices about the saved password; other failures
        // only show their message.
        if (kind == TcpStatusValue::Case::invalidPassword || kind == TcpStatusValue::Case::badCharacterPass ||
            kind == TcpStatusValue::Case::badTransferPassword) {
            // Adapts a ForgetPasswordOffer to the toast's delegate interface. The offer supplies
            // the message and the choices, and a clicked choice comes back to it by the tag it
            // gave out.
            class ForgetToast final : public AlertToastDelegate {
            public:
                explicit ForgetToast(ForgetPasswordOffer offer) : offer_(std::move(offer)) {}
                std::string message(const AlertToastViewController&) override { return offer_.message(); }
                std::vector<Choice> choices(const AlertToastViewController&) override {
                    std::vector<Choice> result;
                    for (const auto& choice : offer_.choices()) result.push_back({choice.label, choice.tag});
                    return result;
                }
                void toastClicked(AlertToastViewController&, int tag) override { offer_.clicked(tag); }

            private:
                ForgetPasswordOffer offer_;
            };
            auto delegate = std::make_shared<ForgetToast>(
                ForgetPasswordOffer(failure->message, name, environment_.characterKeyring()));
            topBar->present(new AlertToastViewController(delegate), delegate);
        } else {
            auto delegate = std::make_shared<GenericToastDelegate>(failure->message);
            topBar->present(new AlertToastViewController(delegate), delegate);
        }
    } else if (auto* error = std::get_if<LoginResponse::connectionError>(&response.value)) {
        auto delegate =
            std::make_shared<GenericToastDelegate>("Something went wrong logging in " + name + ": " + error->message);
        topBar->present(new AlertToastViewController(delegate), delegate);
    }
}

// Holds the window's controller weakly instead of the screen, so a failure can still be reported
// in the session's text after the screen is gone. On success nothing is done here: taking the tile
// away is left to the observers set up in the constructor.
void ReturningWelcomeViewController::forgetCharacterPassword(const std::string& name) {
    std::weak_ptr<TWMainWindowController> controller = controller_;
    const KeyringHelper keyring = environment_.characterKeyring();
    onKeyringQueue(
        keyring, [keychain = keyring, name]() -> std::optional<std::string> {
            // The error is turned into text on the keyring's queue and handed to the second
            // function as a value; nullopt stands for success.
            try {
                keychain.forget(name);
            } catch (const KeyringError& error) {
                return error.describe();
            }
            return std::nullopt;
        },
        [controller, name](std::optional<std::string> failure) {
            if (!failure) return;
            if (auto owner = controller.lock())
                owner->session().appendClientMessage("* Something went wrong forgetting the password for " + name +
                                                     "." + ": " + *failure);
        });
}

// Clears the whole list, whichever tile the menu was opened on.
void ReturningWelcomeViewController::resetNeverRememberList() {
    NeverRememberList::characters(environment_.resolvedDefaults()).removeAll();
}
