/*
 * Binds a form of check boxes and text fields to the settings store. Each user action writes its
 * setting and then calls refresh(), which reloads the whole form from the store, so the store and
 * not the widgets holds the truth. The two text fields are checked first, and a refusal leaves a
 * message that refresh() shows under them.
 */
#include "Tarnwick/App/Preferences/TWAdvancedPrefsViewController.h"

#include "Platform/Core/WholeNumber.h"

#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Network/ConnectionErrors.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// A partly checked box counts as off.
bool isOn(const QCheckBox* box) { return box->checkState() == Qt::Checked; }

}  // namespace

TWAdvancedPrefsViewController::TWAdvancedPrefsViewController(UserDefaults& store, QWidget* parent)
    : QWidget(parent), store_(&store) {
    alternateServerCheckbox = new QCheckBox(tr("Use another server:"));
    serverUrlField = new QLineEdit;
    // The default server stands in the empty field only as a hint; it is not text, so saveServer()
    // still sees an empty field.
    serverUrlField->setPlaceholderText(QString::fromUtf8(kDefaultServerHost) + QStringLiteral(":") +
                                       QString::number(kDefaultServerPort));
    specificPortCheckbox = new QCheckBox(tr("Use a fixed client port:"));
    portField = new QLineEdit;
    multipleSessionsCheckbox = new QCheckBox(tr("Allow several game sessions at once"));
    onlyMoveWhenFrontmostCheckbox = new QCheckBox(tr("Move only while the game window is in front"));
    stopMovingWithModifiersCheckbox = new QCheckBox(tr("Stop moving when a modifier key is pressed"));
    delayQuittingWhilePlayingCheckbox = new QCheckBox(tr("Hold Ctrl-Q to quit while playing"));
    problemLabel = new QLabel;
    // As plain text, the line break that showProblems() puts between two messages is kept.
    problemLabel->setTextFormat(Qt::PlainText);
    problemLabel->setWordWrap(true);
    problemLabel->setStyleSheet(QStringLiteral("color: #b00020"));
    problemLabel->setVisible(false);

    auto* form = new QFormLayout;
    form->addRow(alternateServerCheckbox, serverUrlField);
    form->addRow(specificPortCheckbox, portField);
    form->addRow(problemLabel);
    form->addRow(multipleSessionsCheckbox);
    form->addRow(onlyMoveWhenFrontmostCheckbox);
    form->addRow(stopMovingWithModifiersCheckbox);
    form->addRow(delayQuittingWhilePlayingCheckbox);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);

    // The boxes are wired to clicked and not to toggled: clicked follows a user's action but not
    // setChecked(), so refresh() can set the boxes without running the handlers again.
    connect(alternateServerCheckbox, &QCheckBox::clicked, this, [this] { toggleAlternateServer(); });
    connect(serverUrlField, &QLineEdit::returnPressed, this, [this] { serverUrlChanged(); });
    connect(specificPortCheckbox, &QCheckBox::clicked, this, [this] { toggleSpecificPort(); });
    connect(portField, &QLineEdit::returnPressed, this, [this] { savePort(); });
    connect(multipleSessionsCheckbox, &QCheckBox::clicked, this, [this] { toggleMultiSession(); });
    connect(onlyMoveWhenFrontmostCheckbox, &QCheckBox::clicked, this, [this] { toggleOnlyMoveWhenKey(); });
    connect(stopMovingWithModifiersCheckbox, &QCheckBox::clicked, this, [this] { toggleStopMovingWithModifiers(); });
    connect(delayQuittingWhilePlayingCheckbox, &QCheckBox::clicked, this,
            [this] { toggleDelayQuittingWhilePlaying(); });

    refresh();
    // Text typed without Return is kept when the application quits with the pane open.
    if (auto* app = QCoreApplication::instance()) {
        QPointer<TWAdvancedPrefsViewController> self(this);
        connect(app, &QCoreApplication::aboutToQuit, this, [self] {
            if (self) self->saveServerAndPort();
        });
    }
}

TWAdvancedPrefsViewController::~TWAdvancedPrefsViewController() = default;

void TWAdvancedPrefsViewController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    saveServerAndPort();
}

// Loads every widget from the store and then updates the messages. A text that was refused is
// replaced here by the last stored value, while the reason for the refusal stays visible because
// it is held apart from the fields.
void TWAdvancedPrefsViewController::refresh() {
    AppDefaults defaults(*store_);
    const bool alternate = store_->boolForKey(DefaultsKey::useAlternateServer);
    alternateServerCheckbox->setChecked(alternate);
    // The field can be edited only while its box is on, but it shows the stored server either way,
    // so turning the box off does not hide what would be used again.
    serverUrlField->setEnabled(alternate);
    serverUrlField->setText(QString::fromStdString(store_->stringForKey(DefaultsKey::alternateServer).value_or("")));

    const bool specific = store_->boolForKey(DefaultsKey::useSpecificClientPort);
    specificPortCheckbox->setChecked(specific);
    portField->setEnabled(specific);
    const auto port = defaults.specificClientPort();
    // No stored port shows as an empty field, not as 0.
    portField->setText(port ? QString::number(*port) : QString());

    multipleSessionsCheckbox->setChecked(defaults.enableMultipleGameSessions.get());
    onlyMoveWhenFrontmostCheckbox->setChecked(defaults.onlyMoveWhileKey.get());
    stopMovingWithModifiersCheckbox->setChecked(defaults.stopMovingWithModifiers.get());
    delayQuittingWhilePlayingCheckbox->setChecked(store_->boolForKey(DefaultsKey::delayQuittingWhilePlaying));
    showProblems();
}

// Each field keeps its own message, so a good port does not wipe out the complaint about the
// server. With both refused, the label shows two lines; with neither, it is hidden and takes no
// room in the form.
void TWAdvancedPrefsViewController::showProblems() {
    QStringList lines;
    if (!serverProblem_.isEmpty()) lines << serverProblem_;
    if (!portProblem_.isEmpty()) lines << portProblem_;
    problemLabel->setText(lines.join(QStringLiteral("\n")));
    problemLabel->setVisible(!lines.isEmpty());
}

// Stores the server text without reloading the form; the callers run refresh() afterwards, which
// is what brings a new message to the screen.
void TWAdvancedPrefsViewController::saveServer() {
    // The old message goes first, so that it survives only if this attempt is refused too.
    serverProblem_.clear();
    // Blanks around the text do not count: a field holding only spaces is taken as empty and
    // unsets the server instead of being refused.
    const std::string text = serverUrlField->text().trimmed().toStdString();
    if (text.empty()) {
        AppDefaults(*store_).setAlternateServer(std::nullopt);
    } else if (parseServerAddress(text)) {
        AppDefaults(*store_).setAlternateServer(text);
    } else {
        serverProblem_ =
            tr("The server must be a host name or address, optionally followed by a colon and a port "
               "from 1 to 65535. It was not saved.");
    }
}

void TWAdvancedPrefsViewController::saveServerAndPort() {
    saveServer();
    refresh();
    savePort();
}

// Checks the port text and stores, removes or refuses it. For example, "5000" is stored as a
// number, "0" removes the key, and "70000" is refused with a message and leaves the stored port as
// it was.
void TWAdvancedPrefsViewController::savePort() {
    portProblem_.clear();
    const std::string text = portField->text().toStdString();
    const auto value = parseWholeNumber(text);
    if (!value || *value < 0 || *value > 65535) {
        // An emptied field only shows the stored port again; anything else typed is refused aloud.
        if (!text.empty()) {
            portProblem_ = tr("The client port must be a number from 1 to 65535 (0 for none). It was not saved.");
        }
    } else if (*value == 0) {
        // Zero means no port, so the key is taken out rather than set to 0.
        store_->removeObject(DefaultsKey::specificClientPort);
    } else {
        store_->set(DefaultsKey::specificClientPort, static_cast<std::int64_t>(*value));
    }
    // Needed on every path: it puts the stored port back after a refusal and shows or hides the
    // message.
    refresh();
}

// Only the switch is written. The server text stays in the store while the switch is off and is
// there again when it is turned back on; refresh() then enables or disables the field to match.
void TWAdvancedPrefsViewController::toggleAlternateServer() {
    store_->set(DefaultsKey::useAlternateServer, isOn(alternateServerCheckbox));
    refresh();
}

void TWAdvancedPrefsViewController::serverUrlChanged() {
    saveServer();
    refresh();
}

// As with the server, the port itself is left alone; only the switch changes, and refresh() makes
// the field follow it.
void TWAdvancedPrefsViewController::toggleSpecificPort() {
    store_->set(DefaultsKey::useSpecificClientPort, isOn(specificPortCheckbox));
    refresh();
}

void TWAdvancedPrefsViewController::toggleMultiSession() {
    AppDefaults(*store_).enableMultipleGameSessions.set(isOn(multipleSessionsCheckbox));
    refresh();
}

void TWAdvancedPrefsViewController::toggleOnlyMoveWhenKey() {
    AppDefaults(*store_).onlyMoveWhileKey.set(isOn(onlyMoveWhenFrontmostCheckbox));
    refresh();
}

void TWAdvancedPrefsViewController::toggleStopMovingWithModifiers() {
    AppDefaults(*store_).stopMovingWithModifiers.set(isOn(stopMovingWithModifiersCheckbox));
    refresh();
}

void TWAdvancedPrefsViewController::toggleDelayQuittingWhilePlaying() {
    store_->set(DefaultsKey::delayQuittingWhilePlaying, isOn(delayQuittingWhilePlayingCheckbox));
    refresh();
}
