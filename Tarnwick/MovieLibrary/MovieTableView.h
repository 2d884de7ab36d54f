#pragma once
// The movie list's table view, its drag source and drop target, and the play and delete buttons
// of its actions column.
//
// Rows dragged out leave as the movies' file URLs ("text/uri-list") to be copied or moved: a file
// manager gets a copy of each movie file and the library stays as it is, while a target that takes
// the files away (the desktop's trash) has them deleted from the library, so that the list and the
// folder agree. Each dragged movie shows its framed preview, or the file's icon until the preview
// is ready. While such a drag is under way the table takes no drop, so it never takes its own rows. Files dropped on the table (local file
// URLs) are handed on for import; anything else is refused. The Delete and Backspace keys ask to
// delete the selected rows. Rows that leave (a movie deleted) leave the view where it is.

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Movie;
class MovieListModel;
class QDrag;
class QMimeData;

class MovieTableView final : public QTableView {
    Q_OBJECT
public:
    explicit MovieTableView(QWidget* parent = nullptr);

    // Shows `model` (setModel) and keeps it as the movie list whose rows are dragged.
    void setMovieModel(MovieListModel* model);
    MovieListModel* movieModel() const;
    // The rows of a drag that started here, in ascending order; none when no such drag is on.
    const std::optional<std::vector<int>>& currentDragRows() const { return currentDragRows_; }
    // The local files a drop of `mime` would bring in; empty when the table would refuse it.
    QStringList acceptableDrop(const QMimeData* mime) const;

    // The picture a dragged movie shows: its preview scaled to fit `maxSide` (never enlarged),
    // on the base colour with a frame `border` pixels wide.
    static constexpr int kDragSide = 256;
    static constexpr int kDragBorder = 5;
    static QImage framedDragImage(const QImage& preview, int maxSide = kDragSide, int border = kDragBorder);
    // The picture of a drag: the pictures of the dragged movies cascading down and to the right
    // from the first, the first on top.
    static QImage dragPicture(const std::vector<QImage>& pictures);
    // How many of `count` cascading pictures show anything of themselves: all while each lies
    // offset from the next, else (a drag of very many movies) only the first.
    static std::size_t picturesShown(std::size_t count);
    // What runs a drag that starts here and answers the action that ended it (tests stand in for
    // the desktop's drag loop); none: the drag's own exec, offering copy and move.
    void setDragRunner(std::function<Qt::DropAction(QDrag&)> runner) { dragRunner_ = std::move(runner); }

signals:
    void filesDropped(const QStringList& files);
    void deleteRequested();
    // A drag from here ended with the movies' files taken away: the target reported a move, or
    // the files left the folder (as a drop on the desktop's trash moves them).
    void draggedMoviesTakenAway(const std::vector<std::shared_ptr<Movie>>& movies);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    QPointer<MovieListModel> movieModel_;
    // The rows on their way out of the model, from the notice of their removal until it is done.
    std::optional<std::pair<int, int>> leavingRows_;
    std::optional<std::vector<int>> currentDragRows_;
    std::function<Qt::DropAction(QDrag&)> dragRunner_;
};

// The actions column: a play and a delete button in each row.
class MovieActionDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    enum class Button { none, play, remove };
    // The button under `point` in a cell of `rect`.
    static Button buttonAt(const QRect& rect, const QPoint& point);
    static QRect buttonRect(const QRect& cell, Button button);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

signals:
    void playClicked(int row);
    void deleteClicked(int row);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};
