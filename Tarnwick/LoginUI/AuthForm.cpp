/*
 * Builds a name and password form and moves it between ready, submitting and refused. A complete
 * pair reaches the delegate through submit, whether it comes from the button, from Return or from
 * a picked suggestion whose saved password arrives; a refusal comes back through showError. The
 * name field's enabled state doubles as the mark of a submission under way, which textChanged and
 * the saved password callback both check. Callbacks that can arrive after the form has closed hold
 * a QPointer to it and do nothing once it is gone.
 */
#include "Tarnwick/LoginUI/AuthForm.h"

#include "Tarnwick/Login/SavedAccountSuggestions.h"
#include "Tarnwick/Login/SecretWipe.h"
#include "Tarnwick/LoginUI/PopupFit.h"
#include "Tarnwick/LoginUI/SavedAccountField.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

AuthFormViewController::AuthFormViewController(std::shared_ptr<AuthFormDelegate> delegate, QWidget* parent)
    : QWidget(parent), delegate_(std::move(delegate)) {
    setObjectName("AuthForm");
    auto* grid = new QGridLayout(this);
    nameLabel_ = new QLabel(this);
    nameField_ = new SavedAccountField(SavedAccountField::Kind::plain, this);
    nameField_->setObjectName("nameField");
    passwordLabel_ = new QLabel(tr("Password:"), this);
    passwordField_ = new SavedAccountField(SavedAccountField::Kind::secure, this);
    passwordField_->setObjectName("passwordField");
    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName("errorLabel");
    errorLabel_->setWordWrap(true);
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);  // indeterminate
    spinner_->setMaximumWidth(60);
    spinner_->setTextVisible(false);
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    submitButton_ = new QPushButton(this);
    submitButton_->setDefault(true);
    grid->addWidget(nameLabel_, 0, 0);
    grid->addWidget(nameField_, 0, 1);
    grid->addWidget(passwordLabel_, 1, 0);
    grid->addWidget(passwordField_, 1, 1);
    grid->addWidget(errorLabel_, 2, 0, 1, 2);
    auto* row = new QHBoxLayout();
    row->addWidget(spinner_);
    row->addStretch(1);
    row->addWidget(cancelButton_);
    row->addWidget(submitButton_);
    grid->addLayout(row, 3, 0, 1, 2);

    // Works before the names have arrived too, because suggestions returns an empty list until
    // savedNames_ is set.
    nameField_->setSuggestionProvider([this](const std::string& typed) { return suggestions(typed); });
    if (delegate_) {
        QPointer<AuthFormViewController> guard(this);
        delegate_->savedNames(*this, [guard](std::vector<std::string> names) {
            if (!guard) return;
            guard->savedNames_ = std::move(names);
            // The field's key widget shows once something is saved.
            guard->nameField_->setSuggestionProvider(
                [form = guard.data()](const std::string& typed) { return form->suggestions(typed); });
        });
    }
    for (auto* field : {nameField_, passwordField_}) {
        connect(field, &QLineEdit::textChanged, this, [this] { textChanged(); });
        // The direction argument is ignored: with two fields, forward and backward both lead to
        // the other one.
        connect(field, &SavedAccountField::tabCommand, this, [this, field](bool) { moveFocus(field); });
        connect(field, &SavedAccountField::fieldAction, this, [this, field] { textFieldAction(field); });
    }
    connect(passwordField_, &QLineEdit::returnPressed, this, [this] { textFieldAction(passwordField_); });
    connect(submitButton_, &QPushButton::clicked, this, [this] { submit(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { close(); });
    // Comes last because it touches the labels, buttons and fields made above and hands the form
    // to the delegate for its texts.
    reset();
}

AuthFormViewController::~AuthFormViewController() = default;

// Asks isHidden, not isVisible, so the answer follows the last show or hide of the spinner itself
// even while the form is not on screen.
bool AuthFormViewController::spinnerRunning() const { return !spinner_->isHidden(); }

// Leaves the typed texts alone. The fields must be enabled before the closing textChanged, which
// returns early while the name field is disabled; that call then turns the submit button on again
// if both fields are already filled.
void AuthFormViewController::reset() {
    errorLabel_->hide();
    spinner_->hide();
    setFieldsEnabled(true);
    submitButton_->setEnabled(false);
    submitButton_->setText(QString::fromStdString(delegate_ ? delegate_->submitButtonTitle(*this) : "Play"));
    nameLabel_->setText(QString::fromStdString(delegate_ ? delegate_->nameLabelText(*this) : "Character name:"));
    textChanged();
}

void AuthFormViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    nameField_->selectAll();
    nameField_->setFocus();
}

// The submit button is left out because in the ready state it also depends on the texts; callers
// set it themselves.
void AuthFormViewController::setFieldsEnabled(bool enabled) {
    nameField_->setEnabled(enabled);
    passwordField_->setEnabled(enabled);
    cancelButton_->setEnabled(enabled);
}

void AuthFormViewController::textChanged() {
    if (!nameField_->isEnabled()) return;  // submitting: the buttons stay as they are
    // Nothing is trimmed, so a single space counts as filled in.
    submitButton_->setEnabled(!nameField_->text().isEmpty() && !passwordField_->text().isEmpty());
}

void AuthFormViewController::moveFocus(SavedAccountField* from) {
    (from == nameField_ ? passwordField_ : nameField_)->setFocus(Qt::TabFocusReason);
}

// Does not check the fields; textFieldAction and the button's enabled state do that beforehand.
// The form is locked before the delegate is called, so an immediate refusal, which showError
// queues, unlocks it afterwards.
void AuthFormViewController::submit() {
    setFieldsEnabled(false);
    submitButton_->setEnabled(false);
    spinner_->show();
    errorLabel_->hide();
    if (!delegate_) return;
    // The delegate may answer at once (a refused log-in); keep ourselves for the call.
    QPointer<AuthFormViewController> guard(this);
    // This copy keeps the delegate alive until its submit returns, even if the form and its
    // delegate_ are destroyed during the call.
    auto delegate = delegate_;
    delegate->submit(*this, nameField_->text().toStdString(), passwordField_->text().toStdString());
}

// A picked suggestion comes first, then a missing password, and only then is the form submitted as
// typed.
void AuthFormViewController::textFieldAction(SavedAccountField* sender) {
    if (sender == nameField_) {
        if (auto picked = nameField_->selectedSuggestion()) {
            nameField_->cancelSuggestions(true);
            nameField_->setText(QString::fromStdString(*picked));
            if (!delegate_) return;
            // The password arrives later; it is used only while the name is still the picked one.
            QPointer<AuthFormViewController> guard(this);
            const QString name = QString::fromStdString(*picked);
            delegate_->savedPassword(*this, *picked, [guard, name](std::string password) {
                // Drops the password if the form is gone, the name has been edited since, or a
                // submission has already begun.
                if (!guard || guard->nameField_->text() != name || !guard->nameField_->isEnabled()) return;
                guard->passwordField_->setText(QString::fromStdString(password));
                // The field has its own copy by now, so this one can go before submit runs.
                wipeSecret(password);
                // With nothing saved the password field ends up empty, and the form waits for the
                // user to type one.
                if (!guard->passwordField_->text().isEmpty()) guard->submit();
            });
            // Without this return, a password left over from another name would be submitted at
            // once with the picked one.
            return;
        } else if (passwordField_->text().isEmpty()) {
            passwordField_->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    if (!nameField_->text().isEmpty() && !passwordField_->text().isEmpty()) submit();
}

void AuthFormViewController::showError(const std::string& message, LoginFailureHint hint) {
    QPointer<AuthFormViewController> guard(this);
    // Queued even on the form's own thread, so the unlocking runs after a submit that is still on
    // the stack. The message is captured by value because the caller's string may be gone by then.
    QMetaObject::invokeMethod(
        this,
        [guard, message, hint] {
            if (!guard) return;
            guard->setFieldsEnabled(true);
            guard->submitButton_->setEnabled(true);
            guard->spinner_->hide();
            guard->errorLabel_->setText(QString::fromStdString(message));
            guard->errorLabel_->show();
            // Selecting the text lets the next keystroke replace it. Any other hint leaves the
            // focus where it is.
            if (hint == LoginFailureHint::name) {
                guard->nameField_->setFocus();
                guard->nameField_->selectAll();
            } else if (hint == LoginFailureHint::password) {
                guard->passwordField_->setFocus();
                guard->passwordField_->selectAll();
            }
        },
        Qt::QueuedConnection);
}

std::vector<std::string> AuthFormViewController::suggestions(const std::string& typed) {
    if (!savedNames_) return {};
    return savedAccountSuggestions(*savedNames_, typed);
}

void AuthFormViewController::setAssets(const std::function<std::shared_ptr<TWAssets>()>& assets) {
    nameField_->setAssets(assets);
    passwordField_->setAssets(assets);
}

// Parented to the anchor's window, so the form does not depend on the anchor's own lifetime. Since
// closing deletes it, a caller that keeps the result should hold it in a QPointer.
AuthFormViewController* presentAuthFormPopover(QWidget* anchor, std::shared_ptr<AuthFormDelegate> delegate,
                                               std::function<std::shared_ptr<TWAssets>()> assets) {
    auto* form = new AuthFormViewController(std::move(delegate), anchor ? anchor->window() : nullptr);
    form->setAssets(assets);
    form->setWindowFlags(Qt::Popup);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->adjustSize();
    keepPopupFitted(form);
    // The point is in the anchor's coordinates: for an anchor 30 pixels high, (0, 30) puts the
    // form's top left corner just under the anchor's lower left one.
    if (anchor) form->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    form->show();
    return form;
}
