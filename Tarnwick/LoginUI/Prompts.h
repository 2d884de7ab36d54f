#pragma once
// The account window's two small prompts: the name of a new character (with a transfer password
// when the server asks for one) and a character's password (to log it in, or a new one). Both
// lock while their delegate works, cannot be closed while locked, and show the delegate's errors.
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class NamePromptViewController;
class PasswordPromptViewController;

class NamePromptDelegate {
public:
    virtual ~NamePromptDelegate() = default;
    virtual void createCharacter(NamePromptViewController& prompt, const std::string& name,
                                 const std::optional<std::string>& transferPassword) = 0;
    virtual void promptDidClose(NamePromptViewController& prompt) = 0;
};

// The first problem of a proposed character name, or none.
std::optional<std::string> characterNameError(const std::string& name);

class NamePromptViewController : public QWidget {
    Q_OBJECT
public:
    explicit NamePromptViewController(std::shared_ptr<NamePromptDelegate> delegate, QWidget* parent = nullptr);
    void confirm();
    void showError(const std::string& message);
    void askForTransferPassword(const std::string& message);
    bool locked() const { return locked_; }

    QLineEdit* entry() const { return entry_; }
    QLineEdit* passwordField() const { return passwordField_; }
    QWidget* passwordRow() const { return passwordRow_; }
    QLabel* errorMessage() const { return errorMessage_; }
    QPushButton* confirmButton() const { return confirmButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // The entry takes the keyboard as the prompt appears.
    void showEvent(QShowEvent* event) override;

private:
    void textChanged();
    void lock();

    std::shared_ptr<NamePromptDelegate> delegate_;
    bool locked_ = false;
    bool closed_ = false;
    QLineEdit* entry_ = nullptr;
    QWidget* passwordRow_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    QLabel* errorMessage_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

class PasswordPromptDelegate {
public:
    virtual ~PasswordPromptDelegate() = default;
    virtual std::string promptText(PasswordPromptViewController& prompt) = 0;
    virtual std::optional<std::string> ruleText(PasswordPromptViewController& prompt) = 0;
    virtual bool needsConfirmation(PasswordPromptViewController& prompt) = 0;
    virtual void promptDidClose(PasswordPromptViewController& prompt) = 0;
    virtual void confirm(PasswordPromptViewController& prompt, const std::string& password) = 0;
    virtual std::optional<std::string> validate(PasswordPromptViewController& prompt, const std::string& password) = 0;
    virtual std::string confirmButtonTitle(PasswordPromptViewController& prompt) = 0;
};

class PasswordPromptViewController : public QWidget {
    Q_OBJECT
public:
    enum class State { start, advancedToConfirmation, locked };
    PasswordPromptViewController(std::string name, std::shared_ptr<PasswordPromptDelegate> delegate,
                                 QWidget* parent = nullptr);
    const std::string& name() const { return name_; }
    State state() const { return state_; }
    void confirm();
    // Main thread: unlocks, empties both fields; shows the message when there is one.
    void showError(const std::optional<std::string>& message);

    QLineEdit* entry() const { return entry_; }
    QLineEdit* confirmation() const { return confirmation_; }
    QLabel* errorMessage() const { return errorMessage_; }
    QPushButton* confirmButton() const { return confirmButton_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // The entry takes the keyboard as the prompt appears.
    void showEvent(QShowEvent* event) override;

private:
    void textChanged(QLineEdit* source);
    void lock();
    void showMessage(const std::optional<std::string>& message);

    std::string name_;
    std::shared_ptr<PasswordPromptDelegate> delegate_;
    State state_ = State::start;
    bool closed_ = false;
    QLabel* prompt_ = nullptr;
    QLineEdit* entry_ = nullptr;
    QWidget* confirmationRow_ = nullptr;
    QLineEdit* confirmation_ = nullptr;
    QLabel* errorMessage_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

// Shows a prompt as a transient popup under `anchor` (deleted when closed).
void presentPrompt(QWidget* prompt, QWidget* anchor);
