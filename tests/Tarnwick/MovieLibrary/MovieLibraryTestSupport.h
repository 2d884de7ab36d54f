/*
 * Lets the movie library tests run against real files with known content. The helpers record
 * movies whose protagonist, picture and header state are fixed, and the fixture builds a manager
 * over a temporary folder, wired to a notification centre and a trash callback of its own. Both
 * feed records that the tests compare, written under one mutex. A test therefore starts a change,
 * waits for the manager to finish it, and then looks at the records or the folder. Movie loads are
 * a second stage, held back until the preview resources are handed over.
 */
#pragma once
// A movie library over a temporary folder, with synthetic data files that hold the picture of the
// recorded movies' static image, a private notification centre that keeps what the library
// posts, and a trash that records what it is given (or refuses).

#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/DataFiles/TWFileCore.h"
#include "Tarnwick/Movies/MovieFileManager.h"
#include "Tarnwick/Movies/MovieFileWriter.h"
#include "tests/support/DataFileFixtures/ImageFileBuilder.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"
#include "tests/support/MovieFixtures/MovieBuilder.h"
#include "tests/support/TempFolder.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace movielibtest {

// The image data file: the static image 100 that recorded movies place near the centre.
inline std::shared_ptr<TWAssets> makeAssets() {
    datafixtures::ImageFileBuilder images;
    images.setVersion(0x0403);
    // The id 100 has to match the static image that recordPictureMovie puts in its packet frame.
    images.addImage(datafixtures::gradientImage(100, 60, 60));
    datafixtures::Bytes vers;
    datafixtures::appendU32(vers, 0x0C00);
    auto sounds = std::make_shared<TWFileCore>(datafixtures::ResourceFileWriter().add("Vers", 0, vers).build());
    return std::make_shared<TWAssets>(MovieFixtures::kRecorderVersion,
                                      std::make_shared<TWImageFile>(std::make_shared<TWFileCore>(images.build())),
                                      std::make_shared<TWSoundFile>(sounds));
}

// A one-frame movie whose first game frame shows the static image 100 at the centre, where its
// protagonist Kas stands.
inline std::filesystem::path recordPictureMovie(const std::filesystem::path& folder) {
    // One time serves both the file's creation and its header, so the two agree.
    const auto now = std::chrono::system_clock::now();
    auto writer = MovieFileWriter::create(folder, now);
    writer->writeHeader(MovieFixtures::kRecorderVersion, now);
    writer->writeGameStateFrame({});
    TWGameState::OpeningWorld world;
    // Index 4 ties the name Kas to the position below and to the one in the packet frame; the
    // three must stay the same.
    world.mobileDefinitions.insert_or_assign(
        4, TWGameState::MobileDefinition{MobileType::player, "Kas", 12, {}, TWGameState::newDefinitionTag(0)});
    world.positionedMobiles[4] = FrameMobilePosition{0, 0, 0, 0};
    writer->writeMobileListFrames(TWGameState(world),
                                  [](std::uint32_t, const std::vector<std::uint8_t>&) { return 20; });
    writer->writeStaticImagesFrame({});
    writer->writePacketFrame(ProtocolFixtures::UdpFrameBuilder(MovieFixtures::kRecorderVersion)
                                 .frameNumber(1)
                                 .position(4, FrameMobilePosition{0, 0, 0, 0})
                                 .staticImage(StaticImage{100, 0, 0})
                                 .build());
    const auto file = writer->fileUrl();
    writer->finish();
    return file;
}

// A recording (protagonist Kas) whose header's frame count was never written: it loads as an
// error that a repair mends.
inline std::filesystem::path unfinishedMovie(const std::filesystem::path& folder) {
    auto file = MovieFixtures::recordMovie(folder, 6);
    auto bytes = MovieFixtures::readFile(file);
    // Bytes 8 to 11 are the header's frame count. The frames behind it stay whole, which is what
    // lets a repair count them again.
    std::fill(bytes.begin() + 8, bytes.begin() + 12, 0);
    MovieFixtures::writeFile(file, bytes);
    return file;
}

inline MoviePreviewResources previewResources() {
    // Built on the first call, then shared by later calls and kept until the process ends.
    static const auto assets = makeAssets();
    return {RenderContextRegistry::makeBuiltIn({}),
            {assets->imageCache(), assets->nametagCache(), nullptr, &QtTestEnvironment::settings()}};
}

// Owns one library per test. Members are destroyed in reverse order, so the temporary folder,
// declared first, goes last, while the mutex and the records go before the manager whose trash
// callback uses them. That is why TearDown has to drain the manager first.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder must be there first, since a manager over a missing folder lists nothing.
        std::filesystem::create_directories(folder());
        manager = makeManager();
        sidebar = center->observe<GlobalSidebarError>([this](const GlobalSidebarError& error) {
            std::lock_guard lock(mutex);
            sidebarTexts.push_back(error.sidebarText());
        });
        // Observing begins after the manager is made, so `posted` holds changes from here on.
        changes = center->observe<MovieManagerContentsChanged>([this](const MovieManagerContentsChanged& event) {
            std::lock_guard lock(mutex);
            posted.push_back(event.movies);
        });
    }
    void TearDown() override {
        if (manager) {
            // Changes come first, because a finished change may have brought in movies that still
            // have to load. A second manager made inside a test is not drained here.
            manager->waitForChanges();
            manager->loading()->waitUntilIdle();
        }
    }

    // Without resources the manager lists movies but their loads wait, until the test calls
    // setPreviewResources.
    std::shared_ptr<MovieFileManager> makeManager(bool withResources = true) {
        auto library = MovieFileManager::create(
            MovieFileManager::Options{folder(), center, [this](const std::filesystem::path& file) {
                                          std::lock_guard lock(mutex);
                                          // The text of this exception ends up at the end of the
                                          // sidebar line.
                                          if (refuseTrash) throw std::runtime_error("the trash is full");
                                          trashed.push_back(file);
                                          std::filesystem::rename(file, temp.path() / file.filename());
                                      }});
        if (withResources) library->loading()->setPreviewResources(previewResources());
        return library;
    }

    std::filesystem::path folder() const { return temp.path() / "Movies"; }
    std::filesystem::path outside() const {
        std::filesystem::create_directories(temp.path() / "elsewhere");
        return temp.path() / "elsewhere";
    }
    // Sorted by byte value, so expectations do not depend on the manager's order. Capitals sort
    // before small letters, and a space before a full stop.
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const auto& movie : manager->movies()) result.push_back(movie->fileName());
        std::sort(result.begin(), result.end());
        return result;
    }
    std::vector<std::string> sidebarLines() {
        std::lock_guard lock(mutex);
        return sidebarTexts;
    }
    // Asks the movie for its loader on each call, so after a repair it waits for the new load and
    // not the failed one.
    static MovieLoadState loaded(const std::shared_ptr<Movie>& movie) {
        movie->loader()->waitUntilFinished();
        return movie->loader()->state();
    }

    TempFolder temp{"tw-movielib-"};
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    std::shared_ptr<MovieFileManager> manager;
    std::mutex mutex;
    bool refuseTrash = false;
    std::vector<std::filesystem::path> trashed;
    std::vector<std::string> sidebarTexts;
    // One entry per posted change, each holding the full list at that moment; the last is the
    // newest.
    std::vector<std::vector<std::shared_ptr<Movie>>> posted;
    NotificationObserverToken sidebar;
    NotificationObserverToken changes;
};

}  // namespace movielibtest
