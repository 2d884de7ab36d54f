// The keyring round trip against a real Secret Service. Runs only under scripts/with-test-keyring
// (scripts/test, or the CTest wrapper run_real_keyring_test.sh), which starts a private D-Bus
// session with an unlocked gnome-keyring-daemon and sets TW_REAL_KEYRING=1; elsewhere it skips,
// so a developer's own keyring is never touched.

#include "LoginTestSupport.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Login/KeyringHelper.h"
#include "Tarnwick/Login/PasswordOffers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace logintest;

namespace {

class RealKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        const char* flag = std::getenv("TW_REAL_KEYRING");
        if (!flag || std::string(flag) != "1")
            GTEST_SKIP() << "runs only under run_real_keyring_test.sh (TW_REAL_KEYRING=1)";
        store = makeLibsecretStore();
        // The daemon may still be registering its name on the bus: wait a little for it.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (store->list(kCharacterService).status == SecretStatus::success) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "the Secret Service did not answer within 10 s";
    }
    std::shared_ptr<SecretStore> store;
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
};

TEST_F(RealKeyring, RoundTripUnderBothServicesAndTheOlderNames) {
    KeyringHelper characters(KeyringService::character(), store, center);
    KeyringHelper accounts(KeyringService::account(), store, center);
    NotificationRecorder<ForgotAccountKeychainItem> forgotten(*center);

    characters.save("Ann Real", "pässword-1");
    accounts.save("acct-real", "Acct-Pass9");
    EXPECT_EQ(characters.password("Ann Real"), "pässword-1");
    EXPECT_EQ(accounts.password("acct-real"), "Acct-Pass9");
    characters.save("Ann Real", "pässword-2");  // replaces
    EXPECT_EQ(characters.password("Ann Real"), "pässword-2");
    EXPECT_THROW(characters.password("acct-real"), KeyringError);  // the services stay apart

    // Items an older client wrote are read, listed once and forgotten with the current ones.
    ASSERT_EQ(store->add(kOldCharacterService, "Old Timer", "old", {'o', 'l', 'd', '-', '1'}), SecretStatus::success);
    ASSERT_EQ(store->add(kOldCharacterService, "Ann Real", "old", {'o', 'l', 'd', '-', '2'}), SecretStatus::success);
    ASSERT_EQ(store->add(kOldAccountService, "acct-old", "old", {'o', 'l', 'd', '-', '3'}), SecretStatus::success);
    EXPECT_EQ(store->add(kOldAccountService, "acct-old", "old", {'x'}), SecretStatus::duplicateItem);
    EXPECT_EQ(characters.password("Old Timer"), "old-1");
    EXPECT_EQ(characters.password("Ann Real"), "pässword-2");  // the current string wins
    EXPECT_EQ(accounts.password("acct-old"), "old-3");
    auto names = characters.savedNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Ann Real", "Old Timer"}));

    characters.forget("Ann Real");
    EXPECT_EQ(store->find(kOldCharacterService, "Ann Real").status, SecretStatus::itemNotFound);
    EXPECT_EQ(store->find(kCharacterService, "Ann Real").status, SecretStatus::itemNotFound);
    characters.forget("Old Timer");
    accounts.forget("acct-real");
    accounts.forget("acct-old");
    characters.forget("Nobody");  // nothing saved: quiet
    EXPECT_TRUE(characters.savedNames().empty());
    EXPECT_TRUE(accounts.savedNames().empty());
    ASSERT_EQ(forgotten.entries().size(), 4u);
    EXPECT_EQ(forgotten.entries()[0].object, "Ann Real");
}

TEST_F(RealKeyring, TheOfferToSaveWorksThroughTheKeychainQueue) {
    ScopedManualMainLoop mainLoop;
    TemporaryDefaults defaults;
    // A service of its own: the other real-keyring test may run at the same time on the same keyring.
    KeyringHelper characters(KeyringService::custom("com.fennmark.tarnwick.test.queue"), store, center);
    auto offerFor = [&](const std::string& password) {
        std::optional<std::shared_ptr<SavePasswordOffer>> made;
        SavePasswordOffer::make(password, "Queue Real", SavePasswordMode::character, characters, defaults.store(),
                                [&](std::shared_ptr<SavePasswordOffer> offer) { made = std::move(offer); });
        EXPECT_TRUE(mainLoop.runUntil([&] { return made.has_value(); }));
        return made.value_or(nullptr);
    };
    auto offer = offerFor("queued-1");
    ASSERT_TRUE(offer);
    EXPECT_FALSE(offer->updating());
    offer->clicked(SavePasswordOffer::save);
    auto settled = keyringSettled(characters);
    ASSERT_TRUE(mainLoop.runUntil([&] { return settled->load(); }));
    EXPECT_EQ(characters.password("Queue Real"), "queued-1");
    EXPECT_FALSE(offerFor("queued-1"));  // already saved: no offer
    EXPECT_TRUE(offerFor("queued-2")->updating());
    characters.forget("Queue Real");
}

}  // namespace
