/*
 * Shows two folder-choosing steps, each with a check mark that follows the settings store. A
 * button starts a folder choice for its settings key, and the callback handed to that choice calls
 * refreshChecks. The window keeps no folder path of its own.
 */
#include "Tarnwick/App/Preferences/TransferWizardWindowController.h"

#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Window/WindowFront.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

TransferWizardWindowController::TransferWizardWindowController(PreferencesServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), services_(std::move(services)) {
    setWindowTitle(tr("Transfer from an Earlier Client"));
    setObjectName(QStringLiteral("TransferWizardWindow"));
    auto* intro =
        new QLabel(tr("If you played before, point the client at the folders you used, so your macros and "
                      "text logs carry over."));
    intro->setWordWrap(true);
    auto* macrosText = new QLabel(tr("1. Your macro folder"));
    auto* logsText = new QLabel(tr("2. Your text-log folder"));
    auto* macrosButton = new QPushButton(tr("Choose Macro Folder…"));
    auto* logsButton = new QPushButton(tr("Choose Text-Log Folder…"));
    macrosCheck = new QLabel(QStringLiteral("✔"));
    logsCheck = new QLabel(QStringLiteral("✔"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(intro, 0, 0, 1, 3);
    grid->addWidget(macrosText, 1, 0);
    grid->addWidget(macrosButton, 1, 1);
    grid->addWidget(macrosCheck, 1, 2);
    grid->addWidget(logsText, 2, 0);
    grid->addWidget(logsButton, 2, 1);
    grid->addWidget(logsCheck, 2, 2);

    connect(macrosButton, &QPushButton::clicked, this, [this] { chooseMacros(); });
    connect(logsButton, &QPushButton::clicked, this, [this] { chooseTextLogs(); });
    refreshChecks();
}

// A mark shows when its setting yields a value; the path itself is not looked at here.
void TransferWizardWindowController::refreshChecks() {
    AppDefaults defaults(services_.store());
    macrosCheck->setVisible(defaults.macroFolder().has_value());
    logsCheck->setVisible(defaults.textLogFolder().has_value());
}

void TransferWizardWindowController::chooseMacros() {
    // The callback may run after this window is gone. The QPointer turns null when the window is
    // destroyed, so the callback then does nothing, where a captured this would dangle.
    QPointer<TransferWizardWindowController> self(this);
    chooseFolderForKey(services_, this, DefaultsKey::macroFolder, [self] {
        if (self) self->refreshChecks();
    });
}

void TransferWizardWindowController::chooseTextLogs() {
    QPointer<TransferWizardWindowController> self(this);
    chooseFolderForKey(services_, this, DefaultsKey::textLogFolder, [self] {
        if (self) self->refreshChecks();
    });
}

void TransferWizardWindowController::showWindow() {
    // The window does not observe the store, so a folder set elsewhere since the last refresh
    // shows up only through this re-read.
    refreshChecks();
    makeKeyAndOrderFront(*this);
}
