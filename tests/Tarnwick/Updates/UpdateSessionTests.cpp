// Update sessions end to end: real downloads over HTTP from 127.0.0.1 into a throw-away profile.

#include "Tarnwick/Updates/UpdateSession.h"

#include "Platform/Logging/Logging.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "tests/Tarnwick/Updates/NfsLikeLocks.h"
#include "tests/Tarnwick/Updates/UpdateTestSupport.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <any>
#include <cstdlib>
#include <functional>
#include <list>

#include <sys/resource.h>
#include <unistd.h>

using namespace updatetest;
using UpdateHttp::Delivery;
using UpdateHttp::Response;

namespace {

const TWVersion v1223 = TWVersion::specific(1223, 0);
const TWVersion v1223_5 = TWVersion::specific(1223, 5);
const TWVersion v1224 = TWVersion::specific(1224, 0);

class UpdateSessionTest : public ::testing::Test {
protected:
    Profile profile;
    UpdateHttp::UpdateHttpServer http;
    // One per run, kept to the end so that no listener ever outlives its recorder.
    std::list<StatusRecorder<UpdateStatus>> recorders;

    UpdateStatus run(TWVersion imageFrom, TWVersion imageTo, TWVersion soundFrom, TWVersion soundTo,
                     std::optional<std::string> base = std::nullopt,
                     std::chrono::seconds timeout = std::chrono::seconds(20)) {
        UpdateSession::State state{v1223, v1224, imageFrom, imageTo, soundFrom, soundTo, base.value_or(http.baseUrl()),
                                   {},    {}};
        auto session = UpdateSession::create(std::move(state), profile.environment());
        auto& recorder = recorders.emplace_back();
        session->state().subscribe(recorder.listener());
        session->startUpdate();
        EXPECT_TRUE(recorder.waitFor(bothFinal, timeout)) << describe(recorder.last().imageStatus);
        // As the update manager does once the update is over; what was left in the staging folder
        // (a file that failed to install) then goes.
        session->end();
        EXPECT_TRUE(session->waitUntilWoundUp(std::chrono::steady_clock::now() + timeout));
        return recorder.last();
    }

    // Runs an update whose whole image file is no data file, up to its failed installation, and
    // returns the session, still running.
    std::shared_ptr<UpdateSession> failInstallation(const Bytes& notADataFile) {
        http.serve("/data/TW_Images.1224.gz", UpdateHttp::gzip(notADataFile));
        UpdateSession::State state{v1223, v1224, TWVersion::unknown(), v1224, v1223, v1223, http.baseUrl(), {}, {}};
        auto session = UpdateSession::create(std::move(state), profile.environment());
        auto& recorder = recorders.emplace_back();
        session->state().subscribe(recorder.listener());
        session->startUpdate();
        EXPECT_TRUE(recorder.waitFor(bothFinal)) << describe(recorder.last().imageStatus);
        EXPECT_NE(errorOf(recorder.last().imageStatus).find("not a valid data file"), std::string::npos)
            << errorOf(recorder.last().imageStatus);
        return session;
    }

    std::vector<std::string> onlyTheDataFiles() const { return {"TW_Images.twdata", "TW_Sounds.twdata"}; }
    std::string url(const std::string& path) const { return http.baseUrl() + path.substr(1); }
};

TEST_F(UpdateSessionTest, FreshProfileDownloadsBothWholeFiles) {
    const Bytes image = imageRelease(1224), sound = soundRelease(1224);
    http.serve("/data/TW_Images.1224.gz", UpdateHttp::gzip(image));
    http.serve("/data/TW_Sounds.1224.gz", UpdateHttp::gzip(sound));

    const UpdateStatus last = run(TWVersion::unknown(), v1224, TWVersion::unknown(), v1224);
    EXPECT_TRUE(last.imageStatus.is<FileUpdateStatus::finished>()) << describe(last.imageStatus);
    EXPECT_TRUE(last.soundStatus.is<FileUpdateStatus::finished>()) << describe(last.soundStatus);
    EXPECT_EQ(readFile(profile.imageFile()), image);
    EXPECT_EQ(readFile(profile.soundFile()), sound);
    EXPECT_EQ(profile.files(), onlyTheDataFiles());  // no download or inflated file left
    EXPECT_EQ(profile.defaults.stringForKey("SupportedProtocolVersion"), "TWV(1224)");

    // The image file went through every published stage, with its address and its byte count.
    bool downloadedAll = false, decompressing = false, installing = false;
    for (const UpdateStatus& status : recorders.back().statuses()) {
        if (const auto* d = status.imageStatus.as<FileUpdateStatus::downloading>()) {
            EXPECT_EQ(d->url, url("/data/TW_Images.1224.gz"));
            downloadedAll |= d->bytesDownloaded == static_cast<std::int64_t>(UpdateHttp::gzip(image).size());
        }
        decompressing |= status.imageStatus == FileUpdateStatus{FileUpdateStatus::decompressing{0, 0}};
        installing |= status.imageStatus.is<FileUpdateStatus::installing>();
    }
    EXPECT_TRUE(downloadedAll);
    EXPECT_TRUE(decompressing);
    EXPECT_TRUE(installing);
}

TEST_F(UpdateSessionTest, DeltaUpdateMergesIntoTheInstalledFiles) {
    profile.install(imageRelease(1223), soundRelease(1223));
    http.serve("/data/TW_Images.1223to1224.gz",
               UpdateHttp::gzip(UpdateHttp::encodeDelta(imageRelease(1223), imageRelease(1224))));
    // The sound delta sits behind a redirect, which is followed over http.
    http.setResponse("/data/TW_Sounds.1223to1224.gz", Response{302, {}, {{"Location", "/moved/sounds.gz"}}});
    http.serve("/moved/sounds.gz", UpdateHttp::gzip(UpdateHttp::encodeDelta(soundRelease(1223), soundRelease(1224))));

    const UpdateStatus last = run(v1223, v1224, v1223, v1224);
    EXPECT_TRUE(last.imageStatus.is<FileUpdateStatus::finished>()) << describe(last.imageStatus);
    EXPECT_TRUE(last.soundStatus.is<FileUpdateStatus::finished>()) << describe(last.soundStatus);
    EXPECT_EQ(resourcesOf(readFile(profile.imageFile())), resourcesOf(imageRelease(1224)));
    EXPECT_EQ(resourcesOf(readFile(profile.soundFile())), resourcesOf(soundRelease(1224)));
    EXPECT_EQ(TWFileCore(profile.imageFile()).version(), v1224);
    EXPECT_EQ(profile.files(), onlyTheDataFiles());
    EXPECT_EQ(http.requestCount("/data/TW_Images.1224.gz"), 0u);
}

// On an NFS client a folder takes no lock, and a lock belongs to the process: a first load
// and a delta go through all the same.
TEST_F(UpdateSessionTest, UpdatesWhereFoldersTakeNoLock) {
    const NfsLikeLocks nfs;
    const TWVersion v1225 = TWVersion::specific(1225, 0);
    http.serve("/data/TW_Images.1224.gz", UpdateHttp::gzip(imageRelease(1224)));
    http.serve("/data/TW_Sounds.1224.gz", UpdateHttp::gzip(soundRelease(1224)));
    http.serve("/data/TW_Images.1224to1225.gz",
               UpdateHttp::gzip(UpdateHttp::encodeDelta(imageRelease(1224), imageRelease(1225))));
    http.serve("/data/TW_Sounds.1224to1225.gz",
               UpdateHttp::gzip(UpdateHttp::encodeDelta(soundRelease(1224), soundRelease(1225))));

    UpdateStatus last = run(TWVersion::unknown(), v1224, TWVersion::unknown(), v1224);
    ASSERT_TRUE(last.imageStatus.is<FileUpdateStatus::finished>()) << describe(last.imageStatus);
    ASSERT_TRUE(last.soundStatus.is<FileUpdateStatus::finished>()) << describe(last.soundStatus);
    EXPECT_EQ(readFile(profile.imageFile()), imageRelease(1224));
    EXPECT_EQ(readFile(profile.soundFile()), soundRelease(1224));

    last = run(v1224, v1225, v1224, v1225);
    EXPECT_TRUE(last.imageStatus.is<FileUpdateStatus::finished>()) << describe(last.imageStatus);
    EXPECT_TRUE(last.soundStatus.is<FileUpdateStatus::finished>()) << describe(last.soundStatus);
    EXPECT_EQ(resourcesOf(readFile(profile.imageFile())), resourcesOf(imageRelease(1225)));
    EXPECT_EQ(resourcesOf(readFile(profile.soundFile())), resourcesOf(soundRelease(1225)));
    EXPECT_EQ(profile.files(), onlyTheDataFiles());
    EXPECT_EQ(profile.stagingFolders(), std::vector<std::string>{});
}

TEST_F(UpdateSessionTest, MissingDeltaFallsBackToTheWholeFile) {
    profile.install(imageRelease(1223, 5), soundRelease(1223));
    http.serve("/data/TW_Images.1224.gz", UpdateHttp::gzip(imageRelease(1224)));

    const UpdateStatus last = run(v1223_5, v1224, v1223, v1223);
    EXPECT_TRUE(last.imageStatus.is<FileUpdateStatus::finished>()) << describe(last.imageStatus);
    EXPECT_TRUE(last.soundStatus.is<FileUpdateStatus::finished>());
    EXPECT_EQ(http.requestedPaths(),
              (std::vector<std::string>{"/data/TW_Images.1223_5to1224.gz", "/data/TW_Images.1224.gz"}));
    EXPECT_EQ(readFile(profile.imageFile()), imageRelease(1224));
    EXPECT_EQ(readFile(profile.soundFile()), soundRelease(1223));
}

TEST_F(UpdateSessionTest, NothingToDownloadOrAnUnusableBase) {
    // A protocol-only update is done at once, without a request.
    UpdateStatus last = run(v1223, v1223, v1224, v1224, "not a url");
    EXPECT_TRUE(last.imageStatus.is<FileUpdateStatus::finished>());
    EXPECT_TRUE(last.soundStatus.is<FileUpdateStatus::finished>());
    EXPECT_EQ(profile.defaults.stringForKey("SupportedProtocolVersion"), "TWV(1224)");

    for (const std::string base : {"not a url", "", "ftp://127.0.0.1/", "file:///tmp/"}) {
        last = run(v1223, v1224, v1224, v1224, base);
        EXPECT_EQ(errorOf(last.imageStatus),
                  "The Tarnwick server gave us an update URL we can't parse ('" + base + "')");
        EXPECT_TRUE(last.soundStatus.is<FileUpdateStatus::finished>());
    }
    EXPECT_TRUE(http.requestedPaths().empty());
}

TEST(UpdateUrls, RelativePathsResolveAgainstTheBase) {
    const std::string path = "data/TW_Images.1224.gz";
    EXPECT_EQ(UpdateSession::resolveUpdateUrl("http://h.example/updates/", path),
              "http://h.example/updates/data/TW_Images.1224.gz");
    EXPECT_EQ(UpdateSession::resolveUpdateUrl("http://h.example/updates", path),
              "http://h.example/data/TW_Images.1224.gz");
    EXPECT_EQ(UpdateSession::resolveUpdateUrl("HTTPS://h.example:8443", path),
              "https://h.example:8443/data/TW_Images.1224.gz");
    EXPECT_EQ(UpdateSession::resolveUpdateUrl("http://h.example/a/b?x=1#f", path),
              "http://h.example/a/data/TW_Images.1224.gz");
    for (const char* base : {"ftp://h.example/", "file:///tmp/", "gopher://h/", "http://", "no scheme", ""})
        EXPECT_EQ(UpdateSession::resolveUpdateUrl(base, path), std::nullopt) << base;
}

// Every way an update can go wrong ends the file in its error state, removes what was downloaded
// and leaves the installed files byte for byte as they were.
TEST_F(UpdateSessionTest, FailuresLeaveTheInstalledFilesUntouched) {
    const Bytes installedImage = imageRelease(1223), installedSound = soundRelease(1223);
    const Bytes delta = UpdateHttp::encodeDelta(installedImage, imageRelease(1224));
    const Bytes gzDelta = UpdateHttp::gzip(delta);
    const std::string deltaPath = "/data/TW_Images.1223to1224.gz", wholePath = "/data/TW_Images.1224.gz";
    Bytes pastTheEnd = delta;
    pastTheEnd[12 + 4] = 0x7F;  // the first entry's length now leaves the file

    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string message;  // a part of the error text
    };
    const Case cases[] = {
        {"server error",
         [&] {
             http.setResponse(deltaPath, Response{500, gzDelta, {}, Delivery::whole});
         },
         "Error 500 while downloading " + url(deltaPath) + "."},
        {"neither delta nor whole file", [] {}, "Error 404 while downloading " + url(wholePath) + "."},
        {"connection dropped mid-body",
         [&] {
             http.setResponse(deltaPath, Response{200, gzDelta, {}, Delivery::dropMidBody});
         },
         "failed"},
        {"truncated gzip", [&] { http.serve(deltaPath, Bytes(gzDelta.begin(), gzDelta.begin() + gzDelta.size() / 2)); },
         "damaged"},
        {"not gzip", [&] { http.serve(deltaPath, delta); }, "not gzip"},
        {"delta that is no data file", [&] { http.serve(deltaPath, UpdateHttp::gzip(Bytes(500, 0x42))); },
         "Something went wrong while applying a delta update."},
        {"delta range past its end", [&] { http.serve(deltaPath, UpdateHttp::gzip(pastTheEnd)); },
         "Something went wrong while applying a delta update."},
        {"whole file that is no data file", [&] { http.serve(wholePath, UpdateHttp::gzip(Bytes(500, 0x42))); },
         "not a valid data file"},
        {"dripping body (far below the floor once the window has passed)",
         [&] {
             profile.downloadFloor.averagedOver = std::chrono::seconds(1);
             http.setResponse(deltaPath, Response{200, gzDelta, {}, Delivery::drip});
         },
         "too slow"},
        {"redirect to a local file",
         [&] {
             http.setResponse(deltaPath, Response{302, {}, {{"Location", "file:///etc/passwd"}}});
         },
         "failed"},
        {"installed file unreadable for the delta",
         [&] {
             fs::remove(profile.imageFile());
             http.serve(deltaPath, gzDelta);
         },
         "Something went wrong while applying a delta update."},
    };

    std::vector<std::string> sidebar;
    // The session reports on the centre it was given.
    auto token = profile.center->observe<GlobalSidebarError>(
        [&](const GlobalSidebarError& error) { sidebar.push_back(error.message.value_or("")); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        profile.install(installedImage, installedSound);
        http.remove(deltaPath);
        http.remove(wholePath);
        profile.downloadFloor = {};
        c.prepare();
        const bool hadImage = fs::exists(profile.imageFile());
        sidebar.clear();

        const UpdateStatus last = run(v1223, v1224, v1223, v1223);
        EXPECT_NE(errorOf(last.imageStatus).find(c.message), std::string::npos) << errorOf(last.imageStatus);
        EXPECT_TRUE(last.soundStatus.is<FileUpdateStatus::finished>());
        if (hadImage) {
            EXPECT_EQ(readFile(profile.imageFile()), installedImage);
            EXPECT_EQ(profile.files(), onlyTheDataFiles());
        } else {
            EXPECT_EQ(profile.files(), std::vector<std::string>{"TW_Sounds.twdata"});
        }
        EXPECT_EQ(readFile(profile.soundFile()), installedSound);
        EXPECT_EQ(!sidebar.empty(), c.message.rfind("Something went wrong", 0) == 0);
    }
}

// The download guard keeps going with a slow but steady link and gives up on a server that drips
// or sends in bursts, each just often enough never to be silent for the whole minute. The
// guard's windows are scaled down 40 times (two minutes to 3 s), and so are the bursts (21,000
// bytes every 55 s become 525 every 1.375 s), keeping every rate as it is; the minute of silence
// stays long where a case is about the average.
TEST(UpdateDownloadGuard, SparesASlowSteadyLinkAndCatchesDripsAndBursts) {
    using namespace std::chrono_literals;
    const Bytes image = imageRelease(1224, 0, 6000);
    const Bytes body = UpdateHttp::gzip(image);
    ASSERT_GT(body.size(), 6000u);  // noise does not compress: over 3 s at 2 KB/s
    const auto floor = [](std::chrono::milliseconds silence) {
        DownloadSpeedFloor scaled;
        scaled.averagedOver = 3s;
        scaled.silence = silence;
        return scaled;
    };
    struct Case {
        const char* name;
        Response response;
        DownloadSpeedFloor floor;
        std::string failure;  // a part of the error text; empty: the update completes
    };
    const Case cases[] = {
        {"a steady 2 KB/s", Response{200, body, {}, Delivery::drip, 205, 100ms}, floor(60s), ""},
        {"a drip of 1 B/s", Response{200, body, {}, Delivery::drip, 1, 1000ms}, floor(60s), "too slow"},
        {"bursts of 21,000 bytes every 55 s", Response{200, body, {}, Delivery::drip, 525, 1375ms}, floor(60s),
         "too slow"},
        {"half the body, then silence", Response{200, body, {}, Delivery::stallMidBody}, floor(1500ms), "timed out"},
    };
    // All at once, each with its own profile and server.
    struct Run {
        Profile profile;
        UpdateHttp::UpdateHttpServer http;
        StatusRecorder<UpdateStatus> recorder;
        std::shared_ptr<UpdateSession> session;
    };
    std::list<Run> runs;
    for (const Case& c : cases) {
        Run& run = runs.emplace_back();
        run.profile.downloadFloor = c.floor;
        run.http.setResponse("/data/TW_Images.1224.gz", c.response);
        run.session = UpdateSession::create(
            UpdateSession::State{v1223, v1224, TWVersion::unknown(), v1224, v1223, v1223, run.http.baseUrl(), {}, {}},
            run.profile.environment());
        run.session->state().subscribe(run.recorder.listener());
        run.session->startUpdate();
    }
    auto run = runs.begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(run->recorder.waitFor(bothFinal, std::chrono::seconds(60)))
            << describe(run->recorder.last().imageStatus);
        const FileUpdateStatus last = run->recorder.last().imageStatus;
        if (c.failure.empty()) {
            EXPECT_TRUE(last.is<FileUpdateStatus::finished>()) << describe(last);
            EXPECT_EQ(readFile(run->profile.imageFile()), image);
        } else {
            EXPECT_NE(errorOf(last).find(c.failure), std::string::npos) << errorOf(last);
            EXPECT_FALSE(fs::exists(run->profile.imageFile()));
        }
        ++run;
    }
}

// A small download that inflates to gigabytes (48 gzip members of 64 MiB of zeros, 3 GiB in all)
// is streamed to the staging folder through a fixed buffer: the process's peak memory stays far
// below what it inflates to, and the installed file stays as it was.
TEST_F(UpdateSessionTest, ADeltaThatInflatesToGigabytesTakesNoMoreMemory) {
    const Bytes installedImage = imageRelease(1223), installedSound = soundRelease(1223);
    profile.install(installedImage, installedSound);
    Bytes bomb = UpdateHttp::gzipOfThreeGiBOfZeros();
    ASSERT_LT(bomb.size(), std::size_t(8) << 20);
    http.serve("/data/TW_Images.1223to1224.gz", std::move(bomb));

    const auto peakKiB = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<std::int64_t>(usage.ru_maxrss);
    };
    const std::int64_t before = peakKiB();
    // Writing the gigabytes out takes a while on a busy disk.
    const UpdateStatus last = run(v1223, v1224, v1223, v1223, std::nullopt, std::chrono::seconds(240));
    // Three gigabytes of zeros are no data file: the merge refuses it.
    EXPECT_NE(errorOf(last.imageStatus).find("Something went wrong while applying a delta update."),
              std::string::npos);
    EXPECT_LT(peakKiB() - before, 256 * 1024) << "peak memory grew with what the download inflates to";
    EXPECT_EQ(readFile(profile.imageFile()), installedImage);
    EXPECT_EQ(readFile(profile.soundFile()), installedSound);
    EXPECT_EQ(profile.files(), onlyTheDataFiles());
}

// One file fails while the other is still inflating, and the session's owner gives up on it. Let
// go without an end, the inflation's result arrives after the session is gone and is dropped
// without touching it. Ended while something else still holds it (the update pane does), the
// result is dropped all the same: the file is neither installed nor reported. Either way what the
// session downloaded and inflated is removed.
TEST_F(UpdateSessionTest, AnInflationThatEndsAfterTheSessionIsDropped) {
    for (const bool endedButHeld : {false, true}) {
        SCOPED_TRACE(endedButHeld ? "ended while still held" : "let go");
        auto hold = std::make_shared<HoldAtLogLine>("Decompressing", "TW_Images");
        const ScopedLogHandler holding(hold);
        // A server of its own, so that closing it ends the sound's stalled body when the test says.
        auto server = std::make_unique<UpdateHttp::UpdateHttpServer>();
        server->serve("/data/TW_Images.1224.gz", UpdateHttp::gzip(imageRelease(1224)));
        server->setResponse("/data/TW_Sounds.1224.gz",
                            Response{200, UpdateHttp::gzip(soundRelease(1224)), {}, Delivery::stallMidBody});

        UpdateSession::State state{
            v1223, v1224, TWVersion::unknown(), v1224, TWVersion::unknown(), v1224, server->baseUrl(), {}, {}};
        auto session = UpdateSession::create(std::move(state), profile.environment());
        const std::weak_ptr<UpdateSession> watched = session;
        StatusRecorder<UpdateStatus> recorder;
        std::atomic<std::size_t> statusesAtTheEnd{0};
        session->state().subscribe([&, hold, watched](const UpdateStatus& status) {
            if (endedButHeld || statusesAtTheEnd != 0 || !status.soundStatus.is<FileUpdateStatus::error>())
                return recorder.record(status);
            // The sound has failed while the image is held before inflating. Let the inflation go
            // on, and keep the state's queue here until the session is gone: its result comes
            // after that. (Counted before the test can see this status.)
            statusesAtTheEnd = recorder.statuses().size() + 1;
            recorder.record(status);
            hold->release();
            eventually([&] { return watched.expired(); }, std::chrono::seconds(20), std::chrono::milliseconds(1));
        });
        session->startUpdate();

        ASSERT_TRUE(hold->waitUntilReached());
        ASSERT_TRUE(server->waitForStalledBodies(1));
        server.reset();  // the sound's download fails
        ASSERT_TRUE(
            recorder.waitFor([](const UpdateStatus& s) { return s.soundStatus.is<FileUpdateStatus::error>(); }));
        EXPECT_TRUE(recorder.last().imageStatus.is<FileUpdateStatus::decompressing>())
            << describe(recorder.last().imageStatus);

        if (endedButHeld) {
            statusesAtTheEnd = recorder.statuses().size();
            session->end();  // as the update manager does once a file has failed
            hold->release();
            // The inflated file and the download it came from go once the result is dropped.
            EXPECT_TRUE(eventually([&] { return profile.files().empty(); })) << profile.files().front();
            session->state().barrier();
            EXPECT_FALSE(fs::exists(profile.imageFile()));
        } else {
            session.reset();  // as the update manager did before sessions had an end
            // The late result is told to nobody as a change: the state is as the session left it.
            ASSERT_TRUE(
                eventually([&] { return recorder.statuses().size() > statusesAtTheEnd; }, std::chrono::seconds(20)));
            EXPECT_TRUE(watched.expired());
            EXPECT_TRUE(eventually([&] { return profile.files().empty(); })) << profile.files().front();
        }
        const auto statuses = recorder.statuses();
        for (std::size_t i = statusesAtTheEnd; i < statuses.size(); ++i)
            EXPECT_TRUE(statuses[i].imageStatus.is<FileUpdateStatus::decompressing>())
                << describe(statuses[i].imageStatus);
    }
}

// Ended while both downloads still wait for their bodies: the downloads are cancelled at once,
// whatever their speed floor, so they let go of the session and remove what they wrote; nothing
// is reported after the end.
TEST_F(UpdateSessionTest, EndingCancelsTheRunningDownloads) {
    const Bytes image = UpdateHttp::gzip(imageRelease(1224)), sound = UpdateHttp::gzip(soundRelease(1224));
    http.setResponse("/data/TW_Images.1224.gz", Response{200, image, {}, Delivery::stallMidBody});
    http.setResponse("/data/TW_Sounds.1224.gz", Response{200, sound, {}, Delivery::stallMidBody});
    UpdateSession::State state{v1223, v1224, TWVersion::unknown(), v1224, TWVersion::unknown(), v1224, http.baseUrl(),
                               {},    {}};
    auto session = UpdateSession::create(std::move(state), profile.environment());
    const std::weak_ptr<UpdateSession> watched = session;
    // Shared with the listener: the reports the cancelled downloads post may run after the test.
    auto recorder = std::make_shared<StatusRecorder<UpdateStatus>>();
    session->state().subscribe([recorder](const UpdateStatus& status) { recorder->record(status); });
    session->startUpdate();
    ASSERT_TRUE(http.waitForStalledBodies(2));

    session->end();
    const std::size_t statusesAtTheEnd = recorder->statuses().size();
    EXPECT_TRUE(http.waitForHangUps(2)) << "the downloads still wait for their bodies";
    session.reset();
    // Only the downloads held it (the silence floor would keep them waiting a minute).
    EXPECT_TRUE(eventually([&] { return watched.expired(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(eventually([&] { return profile.files().empty(); })) << profile.files().front();
    const auto statuses = recorder->statuses();
    for (std::size_t i = statusesAtTheEnd; i < statuses.size(); ++i) {
        EXPECT_TRUE(statuses[i].imageStatus.is<FileUpdateStatus::downloading>()) << describe(statuses[i].imageStatus);
        EXPECT_TRUE(statuses[i].soundStatus.is<FileUpdateStatus::downloading>()) << describe(statuses[i].soundStatus);
    }
}

// Another process keeps the data folder's lock for ever (a client stopped on another machine of an
// NFS home, a hung process). The start waits for it a moment only, and not on the state's queue:
// the update pane's subscription is answered at once, and so is an end. The update then goes on
// without that lock; ended meanwhile, it leaves no folder behind.
TEST_F(UpdateSessionTest, ADataFolderLockKeptElsewhereHoldsNeitherTheStateNorTheEnd) {
    fs::create_directories(profile.dataFolder);
    LockHeldElsewhere stuck(profile.dataFolder / StagingFolder::creationLockName);
    http.serve("/data/TW_Images.1224.gz", UpdateHttp::gzip(imageRelease(1224)));
    const auto bothStarting = [](const UpdateStatus& s) {
        return s.imageStatus.is<FileUpdateStatus::starting>() && s.soundStatus.is<FileUpdateStatus::starting>();
    };
    for (const bool endWhileWaiting : {false, true}) {
        SCOPED_TRACE(endWhileWaiting ? "ended while the start waits" : "left to run");
        // Keeps the start where it has waited for the lock in vain and goes on without it.
        auto hold = std::make_shared<HoldAtLogLine>(dataFolderLockWarning, StagingFolder::creationLockName, "file");
        const ScopedLogHandler holding(hold);
        auto session = UpdateSession::create(
            {v1223, v1224, TWVersion::unknown(), v1224, v1223, v1223, http.baseUrl(), {}, {}}, profile.environment());
        // Shared with the listener, which may hear the session after this pass.
        auto recorder = std::make_shared<StatusRecorder<UpdateStatus>>();
        session->startUpdate();

        // As the update pane subscribes on the main thread, while the start waits for the lock.
        const auto subscribe = [&] {
            session->state().subscribe([recorder](const UpdateStatus& status) { recorder->record(status); });
        };
        ASSERT_TRUE(timeBounded(subscribe, std::chrono::seconds(10), [&] { stuck.end(); }))
            << "the subscription waited for the lock kept elsewhere";
        EXPECT_TRUE(bothStarting(recorder->last())) << describe(recorder->last().imageStatus);
        ASSERT_TRUE(hold->waitUntilReached()) << "the start still waits for the lock";
        EXPECT_TRUE(
            timeBounded([&] { session->state().barrier(); }, std::chrono::seconds(10), [&] { hold->release(); }))
            << "the state's queue waits for the start";
        if (endWhileWaiting) {
            EXPECT_TRUE(timeBounded([&] { session->end(); }, std::chrono::seconds(10), [&] { hold->release(); }))
                << "the end waited for the start";
        }
        hold->release();

        if (endWhileWaiting) {
            EXPECT_TRUE(session->waitUntilWoundUp(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
            EXPECT_EQ(profile.stagingFolders(), std::vector<std::string>{});
        } else {
            ASSERT_TRUE(recorder->waitFor(bothFinal)) << describe(recorder->last().imageStatus);
            EXPECT_TRUE(recorder->last().imageStatus.is<FileUpdateStatus::finished>())
                << describe(recorder->last().imageStatus);
            EXPECT_EQ(readFile(profile.imageFile()), imageRelease(1224));
            session->end();
            EXPECT_TRUE(session->waitUntilWoundUp(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
        }
    }
    EXPECT_EQ(http.requestedPaths(), std::vector<std::string>{"/data/TW_Images.1224.gz"});
}

// A file that fails to be put in place stays in the session's staging folder, as it was
// inflated, while the session runs; the installed file is as it was. The folder goes with the end.
TEST_F(UpdateSessionTest, AFileThatFailsToInstallStaysUntilTheSessionEnds) {
    const Bytes installedImage = imageRelease(1223), notADataFile(5000, 0x42);
    profile.install(installedImage, soundRelease(1223));
    const auto session = failInstallation(notADataFile);
    const auto folders = profile.stagingFolders();
    ASSERT_EQ(folders.size(), 1u);
    const std::string kept = folders.front() + "/TW_Images.1224.decompressed.twdata";
    EXPECT_EQ(profile.files(), (std::vector<std::string>{"TW_Images.twdata", "TW_Sounds.twdata", kept}));
    EXPECT_EQ(readFile(profile.dataFolder / kept), notADataFile);
    EXPECT_EQ(readFile(profile.imageFile()), installedImage);

    session->end();
    EXPECT_TRUE(session->waitUntilWoundUp(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    EXPECT_EQ(profile.files(), onlyTheDataFiles());
    EXPECT_EQ(profile.stagingFolders(), std::vector<std::string>{});
}

// A staging folder that could not be removed at the end is not taken for removed: the wait for
// the end says so, and the removal is tried again, when the session goes away or by the next
// sweep (which finds it no longer held), whichever comes first.
TEST_F(UpdateSessionTest, AFailedRemovalIsTriedAgain) {
    for (const bool bySweep : {false, true}) {
        SCOPED_TRACE(bySweep ? "taken by the next sweep" : "tried again as the session goes");
        profile.install(imageRelease(1223), soundRelease(1223));
        auto session = failInstallation(Bytes(5000, 0x42));
        const std::weak_ptr<UpdateSession> watched = session;
        ASSERT_EQ(profile.stagingFolders().size(), 1u);
        {
            std::vector<fs::path> folders;
            for (const auto& name : profile.stagingFolders()) folders.push_back(profile.dataFolder / name);
            const WritesRefused refused(profile, folders);
            session->end();
            EXPECT_FALSE(session->waitUntilWoundUp(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
        }
        EXPECT_EQ(profile.stagingFolders().size(), 1u);
        if (bySweep) {
            StagingFolder::removeLeftovers(profile.dataFolder);
        } else {
            session.reset();
            EXPECT_TRUE(eventually([&] { return watched.expired(); }, std::chrono::seconds(20)));
        }
        EXPECT_EQ(profile.stagingFolders(), std::vector<std::string>{});
        EXPECT_EQ(profile.files(), onlyTheDataFiles());
    }
}

}  // namespace
