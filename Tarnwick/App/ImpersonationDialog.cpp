/*
 * Builds a message box from the question's texts, opens it without blocking and passes the user's
 * choice to `answer`.
 */
#include "Tarnwick/App/ImpersonationDialog.h"

#include <QMessageBox>
#include <QPushButton>

void ImpersonationDialog::ask(const UpdateManager::ImpersonationQuestion& question,
                              std::function<void(bool accepted)> answer) {
    auto* box =
        new QMessageBox(QMessageBox::Critical, QStringLiteral("Tarnwick"), QString::fromStdString(question.message));
    box->setObjectName("impersonationQuestion");
    // Keeps Qt from reading markup into the message.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QString::fromStdString(question.informativeText));
    auto* ok = box->addButton(QString::fromStdString(question.defaultButton), QMessageBox::AcceptRole);
    box->addButton(QString::fromStdString(question.cancelButton), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    // The box has no parent, so it deletes itself on closing.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Any ending other than a click on `ok` counts as a refusal.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, ok, answer = std::move(answer)](int) { answer(box->clickedButton() == ok); });
    box->open();
}
