// The update check end to end: the loopback game server answers the check's connection, the
// HTTP server serves the update files, and the manager publishes its way to ready or failed.

#include "Tarnwick/Updates/UpdateManager.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/DataFiles/TWImageFile.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "tests/Tarnwick/Updates/NfsLikeLocks.h"
#include "tests/Tarnwick/Updates/UpdateTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopbackServer/LoopbackServer.h"
#include "tests/support/ProtocolFixtures/TcpReplyBuilder.h"
#include "tests/support/UpdateManagerTesting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <list>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <netdb.h>

using namespace updatetest;
using ProtocolFixtures::TcpReplyBuilder;
using ProtocolFixtures::TcpServerVersions;
using Status = UpdateManager::UpdateStatus;

namespace {

const TWVersion v1222 = TWVersion::specific(1222, 0);
const TWVersion v1223 = TWVersion::specific(1223, 0);
const TWVersion v1224 = TWVersion::specific(1224, 0);

class UpdateManagerTest : public ::testing::Test {
protected:
    ScopedManualMainLoop mainLoop;
    Profile profile;
    UpdateHttp::UpdateHttpServer http;
    Loopback::LoopbackServer game;
    TWAppSession appSession;
    std::vector<std::string> questions;
    bool acceptImpersonation = false;
    std::list<StatusRecorder<Status>> recorders;
    std::chrono::milliseconds answerDeadline = kServerAnswerDeadline;
    // How long each look-up of the server's name takes beyond the system's own time (a slow DNS
    // server).
    std::chrono::milliseconds lookUpDelay{0};
    std::shared_ptr<UpdateManager> manager = UpdateManager::create(environment());

    // The checks' connections end, and their I/O threads with them, before the test's objects go,
    // as in the network tests: a thread still running would end into the next test or into the
    // exit. Events still queued for the manager hold a connection until they have run.
    void TearDown() override {
        manager->reset();
        EXPECT_TRUE(mainLoop.runUntil([] { return TWConnection::waitForIoThreads(std::chrono::milliseconds(1)); }))
            << "a connection's I/O thread still runs";
    }

    UpdateManager::Environment environment() {
        UpdateManager::Environment environment;
        environment.files = profile.environment();
        environment.appSession = &appSession;
        environment.connectionOptions = [this] {
            TWConnectionOptions options;
            options.serverAddress = game.address();
            options.answerDeadline = answerDeadline;
            if (lookUpDelay > std::chrono::milliseconds(0)) {
                options.lookUp = [delay = lookUpDelay](const char* host, const char* service, const addrinfo* hints,
                                                       addrinfo** result) {
                    std::this_thread::sleep_for(delay);
                    return ::getaddrinfo(host, service, hints, result);
                };
            }
            return options;
        };
        // Answered on a later turn of the main queue, as a dialog is.
        environment.askToImpersonate = [this](const UpdateManager::ImpersonationQuestion& question,
                                              std::function<void(bool)> answer) {
            EXPECT_TRUE(isMainThread());
            questions.push_back(question.message + " | " + question.informativeText + " | " + question.defaultButton +
                                " " + question.cancelButton);
            DispatchQueue::main()->async([answer, accept = acceptImpersonation] { answer(accept); });
        };
        return environment;
    }

    // Runs a check until its newest status satisfies `until`: its recorder, and whether that came
    // within 30 s.
    std::pair<StatusRecorder<Status>*, bool> runCheckUntil(const std::function<bool(const Status&)>& until) {
        auto& recorder = recorders.emplace_back();
        manager->runCheck();
        // After the check was asked for, so that the previous check's end is not heard again.
        manager->state().subscribe(recorder.listener());
        const bool reached = mainLoop.runUntil(
            [&] {
                const auto statuses = recorder.statuses();
                return !statuses.empty() && until(statuses.back());
            },
            std::chrono::seconds(30));
        return {&recorder, reached};
    }

    // Runs one check to its end; the statuses it published.
    std::vector<Status> check() {
        const auto [recorder, ended] =
            runCheckUntil([](const Status& s) { return s.is<Status::ready>() || s.is<Status::failed>(); });
        EXPECT_TRUE(ended);
        return recorder->statuses();
    }

    // Runs a check up to the update it requires and returns its session (held by the recorder,
    // as the update pane holds it), or nothing when no update began.
    std::shared_ptr<UpdateSession> checkUntilUpdating() {
        const auto [recorder, updating] = runCheckUntil([](const Status& s) { return s.is<Status::updating>(); });
        return updating ? recorder->last().as<Status::updating>()->updateSession : nullptr;
    }

    void requireUpdate(TWVersion protocol, TWVersion image, TWVersion sound) {
        game.setCannedReply(TcpPacketType::survey,
                            TcpReplyBuilder(TcpServerVersions{protocol, image, sound}).updateRequired(http.baseUrl()));
    }
    void answerAsOlderServer(TWVersion protocol, TWVersion image, TWVersion sound) {
        game.setCannedReply(
            TcpPacketType::survey,
            TcpReplyBuilder(TcpServerVersions{protocol, image, sound}).nonce(Loopback::Options{}.nonce));
    }
    void sweepBesideARunningUpdate(bool nfsLikeLocks);
    Loopback::TcpRequest lastSurvey() const {
        const auto requests = game.requests();
        EXPECT_FALSE(requests.empty());
        return requests.empty() ? Loopback::TcpRequest{} : requests.back();
    }
};

std::string failure(const Status& status) {
    const auto* failed = status.as<Status::failed>();
    return failed ? failed->message : "(not failed)";
}

TEST_F(UpdateManagerTest, FreshProfileDownloadsBothFilesAndBecomesReady) {
    requireUpdate(v1224, v1224, v1224);
    http.serve("/data/TW_Images.1224.gz", UpdateHttp::gzip(imageRelease(1224)));
    http.serve("/data/TW_Sounds.1224.gz", UpdateHttp::gzip(soundRelease(1224)));

    const auto statuses = check();
    ASSERT_TRUE(statuses.back().is<Status::ready>()) << failure(statuses.back());
    EXPECT_TRUE(statuses.front().is<Status::checkingForFirstLoad>());
    EXPECT_TRUE(
        std::any_of(statuses.begin(), statuses.end(), [](const Status& s) { return s.is<Status::updating>(); }));

    // Asked with the default protocol version and no file versions.
    EXPECT_EQ(lastSurvey().protocolVersion, v1223);
    EXPECT_EQ(lastSurvey().imageFileVersion.wireValue(), 0u);
    EXPECT_EQ(lastSurvey().soundFileVersion.wireValue(), 0u);

    const auto assets = statuses.back().as<Status::ready>()->assets;
    EXPECT_EQ(assets->protocolVersion(), v1224);
    EXPECT_EQ(assets->imageFile()->file().version(), v1224);
    EXPECT_EQ(assets->soundFile()->file().version(), v1224);
    EXPECT_EQ(appSession.assets(), assets);
    EXPECT_EQ(readFile(profile.imageFile()), imageRelease(1224));
    EXPECT_EQ(profile.defaults.stringForKey("SupportedProtocolVersion"), "TWV(1224)");
}

// A data folder that cannot be written to fails both files' updates for the one reason, which
// the failure (the text the window shows) says once; nothing is left in the folder.
TEST_F(UpdateManagerTest, AReadOnlyDataFolderFailsTheUpdateWithItsMessageOnce) {
    requireUpdate(v1224, v1224, v1224);
    http.serve("/data/TW_Images.1224.gz", UpdateHttp::gzip(imageRelease(1224)));
    http.serve("/data/TW_Sounds.1224.gz", UpdateHttp::gzip(soundRelease(1224)));
    fs::create_directories(profile.dataFolder);
    // Readable by the user a root test takes on (who keeps root's group).
    for (fs::path folder = profile.dataFolder; folder != profile.root.path().parent_path(); folder = folder.parent_path())
        fs::permissions(folder, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec, fs::perm_options::add);
    std::vector<Status> statuses;
    {
        const WritesRefused readOnly(profile, {profile.dataFolder});
        statuses = check();
    }
    const std::string message = failure(statuses.back());
    EXPECT_EQ(message, "Couldn't create a folder for the update files (" + std::string(std::strerror(EACCES)) + ")");
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(profile.files(), std::vector<std::string>{});
    EXPECT_EQ(profile.stagingFolders(), std::vector<std::string>{});
}

TEST_F(UpdateManagerTest, CurrentFilesAreReadyWithTheAssetsHandedOutAtOnce) {
    profile.install(imageRelease(1223), soundRelease(1223));
    const std::pair<const char*, TWVersion> settings[] = {{nullptr, v1223},
                                                          {"TWV(Unknown)", v1223},
                                                          {"no version", v1223},
                                                          {"TWV(1224.2)", TWVersion::specific(1224, 2)}};
    for (const auto& [setting, sent] : settings) {
        SCOPED_TRACE(setting ? setting : "absent");
        if (setting) profile.defaults.set("SupportedProtocolVersion", setting);
        const auto statuses = check();
        ASSERT_TRUE(statuses.back().is<Status::ready>()) << failure(statuses.back());
        EXPECT_TRUE(statuses.front().is<Status::checkingForUpdate>());
        EXPECT_EQ(lastSurvey().protocolVersion, sent);
        EXPECT_EQ(lastSurvey().imageFileVersion, v1223);
        // The very assets that were handed out before the server answered.
        EXPECT_EQ(statuses.back().as<Status::ready>()->assets, appSession.assets());
        EXPECT_EQ(appSession.assets()->protocolVersion(), sent);
    }
}

TEST_F(UpdateManagerTest, DeltaUpdateIsInstalledAndReloaded) {
    profile.install(imageRelease(1223), soundRelease(1223));
    requireUpdate(v1224, v1224, v1223);  // the sound file is current
    http.serve("/data/TW_Images.1223to1224.gz",
               UpdateHttp::gzip(UpdateHttp::encodeDelta(imageRelease(1223), imageRelease(1224))));

    const auto statuses = check();
    ASSERT_TRUE(statuses.back().is<Status::ready>()) << failure(statuses.back());
    const auto assets = statuses.back().as<Status::ready>()->assets;
    EXPECT_EQ(assets->imageFile()->file().version(), v1224);
    EXPECT_EQ(resourcesOf(readFile(profile.imageFile())), resourcesOf(imageRelease(1224)));
    EXPECT_EQ(readFile(profile.soundFile()), soundRelease(1223));
    EXPECT_EQ(appSession.assets(), assets);
    EXPECT_EQ(http.requestedPaths(), std::vector<std::string>{"/data/TW_Images.1223to1224.gz"});
}

TEST_F(UpdateManagerTest, FailedDownloadEndsInFailedAndKeepsTheFiles) {
    profile.install(imageRelease(1223), soundRelease(1223));
    requireUpdate(v1224, v1224, v1223);
    http.setResponse("/data/TW_Images.1223to1224.gz", UpdateHttp::Response{500, {}, {}, UpdateHttp::Delivery::whole});

    const auto statuses = check();
    EXPECT_EQ(failure(statuses.back()),
              "Error 500 while downloading " + http.baseUrl() + "data/TW_Images.1223to1224.gz.");
    EXPECT_EQ(readFile(profile.imageFile()), imageRelease(1223));
    EXPECT_EQ(readFile(profile.soundFile()), soundRelease(1223));
}

// One file fails while the other is still inflating: the update fails, and the manager ends its
// session on the way. The other file, inflated after that, is neither installed nor reported, and
// what it downloaded and inflated is removed: the next check finds the profile as it was.
TEST_F(UpdateManagerTest, AFileStillInflatingWhenTheOtherFailsIsNotInstalled) {
    auto hold = std::make_shared<HoldAtLogLine>("Decompressing", "TW_Images");
    const ScopedLogHandler holding(hold);
    // A server of its own, so that closing it ends the sound's stalled body when the test says.
    auto server = std::make_unique<UpdateHttp::UpdateHttpServer>();
    server->serve("/data/TW_Images.1224.gz", UpdateHttp::gzip(imageRelease(1224)));
    server->setResponse(
        "/data/TW_Sounds.1224.gz",
        UpdateHttp::Response{200, UpdateHttp::gzip(soundRelease(1224)), {}, UpdateHttp::Delivery::stallMidBody});
    game.setCannedReply(TcpPacketType::survey,
                        TcpReplyBuilder(TcpServerVersions{v1224, v1224, v1224}).updateRequired(server->baseUrl()));

    auto& recorder = recorders.emplace_back();
    manager->runCheck();
    manager->state().subscribe(recorder.listener());
    // The check's connection reports through the main queue; the update then runs on its own.
    ASSERT_TRUE(mainLoop.runUntil(
        [&] { return hold->hasBeenReached() && server->waitForStalledBodies(1, std::chrono::milliseconds(0)); },
        std::chrono::seconds(30)));
    ASSERT_TRUE(recorder.waitFor([](const Status& s) { return s.is<Status::updating>(); }));
    const auto session = recorder.last().as<Status::updating>()->updateSession;
    // Shared with the listener, which may hear the session after the test.
    auto sessionStatuses = std::make_shared<StatusRecorder<UpdateStatus>>();
    session->state().subscribe([sessionStatuses](const UpdateStatus& status) { sessionStatuses->record(status); });

    server.reset();  // the sound's download fails
    ASSERT_TRUE(recorder.waitFor([](const Status& s) { return s.is<Status::failed>(); }));
    hold->release();

    // The image's download and what it inflated to go once its late result is dropped.
    EXPECT_TRUE(eventually([&] { return profile.files().empty(); })) << profile.files().front();
    session->state().barrier();
    EXPECT_FALSE(fs::exists(profile.imageFile()));
    for (const UpdateStatus& status : sessionStatuses->statuses())
        EXPECT_TRUE(status.imageStatus.is<FileUpdateStatus::decompressing>()) << describe(status.imageStatus);
    EXPECT_EQ(appSession.assets(), nullptr);
}

// Quitting while both files download ends the update as a reset does, and before the quit goes
// on: the server is hung up on (the downloads would wait a minute for the rest of their bodies)
// and no staging folder is left, although the update pane may still hold the session. A step
// that cannot stop at once holds the quit no longer than its patience, and its folder goes when
// it ends.
TEST_F(UpdateManagerTest, QuittingDuringAnUpdateLeavesNoFilesBehind) {
    using UpdateHttp::Delivery;
    const Bytes oldImage = imageRelease(1223), oldSound = soundRelease(1223);
    const auto stalled = [](const Bytes& from, const Bytes& to) {
        return UpdateHttp::Response{
            200, UpdateHttp::gzip(UpdateHttp::encodeDelta(from, to)), {}, Delivery::stallMidBody};
    };
    // Runs a check up to the update and returns the session once `underWay` holds for its status.
    const auto updateUntil = [&](const std::function<bool(const UpdateStatus&)>& underWay) {
        profile.install(oldImage, oldSound);
        const auto session = checkUntilUpdating();
        if (!session) {
            ADD_FAILURE() << "no update began";
            return session;
        }
        // Shared with the listener, which may hear the session after the test.
        auto progress = std::make_shared<StatusRecorder<UpdateStatus>>();
        session->state().subscribe([progress](const UpdateStatus& status) { progress->record(status); });
        EXPECT_TRUE(progress->waitFor(underWay)) << describe(progress->last().imageStatus);
        return session;
    };
    const auto hasBytes = [](const FileUpdateStatus& file) {
        const auto* downloading = file.as<FileUpdateStatus::downloading>();
        return downloading && downloading->bytesDownloaded > 0;
    };
    requireUpdate(v1224, v1224, v1224);

    // Both files half downloaded into the staging folder.
    http.setResponse("/data/TW_Images.1223to1224.gz", stalled(oldImage, imageRelease(1224, 0, 64 << 10)));
    http.setResponse("/data/TW_Sounds.1223to1224.gz", stalled(oldSound, soundRelease(1224)));
    ASSERT_TRUE(updateUntil([&](const UpdateStatus& s) { return hasBytes(s.imageStatus) && hasBytes(s.soundStatus); }));
    ASSERT_EQ(profile.stagingFolders().size(), 1u);
    EXPECT_TRUE(manager->endForQuit(std::chrono::seconds(20)));
    EXPECT_EQ(profile.stagingFolders(), std::vector<std::string>{});
    EXPECT_EQ(profile.files(), (std::vector<std::string>{"TW_Images.twdata", "TW_Sounds.twdata"}));
    EXPECT_TRUE(http.waitForHangUps(2));
    EXPECT_EQ(readFile(profile.imageFile()), oldImage);

    // The image held before it inflates, the sound still downloading.
    auto hold = std::make_shared<HoldAtLogLine>("Decompressing", "TW_Images");
    const ScopedLogHandler holding(hold);
    http.serve("/data/TW_Images.1223to1224.gz",
               UpdateHttp::gzip(UpdateHttp::encodeDelta(oldImage, imageRelease(1224))));
    const auto session = updateUntil([&](const UpdateStatus& s) { return hasBytes(s.soundStatus); });
    ASSERT_TRUE(session);
    ASSERT_TRUE(hold->waitUntilReached());
    EXPECT_FALSE(manager->endForQuit(std::chrono::milliseconds(100)));
    EXPECT_TRUE(http.waitForHangUps(3));
    hold->release();
    EXPECT_TRUE(session->waitUntilWoundUp(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    EXPECT_EQ(profile.stagingFolders(), std::vector<std::string>{});
    EXPECT_EQ(readFile(profile.imageFile()), oldImage);
}

// Quitting while a large file inflates (a download of a few megabytes that inflates to 3 GiB):
// the inflation stops within its next megabyte, so the quit's own patience is met, and nothing of
// the update is left. A stopped inflation is no failure: none is reported or logged.
TEST_F(UpdateManagerTest, QuittingWhileALargeFileInflatesLeavesNothingBehind) {
    const Bytes oldImage = imageRelease(1223);
    profile.install(oldImage, soundRelease(1223));
    requireUpdate(v1224, v1224, v1223);
    http.serve("/data/TW_Images.1223to1224.gz", UpdateHttp::gzipOfThreeGiBOfZeros());
    const ScopedLogCapture log;  // before the session's logger is made

    const auto session = checkUntilUpdating();
    ASSERT_TRUE(session);
    auto progress = std::make_shared<StatusRecorder<UpdateStatus>>();
    session->state().subscribe([progress](const UpdateStatus& status) { progress->record(status); });
    // Partway: some dozens of megabytes inflated.
    const auto partway = [&] {
        for (const auto& folder : profile.stagingFolders()) {
            std::error_code error;
            const auto size =
                fs::file_size(profile.dataFolder / folder / "TW_Images.1223to1224.decompressed.twdata", error);
            if (!error && size >= (32u << 20)) return true;
        }
        return false;
    };
    ASSERT_TRUE(eventually(partway, std::chrono::seconds(60), std::chrono::milliseconds(1)));

    EXPECT_TRUE(manager->endForQuit());  // with the application's patience
    EXPECT_EQ(profile.stagingFolders(), std::vector<std::string>{});
    EXPECT_EQ(profile.files(), (std::vector<std::string>{"TW_Images.twdata", "TW_Sounds.twdata"}));
    EXPECT_EQ(readFile(profile.imageFile()), oldImage);
    for (const LogRecord& record : log.records()) {
        if (record.label != "update.session") continue;
        EXPECT_NE(record.message, "Finished decompressing") << "the inflation ran to its end";
        EXPECT_LT(record.level, LogLevel::warning) << record.message;
    }
    for (const UpdateStatus& status : progress->statuses())
        EXPECT_FALSE(status.imageStatus.is<FileUpdateStatus::error>()) << describe(status.imageStatus);
}

constexpr const char* sweepFolderVariable = "TW_UPDATE_SWEEP_FOLDER";
constexpr const char* sweepNfsVariable = "TW_UPDATE_SWEEP_NFS";

// Another client's side: one sweep of the given data folder, with NFS-like locks when asked.
TEST(UpdateSweepChild, DISABLED_SweepsOnce) {
    const char* folder = std::getenv(sweepFolderVariable);
    if (!folder) GTEST_SKIP() << "only run as the child of a sweep test";
    std::optional<NfsLikeLocks> nfs;
    if (std::getenv(sweepNfsVariable)) nfs.emplace();
    StagingFolder::removeLeftovers(folder);
}

// At start-up the staging folders that earlier runs left behind (a crash, a kill, a quit that
// outran its patience) go, with all they hold, on a background queue: this client's (with a lock
// file nobody holds) and an older client's (without one). The folder of an update running in this
// process stays, and so does everything else in the data folder; the sweep leaves the update's
// hold on its folder as it was, so that another client's sweep spares it too.
void UpdateManagerTest::sweepBesideARunningUpdate(bool nfsLikeLocks) {
    const Bytes oldImage = imageRelease(1223), oldSound = soundRelease(1223);
    profile.install(oldImage, oldSound);
    requireUpdate(v1224, v1224, v1223);
    http.setResponse("/data/TW_Images.1223to1224.gz",
                     UpdateHttp::Response{200,
                                          UpdateHttp::gzip(UpdateHttp::encodeDelta(oldImage, imageRelease(1224))),
                                          {},
                                          UpdateHttp::Delivery::stallMidBody});
    ASSERT_TRUE(checkUntilUpdating());
    ASSERT_TRUE(http.waitForStalledBodies(1)) << failure(recorders.back().last());
    const auto running = profile.stagingFolders();
    ASSERT_EQ(running.size(), 1u);
    const fs::path download = profile.dataFolder / running.front() / "TW_Images.1223to1224.gz";
    ASSERT_TRUE(eventually([&] { return fs::exists(download); }));

    // What earlier runs left, planted once this update's own start has looked.
    const auto plantLeftovers = [&](const std::string& suffix) {
        for (const std::string folder : {"UpdateStaging.k1LLed", "UpdateStaging.crAsh3", "UpdateStaging.empty1"})
            fs::create_directories(profile.dataFolder / (folder + suffix));
        writeFile(profile.dataFolder / ("UpdateStaging.k1LLed" + suffix) / "TW_Images.1224_1.decompressed.twdata",
                  Bytes(1 << 20, 0x11));
        fs::create_directories(profile.dataFolder / ("UpdateStaging.crAsh3" + suffix) / "nested");
        writeFile(profile.dataFolder / ("UpdateStaging.crAsh3" + suffix) / "nested" / "TW_Sounds.1224.gz",
                  Bytes(100, 0x22));
        writeFile(profile.dataFolder / ("UpdateStaging.k1LLed" + suffix) / StagingFolder::lockName, {});
    };
    plantLeftovers("");
    writeFile(profile.dataFolder / "UpdateStaging.notAFolder", Bytes(10, 0x33));
    fs::create_directories(profile.dataFolder / "Other");
    writeFile(profile.dataFolder / "Other" / "keep.twdata", Bytes(10, 0x44));
    const std::set<std::string> kept{running.front(), "UpdateStaging.notAFolder"};

    std::promise<void> swept;
    manager->removeLeftoverFiles([&] { swept.set_value(); });
    ASSERT_EQ(swept.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto left = profile.stagingFolders();
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), kept);
    EXPECT_TRUE(fs::exists(download)) << "the running update's download was taken";
    EXPECT_TRUE(fs::exists(profile.dataFolder / "Other" / "keep.twdata"));

    plantLeftovers("2");
    std::vector<std::string> variables{std::string(sweepFolderVariable) + "=" + profile.dataFolder.string()};
    if (nfsLikeLocks) variables.push_back(std::string(sweepNfsVariable) + "=1");
    EXPECT_TRUE(childSucceeded(startTestChild("UpdateSweepChild.DISABLED_SweepsOnce", variables)));
    left = profile.stagingFolders();
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), kept);
    EXPECT_TRUE(fs::exists(download)) << "another client's sweep took the running update's download";

    EXPECT_TRUE(manager->endForQuit(std::chrono::seconds(20)));
    EXPECT_EQ(profile.files(), (std::vector<std::string>{"Other/keep.twdata", "TW_Images.twdata", "TW_Sounds.twdata",
                                                         "UpdateStaging.notAFolder"}));
}

TEST_F(UpdateManagerTest, TheStartRemovesLeftoverStagingFoldersOnly) { sweepBesideARunningUpdate(false); }

// On an NFS client a folder takes no lock, and a lock belongs to the process: closing any
// descriptor of the locked file lets go of it.
TEST_F(UpdateManagerTest, TheStartRemovesLeftoverStagingFoldersOnlyWhereFoldersTakeNoLock) {
    const NfsLikeLocks nfs;
    sweepBesideARunningUpdate(true);
}

// How the session's published statuses end the manager's update.
TEST_F(UpdateManagerTest, SessionStatusesEndTheUpdate) {
    using F = FileUpdateStatus;
    const F finished{F::finished{}}, errorA{F::error{"A"}}, errorB{F::error{"B"}},
        downloading{F::downloading{"http://x/", 1, 2}};
    const struct Case {
        F image, sound;
        std::optional<std::string> failed;  // nothing: still updating
        bool removeImageFile = false;
    } cases[] = {
        {finished, errorA, "A"},
        {errorA, errorB, "A\nB"},
        {errorA, errorA, "A"},  // one cause of both: said once
        {downloading, errorB, "B"},
        {downloading, finished, std::nullopt},
        {finished, finished, "Asset files vanished between update and reload.", true},
        {finished, finished, std::nullopt},
    };
    for (const Case& c : cases) {
        profile.install(imageRelease(1223), soundRelease(1223));
        if (c.removeImageFile) fs::remove(profile.imageFile());
        auto session = UpdateSession::create({}, profile.environment());
        UpdateManagerTesting::set(*manager, UpdateManager::State{UpdateManager::State::updating{session}});
        // A status of some other session changes nothing.
        manager->sessionStatusChanged(UpdateSession::create({}, profile.environment()),
                                      UpdateStatus{{}, {}, {}, {}, errorA, {}, {}, errorA});
        manager->sessionStatusChanged(session, UpdateStatus{{}, {}, {}, {}, c.image, {}, {}, c.sound});

        auto& recorder = recorders.emplace_back();
        manager->state().subscribe(recorder.listener());
        const Status last = recorder.last();
        if (c.failed) {
            EXPECT_EQ(failure(last), *c.failed);
        } else if (c.image == finished) {
            ASSERT_TRUE(last.is<Status::ready>());
            EXPECT_EQ(last.as<Status::ready>()->assets, appSession.assets());
        } else {
            EXPECT_EQ(last, Status{Status::updating{session}});
        }
    }
}

TEST_F(UpdateManagerTest, OlderServerFailsOrIsImpersonated) {
    profile.install(imageRelease(1223), soundRelease(1223));
    answerAsOlderServer(v1222, v1222, TWVersion::specific(1222, 3));

    auto statuses = check();
    EXPECT_EQ(failure(statuses.back()),
              "The Tarnwick server appears to be older than this client is configured for.  Please wait a moment for "
              "the server to be updated.");
    EXPECT_TRUE(questions.empty());

    profile.defaults.set("UseAlternateServer", true);
    statuses = check();
    EXPECT_EQ(failure(statuses.back()),
              "This Tarnwick server is older than this client.  Please quit and try again, and this time choose to "
              "impersonate.");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0],
              "Do you want to impersonate an older client version to connect to this server? | The server appears to "
              "be older than this client.  Would you like to temporarily pretend to be older so we can connect? | OK "
              "Cancel");

    acceptImpersonation = true;
    statuses = check();
    ASSERT_TRUE(statuses.back().is<Status::ready>()) << failure(statuses.back());
    const auto assets = statuses.back().as<Status::ready>()->assets;
    EXPECT_EQ(assets->protocolVersion(), v1222);
    EXPECT_EQ(assets->imageFile()->impersonatedVersion(), v1222);
    EXPECT_EQ(assets->soundFile()->impersonatedVersion(), TWVersion::specific(1222, 3));
    EXPECT_EQ(assets->presentedSoundFileVersion(), TWVersion::specific(1222, 3));
    EXPECT_EQ(appSession.assets(), assets);
}

// A damaged image file is treated as missing: the check asks for a first load, the update
// downloads both files whole, and the damaged file is never handed out for the window.
TEST_F(UpdateManagerTest, ADamagedImageFileIsDownloadedAgainWhole) {
    requireUpdate(v1224, v1224, v1224);
    http.serve("/data/TW_Images.1224.gz", UpdateHttp::gzip(imageRelease(1224)));
    http.serve("/data/TW_Sounds.1224.gz", UpdateHttp::gzip(soundRelease(1224)));
    const Bytes good = imageRelease(1223);
    datafixtures::ImageFileBuilder withoutLayout;
    withoutLayout.setVersion(1223, 0);
    withoutLayout.addImage(datafixtures::gradientImage(1, 12, 9));
    datafixtures::ImageFileBuilder withoutBackground = withoutLayout;
    withoutBackground.addWindowLayout(0, {.height = 9, .width = 12, .backgroundImageId = 5});
    Bytes random(good.size());
    std::mt19937 generator(42);
    for (auto& byte : random) byte = static_cast<std::uint8_t>(generator());
    Bytes zeroedHead = good;
    std::fill_n(zeroedHead.begin(), std::min<std::size_t>(512, zeroedHead.size()), 0);

    const struct Case {
        const char* name;
        std::optional<Bytes> bytes;  // nothing: a folder in the file's place
    } cases[] = {
        {"cut to half", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"empty", Bytes{}},
        {"first 512 bytes zeroed", zeroedHead},
        {"random bytes", random},
        {"no window layout", withoutLayout.build()},
        {"no window background", withoutBackground.build()},
        {"a folder", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(profile.dataFolder);
        profile.install(good, soundRelease(1223));
        fs::remove(profile.imageFile());
        if (c.bytes) {
            writeFile(profile.imageFile(), *c.bytes);
        } else {
            fs::create_directories(profile.imageFile());
            writeFile(profile.imageFile() / "kept.txt", Bytes{0x6E, 0x6F});
        }
        appSession.setAssets(nullptr);

        const auto statuses = check();
        EXPECT_TRUE(statuses.front().is<Status::checkingForFirstLoad>());
        EXPECT_EQ(lastSurvey().imageFileVersion.wireValue(), 0u);
        ASSERT_TRUE(statuses.back().is<Status::ready>()) << failure(statuses.back());
        EXPECT_EQ(readFile(profile.imageFile()), imageRelease(1224));
        EXPECT_EQ(appSession.assets(), statuses.back().as<Status::ready>()->assets);
        EXPECT_NO_THROW(appSession.assets()->imageFile()->windowArtwork());
        if (!c.bytes) {
            // The folder is moved aside, never deleted.
            std::vector<fs::path> aside;
            for (const auto& entry : fs::directory_iterator(profile.dataFolder))
                if (entry.path().filename().string().starts_with("TW_Images.twdata.moved-aside-"))
                    aside.push_back(entry.path());
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(readFile(aside[0] / "kept.txt"), (Bytes{0x6E, 0x6F}));
        }
    }

    // A new file that still lacks what the window needs ends the update with the reason.
    fs::remove(profile.imageFile());
    http.serve("/data/TW_Images.1224.gz", UpdateHttp::gzip(withoutLayout.build()));
    const auto statuses = check();
    EXPECT_EQ(failure(statuses.back()), "TW_Images.twdata is unusable: Image file doesn't contain the window layout.");
}

// The impersonation question can come up in the first-load check too (a server that answers
// with older versions to a client without files); its answer must end that check as well. The
// wire never gives that answer to a client without files (any version it names is newer than
// none), so the report is made here, on the check's own connection.
TEST_F(UpdateManagerTest, TheImpersonationAnswerEndsAFirstLoadCheck) {
    profile.defaults.set("UseAlternateServer", true);
    answerAsOlderServer(v1224, v1224, v1224);  // newer than no files: the check waits
    const struct Case {
        bool accept;
        const char* failed;
    } cases[] = {
        {false,
         "This Tarnwick server is older than this client.  Please quit and try again, and this time choose to "
         "impersonate."},
        // No files to present as older ones: the first load cannot go on.
        {true, "Something went wrong while looking for the Tarnwick data files."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accept ? "OK" : "Cancel");
        acceptImpersonation = c.accept;
        questions.clear();
        auto& recorder = recorders.emplace_back();
        manager->runCheck();
        manager->state().subscribe(recorder.listener());
        std::shared_ptr<TWConnection> connection;
        UpdateManagerTesting::inspect(*manager,
                                      [&](const UpdateManager::State& state) { connection = state.connection(); });
        ASSERT_TRUE(connection);
        EXPECT_TRUE(recorder.last().is<Status::checkingForFirstLoad>());

        manager->connectionReceivedNonce(connection, {},
                                         ServerVersionCheck{ServerVersionCheck::serverOlder{v1222, v1222, v1222}});
        ASSERT_TRUE(mainLoop.runUntil([&] { return recorder.last().is<Status::failed>(); }, std::chrono::seconds(30)))
            << "the check stuck in the first load";
        EXPECT_EQ(questions.size(), 1u);
        EXPECT_EQ(failure(recorder.last()), c.failed);
        EXPECT_FALSE(appSession.assets());
    }
}

TEST_F(UpdateManagerTest, ConnectionDyingBeforeTheAnswerFails) {
    profile.install(imageRelease(1223), soundRelease(1223));
    game.setMode(Loopback::ServerMode::close, Loopback::ServerStep::afterIdentification);
    const auto statuses = check();
    ASSERT_TRUE(statuses.back().is<Status::failed>());
    EXPECT_FALSE(failure(statuses.back()).empty());
    EXPECT_EQ(readFile(profile.imageFile()), imageRelease(1223));

    // A death report in startup (no check running) uses the state's own text.
    auto& recorder = recorders.emplace_back();
    manager->reset();
    manager->state().subscribe(recorder.listener());
    manager->connectionDied(nullptr, std::nullopt);
    ASSERT_TRUE(recorder.waitFor([](const Status& s) { return s.is<Status::failed>(); }));
    EXPECT_EQ(failure(recorder.last()), "An unexpected error occurred during the update process");
}

// The server's time to answer starts once the link is up: a look-up slower than that time takes
// none of it.
TEST_F(UpdateManagerTest, AServerThatNeverAnswersFailsTheCheckAndTheRetryAsksAgain) {
    profile.install(imageRelease(1223), soundRelease(1223));
    lookUpDelay = std::chrono::milliseconds(300);
    answerDeadline = std::chrono::milliseconds(200);
    game.setMode(Loopback::ServerMode::mute);
    auto statuses = check();
    ASSERT_TRUE(statuses.back().is<Status::failed>());
    EXPECT_EQ(failure(statuses.back()), ConnectionText::noAnswer);
    EXPECT_TRUE(game.waitForClientClose());

    // The start-up pane's retry runs the check again, and a server that answers now gets through
    // (within the usual deadline: on a busy machine an answer can take longer than the short one).
    game.setMode(Loopback::ServerMode::normal);
    answerDeadline = kServerAnswerDeadline;
    statuses = check();
    EXPECT_TRUE(statuses.back().is<Status::ready>()) << failure(statuses.back());
}

}  // namespace
