#pragma once
// The update pane: what a main window shows while new data files download and install. It
// follows one UpdateSession and keeps a small model per data file (versions, the current step
// and a 0-100 progress); the widgets show the model.

#include "Tarnwick/Updates/UpdateSession.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QFrame;
class QLabel;
class QProgressBar;

struct FileUpdateViewModel {
    FileUpdateViewModel(std::optional<std::string> from, std::string to, std::string currentAction)
        : from(std::move(from)), to(std::move(to)), currentAction(std::move(currentAction)) {}
    std::optional<std::string> from;
    std::string to;
    std::string currentAction;
    std::optional<double> progress = 0.0;  // 0 to 100; none shows no progress
};

struct ProtocolUpdateViewModel {
    std::string from;
    std::string to;
    bool remember = false;
    bool enabled = false;
    std::string message() const;
};

struct UpdateViewModel {
    std::optional<ProtocolUpdateViewModel> protocolUpdate;
    std::optional<FileUpdateViewModel> imageUpdate;
    std::optional<FileUpdateViewModel> soundUpdate;
    bool showProtocolDivider() const { return protocolUpdate && (imageUpdate || soundUpdate); }
    bool showImageDivider() const { return imageUpdate && soundUpdate; }

    // Applies one published status of the update session.
    void apply(const UpdateStatus& status);
    // One file's part of `apply`.
    static void applyFile(std::optional<FileUpdateViewModel>& model, const FileUpdateStatus& status,
                          const TWVersion& from, const TWVersion& to);
};

class TWUpdateViewController : public QWidget {
public:
    // Subscribes to the session's state; every status is applied on the main queue.
    explicit TWUpdateViewController(std::shared_ptr<UpdateSession> session, QWidget* parent = nullptr);

    const std::shared_ptr<UpdateSession>& session() const { return session_; }
    const UpdateViewModel& model() const { return model_; }
    // Main thread: applies a status and redraws.
    void applyStatus(const UpdateStatus& status);

private:
    struct FileRow {
        QFrame* box = nullptr;
        QLabel* versions = nullptr;
        QLabel* action = nullptr;
        QProgressBar* progress = nullptr;
    };
    FileRow makeRow(const QString& title);
    void refresh();
    static void refreshRow(FileRow& row, const std::optional<FileUpdateViewModel>& model);

    std::shared_ptr<UpdateSession> session_;
    UpdateViewModel model_;
    FileRow image_;
    FileRow sound_;
    QFrame* imageDivider_ = nullptr;
};
