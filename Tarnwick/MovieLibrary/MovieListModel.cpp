#include "Tarnwick/MovieLibrary/MovieListModel.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Movies/MoviePlayer.h"
#include "Tarnwick/Window/PixelImageQt.h"

#include <QCollator>
#include <QDateTime>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace {

// What a row shows of its movie, read once.
struct RowFacts {
    QString fileName;
    std::string path;
    bool hasHeader = false;  // the load succeeded in reading the opening frames
    MovieHeader header;
    QString characterName;
};

RowFacts factsOf(const Movie& movie) {
    RowFacts facts;
    const auto file = movie.fileUrl();
    facts.fileName = QString::fromStdString(file.filename().string());
    facts.path = file.string();
    const auto loader = movie.loader();
    facts.header = loader->header();
    facts.characterName = QString::fromStdString(loader->characterName());
    facts.hasHeader = loader->state().is<MovieLoadState::loaded>();
    return facts;
}

// The thumbnail as Qt draws it, sharing the movie's pixels rather than copying them.
QImage sharedImage(const PixelImage& picture) {
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) return {};
    auto* owner = new std::shared_ptr<const void>(picture.pixelOwner());
    return QImage(
        reinterpret_cast<const uchar*>(picture.data()), picture.width(), picture.height(),
        static_cast<qsizetype>(picture.bytesPerRow()), QImage::Format_ARGB32_Premultiplied,
        [](void* info) { delete static_cast<std::shared_ptr<const void>*>(info); }, owner);
}

}  // namespace

MovieListModel::MovieListModel(QObject* parent) : QAbstractTableModel(parent) {}

int MovieListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(movies_.size());
}

int MovieListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

std::shared_ptr<Movie> MovieListModel::movieAt(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= movies_.size()) return nullptr;
    return movies_[static_cast<std::size_t>(row)];
}

int MovieListModel::rowOf(const Movie& movie) const {
    for (std::size_t i = 0; i < movies_.size(); ++i)
        if (movies_[i].get() == &movie) return static_cast<int>(i);
    return -1;
}

QString MovieListModel::durationText(const MovieHeader& header) {
    const auto seconds = static_cast<long long>(std::llround(header.frameCount * MoviePlayer::normal.value));
    const long long hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
    QStringList parts;
    if (hours > 0) parts << QString::number(hours) + QStringLiteral("h");
    if (hours > 0 || minutes > 0) parts << QString::number(minutes) + QStringLiteral("m");
    parts << QString::number(rest) + QStringLiteral("s");
    return parts.join(QLatin1Char(' '));
}

QString MovieListModel::recordedText(const MovieHeader& header) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(header.startDate().time_since_epoch()).count();
    const QDateTime date = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    if (!date.isValid()) return {};
    const QLocale locale;
    // The short date and the time with its seconds.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    if (!timeFormat.contains(QStringLiteral("ss"))) timeFormat.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
    return locale.toString(date.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(date.time(), timeFormat);
}

QVariant MovieListModel::data(const QModelIndex& index, int role) const {
    const auto movie = index.isValid() ? movieAt(index.row()) : nullptr;
    if (!movie) return {};
    if (role == Qt::DecorationRole && index.column() == fileColumn) {
        const auto found = watched_.find(movie.get());
        if (found != watched_.end() && !found->second.thumbnail.isNull()) return found->second.thumbnail;
        // Until the preview exists: the file's icon.
        static const QIcon icon = [] {
            QIcon themed = QIcon::fromTheme(QStringLiteral("video-x-generic"));
            return themed.isNull() ? QFileIconProvider().icon(QFileIconProvider::File) : themed;
        }();
        return icon;
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole) return {};
    const RowFacts facts = factsOf(*movie);
    switch (index.column()) {
    case fileColumn: return role == Qt::ToolTipRole ? QString::fromStdString(facts.path) : facts.fileName;
    case durationColumn: return facts.hasHeader ? durationText(facts.header) : QStringLiteral("\u2014");
    case recordedColumn: return facts.hasHeader ? recordedText(facts.header) : QString();
    case protagonistColumn: {
        if (role != Qt::ToolTipRole) return facts.characterName;
        const MovieLoadState state = movie->loader()->state();
        if (const auto* error = state.getIf<MovieLoadState::error>()) return QString::fromStdString(error->description);
        return facts.characterName;
    }
    default: return {};
    }
}

QVariant MovieListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case fileColumn: return tr("File");
    case durationColumn: return tr("Duration");
    case recordedColumn: return tr("Recorded");
    case protagonistColumn: return tr("Protagonist");
    default: return QString();
    }
}

Qt::ItemFlags MovieListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (index.column() == fileColumn) flags |= Qt::ItemIsEditable;
    return flags;
}

bool MovieListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const auto movie = index.isValid() ? movieAt(index.row()) : nullptr;
    if (!movie || role != Qt::EditRole || index.column() != fileColumn) return false;
    try {
        movie->rename(value.toString().toStdString());
    } catch (const std::exception& error) {
        emit renameFailed(QString::fromStdString(error.what()));
        rowChanged(index.row());
        return false;
    }
    rowChanged(index.row());
    emit orderMayHaveChanged();
    return true;
}

QStringList MovieListModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* MovieListModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<int> rows;
    for (const QModelIndex& index : indexes)
        if (index.isValid()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<QUrl> urls;
    for (int row : rows)
        if (auto movie = movieAt(row)) urls << QUrl::fromLocalFile(QString::fromStdString(movie->fileUrl().string()));
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

Qt::DropActions MovieListModel::supportedDragActions() const { return Qt::CopyAction | Qt::MoveAction; }

Qt::DropActions MovieListModel::supportedDropActions() const { return Qt::CopyAction; }

std::vector<std::shared_ptr<Movie>> MovieListModel::sorted(std::vector<std::shared_ptr<Movie>> movies) const {
    std::vector<RowFacts> facts;
    facts.reserve(movies.size());
    for (const auto& movie : movies) facts.push_back(factsOf(*movie));
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const int column = sortColumn_;
    const bool descending = sortOrder_ == Qt::DescendingOrder;
    auto byColumn = [&](const RowFacts& a, const RowFacts& b) -> int {
        switch (column) {
        case fileColumn: return collator.compare(a.fileName, b.fileName);
        case durationColumn:
            return a.header.frameCount < b.header.frameCount ? -1 : a.header.frameCount > b.header.frameCount;
        case recordedColumn:
            return a.header.startTime < b.header.startTime ? -1 : a.header.startTime > b.header.startTime;
        case protagonistColumn: return collator.compare(a.characterName, b.characterName);
        default: return 0;
        }
    };
    std::vector<std::size_t> order(movies.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        const RowFacts& a = facts[x];
        const RowFacts& b = facts[y];
        if (const int result = byColumn(a, b); result != 0) return descending ? result > 0 : result < 0;
        // Ties: by name, then by path, always ascending.
        if (const int result = collator.compare(a.fileName, b.fileName); result != 0) return result < 0;
        return a.path < b.path;
    });
    std::vector<std::shared_ptr<Movie>> result;
    result.reserve(movies.size());
    for (std::size_t i : order) result.push_back(std::move(movies[i]));
    return result;
}

void MovieListModel::sort(int column, Qt::SortOrder order) {
    if (column < fileColumn || column >= actionsColumn) return;
    sortColumn_ = column;
    sortOrder_ = order;
    update(sorted(movies_));
}

void MovieListModel::update(std::vector<std::shared_ptr<Movie>> movies) {
    dispatchPreconditionOnMain();
    // Rows that stay but whose movie is being loaded again are watched anew.
    for (std::size_t i = 0; i < movies_.size(); ++i) followNewLoad(*movies_[i], static_cast<int>(i));
    if (movies == movies_) return;
    auto& w = movies_;
    // The movies that leave go first, each run of them as one removal where it stands, so that the
    // rows around them keep their place on the screen. Moved to the end one row at a time instead,
    // they would take the view with them: it follows its current row, which is the deleted movie's
    // when its delete button was just clicked, and scrolls to wherever that row goes.
    std::unordered_set<const Movie*> staying;
    staying.reserve(movies.size());
    for (const auto& movie : movies) staying.insert(movie.get());
    const auto leaves = [&](std::size_t i) { return !staying.contains(w[i].get()); };
    for (std::size_t end = w.size(); end > 0;) {
        if (!leaves(end - 1)) {
            --end;
            continue;
        }
        std::size_t begin = end - 1;
        while (begin > 0 && leaves(begin - 1)) --begin;
        beginRemoveRows({}, static_cast<int>(begin), static_cast<int>(end) - 1);
        for (std::size_t i = begin; i < end; ++i) watched_.erase(w[i].get());
        w.erase(w.begin() + static_cast<std::ptrdiff_t>(begin), w.begin() + static_cast<std::ptrdiff_t>(end));
        endRemoveRows();
        end = begin;
    }
    // W is brought in line with the new list front to back: each new movie is moved up from
    // further down, or inserted; what is left over at the end is removed.
    for (std::size_t i = 0; i < movies.size(); ++i) {
        const int row = static_cast<int>(i);
        if (i >= w.size()) {
            beginInsertRows({}, row, row);
            w.push_back(movies[i]);
            endInsertRows();
            watch(movies[i]);
            continue;
        }
        if (w[i] == movies[i]) continue;
        const auto found = std::find(w.begin() + static_cast<std::ptrdiff_t>(i), w.end(), movies[i]);
        if (found != w.end()) {
            // Always upwards (rows before i already match), so the destination is i itself.
            const int from = static_cast<int>(found - w.begin());
            beginMoveRows({}, from, from, {}, row);
            auto movie = std::move(*found);
            w.erase(found);
            w.insert(w.begin() + static_cast<std::ptrdiff_t>(i), std::move(movie));
            endMoveRows();
        } else {
            beginInsertRows({}, row, row);
            w.insert(w.begin() + static_cast<std::ptrdiff_t>(i), movies[i]);
            endInsertRows();
            watch(movies[i]);
        }
    }
    if (w.size() > movies.size()) {
        beginRemoveRows({}, static_cast<int>(movies.size()), static_cast<int>(w.size()) - 1);
        for (std::size_t i = movies.size(); i < w.size(); ++i) watched_.erase(w[i].get());
        w.resize(movies.size());
        endRemoveRows();
    }
}

void MovieListModel::watch(const std::shared_ptr<Movie>& movie) {
    const auto loader = movie->loader();
    watched_[movie.get()] = Watched{loader, {}};
    std::weak_ptr<Movie> weakMovie = movie;
    std::weak_ptr<MovieLoadOperation> weakLoader = loader;
    // A repair loads the movie again without the list changing: the row shows the new load
    // (loading, then the mended movie), not the one that found the damage.
    movie->whenReloaded(alive_, [this, alive = std::weak_ptr<int>(alive_), weakMovie] {
        DispatchQueue::main()->async([this, alive, weakMovie] {
            const auto reloaded = weakMovie.lock();
            if (alive.lock() && reloaded) followNewLoad(*reloaded, rowOf(*reloaded));
        });
    });
    loader->whenFinished([this, alive = std::weak_ptr<int>(alive_), inbox = inbox_, weakMovie, weakLoader] {
        {
            std::lock_guard lock(inbox->mutex);
            inbox->finished.push_back({weakMovie, weakLoader});
            // One delivery on its way takes every load that finishes before it runs.
            if (inbox->finished.size() > 1) return;
        }
        DispatchQueue::main()->async([this, alive] {
            if (alive.lock()) deliverFinishedLoads();
        });
    });
}

void MovieListModel::followNewLoad(const Movie& movie, int row) {
    if (row < 0) return;
    const auto found = watched_.find(&movie);
    if (found == watched_.end() || found->second.loader.lock() == movie.loader()) return;
    watch(movies_[static_cast<std::size_t>(row)]);
    rowChanged(row);
}

namespace {
// Up to this many finished loads, each row is found by walking the list.
constexpr std::size_t kBatchWithoutIndex = 8;
}  // namespace

void MovieListModel::deliverFinishedLoads() {
    std::vector<FinishedLoads::Load> loads;
    {
        std::lock_guard lock(inbox_->mutex);
        loads.swap(inbox_->finished);
    }
    // A library loading thousands of movies delivers them in big batches: their rows are looked
    // up in one index of the list rather than a walk of it each.
    std::unordered_map<const Movie*, int> rows;
    const auto rowOfLoaded = [&](const Movie& movie) {
        if (loads.size() <= kBatchWithoutIndex) return rowOf(movie);
        if (rows.empty()) {
            for (std::size_t i = 0; i < movies_.size(); ++i) rows.emplace(movies_[i].get(), static_cast<int>(i));
        }
        const auto found = rows.find(&movie);
        return found == rows.end() ? -1 : found->second;
    };
    bool shown = false;
    for (const auto& load : loads) {
        const auto movie = load.movie.lock();
        const auto loader = load.loader.lock();
        if (!movie || !loader) continue;
        const auto found = watched_.find(movie.get());
        // A movie that left the list, or a load that a newer one replaced: nothing to show.
        if (found == watched_.end() || found->second.loader.lock() != loader) continue;
        const int row = rowOfLoaded(*movie);
        if (row < 0) continue;
        found->second.thumbnail = sharedImage(movie->loadedThumbnail());
        rowChanged(row);
        shown = true;
    }
    // Loads change no file name, so the order by name stands.
    if (shown && sortColumn_ != fileColumn) emit orderMayHaveChanged();
}

void MovieListModel::rowChanged(int row) { emit dataChanged(index(row, 0), index(row, columnCount_ - 1)); }
