#pragma once
// The transfer wizard: for a player who used the game before, two steps that point the client at
// an existing macro folder and an existing text-log folder. A check mark beside a step shows that
// its folder is set. One wizard lives for the whole process; the welcome screen and the menu both
// bring up the same window.

#include "Tarnwick/App/Preferences/PreferencesServices.h"

#include <QWidget>

class QLabel;

class TransferWizardWindowController : public QWidget {
    Q_OBJECT
public:
    explicit TransferWizardWindowController(PreferencesServices services, QWidget* parent = nullptr);

    void refreshChecks();
    void chooseMacros();
    void chooseTextLogs();
    void showWindow();

    QLabel* macrosCheck = nullptr;
    QLabel* logsCheck = nullptr;

private:
    PreferencesServices services_;
};
