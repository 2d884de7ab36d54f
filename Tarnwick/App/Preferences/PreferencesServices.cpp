/*
 * Asks the user for folders and save locations through Qt dialogs that never block the caller:
 * each function returns at once and the answer arrives later in a callback. The two folder
 * choosers share one dialog builder and one translation of the dialog's result, and differ in
 * which windows they block and when they open. chooseFolderForKey builds on them: it starts at the
 * folder stored under a key, stores the confirmed choice there and then lets the asking window
 * refresh. Since answers come late, callbacks hold their own copies of what they need, and the
 * defaults store must outlive them.
 */
#include "Tarnwick/App/Preferences/PreferencesServices.h"

#include "Platform/Core/FatalError.h"
#include "Platform/NotificationCenter/NotificationCenter.h"

#include "Tarnwick/Core/AppDefaults.h"

#include "Platform/Dispatch/Dispatch.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

#include <memory>

PreferencesServices::PreferencesServices(UserDefaults& store, std::shared_ptr<NotificationCenter> notificationCenter,
                                         std::function<std::shared_ptr<CharacterDb>()> characterDb)
    : notificationCenter(std::move(notificationCenter)), characterDb(std::move(characterDb)), store_(&store) {
    // Tested through this-> because the parameters of the same names have been moved from by now.
    // The store is kept only as a pointer, so it has to outlive this object.
    if (!this->notificationCenter || !this->characterDb)
        fatalError("The preferences need a notification centre and the character database");
}

namespace {

// One folder, folders only, opening at the request's start location, with its message under the
// file list when it has one.
QFileDialog* makeFolderDialog(QWidget* parent, const FolderChooserRequest& request) {
    auto* dialog = new QFileDialog(parent, QString::fromStdString(request.title));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    // Qt's own dialog is a widget with a grid layout, which the message below needs; a platform
    // dialog offers no place for the label.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    if (!request.startLocation.empty()) dialog->setDirectory(QString::fromStdString(request.startLocation.string()));
    if (!request.message.empty()) {
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
            auto* message = new QLabel(QString::fromStdString(request.message), dialog);
            message->setObjectName("folderChooserMessage");
            message->setWordWrap(true);
            // Plain text, so that characters such as "<" in a message are shown and not read as
            // markup.
            message->setTextFormat(Qt::PlainText);
            // rowCount() is the first row past the existing ones: with rows 0 to 3 in use the
            // message goes into row 4, across all columns.
            grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    return dialog;
}

// A cancelled dialog gives an unconfirmed answer with an empty folder, so callers must look at
// confirmed before using the folder.
FolderChooserResult answerOf(const QFileDialog& dialog, int result) {
    FolderChooserResult answer;
    answer.confirmed = result == QDialog::Accepted;
    if (answer.confirmed) {
        const QStringList files = dialog.selectedFiles();
        if (!files.isEmpty()) answer.folder = std::filesystem::path(files.first().toStdString());
    }
    return answer;
}

}  // namespace

void PreferencesServices::qtFolderChooser(QWidget* parent, const FolderChooserRequest& request,
                                          std::function<void(FolderChooserResult)> done) {
    auto* dialog = makeFolderDialog(parent, request);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Shared so that copying the lambda copies a pointer and not whatever the callback has
    // captured.
    auto shared = std::make_shared<std::function<void(FolderChooserResult)>>(std::move(done));
    // The dialog is also the context of the connection, so the captured pointer cannot be used
    // after the dialog is gone.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, shared](int result) {
        if (*shared) (*shared)(answerOf(*dialog, result));
    });
    dialog->open();
}

void PreferencesServices::modalFolderChooser(const FolderChooserRequest& request,
                                             std::function<void(FolderChooserResult)> done) {
    // Always through the main queue, also from the main thread: the asker may be in the middle of
    // something (a refresh, a key's handling) that a window coming up must not interrupt.
    DispatchQueue::main()->async([request, done = std::move(done)]() mutable {
        // Runs after the caller has returned, which is why the request is captured by value. With
        // no parent window to block, the dialog is modal to the whole application.
        auto* dialog = makeFolderDialog(nullptr, request);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::ApplicationModal);
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
            if (done) done(answerOf(*dialog, result));
        });
        dialog->open();
    });
}

// The suffix comes without its dot: "png" gives the filter "*.png", and a typed name "icon"
// becomes "icon.png". The callback also runs on cancel, then with no path.
void PreferencesServices::qtSavePanel(QWidget* parent, const std::string& suffix,
                                      std::function<void(std::optional<std::filesystem::path>)> done) {
    auto* dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QString::fromStdString("*." + suffix));
    dialog->setDefaultSuffix(QString::fromStdString(suffix));
    dialog->setWindowModality(Qt::WindowModal);
    auto shared = std::make_shared<std::function<void(std::optional<std::filesystem::path>)>>(std::move(done));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, shared](int result) {
        std::optional<std::filesystem::path> chosen;
        if (result == QDialog::Accepted) {
            const QStringList files = dialog->selectedFiles();
            if (!files.isEmpty()) chosen = std::filesystem::path(files.first().toStdString());
        }
        if (*shared) (*shared)(chosen);
    });
    dialog->open();
}

void chooseFolderForKey(const PreferencesServices& services, QWidget* parent, const std::string& key,
                        std::function<void()> completion) {
    // The callback below captures this pointer and not the services, which may be gone by the time
    // the user answers.
    UserDefaults* store = &services.store();
    AppDefaults defaults(*store);
    FolderChooserRequest request;
    // Any key other than the macro folder's gets the text log title, so a further key needs its
    // own case here.
    request.title = key == DefaultsKey::macroFolder ? "Location Macros" : "Location Text Logs";
    if (auto current = defaults.getFolderUrl(key)) request.startLocation = *current;
    auto chooser = services.chooseFolder
                       ? services.chooseFolder
                       : PreferencesServices::FolderChooserAsync(&PreferencesServices::qtFolderChooser);
    // Turns null when the parent is destroyed, which a raw pointer would not show. With no parent
    // given it is null from the start, and completion is never called.
    QPointer<QWidget> guard(parent);
    chooser(parent, request, [store, key, completion = std::move(completion), guard](FolderChooserResult result) {
        // A cancel leaves the stored folder alone and skips completion too.
        if (!result.confirmed) return;
        // Stored before completion runs, so a refresh that reads the key sees the new folder.
        AppDefaults(*store).setFolderUrl(key, result.folder);
        // The folder is stored even when the window went away meanwhile; only its refresh is skipped.
        if (completion && guard) completion();
    });
}
