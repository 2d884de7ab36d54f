#pragma once
// The one movie list window of the application ("Movies"). Its frame is remembered under
// "MovieListWindow"; whether it is open is remembered in "MovieWindowOpen", so a window left open
// at quit opens again at the next start. Closing it by hand clears that; closing it because the
// application quits does not.

#ifndef Q_MOC_RUN
#include "Tarnwick/MovieLibrary/MovieListViewController.h"
#endif

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>

class RenderContextRegistry;
class SavedWindowFrame;
class TWAppSession;
class UserDefaults;

class MovieListWindowController final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kFrameName = "MovieListWindow";

    struct Options {
        std::shared_ptr<MovieFileManager> manager;
        MovieListViewController::Services services;
        UserDefaults* store = nullptr;  // required
        // Whether the application is quitting.
        std::function<bool()> isTerminating;
    };
    // When "MovieWindowOpen" is set, the window shows itself once the event loop runs.
    explicit MovieListWindowController(Options options);

    MovieListViewController* controller() const { return controller_; }
    // Shows and activates the window and remembers that it is open.
    void showWindow();

    // Makes the library ready for the application: its files go to the desktop's trash, and its
    // previews are drawn once the data files are ready, by `renderers`' software renderer with the
    // settings in `store` (which must outlive the library).
    static void connectLibrary(const std::shared_ptr<MovieFileManager>& manager, TWAppSession& appSession,
                               UserDefaults& store, std::shared_ptr<const RenderContextRegistry> renderers);
    // Moves one file to the desktop's trash; throws std::runtime_error when it could not.
    static void moveFileToTrash(const std::filesystem::path& file);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Options options_;
    UserDefaults& store_;
    MovieListViewController* controller_;
    SavedWindowFrame* frame_ = nullptr;
};
