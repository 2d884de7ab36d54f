/*
 * Two popup prompts collect a new character's name, with a transfer password if one is asked for,
 * or an account-style password that may have to be typed twice. Typing decides whether the confirm
 * button is enabled; confirming locks the prompt and hands the input to its delegate. While
 * locked, a prompt takes no input and refuses to close, until the delegate calls back with an
 * error or a request for the transfer password. presentPrompt turns either one into a popup that
 * deletes itself when closed.
 */
#include "Tarnwick/LoginUI/Prompts.h"

#include "Tarnwick/LoginUI/PopupFit.h"
#include "datautils/MacRoman.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <utility>

namespace {

// Characters as the user sees them (grapheme clusters).
std::size_t visibleLength(const QString& text) {
    // An "e" followed by a combining accent is two code points but one step of the finder, so it
    // counts as one. An empty text gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    std::size_t count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

// Word wrap makes the label's height depend on its width, which is why the popup has to be
// refitted when a message appears.
QLabel* makeErrorLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName("errorMessage");
    label->setWordWrap(true);
    return label;
}

// A prompt waiting on an answer (`locked`) stays open; any other closes, and tells its delegate
// of it once.
template <class Prompt, class Delegate>
void closePrompt(Prompt& prompt, QCloseEvent* event, bool locked, bool& closed, std::shared_ptr<Delegate> delegate) {
    if (locked) {
        // Ignoring the event makes close() fail, so the prompt is still there when the delegate
        // reports back.
        event->ignore();
        return;
    }
    event->accept();
    // A further close event is accepted as well but no longer reaches the delegate.
    if (std::exchange(closed, true)) return;
    delegate->promptDidClose(prompt);
}

}  // namespace

// Returns the message for the first rule the name breaks, or nothing when it may be used. Visible
// length comes first: "Al" counts 2 and is too short, and so are two emoji, which get that message
// and not the one about special characters. "Tam" counts 3, and passes if it can be encoded.
std::optional<std::string> characterNameError(const std::string& name) {
    const auto length = visibleLength(QString::fromStdString(name));
    if (length < 3) return "Character names must contain at least three characters";
    if (length > 15) return "Character names cannot be longer than 15 characters";
    const auto encoded = encodeMacRoman(name);
    if (!encoded) return "Character names can't contain special characters.";
    // One visible character can be made of several code points, so the first limit does not bound
    // the encoded size; this one does.
    if (encoded->size() > 15) return "Character names cannot be longer than 15 characters";
    return std::nullopt;
}

NamePromptViewController::NamePromptViewController(std::shared_ptr<NamePromptDelegate> delegate, QWidget* parent)
    : QWidget(parent), delegate_(std::move(delegate)) {
    setObjectName("NamePrompt");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Name of the new character:"), this));
    entry_ = new QLineEdit(this);
    layout->addWidget(entry_);
    // Label and field share one widget so that they appear together. Whether this row is hidden
    // also tells the other methods which step the prompt is in. They ask isHidden and not
    // isVisible, which would be false for as long as the prompt itself is not on screen.
    passwordRow_ = new QWidget(this);
    auto* passwordLayout = new QHBoxLayout(passwordRow_);
    passwordLayout->setContentsMargins(0, 0, 0, 0);
    passwordLayout->addWidget(new QLabel(tr("Transfer password:"), passwordRow_));
    passwordField_ = new QLineEdit(passwordRow_);
    passwordField_->setEchoMode(QLineEdit::Password);
    passwordLayout->addWidget(passwordField_);
    layout->addWidget(passwordRow_);
    errorMessage_ = makeErrorLabel(this);
    layout->addWidget(errorMessage_);
    auto* buttons = new QHBoxLayout();
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    confirmButton_ = new QPushButton(tr("Create"), this);
    // Qt lets Return press the default button only inside a QDialog, so the returnPressed
    // connections below do that work here.
    confirmButton_->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(confirmButton_);
    layout->addLayout(buttons);
    connect(entry_, &QLineEdit::textChanged, this, [this] { textChanged(); });
    connect(passwordField_, &QLineEdit::textChanged, this, [this] { textChanged(); });
    connect(confirmButton_, &QPushButton::clicked, this, [this] { confirm(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { close(); });
    // Return acts as the default button.
    connect(entry_, &QLineEdit::returnPressed, this, [this] { confirm(); });
    connect(passwordField_, &QLineEdit::returnPressed, this, [this] { confirm(); });
    // An empty name breaks the rules, but no error is shown before the user has typed; the button
    // is simply off.
    errorMessage_->clear();
    confirmButton_->setEnabled(false);
    passwordRow_->hide();
}

// Once the transfer row is shown, only the password decides about the button, and the message that
// asked for it stays up while the user types.
void NamePromptViewController::textChanged() {
    if (!passwordRow_->isHidden()) {
        confirmButton_->setEnabled(!passwordField_->text().isEmpty());
        return;
    }
    const auto error = characterNameError(entry_->text().toStdString());
    errorMessage_->setText(error ? QString::fromStdString(*error) : QString());
    confirmButton_->setEnabled(!error);
}

void NamePromptViewController::lock() {
    locked_ = true;
    entry_->setEnabled(false);
    confirmButton_->setEnabled(false);
    cancelButton_->setEnabled(false);
    if (!passwordRow_->isHidden()) passwordField_->setEnabled(false);
}

void NamePromptViewController::confirm() {
    // Return arrives here even when the button is disabled, so the button's state is tested as
    // well as the lock.
    if (locked_ || !confirmButton_->isEnabled()) return;
    lock();
    // Without a value this is a plain creation; with one, the delegate is asked to transfer an
    // existing character.
    std::optional<std::string> transfer;
    if (!passwordRow_->isHidden()) transfer = passwordField_->text().toStdString();
    // The local copy keeps the delegate alive through the call, even if the prompt and its own
    // reference go away meanwhile.
    auto delegate = delegate_;
    delegate->createCharacter(*this, entry_->text().toStdString(), transfer);
}

void NamePromptViewController::showError(const std::string& message) {
    locked_ = false;
    {
        // Blocked so that the emptied field is not judged as a name that is too short.
        const QSignalBlocker blocker(entry_);
        entry_->clear();
    }
    entry_->setEnabled(true);
    confirmButton_->setEnabled(false);
    cancelButton_->setEnabled(true);
    errorMessage_->setText(QString::fromStdString(message));
}

void NamePromptViewController::askForTransferPassword(const std::string& message) {
    locked_ = false;
    // Shown before the field is cleared, so that a change signal takes the password branch of
    // textChanged. The name field stays disabled as lock() left it, since the password is for the
    // name already sent.
    passwordRow_->show();
    passwordField_->setEnabled(true);
    passwordField_->clear();
    passwordField_->setFocus();
    confirmButton_->setEnabled(false);
    cancelButton_->setEnabled(true);
    errorMessage_->setText(QString::fromStdString(message));
}

void NamePromptViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    entry_->setFocus(Qt::PopupFocusReason);
}

// A click outside a popup and the Escape key close it too, so the lock must be checked here and
// not just on the Cancel button.
void NamePromptViewController::closeEvent(QCloseEvent* event) { closePrompt(*this, event, locked_, closed_, delegate_); }

PasswordPromptViewController::PasswordPromptViewController(std::string name,
                                                           std::shared_ptr<PasswordPromptDelegate> delegate,
                                                           QWidget* parent)
    : QWidget(parent), name_(std::move(name)), delegate_(std::move(delegate)) {
    setObjectName("PasswordPrompt");
    auto* layout = new QVBoxLayout(this);
    prompt_ = new QLabel(this);
    prompt_->setWordWrap(true);
    layout->addWidget(prompt_);
    entry_ = new QLineEdit(this);
    entry_->setEchoMode(QLineEdit::Password);
    layout->addWidget(entry_);
    confirmationRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(confirmationRow_);
    row->setContentsMargins(0, 0, 0, 0);
    confirmation_ = new QLineEdit(confirmationRow_);
    confirmation_->setEchoMode(QLineEdit::Password);
    confirmation_->setPlaceholderText(tr("Again"));
    row->addWidget(confirmation_);
    layout->addWidget(confirmationRow_);
    errorMessage_ = makeErrorLabel(this);
    layout->addWidget(errorMessage_);
    auto* buttons = new QHBoxLayout();
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    confirmButton_ = new QPushButton(this);
    confirmButton_->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(confirmButton_);
    layout->addLayout(buttons);

    // The delegate is used at once, so it must not be null. It is asked only after the widgets
    // exist, because each call is handed this prompt.
    prompt_->setText(QString::fromStdString(delegate_->promptText(*this)));
    confirmationRow_->setVisible(delegate_->needsConfirmation(*this));
    // The password rule first appears in the error label, and gives way to errors once the input
    // is judged.
    showMessage(delegate_->ruleText(*this));
    confirmButton_->setText(QString::fromStdString(delegate_->confirmButtonTitle(*this)));
    confirmButton_->setEnabled(false);
    connect(entry_, &QLineEdit::textChanged, this, [this] { textChanged(entry_); });
    connect(confirmation_, &QLineEdit::textChanged, this, [this] { textChanged(confirmation_); });
    connect(confirmButton_, &QPushButton::clicked, this, [this] { confirm(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { close(); });
    // Return acts as the default button: in the first field it moves on to the second when
    // there is one.
    connect(entry_, &QLineEdit::returnPressed, this, [this] {
        if (!confirmationRow_->isHidden())
            confirmation_->setFocus(Qt::TabFocusReason);
        else
            confirm();
    });
    connect(confirmation_, &QLineEdit::returnPressed, this, [this] { confirm(); });
}

// Without a message the label is hidden, so it takes up no room in the layout.
void PasswordPromptViewController::showMessage(const std::optional<std::string>& message) {
    errorMessage_->setText(message ? QString::fromStdString(*message) : QString());
    errorMessage_->setVisible(message.has_value());
}

// With a second field, typing in the first is ignored until the second has been touched; from then
// on a change in either one judges both. Without a second field, the first keystroke is judged.
void PasswordPromptViewController::textChanged(QLineEdit* source) {
    if (state_ == State::locked) return;
    const bool confirming = !confirmationRow_->isHidden();
    // The first password is not judged while it is being typed.
    if (source == entry_ && state_ == State::start && confirming) return;
    state_ = State::advancedToConfirmation;
    // The delegate's rule comes before the comparison. If "abcdef" satisfies it and the second
    // field holds "abcde", the user is asked to type the same password twice; adding the "f"
    // clears the message and enables the button.
    if (auto error = delegate_->validate(*this, entry_->text().toStdString())) {
        showMessage(error);
        confirmButton_->setEnabled(false);
        return;
    }
    if (confirming && entry_->text() != confirmation_->text()) {
        showMessage(std::string("Please enter the same password twice"));
        confirmButton_->setEnabled(false);
        return;
    }
    showMessage(std::nullopt);
    confirmButton_->setEnabled(true);
}

void PasswordPromptViewController::lock() {
    state_ = State::locked;
    entry_->setEnabled(false);
    confirmation_->setEnabled(false);
    confirmButton_->setEnabled(false);
    cancelButton_->setEnabled(false);
}

void PasswordPromptViewController::confirm() {
    if (state_ == State::locked || !confirmButton_->isEnabled()) return;
    // Compared once more at the moment of sending, so differing entries are not handed to the
    // delegate.
    if (!confirmationRow_->isHidden() && entry_->text() != confirmation_->text()) return;
    lock();
    auto delegate = delegate_;
    delegate->confirm(*this, entry_->text().toStdString());
}

void PasswordPromptViewController::showError(const std::optional<std::string>& message) {
    // Back at the start, a new first password is again left alone until the second field is used.
    state_ = State::start;
    // Emptying the fields is not typing: it must not judge or overwrite the message.
    const QSignalBlocker entryBlocker(entry_);
    const QSignalBlocker confirmationBlocker(confirmation_);
    entry_->clear();
    confirmation_->clear();
    entry_->setEnabled(true);
    confirmation_->setEnabled(true);
    confirmButton_->setEnabled(false);
    cancelButton_->setEnabled(true);
    showMessage(message);
}

void PasswordPromptViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    entry_->setFocus(Qt::PopupFocusReason);
}

void PasswordPromptViewController::closeEvent(QCloseEvent* event) {
    closePrompt(*this, event, state_ == State::locked, closed_, delegate_);
}

// Call this once on a new prompt, which must not be null. An anchor's window becomes its owner;
// without an anchor it has no parent and is not positioned.
void presentPrompt(QWidget* prompt, QWidget* anchor) {
    prompt->setParent(anchor ? anchor->window() : nullptr, Qt::Popup);
    // Deletion follows an accepted close only, so a locked prompt that ignores the event survives.
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    // keepPopupFitted only enlarges, so the prompt is first brought to its natural size.
    prompt->adjustSize();
    keepPopupFitted(prompt);
    // Puts the prompt's top left corner at the anchor's lower left: 30 pixels below the top of an
    // anchor 30 high.
    if (anchor) prompt->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    prompt->show();
}
