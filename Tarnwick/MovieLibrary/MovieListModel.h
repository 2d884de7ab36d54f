#pragma once
// The movie list's table: one row per movie of the library, with its file name (and preview),
// length, recording date and protagonist, and a column of play and delete buttons.
//
// A new list is applied as row removals, moves and insertions (keyed by the movie itself), so
// the selection and the rows that stay are kept, and a movie deleted leaves the rows shown in
// their place. Each movie's load is watched: when it ends, its row shows the thumbnail the load
// made (on the loading queue, never on the GUI thread). Loads that finish while a delivery is on
// its way to the GUI thread join it, so a library loading thousands of movies posts a few updates
// rather than one per movie; a result for a movie that has left the list, or for a load that a
// newer one (a repair) replaced, is dropped. A repair's new load is watched as soon as the movie
// starts it, and the row shows it. The model holds no load operation and no full preview: a row
// keeps its movie and the thumbnail's pixels, shared with the movie.
//
// Sorting orders by file name (case-insensitive, in the user's locale), length, date or
// protagonist; movies that tie are ordered by file name, then path.

#ifndef Q_MOC_RUN
#include "Tarnwick/Movies/Movie.h"
#endif

#include <QAbstractTableModel>
#include <QImage>
#include <QMimeData>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class MovieListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { fileColumn = 0, durationColumn, recordedColumn, protagonistColumn, actionsColumn, columnCount_ };
    static constexpr int kThumbnailSide = Movie::kThumbnailSide;

    explicit MovieListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A new name typed into the file column: renames the file (see Movie::rename). A failure
    // is reported through renameFailed and the row keeps the real name.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    // Applies the order of `column` (none for the actions column).
    void sort(int column, Qt::SortOrder order) override;

    // Drags carry the rows' files as file URLs ("text/uri-list"), to be copied or moved.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;

    const std::vector<std::shared_ptr<Movie>>& movies() const { return movies_; }
    std::shared_ptr<Movie> movieAt(int row) const;
    int rowOf(const Movie& movie) const;
    // Makes the rows show `movies`, in that order, by moving, inserting and removing rows.
    void update(std::vector<std::shared_ptr<Movie>> movies);
    // `movies` in the order of the current sort.
    std::vector<std::shared_ptr<Movie>> sorted(std::vector<std::shared_ptr<Movie>> movies) const;

    // The cell texts, as shown.
    static QString durationText(const MovieHeader& header);
    static QString recordedText(const MovieHeader& header);

signals:
    void renameFailed(const QString& message);
    // A movie was renamed or finished loading: its place in the order may have changed.
    void orderMayHaveChanged();

private:
    void watch(const std::shared_ptr<Movie>& movie);
    // Watches the movie shown at `row` again when a new load has replaced the watched one.
    void followNewLoad(const Movie& movie, int row);
    void deliverFinishedLoads();
    void rowChanged(int row);

    std::vector<std::shared_ptr<Movie>> movies_;
    // Per movie: the load being watched (known, not kept) and its thumbnail once it has one.
    struct Watched {
        std::weak_ptr<MovieLoadOperation> loader;
        QImage thumbnail;
    };
    std::map<const Movie*, Watched> watched_;
    // Loads finished on the loading queue, waiting for the GUI thread.
    struct FinishedLoads {
        struct Load {
            std::weak_ptr<Movie> movie;
            std::weak_ptr<MovieLoadOperation> loader;
        };
        std::mutex mutex;
        std::vector<Load> finished;
    };
    const std::shared_ptr<FinishedLoads> inbox_ = std::make_shared<FinishedLoads>();
    // Deliveries from the loading queue check it on the GUI thread: the model may be gone.
    const std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    int sortColumn_ = fileColumn;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};
