// The movie list window offscreen: applying new lists as row moves, sorting, previews arriving as
// row updates, which rows an action takes, renaming in place, the buttons and the Delete key,
// dragging out and dropping in, and the window's remembered open state.

#include "tests/Tarnwick/MovieLibrary/MovieLibraryTestSupport.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/MovieLibrary/MovieListModel.h"
#include "Tarnwick/MovieLibrary/MovieListViewController.h"
#include "Tarnwick/MovieLibrary/MovieListWindowController.h"
#include "Tarnwick/MovieLibrary/MovieTableView.h"

#include <QAbstractItemModelTester>
#include <QDrag>
#include <QDropEvent>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <fstream>
#include <map>

namespace {

using namespace movielibtest;
namespace fs = std::filesystem;

void touch(const fs::path& file, const std::string& content = "x") { std::ofstream(file) << content; }

std::vector<std::string> rowNames(const MovieListModel& model) {
    std::vector<std::string> names;
    for (const auto& movie : model.movies()) names.push_back(movie->fileName());
    return names;
}

// Movies named by one letter each, never loaded (their loads wait for data files never given).
class ModelUpdateTest : public ::testing::Test {
protected:
    std::vector<std::shared_ptr<Movie>> movies(const std::string& letters) {
        std::vector<std::shared_ptr<Movie>> result;
        for (char letter : letters) {
            auto& movie = byLetter[letter];
            if (!movie) movie = Movie::create(std::string(1, letter) + ".twmov", loading);
            result.push_back(movie);
        }
        return result;
    }
    std::shared_ptr<MovieLoading> loading = std::make_shared<MovieLoading>();
    std::map<char, std::shared_ptr<Movie>> byLetter;
};

TEST_F(ModelUpdateTest, NewListsBecomeMovesInsertionsAndRemovalsThatKeepTheModelSound) {
    struct Case {
        std::string from, to;
        int moves, insertions, removals;
    };
    const std::vector<Case> cases = {
        {"", "ABC", 0, 3, 0},     {"ABC", "CAB", 1, 0, 0}, {"ABCD", "DCBA", 3, 0, 0},  {"ABC", "ABDC", 0, 1, 0},
        {"ABCD", "BD", 0, 0, 2},  {"ABC", "", 0, 0, 1},    {"ABC", "XBY", 0, 2, 2},    {"ABCDE", "EABCD", 1, 0, 0},
        {"ABC", "ABC", 0, 0, 0},  {"AB", "BAC", 1, 1, 0},  {"ABCDE", "ABDE", 0, 0, 1}, {"ABCDE", "AE", 0, 0, 1},
        {"ABCD", "DCA", 2, 0, 1},
    };
    for (const Case& c : cases) {
        MovieListModel model;
        model.update(movies(c.from));
        // Qt's own checker watches every signal of the model for broken rules.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        std::vector<QPersistentModelIndex> kept;
        for (int row = 0; row < model.rowCount(); ++row) kept.emplace_back(model.index(row, 0));
        const auto before = model.movies();

        model.update(movies(c.to));
        std::vector<std::string> expected;
        for (char letter : c.to) expected.push_back(std::string(1, letter) + ".twmov");
        EXPECT_EQ(rowNames(model), expected) << c.from << " -> " << c.to;
        EXPECT_EQ(moved.count(), c.moves) << c.from << " -> " << c.to;
        EXPECT_EQ(inserted.count(), c.insertions) << c.from << " -> " << c.to;
        EXPECT_EQ(removed.count(), c.removals) << c.from << " -> " << c.to;
        EXPECT_EQ(reset.count(), 0);
        // A row that stays keeps its index on the same movie wherever it went.
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (kept[i].isValid()) {
                EXPECT_EQ(model.movieAt(kept[i].row()), before[i]) << c.from << " -> " << c.to;
            }
    }
}

// Presses on a row's name, moves past the drag distance and releases: a drag of the selected rows.
void dragFromRow(MovieTableView& table, int row) {
    const QRect cell = table.visualRect(table.model()->index(row, MovieListModel::fileColumn));
    QTest::mousePress(table.viewport(), Qt::LeftButton, {}, cell.center());
    // The first move arms the drag, the next one past the drag distance starts it.
    for (const QPoint offset : {QPoint(2, 2), QPoint(40, 40)}) {
        const QPointF at(cell.center() + offset);
        QMouseEvent move(QEvent::MouseMove, at, table.viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(table.viewport(), &move);
    }
    QTest::mouseRelease(table.viewport(), Qt::LeftButton, {}, cell.center() + QPoint(40, 40));
}

class MovieListTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        services.play = [this](const std::vector<std::shared_ptr<Movie>>& movies) {
            for (const auto& movie : movies) played.push_back(movie->fileName());
        };
    }
    std::unique_ptr<MovieListViewController> makeController() {
        auto controller = std::make_unique<MovieListViewController>(manager, services);
        controller->resize(700, 400);
        return controller;
    }
    void waitForLoads() {
        for (const auto& movie : manager->movies()) movie->loader()->waitUntilFinished();
        processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    MovieListViewController::Services services;
    std::vector<std::string> played;
};

TEST_F(MovieListTest, SortsByEveryColumnBothWays) {
    // Frame counts: short (3 datagrams), long (12), and a damaged file (0, "Load Error").
    const auto shortMovie = MovieFixtures::recordMovie(folder(), 3);
    fs::rename(shortMovie, folder() / "b-short.twmov");
    const auto longMovie = MovieFixtures::recordMovie(folder(), 12);
    fs::rename(longMovie, folder() / "C-long.twmov");
    touch(folder() / "a-damaged.twmov", "damaged");
    auto controller = makeController();
    waitForLoads();
    MovieListModel& model = *controller->model();
    using Names = std::vector<std::string>;
    const Names byName = {"a-damaged.twmov", "b-short.twmov", "C-long.twmov"};
    EXPECT_EQ(rowNames(model), byName);
    model.sort(MovieListModel::fileColumn, Qt::DescendingOrder);
    EXPECT_EQ(rowNames(model), Names(byName.rbegin(), byName.rend()));
    model.sort(MovieListModel::durationColumn, Qt::AscendingOrder);
    EXPECT_EQ(rowNames(model), (Names{"a-damaged.twmov", "b-short.twmov", "C-long.twmov"}));
    model.sort(MovieListModel::durationColumn, Qt::DescendingOrder);
    EXPECT_EQ(rowNames(model), (Names{"C-long.twmov", "b-short.twmov", "a-damaged.twmov"}));
    // "Load Error" sorts among the names; the two "Kas" movies tie and go by name.
    model.sort(MovieListModel::protagonistColumn, Qt::AscendingOrder);
    EXPECT_EQ(rowNames(model), (Names{"b-short.twmov", "C-long.twmov", "a-damaged.twmov"}));
    model.sort(MovieListModel::recordedColumn, Qt::AscendingOrder);
    EXPECT_EQ(rowNames(model).front(), "a-damaged.twmov");

    const QModelIndex damaged = model.index(0, MovieListModel::durationColumn);
    EXPECT_EQ(model.data(damaged, Qt::DisplayRole).toString(), QStringLiteral("\u2014"));
    EXPECT_EQ(model.data(model.index(0, MovieListModel::protagonistColumn), Qt::DisplayRole).toString(),
              QStringLiteral("Load Error"));
}

TEST(MovieListCells, DurationIsAbbreviatedHoursMinutesAndSeconds) {
    const std::vector<std::pair<std::uint32_t, QString>> cases = {
        {0, "0s"}, {47, "10s"}, {470, "1m 40s"}, {4700 * 4, "1h 6m 40s"}};
    for (const auto& [frames, text] : cases) {
        MovieHeader header;
        header.frameCount = frames;
        EXPECT_EQ(MovieListModel::durationText(header), text) << frames;
    }
}

TEST_F(MovieListTest, APreviewArrivesAsAnUpdateOfItsRowAndAStaleOneIsDropped) {
    auto library = makeManager(false);
    recordPictureMovie(folder());
    touch(folder() / "leaves.twmov", "damaged");
    MovieListViewController controller(library, services);
    MovieListModel& model = *controller.model();
    ASSERT_EQ(model.rowCount(), 2);
    const int pictureRow = model.movieAt(0)->fileName() == "leaves.twmov" ? 1 : 0;
    const auto picture = model.movieAt(pictureRow);
    const auto leaving = model.movieAt(1 - pictureRow);
    EXPECT_TRUE(model.data(model.index(pictureRow, 0), Qt::DecorationRole).canConvert<QIcon>());

    model.update({picture});  // the other movie leaves the list before its load ends
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    library->loading()->setPreviewResources(previewResources());
    ASSERT_TRUE(processEventsUntil(
        [&] { return model.data(model.index(0, 0), Qt::DecorationRole).typeId() == QMetaType::QImage; }));
    leaving->loader()->waitUntilFinished();
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    const QImage thumbnail = model.data(model.index(0, 0), Qt::DecorationRole).value<QImage>();
    EXPECT_EQ(thumbnail.width(), MovieListModel::kThumbnailSide);
    ASSERT_GE(changed.count(), 1);
    for (const auto& arguments : changed) EXPECT_EQ(arguments.at(0).toModelIndex().row(), 0);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_NE(model.data(model.index(0, MovieListModel::durationColumn), Qt::DisplayRole).toString(),
              QStringLiteral("\u2014"));
}

// A repair loads the movie again while the library's list stays as it is. The row follows the new
// load and shows the mended movie to a view, which reads a row again only when told it changed.
TEST_F(MovieListTest, ARepairedMovieShowsItsNewLoadThoughTheListStaysTheSame) {
    const auto file = unfinishedMovie(folder());
    MovieListViewController controller(manager, services);
    MovieListModel& model = *controller.model();
    ASSERT_EQ(model.rowCount(), 1);
    struct Shown {
        QString protagonist, duration;
        bool thumbnail = false;
    } shown;
    const auto readRow = [&] {
        shown.protagonist = model.data(model.index(0, MovieListModel::protagonistColumn), Qt::DisplayRole).toString();
        shown.duration = model.data(model.index(0, MovieListModel::durationColumn), Qt::DisplayRole).toString();
        shown.thumbnail =
            model.data(model.index(0, MovieListModel::fileColumn), Qt::DecorationRole).typeId() == QMetaType::QImage;
    };
    readRow();
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& first, const QModelIndex& last) {
        if (first.row() <= 0 && last.row() >= 0) readRow();
    });
    ASSERT_TRUE(processEventsUntil([&] { return shown.protagonist == "Load Error"; }, std::chrono::seconds(20)));
    const auto listChanges = [&] {
        std::lock_guard lock(mutex);
        return posted.size();
    };
    const std::size_t changesBefore = listChanges();

    EXPECT_GT(MovieFileManager::repairMovieFrameCount(file, *center), 0u);
    EXPECT_TRUE(
        processEventsUntil([&] { return shown.protagonist == "Kas" && shown.thumbnail; }, std::chrono::seconds(20)))
        << shown.protagonist.toStdString();
    EXPECT_NE(shown.duration, QStringLiteral("\u2014"));
    manager->waitForChanges();
    EXPECT_EQ(listChanges(), changesBefore) << "the list itself never changed";
}

// A row keeps what it shows and no more: no load operation, and the thumbnail's pixels shared
// with the movie (about 16 KB a movie, where a full preview was 1.2 MB). Loads that finish while
// the GUI thread is busy reach it as one delivery, not one each.
TEST_F(MovieListTest, LoadsFinishedMeanwhileArriveTogetherAndRowsHoldOnlyTheirThumbnails) {
    auto library = makeManager(false);
    for (std::uint32_t frames = 3; frames < 15; ++frames) MovieFixtures::recordMovie(folder(), frames);
    MovieListViewController controller(library, services);
    MovieListModel& model = *controller.model();
    ASSERT_EQ(model.rowCount(), 12);
    model.sort(MovieListModel::durationColumn, Qt::DescendingOrder);
    QSignalSpy reorders(&model, &MovieListModel::orderMayHaveChanged);

    library->loading()->setPreviewResources(previewResources());
    library->loading()->waitUntilIdle();  // every load has finished; the GUI thread saw none yet
    // Sorted by length once the lengths were known, in one go.
    const auto sortedByLength = [&] {
        for (int row = 1; row < model.rowCount(); ++row)
            if (model.movieAt(row - 1)->loader()->header().frameCount <=
                model.movieAt(row)->loader()->header().frameCount)
                return false;
        return true;
    };
    ASSERT_TRUE(processEventsUntil(sortedByLength));
    EXPECT_EQ(reorders.count(), 1);

    for (int row = 0; row < model.rowCount(); ++row) {
        const auto movie = model.movieAt(row);
        EXPECT_EQ(movie->loader().use_count(), 2) << row;  // the movie's and this copy
        const QImage shown = model.data(model.index(row, 0), Qt::DecorationRole).value<QImage>();
        ASSERT_EQ(shown.size(), QSize(Movie::kThumbnailSide, 63)) << row;
        EXPECT_EQ(static_cast<const void*>(shown.constBits()),
                  static_cast<const void*>(movie->loadedThumbnail().data()));
    }
}

TEST_F(MovieListTest, AnActionOnARowOutsideTheSelectionTakesThatRowAndInsideItTheSelection) {
    for (const char* name : {"a.twmov", "b.twmov", "c.twmov"}) touch(folder() / name);
    auto controller = makeController();
    QItemSelectionModel& selection = *controller->tableView()->selectionModel();
    const auto rows = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    selection.select(controller->model()->index(0, 0), rows);
    selection.select(controller->model()->index(2, 0), rows);
    controller->playClickedMovie(1);
    controller->playClickedMovie(2);
    controller->playClickedMovie(-1);
    EXPECT_EQ(played, (std::vector<std::string>{"b.twmov", "a.twmov", "c.twmov"}));

    // The context menu's delete, on a row inside the selection: both selected movies.
    QMenu* menu = controller->makeContextMenu(0);
    const auto actions = menu->actions();
    auto trash = std::find_if(actions.begin(), actions.end(), [](QAction* a) { return a->text() == "Move to Trash"; });
    ASSERT_NE(trash, actions.end());
    (*trash)->trigger();
    manager->waitForChanges();
    EXPECT_EQ(trashed, (std::vector<fs::path>{folder() / "a.twmov", folder() / "c.twmov"}));
    ASSERT_TRUE(processEventsUntil([&] { return controller->model()->rowCount() == 1; }));
    EXPECT_EQ(rowNames(*controller->model()), (std::vector<std::string>{"b.twmov"}));
}

TEST_F(MovieListTest, ButtonsPlayAndDeleteTheirRowAndTheDeleteKeyTheSelection) {
    for (const char* name : {"a.twmov", "b.twmov", "c.twmov"}) touch(folder() / name);
    auto controller = makeController();
    controller->show();
    MovieTableView& table = *controller->tableView();
    auto clickButton = [&](int row, MovieActionDelegate::Button button) {
        const QRect cell = table.visualRect(controller->model()->index(row, MovieListModel::actionsColumn));
        QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, MovieActionDelegate::buttonRect(cell, button).center());
    };
    clickButton(1, MovieActionDelegate::Button::play);
    EXPECT_EQ(played, (std::vector<std::string>{"b.twmov"}));
    clickButton(2, MovieActionDelegate::Button::remove);
    manager->waitForChanges();
    EXPECT_EQ(trashed, (std::vector<fs::path>{folder() / "c.twmov"}));
    ASSERT_TRUE(processEventsUntil([&] { return controller->model()->rowCount() == 2; }));

    table.selectRow(0);
    QTest::keyClick(&table, Qt::Key_Delete);
    manager->waitForChanges();
    EXPECT_EQ(trashed.back(), folder() / "a.twmov");
    ASSERT_TRUE(processEventsUntil([&] { return controller->model()->rowCount() == 1; }));
}

// A movie deleted from a list longer than its view leaves the rows shown in their place: the first
// row shown stays, whole at the top (the one after it when it was the one deleted), and the rows
// below close up under it. The delete buttons are clicked as a player clicks them.
TEST_F(MovieListTest, ADeletedMovieLeavesTheRowsShownInTheirPlace) {
    for (int i = 0; i < 40; ++i) touch(folder() / QString::asprintf("m%02d.twmov", i).toStdString());
    auto controller = makeController();
    controller->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.get()));
    MovieTableView& table = *controller->tableView();
    const MovieListModel& model = *controller->model();
    QScrollBar& bar = *table.verticalScrollBar();
    ASSERT_TRUE(processEventsUntil([&] { return bar.maximum() > 10; }));
    bar.setValue(bar.maximum() / 2);
    // The first row shown, and how far its top lies from the view's (a row cut at the top: below 0).
    const auto firstShown = [&] {
        const int row = table.rowAt(0);
        const auto movie = model.movieAt(row);
        return std::make_pair(movie ? movie->fileName() : std::string(), table.rowViewportPosition(row));
    };
    const auto deleteRow = [&](int row) {
        const int rows = model.rowCount(), maximum = bar.maximum();
        const QRect cell = table.visualRect(model.index(row, MovieListModel::actionsColumn));
        QTest::mouseClick(table.viewport(), Qt::LeftButton, {},
                          MovieActionDelegate::buttonRect(cell, MovieActionDelegate::Button::remove).center());
        // The row gone, and the view laid out again for one row less.
        return processEventsUntil([&] { return model.rowCount() == rows - 1 && bar.maximum() < maximum; });
    };
    const auto [first, top] = firstShown();
    ASSERT_EQ(top, 0);
    const int firstRow = table.rowAt(0);

    ASSERT_TRUE(deleteRow(firstRow + 1));
    EXPECT_EQ(firstShown(), std::make_pair(first, 0));
    EXPECT_EQ(model.movieAt(firstRow + 1)->fileName(), QString::asprintf("m%02d.twmov", firstRow + 2).toStdString())
        << "the rows below close up";

    ASSERT_TRUE(deleteRow(firstRow));
    EXPECT_EQ(firstShown(), std::make_pair(QString::asprintf("m%02d.twmov", firstRow + 2).toStdString(), 0));
    EXPECT_EQ(trashed, (std::vector<fs::path>{folder() / QString::asprintf("m%02d.twmov", firstRow + 1).toStdString(),
                                              folder() / first}));
}

TEST_F(MovieListTest, ANameThatCannotBeUsedShowsTheAlertAndTheRealNameStays) {
    touch(folder() / "old.twmov");
    touch(folder() / "taken.twMov", "another movie");
    auto controller = makeController();
    controller->show();
    MovieListModel& model = *controller->model();
    const int row = model.movieAt(0)->fileName() == "old.twmov" ? 0 : 1;
    const QModelIndex name = model.index(row, MovieListModel::fileColumn);
    for (const char* typed : {"a/b", "taken", ""}) {
        EXPECT_FALSE(model.setData(name, QString::fromUtf8(typed), Qt::EditRole)) << typed;
        ASSERT_NE(controller->renameAlert(), nullptr) << typed;
        EXPECT_EQ(controller->renameAlert()->text(), "An error occurred while renaming this movie file.");
        EXPECT_FALSE(controller->renameAlert()->informativeText().isEmpty());
        controller->renameAlert()->close();
        EXPECT_EQ(model.data(name, Qt::DisplayRole).toString(), "old.twmov") << typed;
    }
    EXPECT_EQ(MovieFixtures::readFile(folder() / "taken.twMov").size(), std::string("another movie").size());

    EXPECT_TRUE(model.setData(name, QStringLiteral("trip"), Qt::EditRole));
    EXPECT_TRUE(fs::exists(folder() / "trip.twMov"));
    ASSERT_TRUE(processEventsUntil([&] { return rowNames(model).front() == "taken.twMov"; }));
    EXPECT_EQ(rowNames(model), (std::vector<std::string>{"taken.twMov", "trip.twMov"}));
}

TEST_F(MovieListTest, DragsCarryFileUrlsToCopyAndDroppedFilesAreImported) {
    touch(folder() / "mine.twmov");
    auto controller = makeController();
    MovieListModel& model = *controller->model();
    std::unique_ptr<QMimeData> dragged(model.mimeData({model.index(0, 0), model.index(0, 2)}));
    EXPECT_EQ(dragged->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString((folder() / "mine.twmov")))});
    EXPECT_TRUE(dragged->hasFormat("text/uri-list"));
    EXPECT_EQ(model.supportedDragActions(), Qt::CopyAction | Qt::MoveAction);

    const auto source = outside() / "dropped.twmov";
    touch(source, "dropped");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(source.string())),
                  QUrl(QStringLiteral("https://example.invalid/remote.twmov"))});
    EXPECT_EQ(controller->tableView()->acceptableDrop(&mime), QStringList{QString::fromStdString(source.string())});
    QMimeData text;
    text.setText(QStringLiteral("just words"));
    EXPECT_TRUE(controller->tableView()->acceptableDrop(&text).isEmpty());

    QWidget* viewport = controller->tableView()->viewport();
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    manager->waitForChanges();
    ASSERT_TRUE(processEventsUntil([&] { return model.rowCount() == 2; }));
    EXPECT_EQ(rowNames(model), (std::vector<std::string>{"dropped.twmov", "mine.twmov"}));
    EXPECT_TRUE(fs::exists(source));

    // An import that fails is reported in the sidebar, and nothing joins the list.
    fs::remove_all(folder());
    QCoreApplication::sendEvent(viewport, &enter);
    QDropEvent again(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &again);
    manager->waitForChanges();
    const auto lines = sidebarLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("* Couldn't import the movie file 'dropped.twmov': ", 0), 0u) << lines[0];
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(model.rowCount(), 2);
}

TEST_F(MovieListTest, TheTableNeverTakesItsOwnRowsAndADraggedMovieShowsItsFramedPreview) {
    recordPictureMovie(folder());
    touch(folder() / "second.twmov", "damaged");
    auto controller = makeController();
    waitForLoads();
    controller->show();
    MovieTableView& table = *controller->tableView();
    table.selectAll();
    std::optional<std::vector<int>> rowsDuringDrag;
    bool enterAccepted = true, dropAccepted = true;
    QSize thumbnailSize, pixmapSize;
    QList<QUrl> urls;
    table.setDragRunner([&](QDrag& drag) -> Qt::DropAction {
        rowsDuringDrag = table.currentDragRows();
        // The row's thumbnail framed at once; the full preview, drawn again, replaces it.
        thumbnailSize = drag.pixmap().size();
        processEventsUntil([&] { return drag.pixmap().size() == QSize(256, 253); }, std::chrono::seconds(30));
        pixmapSize = drag.pixmap().size();
        urls = drag.mimeData()->urls();
        // The rows come back over the table itself.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(table.viewport(), &enter);
        enterAccepted = enter.isAccepted();
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(table.viewport(), &drop);
        dropAccepted = drop.isAccepted();
        return Qt::IgnoreAction;
    });
    // The picture's movie sorts first ("2026...") and leads the drag.
    dragFromRow(table, 0);

    ASSERT_TRUE(rowsDuringDrag.has_value());
    EXPECT_EQ(*rowsDuringDrag, (std::vector<int>{0, 1}));
    EXPECT_FALSE(table.currentDragRows().has_value());
    EXPECT_FALSE(enterAccepted);
    EXPECT_FALSE(dropAccepted);
    EXPECT_EQ(urls.size(), 2);
    // The 547 x 540 preview framed, with the damaged movie's icon under it.
    EXPECT_LT(thumbnailSize.width(), 128);
    EXPECT_EQ(pixmapSize, QSize(256, 253));
    manager->waitForChanges();
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(controller->model()->rowCount(), 2);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder())) ++files;
    EXPECT_EQ(files, 2u);
}

// A drop target that takes the dragged files away has them deleted from the library, whether it
// reports the move or only the files' leaving tells it; meanwhile a movie whose preview arrives
// changes its drag picture from the file icon to the framed preview.
TEST_F(MovieListTest, ADragWhoseTargetTakesTheFilesDeletesTheMovies) {
    manager = makeManager(/*withResources=*/false);  // the loads wait, so the previews come mid-drag
    for (const char* name : {"a.twmov", "b.twmov"}) fs::rename(recordPictureMovie(folder()), folder() / name);
    touch(folder() / "c.twmov", "damaged");
    auto controller = makeController();
    controller->show();
    MovieTableView& table = *controller->tableView();
    MovieListModel& model = *controller->model();
    ASSERT_TRUE(processEventsUntil([&] { return model.rowCount() == 3; }));
    table.selectionModel()->select(QItemSelection(model.index(0, 0), model.index(1, 0)),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QSize icon =
        model.data(model.index(0, MovieListModel::fileColumn), Qt::DecorationRole).value<QIcon>().pixmap(table.iconSize()).size();
    QSize iconsPicture, previewsPicture;
    table.setDragRunner([&](QDrag& drag) {
        iconsPicture = drag.pixmap().size();
        manager->loading()->setPreviewResources(previewResources());
        // Three loads, then the two previews drawn again: slow under a sanitizer on a busy machine.
        processEventsUntil([&] { return drag.pixmap().size() == QSize(256 + 12, 253 + 12); }, std::chrono::seconds(30));
        previewsPicture = drag.pixmap().size();
        return Qt::MoveAction;
    });
    dragFromRow(table, 0);
    EXPECT_EQ(iconsPicture, icon + QSize(12, 12)) << "two icons, the second 12 pixels down and right";
    EXPECT_EQ(previewsPicture, QSize(256 + 12, 253 + 12)) << "both icons gave way to the previews";
    manager->waitForChanges();
    EXPECT_EQ(trashed, (std::vector<fs::path>{folder() / "a.twmov", folder() / "b.twmov"}));
    ASSERT_TRUE(processEventsUntil([&] { return rowNames(model) == std::vector<std::string>{"c.twmov"}; }));

    // A target that moved the file itself and answered with a copy: the movie leaves the list
    // without another trip to the trash.
    table.selectRow(0);
    table.setDragRunner([&](QDrag&) {
        fs::rename(folder() / "c.twmov", outside() / "c.twmov");
        return Qt::CopyAction;
    });
    dragFromRow(table, 0);
    manager->waitForChanges();
    EXPECT_EQ(trashed.size(), 2u);
    EXPECT_TRUE(processEventsUntil([&] { return model.rowCount() == 0; }));
    EXPECT_TRUE(sidebarLines().empty());

    // A plain copy leaves the library alone.
    touch(folder() / "d.twmov", "damaged");
    manager->refresh();
    ASSERT_TRUE(processEventsUntil([&] { return model.rowCount() == 1; }));
    table.selectRow(0);
    table.setDragRunner([](QDrag&) { return Qt::CopyAction; });
    dragFromRow(table, 0);
    manager->waitForChanges();
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(fs::exists(folder() / "d.twmov"));
}

TEST(MovieListDrag, FramedPreviewFitsTheSideAndIsNeverEnlarged) {
    struct Case {
        QSize preview, framed;
    };
    for (const Case& c : {Case{{547, 540}, {256, 253}}, Case{{100, 50}, {110, 60}}, Case{{246, 300}, {212, 256}}}) {
        QImage preview(c.preview, QImage::Format_ARGB32_Premultiplied);
        preview.fill(Qt::red);
        EXPECT_EQ(MovieTableView::framedDragImage(preview).size(), c.framed) << c.preview.width();
    }
    EXPECT_TRUE(MovieTableView::framedDragImage(QImage()).isNull());
}

TEST_F(MovieListTest, TheWindowRemembersWhetherItIsOpenExceptWhenClosedByQuitting) {
    UserDefaults store(temp.path() / "defaults.json");
    AppDefaults defaults(store);
    bool terminating = false;
    auto makeWindow = [&] {
        return std::make_unique<MovieListWindowController>(
            MovieListWindowController::Options{manager, services, &store, [&] { return terminating; }});
    };
    {
        auto window = makeWindow();
        processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_FALSE(window->isVisible());
        window->showWindow();
        EXPECT_TRUE(defaults.movieWindowOpen.get());
        window->close();
        EXPECT_FALSE(defaults.movieWindowOpen.get());
    }
    defaults.movieWindowOpen.set(true);
    auto window = makeWindow();
    ASSERT_TRUE(processEventsUntil([&] { return window->isVisible(); }));
    terminating = true;
    window->close();
    EXPECT_TRUE(defaults.movieWindowOpen.get());
}

}  // namespace
