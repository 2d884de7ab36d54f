#pragma once
// The movie list: the library's movies in a table, sorted by the chosen column, following the
// library's changes. From here the player plays movies (each in a game session of its own),
// renames a file in place, moves files to the trash (the delete buttons, the Delete key, the
// context menu), drags movies out as files and drops movie files in to import them.
//
// Which movies an action on a clicked row takes: that row's alone when it is not selected, the
// whole selection (in row order) when it is.

#ifndef Q_MOC_RUN
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Movies/MovieFileManager.h"
#endif

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class MovieListModel;
class MovieTableView;
class MovieActionDelegate;
class QMenu;

class MovieListViewController final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        // Plays each movie in a game session of its own (main queue).
        std::function<void(const std::vector<std::shared_ptr<Movie>>&)> play;
    };
    MovieListViewController(std::shared_ptr<MovieFileManager> manager, Services services, QWidget* parent = nullptr);
    ~MovieListViewController() override;

    MovieTableView* tableView() const { return tableView_; }
    MovieListModel* model() const { return model_; }
    const std::shared_ptr<MovieFileManager>& manager() const { return manager_; }

    // The movies an action on `clickedRow` takes (none for no row, -1).
    std::vector<std::shared_ptr<Movie>> moviesForClickedRow(int clickedRow) const;
    std::vector<std::shared_ptr<Movie>> selectedMovies() const;

    void playMovies(const std::vector<std::shared_ptr<Movie>>& movies);
    void deleteMovies(const std::vector<std::shared_ptr<Movie>>& movies);
    void playClickedMovie(int clickedRow);
    void deleteClickedMovie(int clickedRow);
    // Starts editing the row's name in place.
    void renameClickedMovie(int clickedRow);
    // Copies files into the library; failures go to the sidebar.
    void importFiles(const QStringList& files);

    // The context menu of `clickedRow` (tests look at it; it is shown by a right click).
    QMenu* makeContextMenu(int clickedRow);
    // The alert of the last failed rename, while it is open.
    QMessageBox* renameAlert() const { return renameAlert_; }

private:
    void moviesChanged(std::vector<std::shared_ptr<Movie>> movies);
    void reorderSoon();
    void showRenameError(const QString& message);

    const std::shared_ptr<MovieFileManager> manager_;
    const Services services_;
    MovieListModel* model_;
    MovieTableView* tableView_;
    MovieActionDelegate* actions_;
    QPointer<QMessageBox> renameAlert_;
    NotificationObserverToken changes_;
    const std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool reorderPending_ = false;
};
