#pragma once
// The small name and password form of the welcome screens. What it is for (logging a character
// in, opening an account) is its delegate's business: the texts, the saved names it offers, a
// chosen name's saved password and what submitting does. The form owns the field states across
// one submission and its answer: ready, submitting (locked, spinner) and refused (error shown).
#include "TWProtocolLib/TcpReply.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class SavedAccountField;
class TWAssets;
class AuthFormViewController;

class AuthFormDelegate {
public:
    virtual ~AuthFormDelegate() = default;
    virtual void submit(AuthFormViewController& form, const std::string& name, const std::string& password) = 0;
    // The saved names and a name's saved password are read from the keychain, which may wait on
    // the person at the desktop: both answer through `done` on the main queue, never at once on
    // the caller's stack unless the answer is at hand.
    virtual void savedNames(AuthFormViewController& form, std::function<void(std::vector<std::string>)> done) = 0;
    // The empty string when nothing is saved for the name.
    virtual void savedPassword(AuthFormViewController& form, const std::string& name,
                               std::function<void(std::string)> done) = 0;
    virtual std::string submitButtonTitle(AuthFormViewController& form) = 0;
    virtual std::string nameLabelText(AuthFormViewController& form) = 0;
};

class AuthFormViewController : public QWidget {
    Q_OBJECT
public:
    // The form keeps its delegate alive (it is the form's purpose) and, while one runs, the
    // delegate's pending request.
    explicit AuthFormViewController(std::shared_ptr<AuthFormDelegate> delegate, QWidget* parent = nullptr);
    ~AuthFormViewController() override;

    AuthFormDelegate* delegate() const { return delegate_.get(); }
    // A request the delegate started for this form (an account check); dropped with the form.
    void setPendingRequest(std::shared_ptr<void> request) { pending_ = std::move(request); }
    std::shared_ptr<void> takePendingRequest() { return std::move(pending_); }

    // Where the fields' suggestion rows take their picture (SavedAccountField::setAssets).
    void setAssets(const std::function<std::shared_ptr<TWAssets>()>& assets);
    // Back to the ready state (done whenever the form is shown).
    void reset();
    void submit();
    // Return in one of the fields.
    void textFieldAction(SavedAccountField* sender);
    // Any thread: re-enables the form and shows the message; the hint selects the field at fault.
    void showError(const std::string& message, LoginFailureHint hint);
    // The saved names containing the typed text, ignoring case. The names are asked for once, when
    // the form is made; until they arrive nothing is suggested.
    std::vector<std::string> suggestions(const std::string& typed);
    // The saved names have arrived.
    bool savedNamesLoaded() const { return savedNames_.has_value(); }

    SavedAccountField* nameField() const { return nameField_; }
    SavedAccountField* passwordField() const { return passwordField_; }
    QLabel* nameLabel() const { return nameLabel_; }
    QLabel* errorLabel() const { return errorLabel_; }
    QPushButton* submitButton() const { return submitButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    bool spinnerRunning() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void textChanged();
    void setFieldsEnabled(bool enabled);
    void moveFocus(SavedAccountField* from);

    std::shared_ptr<AuthFormDelegate> delegate_;
    std::shared_ptr<void> pending_;
    std::optional<std::vector<std::string>> savedNames_;
    QLabel* nameLabel_ = nullptr;
    SavedAccountField* nameField_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    SavedAccountField* passwordField_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* submitButton_ = nullptr;
    QProgressBar* spinner_ = nullptr;
};

// Shows the form for `delegate` as a transient popup under `anchor`; it closes when the user
// clicks elsewhere or on Cancel. The fields' suggestion rows take their picture from `assets`
// (none: the unlocked lock). Returns the form (deleted when closed).
AuthFormViewController* presentAuthFormPopover(QWidget* anchor, std::shared_ptr<AuthFormDelegate> delegate,
                                               std::function<std::shared_ptr<TWAssets>()> assets = {});
