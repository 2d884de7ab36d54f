#include "Tarnwick/Window/TWStartupViewController.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int retryDelayMs = 500;
}

TWStartupViewController::TWStartupViewController(std::function<void()> retryAction, QWidget* parent)
    : QWidget(parent), retryAction_(std::move(retryAction)) {
    setObjectName("StartupView");
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    message_ = new QLabel(this);
    message_->setObjectName("startupMessage");
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);  // server text, never markup
    QFont font = message_->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    message_->setFont(font);
    layout->addWidget(message_);
    // A busy bar (range 0..0) is Qt's spinner.
    spinner_ = new QProgressBar(this);
    spinner_->setObjectName("startupSpinner");
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setMaximumWidth(240);
    layout->addWidget(spinner_, 0, Qt::AlignHCenter);
    retryButton_ = new QPushButton(tr("Retry"), this);
    retryButton_->setObjectName("startupRetry");
    retryButton_->hide();
    layout->addWidget(retryButton_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(retryButton_, &QPushButton::clicked, this, &TWStartupViewController::retry);
}

void TWStartupViewController::showMessage(const std::string& message, bool canRetry) {
    message_->setText(QString::fromStdString(message));
    message_->show();
    retryButton_->setVisible(canRetry);
    retryButton_->setEnabled(true);
}

void TWStartupViewController::hideSpinner() { spinner_->hide(); }

QString TWStartupViewController::message() const { return message_->text(); }
bool TWStartupViewController::messageVisible() const { return !message_->isHidden(); }
bool TWStartupViewController::spinnerVisible() const { return !spinner_->isHidden(); }

void TWStartupViewController::retry() {
    message_->clear();
    message_->hide();
    spinner_->show();
    // Disabled at once so a second click cannot start a second check; it stays visible until
    // the pane changes.
    retryButton_->setEnabled(false);
    // Bound to the application rather than to this pane: the check must restart even when the
    // pane is replaced within the delay.
    QTimer::singleShot(retryDelayMs, QCoreApplication::instance(), [action = retryAction_] {
        if (action) action();
    });
}
