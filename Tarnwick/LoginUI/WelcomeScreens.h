#pragma once
// The top bar's content while a session is ready and nobody plays: the first-run welcome (demo,
// purchase page, character and account log-in forms, transfer) when no character password is
// saved, otherwise the returning welcome with the quick-login bar: one tile per saved character,
// in the order of "QuickPlayCharacters", logging it in with one click and reordered by dragging.
#include "Tarnwick/LoginUI/LoginUIEnvironment.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QPushButton;
class QuickLoginBar;
class TWAssets;
class TWCharacterView;
class TWMainWindowController;

// The application's hook: builds the welcome screen for a main window's top bar. It returns a
// WelcomeScreenHost at once; the saved names are read on the keychain queue, and the first-run or
// returning screen takes the host's place when they are in.
std::function<QWidget*(TWMainWindowController&)> makeWelcomeScreens(LoginUIEnvironment environment = {});

// The quick-login list from the saved character names (in the keychain's order): the stored order
// restricted to saved names, or the saved names when nothing is stored; written back under
// "QuickPlayCharacters".
std::vector<std::string> computeQuickLoginList(const std::vector<std::string>& savedNames, UserDefaults& defaults);

// Both screens: opening the forms, the demo, keeping a pending request alive.
class WelcomeScreen : public QWidget {
    Q_OBJECT
public:
    WelcomeScreen(std::weak_ptr<TWMainWindowController> controller, LoginUIEnvironment environment,
                  QWidget* parent = nullptr);
    void showCharacterLogin(QWidget* anchor);
    void showAccountManager(QWidget* anchor);
    void playDemo();
    // The demo character request while it runs.
    void setRepresentedObject(std::shared_ptr<void> object) { representedObject_ = std::move(object); }
    const std::shared_ptr<void>& representedObject() const { return representedObject_; }
    const LoginUIEnvironment& environment() const { return environment_; }

protected:
    std::weak_ptr<TWMainWindowController> controller_;
    LoginUIEnvironment environment_;
    std::shared_ptr<void> representedObject_;

private:
    // The shared assets of the account connections' holder, for the forms' suggestion rows.
    std::function<std::shared_ptr<TWAssets>()> sharedAssets() const;
};

// Holds the top bar's place while the saved names are read, then shows the screen they call for.
class WelcomeScreenHost final : public QWidget {
    Q_OBJECT
public:
    WelcomeScreenHost(std::weak_ptr<TWMainWindowController> controller, LoginUIEnvironment environment,
                      QWidget* parent = nullptr);
    // The first-run or returning screen, once the saved names are in.
    WelcomeScreen* screen() const { return screen_; }

private:
    WelcomeScreen* screen_ = nullptr;
};

class FirstRunWelcomeViewController final : public WelcomeScreen {
    Q_OBJECT
public:
    FirstRunWelcomeViewController(std::weak_ptr<TWMainWindowController> controller, LoginUIEnvironment environment,
                                  QWidget* parent = nullptr);
    // Opens the account purchase page (host from the settings) in the browser.
    bool viewPaymentPortal();
};

class ReturningWelcomeViewController final : public WelcomeScreen {
    Q_OBJECT
public:
    ReturningWelcomeViewController(std::weak_ptr<TWMainWindowController> controller, LoginUIEnvironment environment,
                                   std::vector<std::string> quickLoginList, QWidget* parent = nullptr);
    ~ReturningWelcomeViewController() override;

    std::vector<std::string> characterList() const;
    QuickLoginBar* bar() const { return bar_; }
    // One click on a tile: reads its saved password on the keychain queue, then logs the
    // character in with it (unless its log-in is already under way).
    void playSaved(const std::string& name);
    bool tileRunning(const std::string& name) const;
    // Moves the dragged name to `index` (counted in the list that still holds it) and saves the order.
    void moveCharacter(const std::string& name, int index);
    // Forgets the saved password on the keychain queue; the tile goes with the notification.
    void forgetCharacterPassword(const std::string& name);
    void resetNeverRememberList();

private:
    void setCharacterList(const std::vector<std::string>& names);
    void saveQuickPlayOrder();
    void loginFinished(const std::string& name, const LoginResponse& response);
    void setTileRunning(const std::string& name, bool running);

    QuickLoginBar* bar_ = nullptr;
    // The tile over each item that has one, by name (the bar owns them).
    std::map<std::string, QPointer<TWCharacterView>> tiles_;
    std::vector<std::string> running_;
    struct Observers;
    std::unique_ptr<Observers> observers_;
};
