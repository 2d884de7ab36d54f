/*
 * Hosts the movie list in a top-level window and prepares the manager behind it. The
 * movieWindowOpen setting carries the window's state between runs: showWindow() sets it, an
 * ordinary close clears it, and the constructor reads it to decide whether to reopen. The manager
 * is refreshed whenever the window is asked for or becomes active. connectLibrary() works apart
 * from any window, giving the manager its trash function at once and its preview resources when
 * the session's assets are ready.
 */
#include "Tarnwick/MovieLibrary/MovieListWindowController.h"

#include "Platform/Core/FatalError.h"

#include "Platform/Logging/Logging.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Render/Raster/TWSpeechBubbleFactory.h"
#include "Tarnwick/Window/SavedWindowFrame.h"
#include "Tarnwick/Window/WindowFront.h"

#include <QCloseEvent>
#include <QFile>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace {
// Turns the optional pointer into a reference while members are being initialised, so a missing
// store stops the program here with a clear message.
UserDefaults& requiredStore(UserDefaults* store) {
    if (!store) fatalError("The movie list window needs a settings store");
    return *store;
}
}  // namespace

MovieListWindowController::MovieListWindowController(Options options)
    : QWidget(nullptr, Qt::Window),
      options_(std::move(options)),
      store_(requiredStore(options_.store)),
      controller_(new MovieListViewController(options_.manager, options_.services, this)) {
    setObjectName(QString::fromLatin1(kFrameName));
    setWindowTitle(tr("Movies"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller_);
    resize(720, 420);
    frame_ = new SavedWindowFrame(*this, store_, kFrameName);
    // Reopened as it was left; the setting is already true, so it is not written again.
    if (AppDefaults(store_).movieWindowOpen.get())
        QTimer::singleShot(0, this, [this] {
            // Runs from the event loop, after the constructor has returned, and is dropped if the
            // window is destroyed first. Unlike showWindow(), it does not refresh the manager.
            show();
            raise();
        });
}

void MovieListWindowController::showWindow() {
    options_.manager->refresh();
    makeKeyAndOrderFront(*this);
    AppDefaults(store_).movieWindowOpen.set(true);
}

void MovieListWindowController::closeEvent(QCloseEvent* event) {
    frame_->save();
    // Quitting with the window open leaves the setting true, so the next start reopens it; closing
    // it during normal use writes false. Without an isTerminating callback, every close counts as
    // normal use.
    if (!(options_.isTerminating && options_.isTerminating())) AppDefaults(store_).movieWindowOpen.set(false);
    QWidget::closeEvent(event);
}

// ActivationChange is sent on losing activation as well as gaining it; isActiveWindow() narrows it
// to gaining.
void MovieListWindowController::changeEvent(QEvent* event) {
    // Back to the window: recordings made meanwhile join the list.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) options_.manager->refresh();
    QWidget::changeEvent(event);
}

// Reports failure by throwing, with a fallback text when Qt gives no reason.
void MovieListWindowController::moveFileToTrash(const std::filesystem::path& file) {
    QFile handle(QString::fromStdString(file.string()));
    if (!handle.moveToTrash()) {
        const QString reason = handle.errorString();
        throw std::runtime_error(reason.isEmpty() ? std::string("The desktop's trash refused it.")
                                                  : reason.toStdString());
    }
}

// The store must outlive the preview resources: the callback captures it by reference and passes
// its address on to them.
void MovieListWindowController::connectLibrary(const std::shared_ptr<MovieFileManager>& manager,
                                               TWAppSession& appSession, UserDefaults& store,
                                               std::shared_ptr<const RenderContextRegistry> renderers) {
    if (!renderers) fatalError("A movie library needs the renderers that draw its previews");
    manager->setMoveToTrash(moveFileToTrash);
    std::weak_ptr<MovieFileManager> weak = manager;
    // Holds the manager weakly, so waiting for assets does not keep it alive. If it is gone, or
    // the assets are null, no preview resources are set.
    appSession.whenReady(false, [weak, &store, renderers = std::move(renderers)](const std::shared_ptr<TWAssets>& assets) {
        auto library = weak.lock();
        if (!library || !assets) return;
        MoviePreviewResources resources;
        resources.renderers = renderers;
        resources.drawing.imageCache = assets->imageCache();
        resources.drawing.nametagCache = assets->nametagCache();
        resources.drawing.defaults = &store;
        if (assets->imageFile()) {
            try {
                resources.drawing.bubbleFactory = std::make_shared<const TWSpeechBubbleFactory>(*assets->imageFile());
            } catch (const std::exception& error) {
                // Previews are drawn all the same, without speech bubbles.
                Logger("movies.library").error("Speech-bubble artwork unreadable", {{"error", error.what()}});
            }
        }
        // Reached with or without a bubble factory, since an absent image file or an unreadable
        // one costs only the bubbles.
        library->loading()->setPreviewResources(std::move(resources));
    });
}
