// The top bar's log-in content: a character name, its password and a "Play" button. It stands
// where the welcome screens go and ends, like them, in the session's log-in.

#include "Tarnwick/Window/TWMainWindowController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

// Builds the bar and wires the button and Return in either field to one log-in handler. The
// returned widget has no parent, so the caller must place or delete it; everything inside belongs
// to it and goes with it.
QWidget* makeLoginBar(TWMainWindowController& controller) {
    auto* bar = new QWidget();
    bar->setObjectName("LoginBar");
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(new QLabel(QObject::tr("Character:"), bar));
    auto* name = new QLineEdit(bar);
    name->setObjectName("loginName");
    layout->addWidget(name, 1);
    layout->addWidget(new QLabel(QObject::tr("Password:"), bar));
    auto* password = new QLineEdit(bar);
    password->setObjectName("loginPassword");
    password->setEchoMode(QLineEdit::Password);
    layout->addWidget(password, 1);
    auto* play = new QPushButton(QObject::tr("Play"), bar);
    play->setObjectName("loginPlay");
    play->setDefault(true);
    layout->addWidget(play);
    auto* status = new QLabel(bar);
    status->setObjectName("loginStatus");
    layout->addWidget(status);

    // The handler holds the controller weakly, so the bar does not keep it alive; once the
    // controller is gone, a click does nothing.
    std::weak_ptr<TWMainWindowController> weak = controller.weak_from_this();
    auto logIn = [weak, name, password, play, status] {
        auto self = weak.lock();
        // A name of blanks alone is ignored without a message. The name is sent trimmed, the
        // password exactly as typed, even when empty.
        if (!self || name->text().trimmed().isEmpty()) return;
        play->setEnabled(false);
        status->clear();
        // Stays empty when the controller has no play views; the log-in goes ahead all the same.
        std::weak_ptr<TypedLineTextBox> textBox;
        if (auto* views = self->gamePlayViews()) textBox = views->textBox();
        // The reply may come after the bar has been deleted, so the callback reaches its widgets
        // through guarded pointers.
        QPointer<QPushButton> playGuard(play);
        QPointer<QLabel> statusGuard(status);
        self->session().logIn(
            name->text().trimmed().toStdString(), password->text().toStdString(), textBox,
            [playGuard, statusGuard](const LoginResponse& response) {
                // Any reply enables the button again, success included; only a failure or a
                // connection error writes to the status label.
                if (playGuard) playGuard->setEnabled(true);
                if (auto* failure = std::get_if<LoginResponse::failure>(&response.value)) {
                    if (statusGuard) statusGuard->setText(QString::fromStdString(failure->message));
                } else if (auto* error = std::get_if<LoginResponse::connectionError>(&response.value)) {
                    if (statusGuard) statusGuard->setText(QString::fromStdString(error->message));
                }
            });
    };
    // With the bar as context, the connections end with it, so the plain widget pointers in the
    // handler are not used afterwards.
    QObject::connect(play, &QPushButton::clicked, bar, logIn);
    QObject::connect(password, &QLineEdit::returnPressed, bar, logIn);
    QObject::connect(name, &QLineEdit::returnPressed, bar, logIn);
    return bar;
}
