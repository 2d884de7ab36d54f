/*
 * Exercises the asset bundle and the session that hands it to listeners, over tiny data files
 * built in memory that carry only a version. A bundle made by impersonating shares the original's
 * file objects and caches, so a version claimed through one shows through both. The session holds
 * listeners until assets arrive, then calls them in the order they registered. A read of its
 * assets waits for those calls, which lets the tests check the recorded calls without a delay.
 */
#include "Tarnwick/Assets/TWAppSession.h"

#include "Platform/Dispatch/Dispatch.h"
#include "tests/support/DataFileFixtures/ResourceFileWriter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

std::shared_ptr<const TWFileCore> dataFile(std::uint32_t versionWireValue) {
    datafixtures::Bytes version;
    datafixtures::appendU32(version, versionWireValue);
    return std::make_shared<TWFileCore>(datafixtures::ResourceFileWriter().add("Vers", 0, version).build(),
                                        "TW_Test.twdata");
}

// The high byte is the major version and the low byte the minor: 0x0403 reads as 4.3 and 0x0C00 as
// 12.0. New file objects are made on each call, so a version claimed on one result does not reach
// another.
std::shared_ptr<TWAssets> makeAssets(std::uint32_t imageVersion = 0x0403, std::uint32_t soundVersion = 0x0C00) {
    return std::make_shared<TWAssets>(TWVersion::specific(366, 0),
                                      std::make_shared<TWImageFile>(dataFile(imageVersion)),
                                      std::make_shared<TWSoundFile>(dataFile(soundVersion)));
}
TEST(TWAssets, PresentsTheImpersonatedVersionWhenSet) {
    auto assets = makeAssets();
    EXPECT_EQ(assets->presentedImageFileVersion(), TWVersion::specific(4, 3));
    EXPECT_EQ(assets->presentedSoundFileVersion(), TWVersion::specific(12, 0));
    // The claim is made after the assets were built, so they have to ask the file for its version
    // on each call instead of keeping the one they started with.
    assets->soundFile()->setImpersonatedVersion(TWVersion::specific(11, 0));
    EXPECT_EQ(assets->presentedSoundFileVersion(), TWVersion::specific(11, 0));
    EXPECT_EQ(assets->presentedImageFileVersion(), TWVersion::specific(4, 3));
    EXPECT_NE(assets->imageCache(), nullptr);
    EXPECT_NE(assets->nametagCache(), nullptr);  // built with the assets
}

TEST(TWAssets, ImpersonatingClaimsTheVersionsOnTheSharedFilesAndKeepsBothCaches) {
    auto original = makeAssets();
    // Made before the second assets exist, so that getting the same tag through them shows that
    // the cached contents carried over.
    const auto warm = original->nametagCache()->nametag(TWNametagCache::Key{"Ann"});
    auto older =
        original->impersonating(TWVersion::specific(300, 0), TWVersion::specific(3, 9), TWVersion::specific(11, 2));
    ASSERT_NE(older, nullptr);
    EXPECT_NE(older, original);
    EXPECT_EQ(older->protocolVersion(), TWVersion::specific(300, 0));
    EXPECT_EQ(original->protocolVersion(), TWVersion::specific(366, 0));
    // The files are the very same objects: the old assets claim the versions too.
    EXPECT_EQ(older->imageFile(), original->imageFile());
    EXPECT_EQ(older->soundFile(), original->soundFile());
    for (const auto& assets : {original, older}) {
        EXPECT_EQ(assets->presentedImageFileVersion(), TWVersion::specific(3, 9));
        EXPECT_EQ(assets->presentedSoundFileVersion(), TWVersion::specific(11, 2));
    }
    // Both caches are shared, contents included.
    EXPECT_EQ(older->imageCache(), original->imageCache());
    EXPECT_EQ(older->nametagCache(), original->nametagCache());
    EXPECT_EQ(older->nametagCache()->nametag(TWNametagCache::Key{"Ann"}), warm);
}

// Records the order in which listeners ran and with which assets.
struct Calls {
    // Listeners run off the test's thread, so both adding and reading take this lock.
    std::mutex mutex;
    std::vector<std::pair<std::string, TWAssets*>> list;
    void add(std::string who, const std::shared_ptr<TWAssets>& assets) {
        std::lock_guard lock(mutex);
        // Only the address is kept, for comparison; a test that compares it must hold the assets
        // itself.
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
    // This read also waits for the listeners of the second setAssets, so the list below is
    // complete when it is compared.
    EXPECT_EQ(session.assets(), second);
    EXPECT_EQ(calls.get(), (std::vector<std::pair<std::string, TWAssets*>>{
                               {"once", first.get()}, {"always", first.get()}, {"always", second.get()}}));
}

TEST(TWAppSession, ListenerAfterTheAssetsRunsOnceOffTheCallersThread) {
    TWAppSession session;
    auto assets = makeAssets();
    session.setAssets(assets);
    Calls calls;
    const auto caller = std::this_thread::get_id();
    // Needs no lock: it is written before the signal and read only after the wait.
    std::thread::id ranOn;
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
    // Although registered with true, a listener that comes after the assets is not kept, so the
    // second setAssets adds no call.
    EXPECT_EQ(calls.get().size(), 1u);
}
}  // namespace
