#pragma once
// The passwords pane: every saved password, characters first, then accounts, each group under a
// header row. Selecting a row shows its name; the password is shown only when the player asks for
// it ("Show Password"), whole, and hidden again when the player asks ("Hide Password") or the
// selection changes. A character can be put into or out of the quick-login bar, and any saved
// password forgotten.
//
// The keychain may wait on the user (an unlock prompt of the desktop's keyring), so every keychain
// call runs on a worker queue and its answer comes back on the main thread; the pane never waits.
// Passwords are never logged.

#include "Tarnwick/App/Preferences/PreferencesServices.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class KeyringHelper;

struct PasswordManagerRow {
    enum class Kind { charactersHeader, character, accountsHeader, account, none };
    Kind kind = Kind::none;
    int index = 0;
    friend bool operator==(const PasswordManagerRow&, const PasswordManagerRow&) = default;
};

class TWPasswordManagerViewController : public QWidget {
    Q_OBJECT
public:
    explicit TWPasswordManagerViewController(PreferencesServices services, QWidget* parent = nullptr);
    ~TWPasswordManagerViewController() override;

    // Row `row` of a table of c characters and a accounts.
    static PasswordManagerRow rowAt(int row, int characters, int accounts);
    PasswordManagerRow row(int row) const { return rowAt(row, int(characterList.size()), int(accountList.size())); }

    // Reads the saved names again (as when the pane appears); the table follows on the main thread.
    void reload();
    void showSelection(int row);
    void showPassword();
    void hidePassword();
    bool passwordShown() const;
    void toggleQuickPlay();
    void forget();

    // Whether a keychain read or forget is still out (tests wait on this).
    bool busy() const { return pending_ > 0; }

    std::vector<std::string> characterList;
    std::vector<std::string> accountList;

    QTableWidget* charactersTableView = nullptr;
    QStackedWidget* tabView = nullptr;
    QLabel* nameLabelField = nullptr;
    QLineEdit* nameField = nullptr;
    QLineEdit* passwordField = nullptr;
    QPushButton* showPasswordButton = nullptr;
    QCheckBox* quickPlayCheckbox = nullptr;
    QPushButton* forgetButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildTable();
    void fillAvatar(int tableRow, const std::string& name);
    // Makes every name row as tall as the picture of row `tableRow` needs, when that is taller.
    void fitNameRowsTo(int tableRow);
    // Makes the password field wide enough for the password it shows.
    void fitPasswordField();
    std::shared_ptr<KeyringHelper> keyringFor(PasswordManagerRow::Kind kind) const;
    std::vector<std::string> quickPlayNames() const;

    PreferencesServices services_;
    UserDefaults* store_;
    std::shared_ptr<KeyringHelper> characters_;
    std::shared_ptr<KeyringHelper> accounts_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::uint64_t selectionGeneration_ = 0;
    int pending_ = 0;
    int nameRowHeight_ = 0;  // of the character and account rows; grows with their pictures
};
