#pragma once
// The account window: the top bar's content after a successful account log-in. It shows the
// account, how long it is paid for, its free character slots and one character tile per
// character; each tile's drop menu plays the character, changes its password or deletes it, and a
// button creates a new one.
#include "Tarnwick/Auxiliary/TWCharacterView.h"
#include "Tarnwick/Auxiliary/TWCharacterViewController.h"
#include "Tarnwick/Login/AccountOperations.h"
#include "Tarnwick/Login/DeleteCharacterConnectionDelegate.h"
#include "Tarnwick/LoginUI/LoginUIEnvironment.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class TWMainWindowController;

class AccountManagerViewController : public QWidget {
    Q_OBJECT
public:
    AccountManagerViewController(std::weak_ptr<TWMainWindowController> controller, LoginUIEnvironment environment,
                                 std::string accountName, std::string password, AccountSummary account,
                                 QWidget* parent = nullptr);
    ~AccountManagerViewController() override;

    const std::string& accountName() const { return accountName_; }
    const AccountSummary& account() const { return account_; }
    // New account data from the server (after a creation or deletion).
    void setAccount(AccountSummary account);
    void refreshAccountDisplay();

    // The tile operations (each also reachable from the tile's menu).
    void play(const std::string& character);
    void changePassword(const std::string& character);
    // Irreversible: asks first (without waiting for the answer); nothing is sent unless the user
    // confirms.
    void deleteCharacter(const std::string& character);
    void create();
    void goBack();

    // A tile "runs" (is disabled and animated) while an operation on its character is under way.
    void setTileRunning(const std::string& character, bool running);
    bool tileRunning(const std::string& character) const;
    // The character's tile: a TWCharacterView, or a plain menu button when the data files cannot
    // draw the character (so that it can still be played).
    QWidget* tile(const std::string& character) const;
    // The tile's short celebration after an operation on the character succeeded.
    void celebrate(const std::string& character);
    const std::shared_ptr<DeleteCharacterConnectionDelegate>& activeDeletion() const { return activeDelegate_; }

    QLabel* accountLabel() const { return accountLabel_; }
    QLabel* expirationLabel() const { return expirationLabel_; }
    QLabel* createLabel() const { return createLabel_; }
    QPushButton* createButton() const { return createButton_; }
    const LoginUIEnvironment& environment() const { return environment_; }
    std::shared_ptr<TWMainWindowController> controller() const { return controller_.lock(); }

private:
    class TileDelegate;
    void rebuildTiles();
    // The character's tile when it is a TWCharacterView, as its item made it; else null.
    TWCharacterView* characterTile(const std::string& character) const;
    void startDeletion(const std::string& character);
    void releaseDeletion();

    std::weak_ptr<TWMainWindowController> controller_;
    LoginUIEnvironment environment_;
    std::string accountName_;
    std::string password_;
    AccountSummary account_;
    QLabel* accountLabel_ = nullptr;
    QLabel* expirationLabel_ = nullptr;
    QLabel* createLabel_ = nullptr;
    QPushButton* createButton_ = nullptr;
    QPushButton* goBackButton_ = nullptr;
    QWidget* tileRow_ = nullptr;
    QHBoxLayout* tileLayout_ = nullptr;
    std::shared_ptr<TileDelegate> tileDelegate_;
    std::vector<std::unique_ptr<TWCharacterViewController>> tileItems_;
    std::map<std::string, QPointer<QWidget>> tiles_;
    std::vector<std::string> runningTiles_;
    std::shared_ptr<DeleteCharacterConnectionDelegate> activeDelegate_;
};
