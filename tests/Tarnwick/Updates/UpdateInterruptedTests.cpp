// An update killed at any moment leaves each installed file either as it was or fully replaced.
// The update runs in a child process (this test program again, running only the child's test),
// which the test kills with SIGKILL while it downloads, merges or installs.

#include "Tarnwick/Updates/UpdateFiles.h"
#include "Tarnwick/Updates/UpdateSession.h"
#include "tests/Tarnwick/Updates/UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>

using namespace updatetest;

namespace {

constexpr const char* childBaseVariable = "TW_UPDATE_CHILD_BASE";
constexpr const char* childRootVariable = "TW_UPDATE_CHILD_ROOT";

// The child's side: one update of both files from 1223 to 1224 in the given profile.
TEST(UpdateInterruptedChild, DISABLED_RunsOneUpdate) {
    const char* base = std::getenv(childBaseVariable);
    const char* root = std::getenv(childRootVariable);
    if (!base || !root) GTEST_SKIP() << "only run as the child of UpdateInterrupted";
    UserDefaults defaults(fs::path(root) / "child-settings.json");
    const TWVersion from = TWVersion::specific(1223, 0), to = TWVersion::specific(1224, 0);
    auto session = UpdateSession::create(
        {from, to, from, to, from, to, base, {}, {}},
        UpdateEnvironment{fs::path(root) / "data" / "Tarnwick", &defaults, std::make_shared<NotificationCenter>()});
    StatusRecorder<UpdateStatus> recorder;
    session->state().subscribe(recorder.listener());
    session->startUpdate();
    EXPECT_TRUE(recorder.waitFor(bothFinal, std::chrono::seconds(60)));
}

// Starts the child on `profile` and returns its process id.
pid_t startChild(const Profile& profile, const std::string& base) {
    return startTestChild("UpdateInterruptedChild.DISABLED_RunsOneUpdate",
                          {std::string(childBaseVariable) + "=" + base,
                           std::string(childRootVariable) + "=" + profile.root.path().string()});
}

int killAndReap(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST(UpdateInterrupted, KillingTheUpdateLeavesOldOrNewFilesOnly) {
    Profile profile;
    UpdateHttp::UpdateHttpServer http;
    const Bytes oldImage = imageRelease(1223, 0, 1 << 20), newImage = imageRelease(1224, 0, 1 << 20);
    const Bytes oldSound = soundRelease(1223), newSound = soundRelease(1224);
    const std::string soundDelta = "/data/TW_Sounds.1223to1224.gz";
    const Bytes gzSoundDelta = UpdateHttp::gzip(UpdateHttp::encodeDelta(oldSound, newSound));
    http.serve("/data/TW_Images.1223to1224.gz", UpdateHttp::gzip(UpdateHttp::encodeDelta(oldImage, newImage)));

    auto expectOldOrNew = [](const fs::path& file, const Bytes& old, const Bytes& fresh) {
        const Bytes now = readFile(file);
        EXPECT_FALSE(dataFileProblem(TWFileCore(now)).has_value());
        EXPECT_TRUE(now == old || resourcesOf(now) == resourcesOf(fresh)) << file;
    };

    // Killed while the sound delta's body has arrived half way: the sound file is untouched.
    profile.install(oldImage, oldSound);
    http.setResponse(soundDelta, UpdateHttp::Response{200, gzSoundDelta, {}, UpdateHttp::Delivery::stallMidBody});
    const pid_t stalled = startChild(profile, http.baseUrl());
    ASSERT_TRUE(http.waitForStalledBodies(1, std::chrono::seconds(60)));
    EXPECT_TRUE(WIFSIGNALED(killAndReap(stalled)));
    EXPECT_EQ(readFile(profile.soundFile()), oldSound);
    expectOldOrNew(profile.imageFile(), oldImage, newImage);

    // Killed at moments spread over the download, inflation, merge and rename of the image file.
    http.serve(soundDelta, gzSoundDelta);
    for (int delay : {0, 60, 150}) {
        SCOPED_TRACE(delay);
        profile.install(oldImage, oldSound);
        const std::size_t requests = http.requestedPaths().size();
        const pid_t child = startChild(profile, http.baseUrl());
        // Once the child asks for its first file, let it run a little further: the delay only
        // picks the moment of the kill, the files must be sound at every moment.
        EXPECT_TRUE(http.waitForRequests(requests + 1, std::chrono::seconds(60)));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        killAndReap(child);
        expectOldOrNew(profile.imageFile(), oldImage, newImage);
        expectOldOrNew(profile.soundFile(), oldSound, newSound);
    }

    // A last update that runs to its end also clears what the killed ones left behind.
    profile.install(oldImage, oldSound);
    EXPECT_TRUE(childSucceeded(startChild(profile, http.baseUrl())));
    EXPECT_EQ(resourcesOf(readFile(profile.imageFile())), resourcesOf(newImage));
    EXPECT_EQ(resourcesOf(readFile(profile.soundFile())), resourcesOf(newSound));
    EXPECT_EQ(profile.files(), (std::vector<std::string>{"TW_Images.twdata", "TW_Sounds.twdata"}));
}

}  // namespace
