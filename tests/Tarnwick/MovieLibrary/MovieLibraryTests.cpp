// The movie library against a temporary folder: listing, the folder's making, loading (date,
// length, protagonist, preview), damaged files and their repair, renaming, importing and moving
// to the trash, and whether a file lies inside the library.

#include "tests/Tarnwick/MovieLibrary/MovieLibraryTestSupport.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include "Tarnwick/Movies/MovieFileReader.h"
#include "Tarnwick/Movies/MoviePlayer.h"

#include <fstream>

namespace {

using namespace movielibtest;
namespace fs = std::filesystem;

// Replaces any earlier content. The default is enough where a test needs a listed file but no load
// that succeeds.
void touch(const fs::path& file, const std::string& content = "x") { std::ofstream(file) << content; }

// Reads the characters unformatted, so white space survives. A missing file gives an empty string.
std::string contentOf(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(LibraryTest, ListsMovieFilesWhateverTheCaseOfTheirExtensionAndNoFolders) {
    touch(folder() / "a.twmov");
    touch(folder() / "b.TwMoV");
    touch(folder() / "notes.txt");
    touch(folder() / ".import-abc123");
    // A folder with a movie's extension shows that the name alone does not decide; the entry must
    // be a file as well.
    fs::create_directories(folder() / "folder.twmov");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.twmov", "b.TwMoV"}));
}

// A folder that cannot be read gives an empty list, not an exception.
TEST_F(LibraryTest, UnreadableFolderListsNothing) {
    auto library = MovieFileManager::create({temp.path() / "missing", center, nullptr});
    EXPECT_TRUE(library->movies().empty());
}

// When a plain file holds the wanted name, _1, _2 and so on are tried until a folder exists or can
// be made. The steps build on each other: the file put at "Movies" here stays in the way for the
// later calls.
TEST(MovieDirectory, APlainFileInTheWayGivesTheNextFreeFolder) {
    TempFolder temp("tw-moviedir-");
    const auto wanted = temp.path() / "Movies";
    EXPECT_EQ(MovieFileManager::prepareMovieDirectory(wanted), wanted);
    EXPECT_TRUE(fs::is_directory(wanted));

    fs::remove(wanted);
    touch(wanted);
    EXPECT_EQ(MovieFileManager::prepareMovieDirectory(wanted), temp.path() / "Movies_1");
    EXPECT_TRUE(fs::is_directory(temp.path() / "Movies_1"));

    // A file at _1 is skipped; an existing folder at _2 is used as it is.
    fs::remove(temp.path() / "Movies_1");
    touch(temp.path() / "Movies_1");
    fs::create_directories(temp.path() / "Movies_2");
    touch(temp.path() / "Movies_2" / "kept.twmov");
    EXPECT_EQ(MovieFileManager::prepareMovieDirectory(wanted), temp.path() / "Movies_2");
    EXPECT_TRUE(fs::exists(temp.path() / "Movies_2" / "kept.twmov"));

    // The kernel refuses new entries under /proc even to root, so no candidate can be made and the
    // result is empty.
    EXPECT_EQ(MovieFileManager::prepareMovieDirectory("/proc/tarnwick-cannot/Movies"), std::nullopt);
}

TEST_F(LibraryTest, LoadsDateLengthProtagonistAndAPreviewOfTheFirstFrame) {
    const auto file = recordPictureMovie(folder());
    const auto movies = manager->movies();
    ASSERT_EQ(movies.size(), 1u);
    const MovieLoadState state = loaded(movies[0]);
    const auto* result = state.getIf<MovieLoadState::loaded>();
    ASSERT_NE(result, nullptr);
    // The header is read a second time, apart from the library, to have something to compare the
    // load with.
    const MovieHeader header = MovieFileReader(MovieFileReader::readFile(file), false, *center).header();
    EXPECT_EQ(movies[0]->loader()->header(), header);
    EXPECT_EQ(result->data.recordedDate, header.startDate());
    // Movies run at 4.7 frames a second, so 47 frames last 10 seconds.
    EXPECT_DOUBLE_EQ(result->data.duration, header.frameCount / 4.7);
    EXPECT_EQ(result->data.characterName, "Kas");
    EXPECT_EQ(movies[0]->loader()->characterName(), "Kas");

    // The load keeps only the thumbnail (64 x 63, 16 KB): a library of thousands of movies
    // must not hold a full 547 x 540 preview (1.2 MB) for each.
    const PixelImage& thumbnail = result->data.thumbnail;
    EXPECT_EQ(thumbnail.width(), Movie::kThumbnailSide);
    // The preview's shape is kept: 540 * 64 / 547 is 63.2, cut to 63.
    EXPECT_EQ(thumbnail.height(), 63);
    EXPECT_TRUE(movies[0]->loadedThumbnail().sharesPixelsWith(thumbnail));

    // The full preview is drawn again when asked for: the first frame, whose static picture near
    // the centre stands out from the ground. The thumbnail shows it too.
    PixelImage preview;
    // The callback may run on a loading thread and writes to locals of this test, so the test
    // waits until loading is idle before it reads them or returns.
    std::mutex mutex;
    movies[0]->withPreviewImage([&](PixelImage picture) {
        std::lock_guard lock(mutex);
        preview = std::move(picture);
    });
    manager->loading()->waitUntilIdle();
    std::lock_guard lock(mutex);
    ASSERT_EQ(preview.width(), Movie::kPreviewWidth);
    ASSERT_EQ(preview.height(), Movie::kPreviewHeight);
    // Counts the pixels in a rectangle, right and bottom edges excluded, that differ from the top
    // left pixel, which serves as the colour of the ground.
    const auto standsOut = [](const PixelImage& picture, int x0, int y0, int x1, int y1) {
        const std::uint32_t corner = picture.row(0)[0];
        int differing = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) differing += picture.row(y)[x] != corner;
        return differing;
    };
    EXPECT_GT(standsOut(preview, 200, 200, 347, 340), 500);
    // The same region scaled by 64 / 547: 200 becomes 23 and 347 becomes 41. It holds 18 x 17 =
    // 306 pixels against 20580 in the preview, hence the lower threshold.
    EXPECT_GT(standsOut(thumbnail, 23, 23, 41, 40), 10);
}

TEST_F(LibraryTest, ADamagedFileLoadsAsAnErrorAndAnUnfinishedOneIsRepairable) {
    touch(folder() / "garbage.twmov", "not a movie at all");
    unfinishedMovie(folder());
    for (const auto& movie : manager->movies()) {
        const MovieLoadState state = loaded(movie);
        const auto* error = state.getIf<MovieLoadState::error>();
        ASSERT_NE(error, nullptr) << movie->fileName();
        // Both files fail to load, but the flag that marks a repairable movie is set just for the
        // one whose frame count was zeroed.
        EXPECT_EQ(error->blankFrameCount, movie->fileName() != "garbage.twmov");
        EXPECT_EQ(movie->loader()->characterName(), "Load Error");
        EXPECT_EQ(movie->loader()->header().frameCount, 0u);
        EXPECT_TRUE(movie->loadedThumbnail().isNull());
        bool drawn = false;  // a damaged movie has no preview to draw
        movie->withPreviewImage([&](PixelImage) { drawn = true; });
        // Waiting gives a wrongly started drawing time to call back; without it the check could
        // pass too early.
        manager->loading()->waitUntilIdle();
        EXPECT_FALSE(drawn);
    }
}

TEST_F(LibraryTest, ARepairedMovieLoadsAgain) {
    const auto file = unfinishedMovie(folder());
    const auto movie = manager->movies().at(0);
    ASSERT_TRUE(loaded(movie).is<MovieLoadState::error>());
    // Holding the old loader keeps its address in use, so the comparison below cannot be fooled by
    // a new loader in the same place.
    const auto damagedLoader = movie->loader();
    // The repair gets the path and the notification centre, not the movie. The same Movie object
    // must still end up with a new loader once the changes are through.
    EXPECT_GT(MovieFileManager::repairMovieFrameCount(file, *center), 0u);
    manager->waitForChanges();
    ASSERT_NE(movie->loader(), damagedLoader);
    EXPECT_TRUE(loaded(movie).is<MovieLoadState::loaded>());
    EXPECT_EQ(movie->loader()->characterName(), "Kas");
}

TEST_F(LibraryTest, ARefreshFindsNewRecordingsDropsVanishedFilesAndRetriesFailedLoads) {
    touch(folder() / "gone.twmov");
    const auto recording = unfinishedMovie(folder());  // still being written
    // Fixes the list before one file vanishes and another is recorded, so the refresh has both
    // differences to find.
    manager->loadMoviesIfNeeded();
    fs::remove(folder() / "gone.twmov");
    const auto finished = MovieFixtures::recordMovie(folder(), 2);
    for (const auto& movie : manager->movies())
        if (movie->fileUrl() == recording) {
            // The load must have failed before the file is mended; otherwise it might read the
            // mended file and leave no failure to retry.
            ASSERT_TRUE(loaded(movie).is<MovieLoadState::error>());
        }
    MovieFixtures::writeFile(recording, MovieFixtures::readFile(finished));  // its recording ended

    manager->refresh();
    manager->waitForChanges();
    const auto movies = manager->movies();
    std::vector<fs::path> files;
    for (const auto& movie : movies) files.push_back(movie->fileUrl());
    std::sort(files.begin(), files.end());
    // The order of the two names is not assumed, so the expected list is sorted with min and max.
    EXPECT_EQ(files, (std::vector<fs::path>{std::min(recording, finished), std::max(recording, finished)}));
    for (const auto& movie : movies) EXPECT_TRUE(loaded(movie).is<MovieLoadState::loaded>()) << movie->fileName();
    std::lock_guard lock(mutex);
    // Checked first, because `back` on an empty vector is undefined.
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().size(), 2u);
}

TEST_F(LibraryTest, LoadsWaitForTheDataFiles) {
    auto library = makeManager(false);
    MovieFixtures::recordMovie(folder(), 3);
    const auto movie = library->movies().at(0);
    library->loading()->waitUntilIdle();
    // A load that waits for resources does not count as running: the loading is idle, yet the
    // movie is unfinished.
    EXPECT_FALSE(movie->loader()->isFinished());
    library->loading()->setPreviewResources(previewResources());
    EXPECT_TRUE(loaded(movie).is<MovieLoadState::loaded>());
}

TEST_F(LibraryTest, AMovieFileThatShrinksAfterItWasOpenedReadsAsCutShort) {
    // The file is mapped, not copied: emptied after its header was read, it ends at once with a
    // damaged frame, and nothing faults on the pages that went with it.
    const auto file = MovieFixtures::recordMovie(folder(), 40);
    // Taken while the file is whole; it shows that the full length was visible before the file
    // shrinks.
    const auto size = fs::file_size(file);
    const auto bytes = MovieFileReader::readFile(file);
    ASSERT_EQ(bytes->bytes().size(), size);
    MovieFileReader reader(bytes, false, *center);
    // Touching a mapped page beyond the file's new end would normally raise SIGBUS and end the
    // whole test run.
    fs::resize_file(file, 0);
    int frames = 0;
    std::optional<MovieFrame> last;
    while (auto frame = reader.readFrame()) {
        ++frames;
        last = std::move(frame);
    }
    // The single frame is the damaged one. After it readFrame returns nothing, so a caller's loop
    // ends.
    EXPECT_EQ(frames, 1);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->is<MovieFrame::error>());
}

TEST_F(LibraryTest, RenameKeepsTheNewNameOneComponentInsideTheFolderAndNeverReplacesAMovie) {
    touch(folder() / "other.twMov", "the other movie");
    struct Case {
        std::string typed;
        std::string result;  // empty: refused
    };
    // A name without a movie extension gets ".twMov"; one that has it, in whatever case, is kept
    // as typed. So ".." becomes the ordinary file name "...twMov" and not the parent folder. The
    // absolute path matters because joining one to a folder with fs::path drops the folder.
    const std::vector<Case> cases = {
        {"trip", "trip.twMov"},
        {"trip.TWMOV", "trip.TWMOV"},
        {"a/b", ""},
        {"../escaped", ""},
        {"/tmp/absolute", ""},
        {"", ""},
        {"..", "...twMov"},
        {"other", ""},  // the other movie's name: it stays as it is
    };
    for (const Case& c : cases) {
        // Written anew for each case, since an accepted rename has taken the file away.
        touch(folder() / "movie.twmov", "this movie");
        const auto movie = Movie::create(folder() / "movie.twmov", manager->loading());
        if (c.result.empty()) {
            EXPECT_ANY_THROW(movie->rename(c.typed)) << c.typed;
            EXPECT_EQ(movie->fileUrl(), folder() / "movie.twmov") << c.typed;
            EXPECT_EQ(contentOf(folder() / "movie.twmov"), "this movie") << c.typed;
        } else {
            movie->rename(c.typed);
            EXPECT_EQ(movie->fileUrl(), folder() / c.result) << c.typed;
            EXPECT_EQ(contentOf(folder() / c.result), "this movie") << c.typed;
            EXPECT_FALSE(fs::exists(folder() / "movie.twmov")) << c.typed;
            // Frees the name again, so one case cannot block the next.
            fs::remove(folder() / c.result);
        }
        EXPECT_EQ(contentOf(folder() / "other.twMov"), "the other movie") << c.typed;
        // This is where "../escaped" would have landed.
        EXPECT_FALSE(fs::exists(folder().parent_path() / "escaped.twMov"));
    }
    // Renaming to its own name changes nothing.
    const auto movie = Movie::create(folder() / "movie.twmov", manager->loading());
    // The last case was refused, so movie.twmov is still there. Its own name is taken, by itself,
    // and that must not count as a clash.
    movie->rename("movie.twmov");
    EXPECT_EQ(movie->fileUrl(), folder() / "movie.twmov");
}

TEST_F(LibraryTest, ImportCopiesUnderFreeNamesAndListsTheCopies) {
    // Loads the list first, so that each import below changes a known list and posts once.
    manager->loadMoviesIfNeeded();
    const auto source = outside() / "x.twmov";
    touch(source, "movie bytes");
    std::vector<std::string> errors;
    // The same source three times: x.twmov, then "x copy.twmov", then "x copy 2.twmov".
    for (int i = 0; i < 3; ++i)
        manager->importMovies({source}, false, [&](auto imported, std::vector<std::string> failed) {
            EXPECT_EQ(imported.size(), 1u);
            errors.insert(errors.end(), failed.begin(), failed.end());
        });
    // The callbacks write to `errors` by reference, so it may be read only after this wait.
    manager->waitForChanges();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(names(), (std::vector<std::string>{"x copy 2.twmov", "x copy.twmov", "x.twmov"}));
    EXPECT_EQ(contentOf(folder() / "x copy 2.twmov"), "movie bytes");
    EXPECT_EQ(contentOf(source), "movie bytes");
    std::lock_guard lock(mutex);
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted.back().size(), 3u);
}

TEST_F(LibraryTest, ImportMovesOriginalsOnRequest) {
    const auto source = outside() / "moved.twmov";
    touch(source, "moved bytes");
    // The second argument asks for the original to be moved, so the source is gone afterwards.
    manager->importMovies({source}, true);
    manager->waitForChanges();
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(contentOf(folder() / "moved.twmov"), "moved bytes");
    EXPECT_EQ(names(), (std::vector<std::string>{"moved.twmov"}));
}

TEST_F(LibraryTest, AFailedImportIsReportedAndLeavesNothingBehind) {
    manager->loadMoviesIfNeeded();
    const auto good = outside() / "good.twmov";
    touch(good);
    std::vector<std::string> errors;
    std::size_t importedCount = 0;
    // A missing file and a folder fail, the good file after them is still imported, and the errors
    // keep the order of the input.
    manager->importMovies({outside() / "missing.twmov", outside(), good}, false,
                          [&](auto imported, std::vector<std::string> failed) {
                              importedCount = imported.size();
                              errors = std::move(failed);
                          });
    manager->waitForChanges();
    EXPECT_EQ(importedCount, 1u);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("Couldn't import the movie file 'missing.twmov'"), std::string::npos) << errors[0];
    EXPECT_EQ(names(), (std::vector<std::string>{"good.twmov"}));
    // No half-written copy stays in the folder.
    std::size_t entries = 0;
    // Walks the folder itself, because the library's list would leave out a leftover without a
    // movie extension.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(LibraryTest, DeletingMovesToTheTrashAndAFailureKeepsTheMovieListed) {
    touch(folder() / "a.twmov");
    touch(folder() / "b.twmov");
    auto movies = manager->movies();
    // Sorted so that index 0 is a.twmov and index 1 is b.twmov, whatever order the manager lists
    // them in.
    std::sort(movies.begin(), movies.end(), [](auto& x, auto& y) { return x->fileName() < y->fileName(); });
    manager->deleteMovies({movies[0]});
    manager->waitForChanges();
    EXPECT_EQ(names(), (std::vector<std::string>{"b.twmov"}));
    EXPECT_EQ(trashed, (std::vector<fs::path>{folder() / "a.twmov"}));
    EXPECT_TRUE(sidebarLines().empty());

    // Set after the wait above, when the first deletion is through and cannot meet the refusal.
    refuseTrash = true;
    manager->deleteMovies({movies[1]});
    manager->waitForChanges();
    EXPECT_EQ(names(), (std::vector<std::string>{"b.twmov"}));
    EXPECT_TRUE(fs::exists(folder() / "b.twmov"));
    EXPECT_EQ(sidebarLines(),
              (std::vector<std::string>{"* Couldn't move the movie file 'b.twmov' to the trash: the trash is full"}));
}

// A comparison of plain text would take "Movies_1" and "Moviesa.twmov" for members of "Movies".
// Links and ".." have to be resolved too: the path through `link` leads inside, while
// "Movies/../a.twmov" leads out. The folder itself and relative paths count as outside. None of
// the movie files exist, so the answer cannot depend on that.
TEST(MovieFolder, InsideComparesWholePathComponents) {
    TempFolder temp("tw-moviein-");
    const auto folder = temp.path() / "Movies";
    fs::create_directories(folder / "sub");
    fs::create_directories(temp.path() / "Movies_1");
    fs::create_symlink(folder, temp.path() / "link");
    struct Case {
        fs::path file;
        bool inside;
    };
    const std::vector<Case> cases = {
        {folder / "a.twmov", true},
        {folder / "sub" / "a.twmov", true},
        {temp.path() / "link" / "a.twmov", true},
        {temp.path() / "Movies_1" / "a.twmov", false},
        {temp.path() / "Moviesa.twmov", false},
        {folder / ".." / "a.twmov", false},
        {folder, false},
        {"relative.twmov", false},
    };
    for (const Case& c : cases) EXPECT_EQ(MovieFileManager::isInFolder(c.file, folder), c.inside) << c.file;
}

}  // namespace
