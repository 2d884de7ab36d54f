#pragma once
// Toasts: a short message with a row of buttons, shown in a main window's top bar. What a toast
// says, its buttons, what a click does and its colour come from its delegate, which the toast
// holds weakly; whoever presents the toast hands the delegate to the top bar as the owner, so it
// lives exactly as long as the toast is shown.

#include <QColor>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QHBoxLayout;
class QPushButton;
class AlertToastViewController;
class TopBarController;

class AlertToastDelegate {
public:
    struct Choice {
        std::string label;
        int tag = 0;
    };
    virtual ~AlertToastDelegate() = default;
    virtual std::string message(const AlertToastViewController& toast) = 0;
    virtual std::vector<Choice> choices(const AlertToastViewController& toast) = 0;
    virtual void toastClicked(AlertToastViewController& toast, int tag) = 0;
    // The accent colour at half alpha unless a delegate says otherwise.
    virtual QColor backgroundColor(const AlertToastViewController& toast);
    static QColor defaultBackgroundColor();
};

// A message with one "Okay" button that only dismisses the toast.
class GenericToastDelegate final : public AlertToastDelegate {
public:
    explicit GenericToastDelegate(std::string message) : message_(std::move(message)) {}
    std::string message(const AlertToastViewController&) override { return message_; }
    std::vector<Choice> choices(const AlertToastViewController&) override { return {{"Okay", 0}}; }
    void toastClicked(AlertToastViewController&, int) override {}

private:
    std::string message_;
};

class AlertToastViewController : public QWidget {
    Q_OBJECT
public:
    // The most lines of the message a toast shows.
    static constexpr int kMaximumLines = 10;

    explicit AlertToastViewController(std::weak_ptr<AlertToastDelegate> delegate, QWidget* parent = nullptr);

    QString messageText() const;
    QLabel* label() const { return label_; }
    std::vector<QPushButton*> buttons() const;
    // The top bar that shows the toast (set by TopBarController::present).
    void setTopBar(TopBarController* topBar) { topBar_ = topBar; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void clickedButton(int tag);

private:
    std::weak_ptr<AlertToastDelegate> delegate_;
    QLabel* label_ = nullptr;
    QHBoxLayout* row_ = nullptr;
    QWidget* buttonContainer_ = nullptr;
    TopBarController* topBar_ = nullptr;
};
