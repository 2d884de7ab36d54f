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

MovieListModel* MovieTableView::movieModel() const { return qobject_cast<MovieListModel*>(model()); }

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

QImage MovieTableView::framedDragImage(const QImage& preview, int maxSide, int border) {
    if (preview.isNull() || preview.width() <= 0 || preview.height() <= 0) return {};
    const double room = maxSide - 2.0 * border;
    const double scale = std::min({room / preview.width(), room / preview.height(), 1.0});
    const int width = std::max(1, static_cast<int>(std::lround(preview.width() * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(preview.height() * scale)));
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

QImage MovieTableView::dragPicture(const std::vector<QImage>& pictures) {
    if (pictures.empty()) return {};
    // The cascade stays within a picture's size plus this much, however many movies are dragged:
    // with many of them the pictures overlap more.
    constexpr int kSpread = 64;
    constexpr int kStep = 12;
    const int step = pictures.size() > 1 ? std::min(kStep, kSpread / static_cast<int>(pictures.size() - 1)) : 0;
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
    // Each movie shows its framed preview; one without a preview yet shows its row's file icon
    // until its load finishes.
    auto pictures = std::make_shared<std::vector<QImage>>();
    std::vector<std::size_t> waiting;
    for (int row : rows) {
        const QModelIndex index = model->index(row, MovieListModel::fileColumn);
        indexes << index;
        auto movie = model->movieAt(row);
        if (!movie) continue;
        QImage picture = framedDragImage(toQImage(movie->loadedPreviewImage()));
        if (picture.isNull()) {
            waiting.push_back(pictures->size());
            const QVariant icon = model->data(index, Qt::DecorationRole);
            if (icon.canConvert<QIcon>()) picture = icon.value<QIcon>().pixmap(iconSize()).toImage();
        }
        pictures->push_back(std::move(picture));
        movies.push_back(std::move(movie));
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(model->mimeData(indexes));
    drag->setPixmap(QPixmap::fromImage(dragPicture(*pictures)));
    const QPointer<QDrag> weakDrag(drag);
    for (std::size_t i : waiting) {
        std::weak_ptr<Movie> weakMovie = movies[i];
        movies[i]->loader()->whenFinished([weakDrag, weakMovie, pictures, i] {
            DispatchQueue::main()->async([weakDrag, weakMovie, pictures, i] {
                const auto movie = weakMovie.lock();
                if (!weakDrag || !movie) return;
                QImage framed = framedDragImage(toQImage(movie->loadedPreviewImage()));
                if (framed.isNull()) return;  // a damaged movie keeps the icon
                (*pictures)[i] = std::move(framed);
                weakDrag->setPixmap(QPixmap::fromImage(dragPicture(*pictures)));
            });
        });
    }

    currentDragRows_ = rows;
    const Qt::DropAction action =
        dragRunner_ ? dragRunner_(*drag) : drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    currentDragRows_.reset();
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
