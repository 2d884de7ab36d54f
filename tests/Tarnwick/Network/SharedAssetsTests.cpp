/*
 * Checks the assets that connections and windows share and the session that hands them out, along
 * with data file paths, the 1904 epoch and the version comparison. Listeners register with
 * whenReady and are called with the assets given to setAssets; reading assets() waits for a
 * setAssets in progress, and the tests use that to know that the listeners have run. The asset
 * files are built in memory, so no real data files are needed.
 */
#include "Tarnwick/Network/TWAppSession.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Network/ServerVersionCheck.h"
#include "Tarnwick/Network/TWConnectionDelegate.h"
#include "tests/support/DataFileFixtures/ResourceFileWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Builds a data file whose one resource is a 32-bit version, enough for the image and sound files
// to report one.
std::shared_ptr<const TWFileCore> dataFile(std::uint32_t versionWireValue) {
    datafixtures::Bytes version;
    datafixtures::appendU32(version, versionWireValue);
    return std::make_shared<TWFileCore>(datafixtures::ResourceFileWriter().add("Vers", 0, version).build(),
                                        "TW_Test.twdata");
}

// The low byte is the minor version and the byte above it the major: 0x0403 reads as 4.3 and
// 0x0C00 as 12.0.
std::shared_ptr<TWAssets> makeAssets(std::uint32_t imageVersion = 0x0403, std::uint32_t soundVersion = 0x0C00) {
    return std::make_shared<TWAssets>(TWVersion::specific(366, 0),
                                      std::make_shared<TWImageFile>(dataFile(imageVersion)),
                                      std::make_shared<TWSoundFile>(dataFile(soundVersion)));
}

TEST(TWAssets, PresentsTheImpersonatedVersionWhenSet) {
    auto assets = makeAssets();
    EXPECT_EQ(assets->presentedImageFileVersion(), TWVersion::specific(4, 3));
    EXPECT_EQ(assets->presentedSoundFileVersion(), TWVersion::specific(12, 0));
    // Impersonation belongs to a single file: the sound version turns from 12.0 into 11.0 while
    // the images stay at 4.3.
    assets->soundFile()->setImpersonatedVersion(TWVersion::specific(11, 0));
    EXPECT_EQ(assets->presentedSoundFileVersion(), TWVersion::specific(11, 0));
    EXPECT_EQ(assets->presentedImageFileVersion(), TWVersion::specific(4, 3));
    EXPECT_NE(assets->imageCache(), nullptr);
    EXPECT_NE(assets->nametagCache(), nullptr);  // built with the assets
}

// Records the order in which listeners ran and with which assets.
struct Calls {
    // Listeners run off the caller's thread, so the list needs a lock.
    std::mutex mutex;
    std::vector<std::pair<std::string, TWAssets*>> list;
    void add(std::string who, const std::shared_ptr<TWAssets>& assets) {
        std::lock_guard lock(mutex);
        // The bare pointer serves to tell assets apart and does not keep them alive; the test has
        // to hold them until it compares.
        list.emplace_back(std::move(who), assets.get());
    }
    std::vector<std::pair<std::string, TWAssets*>> get() {
        std::lock_guard lock(mutex);
        return list;
    }
};

TEST(TWAppSession, ListenersBeforeTheAssetsRunInOrderAndOnlyAlwaysOnesStay) {
    TWAppSession session;
    Calls calls;
    session.whenReady(false, [&](const auto& assets) { calls.add("once", assets); });
    session.whenReady(true, [&](const auto& assets) { calls.add("always", assets); });
    EXPECT_EQ(session.assets(), nullptr);

    auto first = makeAssets();
    auto second = makeAssets();
    session.setAssets(first);
    // A read right after setAssets waits for it.
    EXPECT_EQ(session.assets(), first);
    session.setAssets(second);
    EXPECT_EQ(session.assets(), second);
    // The one-time listener is gone after the first assets; the other hears both, in the order
    // they were set.
    EXPECT_EQ(calls.get(), (std::vector<std::pair<std::string, TWAssets*>>{
                               {"once", first.get()}, {"always", first.get()}, {"always", second.get()}}));
}

TEST(TWAppSession, ListenerAfterTheAssetsRunsOnceOffTheCallersThread) {
    TWAppSession session;
    auto assets = makeAssets();
    session.setAssets(assets);
    Calls calls;
    const auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    // ranOn is written before the signal and read after the wait, so the semaphore orders the two
    // accesses and no lock is needed.
    DispatchSemaphore ran;
    session.whenReady(true, [&](const auto& given) {
        ranOn = std::this_thread::get_id();
        calls.add("late", given);
        ran.signal();
    });
    ASSERT_TRUE(ran.waitFor(std::chrono::seconds(5)));
    EXPECT_NE(ranOn, caller);
    session.setAssets(makeAssets());
    session.assets();  // waits for the listeners of that setAssets
    // Although registered with true, a listener that comes after the assets is called once with
    // those present and does not hear of later ones.
    EXPECT_EQ(calls.get().size(), 1u);
}

TEST(ApplicationSupport, FilesLiveUnderTheXdgDataFolder) {
    // The value is copied, because the pointer from getenv may not survive the setenv below.
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/tmp/tw-data-home", 1);
    EXPECT_EQ(applicationSupportFileURL("Movies"), std::filesystem::path("/tmp/tw-data-home/Tarnwick/Movies"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/tw-data-home"));  // nothing is created
    ::unsetenv("XDG_DATA_HOME");
    // Without the variable, the path falls back to .local/share.
    EXPECT_EQ(applicationSupportFileURL("TW_Images.twdata").filename(), "TW_Images.twdata");
    EXPECT_NE(applicationSupportFileURL("x").string().find("/.local/share/Tarnwick/"), std::string::npos);
    // If the variable was not set at first, it is left unset, as the test found it.
    if (saved) ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
}

TEST(MacEpoch, Is1904InUtcAndTheSameObjectForEveryThread) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(macEpoch().time_since_epoch()).count();
    EXPECT_EQ(seconds, -2'082'844'800LL);
    // From 1904 to 1970 there are 66 years with 17 leap days (1904 to 1968): 24107 days of 86400
    // seconds.
    EXPECT_EQ(seconds, -((66LL * 365 + 17) * 86400));
    // Addresses are compared, not values: equal copies made for each thread would fail.
    const std::chrono::system_clock::time_point* seen[2] = {};
    std::thread a([&] { seen[0] = &macEpoch(); });
    std::thread b([&] { seen[1] = &macEpoch(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
}

TEST(ServerVersionCheck, GreaterWinsOverSmaller) {
    const auto v = [](std::uint32_t major) { return TWVersion::specific(major, 0); };
    using C = ServerVersionCheck;
    EXPECT_EQ(C::compare(v(366), v(10), v(5), v(366), v(10), v(5)), C{C::same{}});
    EXPECT_EQ(C::compare(v(367), v(9), v(5), v(366), v(10), v(5)), C{C::serverNewer{}});
    // A greater sound version, 6 over 5, outweighs a smaller protocol version.
    EXPECT_EQ(C::compare(v(365), v(10), v(6), v(366), v(10), v(5)), C{C::serverNewer{}});
    EXPECT_EQ(C::compare(v(365), v(10), v(5), v(366), v(10), v(5)), (C{C::serverOlder{v(365), v(10), v(5)}}));
    // The text gives the major numbers alone: 365, not 365.0.
    EXPECT_EQ(describe(C{C::serverOlder{v(365), v(10), v(5)}}),
              "serverOlder(serverVersion: 365, imageVersion: 10, soundVersion: 5)");
}

TEST(NoOpTWConnectionDelegateBase, IgnoresEverythingAndIsSandboxed) {
    struct Bare : NoOpTWConnectionDelegateBase {};
    Bare bare;
    // A null connection and an empty frame must be accepted, since the base class looks at
    // neither.
    bare.connectionDied(nullptr, std::string("x"));
    bare.receiveFrame(nullptr, UdpFrame{}, {});
    EXPECT_EQ(bare.name(), "SandboxedUser");
}

}  // namespace
