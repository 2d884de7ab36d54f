#pragma once
// The start-up pane: what a main window shows while the data files are searched for and the
// update check runs. A message, a spinner and, after a failed check, a retry button.

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class TWStartupViewController : public QWidget {
    Q_OBJECT
public:
    // `retryAction` starts the update check again; it runs on the main thread half a second after
    // the retry button is pressed (so the pane visibly resets before the next status arrives).
    explicit TWStartupViewController(std::function<void()> retryAction, QWidget* parent = nullptr);

    // Shows `message`; the retry button is visible only when `canRetry`, and enabled.
    void showMessage(const std::string& message, bool canRetry);
    void hideSpinner();

    QString message() const;
    bool messageVisible() const;
    bool spinnerVisible() const;
    QPushButton* retryButton() const { return retryButton_; }

public slots:
    void retry();

private:
    std::function<void()> retryAction_;
    QLabel* message_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QPushButton* retryButton_ = nullptr;
};
