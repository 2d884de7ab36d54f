#include "Tarnwick/App/Preferences/PreferencesServices.h"

#include "Platform/NotificationCenter/NotificationCenter.h"

#include "Tarnwick/Core/UserDefaultsKeys.h"

#include <QFileDialog>

NotificationCenter& PreferencesServices::resolvedCenter() const {
    return notificationCenter ? *notificationCenter : NotificationCenter::defaultCenter();
}

void PreferencesServices::qtFolderChooser(QWidget* parent, const FolderChooserRequest& request,
                                          std::function<void(FolderChooserResult)> done) {
    auto* dialog = new QFileDialog(parent, QString::fromStdString(request.title));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    if (!request.startLocation.empty()) dialog->setDirectory(QString::fromStdString(request.startLocation.string()));
    dialog->setWindowModality(Qt::WindowModal);
    auto shared = std::make_shared<std::function<void(FolderChooserResult)>>(std::move(done));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, shared](int result) {
        FolderChooserResult answer;
        answer.confirmed = result == QDialog::Accepted;
        if (answer.confirmed) {
            const QStringList files = dialog->selectedFiles();
            if (!files.isEmpty()) answer.folder = std::filesystem::path(files.first().toStdString());
        }
        if (*shared) (*shared)(answer);
    });
    dialog->open();
}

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
    UserDefaults* store = &services.resolvedStore();
    AppDefaults defaults(*store);
    FolderChooserRequest request;
    request.title = key == DefaultsKey::macroFolder ? "Location Macros" : "Location Text Logs";
    if (auto current = defaults.getFolderUrl(key)) request.startLocation = *current;
    auto chooser = services.chooseFolder
                       ? services.chooseFolder
                       : PreferencesServices::FolderChooserAsync(&PreferencesServices::qtFolderChooser);
    QPointer<QWidget> guard(parent);
    chooser(parent, request, [store, key, completion = std::move(completion), guard](FolderChooserResult result) {
        if (!result.confirmed) return;
        AppDefaults(*store).setFolderUrl(key, result.folder);
        // The folder is stored even when the window went away meanwhile; only its refresh is skipped.
        if (completion && guard) completion();
    });
}
