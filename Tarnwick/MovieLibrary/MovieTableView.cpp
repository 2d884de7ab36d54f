#include "Tarnwick/MovieLibrary/MovieTableView.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/MovieLibrary/MovieListModel.h"
#include "Tarnwick/Movies/Movie.h"
#include "Tarnwick/Window/PixelImageQt.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>

// ---- table ----

MovieTableView::MovieTableView(QWidget* parent) : QTableView(parent) {
    setObjectName(QStringLiteral("MovieTable"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Renaming: F2, or "Rename" from the context menu; a double click plays.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setDropIndicatorShown(false);
    setSortingEnabled(true);
    setIconSize(QSize(MovieListModel::kThumbnailSide, MovieListModel::kThumbnailSide));
    verticalHeader()->setDefaultSectionSize(MovieListModel::kThumbnailSide + 6);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
}

void MovieTableView::setMovieModel(MovieListModel* model) {
    setModel(model);
    movieModel_ = model;
    if (model) connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { leavingRows_.reset(); });
}

void MovieTableView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // The view hears of a removal before its selection, which moves the current row off the rows
    // that leave (see currentChanged).
    if (!parent.isValid()) leavingRows_ = std::make_pair(start, end);
    QTableView::rowsAboutToBeRemoved(parent, start, end);
}

void MovieTableView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // A current row that leaves gives way to its neighbour, the one above it first. Scrolled to, that
    // neighbour would pull the view up a row whenever the movie deleted (its delete button just
    // clicked) was the first one shown: the view stays where it is instead.
    const bool displaced = leavingRows_ && !previous.parent().isValid() && previous.row() >= leavingRows_->first &&
                           previous.row() <= leavingRows_->second;
    if (!displaced || !hasAutoScroll()) {
        QTableView::currentChanged(current, previous);
        return;
    }
    setAutoScroll(false);
    QTableView::currentChanged(current, previous);
    setAutoScroll(true);
}

MovieListModel* MovieTableView::movieModel() const { return movieModel_; }

QStringList MovieTableView::acceptableDrop(const QMimeData* mime) const {
    if (currentDragRows_ || !mime || !mime->hasUrls()) return {};
    QStringList files;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        const QString file = url.toLocalFile();
        if (QFileInfo(file).isFile()) files << file;
    }
    return files;
}

namespace {
// A picture's size scaled to fit a square of side `room`, never enlarged.
QSize fittedSize(const QSize& picture, double room) {
    const double scale = std::min({room / picture.width(), room / picture.height(), 1.0});
    return {std::max(1, static_cast<int>(std::lround(picture.width() * scale))),
            std::max(1, static_cast<int>(std::lround(picture.height() * scale)))};
}
}  // namespace

QImage MovieTableView::framedDragImage(const QImage& preview, int maxSide, int border) {
    if (preview.isNull() || preview.width() <= 0 || preview.height() <= 0) return {};
    const QSize fitted = fittedSize(preview.size(), maxSide - 2.0 * border);
    const int width = fitted.width();
    const int height = fitted.height();
    QImage image(width + 2 * border, height + 2 * border, QImage::Format_ARGB32_Premultiplied);
    const QPalette palette = QApplication::palette();
    image.fill(palette.color(QPalette::Base));
    QPainter painter(&image);
    painter.setPen(palette.color(QPalette::Mid));
    painter.drawRect(image.rect().adjusted(0, 0, -1, -1));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(border, border, width, height), preview);
    return image;
}

namespace {
// The cascade stays within a picture's size plus kSpread, however many movies are dragged: with
// many of them the pictures overlap more.
constexpr int kSpread = 64;
constexpr int kStep = 12;

int cascadeStep(std::size_t count) { return count > 1 ? std::min<std::size_t>(kStep, kSpread / (count - 1)) : 0; }
}  // namespace

std::size_t MovieTableView::picturesShown(std::size_t count) { return cascadeStep(count) > 0 ? count : 1; }

QImage MovieTableView::dragPicture(const std::vector<QImage>& pictures) {
    if (pictures.empty()) return {};
    const int step = cascadeStep(pictures.size());
    QSize size;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const int offset = static_cast<int>(i) * step;
        size = size.expandedTo(pictures[i].size() + QSize(offset, offset));
    }
    if (size.isEmpty()) return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (std::size_t i = pictures.size(); i-- > 0;) {
        const int offset = static_cast<int>(i) * step;
        painter.drawImage(QPoint(offset, offset), pictures[i]);
    }
    return image;
}

void MovieTableView::startDrag(Qt::DropActions) {
    auto* model = movieModel();
    if (!model || !selectionModel()) return;
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    if (rows.empty()) return;
    QModelIndexList indexes;
    std::vector<std::shared_ptr<Movie>> movies;
    // Each movie shows its row's picture (the thumbnail, or the file icon until its load has
    // finished) until its framed preview, drawn again on the loading queue, replaces it.
    auto pictures = std::make_shared<std::vector<QImage>>();
    for (int row : rows) {
        const QModelIndex index = model->index(row, MovieListModel::fileColumn);
        indexes << index;
        auto movie = model->movieAt(row);
        if (!movie) continue;
        QImage picture;
        const QVariant decoration = model->data(index, Qt::DecorationRole);
        if (decoration.typeId() == QMetaType::QImage)
            picture = framedDragImage(decoration.value<QImage>());
        else if (decoration.canConvert<QIcon>())
            picture = decoration.value<QIcon>().pixmap(iconSize()).toImage();
        pictures->push_back(std::move(picture));
        movies.push_back(std::move(movie));
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(model->mimeData(indexes));
    drag->setPixmap(QPixmap::fromImage(dragPicture(*pictures)));
    const QPointer<QDrag> weakDrag(drag);
    // Only pictures that show are drawn again, and only while the drag lasts; each comes to the
    // GUI thread at its drag size.
    const auto dragOver = std::make_shared<std::atomic<bool>>(false);
    for (std::size_t i = 0; i < std::min(movies.size(), picturesShown(movies.size())); ++i) {
        movies[i]->withPreviewImage([weakDrag, pictures, i](PixelImage preview) {
            QImage fitted = toQImage(preview);
            const QSize size = fittedSize(fitted.size(), kDragSide - 2.0 * kDragBorder);
            if (!fitted.isNull() && size != fitted.size())
                fitted = fitted.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            DispatchQueue::main()->async([weakDrag, pictures, i, fitted = std::move(fitted)] {
                if (!weakDrag) return;
                QImage framed = framedDragImage(fitted);
                if (framed.isNull()) return;
                (*pictures)[i] = std::move(framed);
                weakDrag->setPixmap(QPixmap::fromImage(dragPicture(*pictures)));
            });
        }, [dragOver] { return dragOver->load(); });
    }

    currentDragRows_ = rows;
    const Qt::DropAction action =
        dragRunner_ ? dragRunner_(*drag) : drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    currentDragRows_.reset();
    dragOver->store(true);
    // A target that moved the files (into the desktop's trash, say) may report the move or only
    // a copy; the files having left their place tells the same.
    std::vector<std::shared_ptr<Movie>> takenAway;
    for (const auto& movie : movies) {
        std::error_code error;
        const bool gone = !std::filesystem::exists(movie->fileUrl(), error) && !error;
        if (action == Qt::MoveAction || gone) takenAway.push_back(movie);
    }
    if (!takenAway.empty()) emit draggedMoviesTakenAway(takenAway);
}

// An entering drag is answered as a moving one.
void MovieTableView::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void MovieTableView::dragMoveEvent(QDragMoveEvent* event) {
    // The whole table is the target: no row is dropped on or between.
    if (acceptableDrop(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MovieTableView::dropEvent(QDropEvent* event) {
    const QStringList files = acceptableDrop(event->mimeData());
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit filesDropped(files);
}

void MovieTableView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && state() != EditingState &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        emit deleteRequested();
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && state() != EditingState &&
        currentIndex().isValid()) {
        emit activated(currentIndex());
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// ---- actions column ----

QRect MovieActionDelegate::buttonRect(const QRect& cell, Button button) {
    const int width = 32, height = 26, gap = 6;
    const int left = cell.left() + (cell.width() - 2 * width - gap) / 2;
    const int top = cell.top() + (cell.height() - height) / 2;
    if (button == Button::play) return {left, top, width, height};
    if (button == Button::remove) return {left + width + gap, top, width, height};
    return {};
}

MovieActionDelegate::Button MovieActionDelegate::buttonAt(const QRect& rect, const QPoint& point) {
    if (buttonRect(rect, Button::play).contains(point)) return Button::play;
    if (buttonRect(rect, Button::remove).contains(point)) return Button::remove;
    return Button::none;
}

void MovieActionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex&) const {
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, option.palette.highlight());
    for (Button button : {Button::play, Button::remove}) {
        QStyleOptionButton face;
        face.rect = buttonRect(option.rect, button);
        face.state = QStyle::State_Enabled | QStyle::State_Raised;
        face.icon = style->standardIcon(button == Button::play ? QStyle::SP_MediaPlay : QStyle::SP_TrashIcon);
        face.iconSize = QSize(16, 16);
        style->drawControl(QStyle::CE_PushButton, &face, painter, option.widget);
    }
}

QSize MovieActionDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {84, 30}; }

bool MovieActionDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    switch (buttonAt(option.rect, mouse->position().toPoint())) {
    case Button::play: emit playClicked(index.row()); return true;
    case Button::remove: emit deleteClicked(index.row()); return true;
    case Button::none: return false;
    }
    return false;
}
