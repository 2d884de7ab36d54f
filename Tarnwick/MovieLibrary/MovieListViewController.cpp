/*
 * Connects a movie table to the movie manager. Lists flow one way: the manager's movies, at
 * construction and again after a contents-changed event, are sorted by the model and handed to its
 * update(). User actions flow the other way, from view, button and menu signals through a row
 * lookup to the play service or the manager. Deleting and importing leave the rows alone here; the
 * table catches up when the manager announces a new list. Reordering after a rename or a finished
 * load is postponed to the next turn of the event loop.
 */
#include "Tarnwick/MovieLibrary/MovieListViewController.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/MovieLibrary/MovieListModel.h"
#include "Tarnwick/MovieLibrary/MovieTableView.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

MovieListViewController::MovieListViewController(std::shared_ptr<MovieFileManager> manager, Services services,
                                                 QWidget* parent)
    : QWidget(parent),
      manager_(std::move(manager)),
      services_(std::move(services)),
      model_(new MovieListModel(this)),
      tableView_(new MovieTableView(this)),
      actions_(new MovieActionDelegate(this)) {
    setObjectName(QStringLiteral("MovieListView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tableView_);
    tableView_->setMovieModel(model_);
    tableView_->setItemDelegateForColumn(MovieListModel::actionsColumn, actions_);
    // Matches the model's initial sort column and order, so the arrow in the header is right from
    // the first list on.
    tableView_->horizontalHeader()->setSortIndicator(MovieListModel::fileColumn, Qt::AscendingOrder);
    tableView_->horizontalHeader()->setSectionResizeMode(MovieListModel::fileColumn, QHeaderView::Stretch);
    tableView_->setColumnWidth(MovieListModel::durationColumn, 90);
    tableView_->setColumnWidth(MovieListModel::recordedColumn, 170);
    tableView_->setColumnWidth(MovieListModel::protagonistColumn, 120);
    tableView_->setColumnWidth(MovieListModel::actionsColumn, 84);

    model_->update(model_->sorted(manager_->movies()));

    connect(model_, &MovieListModel::renameFailed, this, &MovieListViewController::showRenameError);
    connect(model_, &MovieListModel::orderMayHaveChanged, this, &MovieListViewController::reorderSoon);
    // The row's buttons take that one movie even when it belongs to a larger selection, unlike
    // double-click and the context menu, which go through moviesForClickedRow(). A row number the
    // model no longer has gives a beep.
    connect(actions_, &MovieActionDelegate::playClicked, this, [this](int row) {
        if (auto movie = model_->movieAt(row))
            playMovies({movie});
        else
            QApplication::beep();
    });
    connect(actions_, &MovieActionDelegate::deleteClicked, this, [this](int row) {
        if (auto movie = model_->movieAt(row))
            deleteMovies({movie});
        else
            QApplication::beep();
    });
    connect(tableView_, &QAbstractItemView::activated, this,
            [this](const QModelIndex& index) { playClickedMovie(index.row()); });
    connect(tableView_, &MovieTableView::deleteRequested, this, [this] { deleteMovies(selectedMovies()); });
    connect(tableView_, &MovieTableView::filesDropped, this, &MovieListViewController::importFiles);
    connect(tableView_, &MovieTableView::draggedMoviesTakenAway, this, &MovieListViewController::deleteMovies);
    // The point is in viewport coordinates, which is what indexAt() expects and why the viewport
    // does the mapping to the screen. popup() returns at once, so the menu has to outlive this
    // handler; it deletes itself on closing instead of piling up as a child of this widget.
    connect(tableView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        const QModelIndex index = tableView_->indexAt(point);
        if (!index.isValid()) return;
        QMenu* menu = makeContextMenu(index.row());
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(tableView_->viewport()->mapToGlobal(point));
    });

    // The library's changes arrive on its change queue; the table follows them on the GUI thread.
    std::weak_ptr<int> alive = alive_;
    // The event is only borrowed during the call, so its list is copied into the block for the
    // main queue. The block holds a weak reference to alive_ and checks it on the GUI thread
    // before using this, because the widget may be destroyed while the block waits.
    changes_ = manager_->center().observe<MovieManagerContentsChanged>(
        manager_, [this, alive](const MovieManagerContentsChanged& event) {
            DispatchQueue::main()->async([this, alive, movies = event.movies]() mutable {
                if (alive.lock()) moviesChanged(std::move(movies));
            });
        });
}

MovieListViewController::~MovieListViewController() = default;

void MovieListViewController::moviesChanged(std::vector<std::shared_ptr<Movie>> movies) {
    model_->update(model_->sorted(std::move(movies)));
}

// Waiting for the event loop also lets the model finish the setData() or load delivery that
// emitted the signal before its rows move. Three signals in one turn give one update: the first
// sets the flag and starts the timer, the other two return.
void MovieListViewController::reorderSoon() {
    // Several loads finishing at once are one reordering.
    if (reorderPending_) return;
    reorderPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the update, so that a signal arriving from here on schedules a further
        // pass instead of being swallowed.
        reorderPending_ = false;
        model_->update(model_->sorted(model_->movies()));
    });
}

std::vector<std::shared_ptr<Movie>> MovieListViewController::selectedMovies() const {
    std::vector<int> rows;
    if (auto* selection = tableView_->selectionModel())
        for (const QModelIndex& index : selection->selectedRows()) rows.push_back(index.row());
    // selectedRows() promises no order. Rows picked as 5, then 2, come out as 2, 5, so movies are
    // played and deleted in the order the table shows them.
    std::sort(rows.begin(), rows.end());
    std::vector<std::shared_ptr<Movie>> movies;
    for (int row : rows)
        if (auto movie = model_->movieAt(row)) movies.push_back(movie);
    return movies;
}

// With rows 1 and 3 selected, a click on 3 gives the movies of both, a click on 2 gives only that
// of row 2, and -1 gives an empty list, which playMovies() and deleteMovies() ignore.
std::vector<std::shared_ptr<Movie>> MovieListViewController::moviesForClickedRow(int clickedRow) const {
    const auto clicked = model_->movieAt(clickedRow);
    if (!clicked) return {};
    auto* selection = tableView_->selectionModel();
    if (!selection || !selection->isRowSelected(clickedRow, {})) return {clicked};
    return selectedMovies();
}

void MovieListViewController::playMovies(const std::vector<std::shared_ptr<Movie>>& movies) {
    // Calling an empty std::function would throw, so a controller built without a play service
    // ignores the request.
    if (movies.empty() || !services_.play) return;
    services_.play(movies);
}

void MovieListViewController::deleteMovies(const std::vector<std::shared_ptr<Movie>>& movies) {
    if (movies.empty()) return;
    manager_->deleteMovies(movies);
}

void MovieListViewController::playClickedMovie(int clickedRow) { playMovies(moviesForClickedRow(clickedRow)); }

void MovieListViewController::deleteClickedMovie(int clickedRow) { deleteMovies(moviesForClickedRow(clickedRow)); }

// Takes the clicked row alone, whatever else is selected. The editor commits through the model's
// setData(), which does the renaming and reports a failure back to showRenameError().
void MovieListViewController::renameClickedMovie(int clickedRow) {
    if (!model_->movieAt(clickedRow)) return;
    const QModelIndex index = model_->index(clickedRow, MovieListModel::fileColumn);
    tableView_->setCurrentIndex(index);
    tableView_->edit(index);
}

void MovieListViewController::importFiles(const QStringList& files) {
    std::vector<std::filesystem::path> paths;
    for (const QString& file : files) paths.emplace_back(file.toStdString());
    if (paths.empty()) return;
    // The completion captures the center and not this, so it never touches the widget, which may
    // be closed before the import ends. Each error becomes an event of its own.
    NotificationCenter* center = &manager_->center();
    manager_->importMovies(std::move(paths), false, [center](auto, std::vector<std::string> errors) {
        for (auto& error : errors) center->postEvent(GlobalSidebarError{std::move(error), std::nullopt});
    });
}

// The entries keep the row number and look up its movie when triggered; a number out of range by
// then does nothing.
QMenu* MovieListViewController::makeContextMenu(int clickedRow) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("MovieListContextMenu"));
    menu->addAction(tr("Play"), this, [this, clickedRow] { playClickedMovie(clickedRow); });
    menu->addAction(tr("Rename"), this, [this, clickedRow] { renameClickedMovie(clickedRow); });
    menu->addSeparator();
    menu->addAction(tr("Move to Trash"), this, [this, clickedRow] { deleteClickedMovie(clickedRow); });
    return menu;
}

// open() returns immediately, so the model's setData(), which emitted the signal, can go on to
// refresh the row while the alert is showing. The alert deletes itself when closed, and
// renameAlert_, a QPointer, then turns null by itself.
void MovieListViewController::showRenameError(const QString& message) {
    auto* alert = new QMessageBox(QMessageBox::Critical, tr("Movies"),
                                  tr("An error occurred while renaming this movie file."), QMessageBox::NoButton, this);
    alert->setInformativeText(message);
    alert->addButton(tr("Okay"), QMessageBox::AcceptRole);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    renameAlert_ = alert;
    alert->open();
}
