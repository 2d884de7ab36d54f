/*
 * Turns the published statuses of an update session into a pane with one row for images and one
 * for sounds. Each status is handed to the main queue, folded into a small model per file, and
 * then the widgets are redrawn from that model alone. The model persists between statuses, so a
 * row that has appeared stays and later statuses only change its action and progress. Widgets must
 * exist before the first redraw, which is why the constructor builds them before it subscribes.
 */
#include "Tarnwick/Window/TWUpdateViewController.h"

#include "Platform/Dispatch/Dispatch.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <filesystem>

namespace {

// Reduces a URL to the name shown while downloading: "data/images.zip?v=1/2" gives "images.zip",
// and "data/" gives "data". A string of slashes alone gives an empty name.
std::string lastPathComponent(const std::string& url) {
    std::string path = url;
    // The query and fragment go first, since a slash inside them would otherwise be taken for the
    // last path separator.
    if (auto cut = path.find_first_of("?#"); cut != std::string::npos) path.erase(cut);
    while (!path.empty() && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A fraction of a byte count; a zero total (decompression reports 0 of 0) counts as no progress
// yet rather than dividing by zero.
double fraction(std::int64_t done, std::int64_t total) {
    if (total <= 0) return 0.0;
    double f = static_cast<double>(done) / static_cast<double>(total);
    // Counts outside the expected range are clamped, so 120 of 100 bytes gives 1.0 and a download
    // cannot run into the decompression share of the bar.
    return f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
}

}  // namespace

// Here `to` is the version the server runs and `from` the last one this client was tested with.
std::string ProtocolUpdateViewModel::message() const {
    return "The Tarnwick server is at running version " + to +
           ", but this client has only been tested through version " + from +
           ".\n\nThe Tarnwick protocol is relatively stable and this client will probably work, but there is a risk of "
           "problems.";
}

void UpdateViewModel::applyFile(std::optional<FileUpdateViewModel>& model, const FileUpdateStatus& status,
                                const TWVersion& from, const TWVersion& to) {
    if (!model) {
        // Equal versions only keep a row from being created; once a model exists, its statuses are
        // applied whatever the versions are, and its version texts stay as first set.
        if (from == to) return;  // this file is not being updated
        model.emplace(from.description(), to.description(), std::string());
    }
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            // The test is made at compile time because the alternatives carry different fields;
            // the final branch takes whatever remains and needs it to have a `message`.
            if constexpr (std::is_same_v<S, FileUpdateStatus::starting>) {
                model->currentAction = "Looking for update file\u2026";
                model->progress = 0.0;
            } else if constexpr (std::is_same_v<S, FileUpdateStatus::downloading>) {
                model->currentAction = "Downloading " + lastPathComponent(s.url) + "\u2026";
                // Downloading fills the first 75 points: 50 of 200 bytes gives 0.25 * 75 = 18.75.
                model->progress = fraction(s.bytesDownloaded, s.bytesTotal) * 75.0;
            } else if constexpr (std::is_same_v<S, FileUpdateStatus::decompressing>) {
                model->currentAction = "Decompressing\u2026";
                // Decompression fills the last 25 points: 0 of 0 stays at 75, and half done gives
                // 87.5.
                model->progress = fraction(s.bytesProcessed, s.bytesTotal) * 25.0 + 75.0;
            } else if constexpr (std::is_same_v<S, FileUpdateStatus::installing>) {
                model->currentAction = "Installing\u2026";
                // No value, unlike 0.0, makes the row hide its bar.
                model->progress.reset();
            } else if constexpr (std::is_same_v<S, FileUpdateStatus::finished>) {
                model->currentAction = "Updated.";
                model->progress = 100.0;
            } else {
                model->currentAction = s.message;
                model->progress.reset();
            }
        },
        status.value);
}

void UpdateViewModel::apply(const UpdateStatus& status) {
    applyFile(imageUpdate, status.imageStatus, status.imageFrom, status.imageTo);
    applyFile(soundUpdate, status.soundStatus, status.soundFrom, status.soundTo);
}

TWUpdateViewController::TWUpdateViewController(std::shared_ptr<UpdateSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    setObjectName("UpdateView");
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* title = new QLabel(tr("Updating Tarnwick data files"), this);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    image_ = makeRow(tr("Images"));
    layout->addWidget(image_.box);
    imageDivider_ = new QFrame(this);
    imageDivider_->setFrameShape(QFrame::HLine);
    layout->addWidget(imageDivider_);
    sound_ = makeRow(tr("Sounds"));
    layout->addWidget(sound_.box);
    layout->addStretch(1);
    // The model is still empty, so this hides both rows and the divider.
    refresh();

    if (session_) {
        // The status arrives on the state's queue; widgets are touched on the main queue only, and
        // only while this pane still exists.
        QPointer<TWUpdateViewController> self(this);
        session_->state().subscribe([self](const UpdateStatus& status) {
            // The status is captured by value because the block runs after the callback's
            // reference may have ended.
            DispatchQueue::main()->async([self, status] {
                if (self) self->applyStatus(status);
            });
        });
    }
}

// The box belongs to the pane and the other widgets to the box, so the row's raw pointers own
// nothing. The caller still has to add the box to a layout.
TWUpdateViewController::FileRow TWUpdateViewController::makeRow(const QString& title) {
    FileRow row;
    row.box = new QFrame(this);
    auto* layout = new QVBoxLayout(row.box);
    auto* heading = new QLabel(title, row.box);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    // Versions and actions come from the server: plain text, never markup.
    row.versions = new QLabel(row.box);
    row.versions->setTextFormat(Qt::PlainText);
    layout->addWidget(row.versions);
    row.action = new QLabel(row.box);
    row.action->setTextFormat(Qt::PlainText);
    row.action->setWordWrap(true);
    layout->addWidget(row.action);
    row.progress = new QProgressBar(row.box);
    // Ten bar steps per percentage point let the bar move in tenths.
    row.progress->setRange(0, 1000);
    row.progress->setTextVisible(false);
    layout->addWidget(row.progress);
    return row;
}

void TWUpdateViewController::applyStatus(const UpdateStatus& status) {
    dispatchPreconditionOnMain();
    model_.apply(status);
    refresh();
}

void TWUpdateViewController::refreshRow(FileRow& row, const std::optional<FileUpdateViewModel>& model) {
    row.box->setVisible(model.has_value());
    if (!model) return;
    row.versions->setText(QString::fromStdString(model->from.value_or("Unknown") + " \u2192 " + model->to));
    row.action->setText(QString::fromStdString(model->currentAction));
    row.progress->setVisible(model->progress.has_value());
    // Adding 0.5 rounds to the nearest step: 18.75 becomes 188.
    if (model->progress) row.progress->setValue(static_cast<int>(*model->progress * 10.0 + 0.5));
}

void TWUpdateViewController::refresh() {
    refreshRow(image_, model_.imageUpdate);
    refreshRow(sound_, model_.soundUpdate);
    imageDivider_->setVisible(model_.showImageDivider());
}
