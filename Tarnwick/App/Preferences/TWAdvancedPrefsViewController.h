#pragma once
// The advanced preferences pane (connection settings and four behaviour switches). It only reads
// and writes settings; live connections follow the keys through their own observers.
//
// The server and port fields are checked before they are stored: the server must be a host name
// or address with an optional port from 1 to 65535, the port a number from 0 to 65535 (0 removes
// it). A refused text is never stored; the pane says why under the field and shows the stored
// value again.

#include "Platform/UserDefaults/UserDefaults.h"

#include <QWidget>

#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;

class TWAdvancedPrefsViewController : public QWidget {
    Q_OBJECT
public:
    explicit TWAdvancedPrefsViewController(UserDefaults& store, QWidget* parent = nullptr);
    ~TWAdvancedPrefsViewController() override;

    void refresh();
    // Stores the server text and the port; also run when the pane is hidden and at quit.
    void saveServerAndPort();
    void savePort();

    void toggleAlternateServer();
    void serverUrlChanged();
    void toggleSpecificPort();
    void toggleMultiSession();
    void toggleOnlyMoveWhenKey();
    void toggleStopMovingWithModifiers();
    void toggleDelayQuittingWhilePlaying();

    QCheckBox* alternateServerCheckbox = nullptr;
    QLineEdit* serverUrlField = nullptr;
    QCheckBox* specificPortCheckbox = nullptr;
    QLineEdit* portField = nullptr;
    QCheckBox* multipleSessionsCheckbox = nullptr;
    QCheckBox* onlyMoveWhenFrontmostCheckbox = nullptr;
    QCheckBox* stopMovingWithModifiersCheckbox = nullptr;
    QCheckBox* delayQuittingWhilePlayingCheckbox = nullptr;
    // Why the last server or port text was refused; empty and hidden when it was taken.
    QLabel* problemLabel = nullptr;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void saveServer();
    void showProblems();

    UserDefaults* store_;
    QString serverProblem_;
    QString portProblem_;
};
