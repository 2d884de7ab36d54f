/*
 * Exercises how login passwords are kept: KeyringHelper reading, saving, listing and forgetting
 * them, the list of names never to ask about, and the offers to save or forget. An in-memory store
 * takes the keyring's place; tests put items into it directly, force a status for one operation on
 * one service, or close its gate to hold calls up. The helper's own tests call it directly and
 * compare its errors as text. The offers do their keychain work off the main thread, so their
 * tests turn the main loop and settle before they read the outcome.
 */
#include "LoginTestSupport.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Login/KeyringHelper.h"
#include "Tarnwick/Login/PasswordOffers.h"

#include <gtest/gtest.h>

using namespace logintest;

namespace {

// Both helpers share one store and one notification centre, so only the service names keep
// characters and accounts apart. Store and centre are declared first because the helpers are
// constructed from them.
class KeyringHelperTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemorySecretStore> store = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    KeyringHelper characters{KeyringService::character(), store, center};
    KeyringHelper accounts{KeyringService::account(), store, center};
};

std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const KeyringError& error) {
        return error.describe();
    }
    return "no error";
}

TEST(KeyringService, SearchesTheCurrentStringFirst) {
    EXPECT_EQ(KeyringService::character().serviceNames(),
              (std::vector<std::string>{kCharacterService, kOldCharacterService}));
    EXPECT_EQ(KeyringService::account().serviceNames(),
              (std::vector<std::string>{kAccountService, kOldAccountService}));
    EXPECT_EQ(KeyringService::custom("x").serviceNames(), std::vector<std::string>{"x"});
}

// With nothing under the current string the lookup goes on to the old one, and saving does not
// move the old item. Forgetting must therefore clear both strings; clearing only the current one
// would bring old-pass1 back. Two items go, yet one notification is posted.
TEST_F(KeyringHelperTest, AnOlderItemIsReadListedAndForgottenWithTheNewOne) {
    store->put(kOldCharacterService, "Ann", "old-pass1");
    EXPECT_EQ(characters.password("Ann"), "old-pass1");
    EXPECT_EQ(characters.savedNames(), std::vector<std::string>{"Ann"});

    characters.save("Ann", "new-pass2");  // goes under the current string; the old item stays
    EXPECT_EQ(store->count(kCharacterService, "Ann"), 1u);
    EXPECT_EQ(store->count(kOldCharacterService, "Ann"), 1u);
    EXPECT_EQ(characters.password("Ann"), "new-pass2");
    EXPECT_EQ(characters.savedNames(), std::vector<std::string>{"Ann"});  // listed once

    NotificationRecorder<ForgotAccountKeychainItem> forgotten(*center);
    characters.forget("Ann");
    EXPECT_TRUE(store->items.empty());
    ASSERT_EQ(forgotten.entries().size(), 1u);
    EXPECT_EQ(forgotten.entries()[0].object, "Ann");
    EXPECT_EQ(errorText([&] { characters.password("Ann"); }), "general(message: \"No password found for 'Ann'.\")");
}

TEST_F(KeyringHelperTest, ListsCurrentNamesFirstAndKeepsServicesApart) {
    store->put(kOldCharacterService, "Bob", "x");
    store->put(kCharacterService, "Cy", "x");
    store->put(kCharacterService, "Bob", "x");
    store->put(kAccountService, "Acct", "x");
    // Current items come first in the order they were put, Cy then Bob; the old service's Bob is a
    // duplicate and is dropped. Were the old service listed first, the result would be Bob, Cy.
    EXPECT_EQ(characters.savedNames(), (std::vector<std::string>{"Cy", "Bob"}));
    EXPECT_EQ(accounts.savedNames(), std::vector<std::string>{"Acct"});
    store->forcedStatus[{"list", kCharacterService}] = SecretStatus::notAvailable;
    EXPECT_EQ(characters.savedNames(), std::vector<std::string>{"Bob"});  // failures give fewer names
}

TEST_F(KeyringHelperTest, SavingReplacesAndAFailedReplacementReportsTheDuplicate) {
    characters.save("Ann", "first-1");
    characters.save("Ann", "second-2");
    EXPECT_EQ(store->count(kCharacterService, "Ann"), 1u);
    EXPECT_EQ(characters.password("Ann"), "second-2");

    store->forcedStatus[{"update", kCharacterService}] = SecretStatus::notAvailable;
    // Ann exists, so saving turns into an update, and the forced update failure is reported with
    // the duplicate's status -25299, not with its own: notAvailable shows as -25291 when the add
    // fails for the new name Bo.
    EXPECT_EQ(errorText([&] { characters.save("Ann", "third-3"); }), "unknown(status: -25299)");
    store->forcedStatus[{"add", kCharacterService}] = SecretStatus::notAvailable;
    EXPECT_EQ(errorText([&] { characters.save("Bo", "pw"); }), "unknown(status: -25291)");
}

TEST_F(KeyringHelperTest, ReadFailuresStopAtOnceWithTheirOwnText) {
    store->put(kOldCharacterService, "Ann", "old");
    // A lookup moves on to the old string only when the current one has no item. Here the find
    // itself fails, so password() throws at once, although an older password for Ann is there to
    // be found.
    store->forcedStatus[{"find", kCharacterService}] = SecretStatus::userCanceled;
    EXPECT_EQ(errorText([&] { characters.password("Ann"); }),
              "general(message: \"Please unlock your keyring to use this password\")");
    EXPECT_EQ(store->calls, std::vector<std::string>{"find:" + kCharacterService});  // the older string is not tried

    store->forcedStatus[{"find", kCharacterService}] = SecretStatus::notAvailable;
    EXPECT_EQ(errorText([&] { characters.password("Ann"); }),
              std::string("general(message: \"") + KeyringText::unavailable + "\")");

    store->forcedStatus.clear();
    // Replaces all items with one whose bytes are not valid UTF-8: 0xC3 opens a two-byte sequence
    // and 0x28 cannot continue it. The find succeeds, so it is the conversion after it that fails.
    store->items = {{kCharacterService, "Bad", {0x61, 0xC3, 0x28}}};
    EXPECT_EQ(errorText([&] { characters.password("Bad"); }),
              "general(message: \"Couldn't convert password data to a string\")");
}

TEST_F(KeyringHelperTest, ForgettingNothingIsQuietAndFailuresAreCollected) {
    NotificationRecorder<ForgotAccountKeychainItem> forgotten(*center);
    EXPECT_EQ(errorText([&] { accounts.forget("Nobody"); }), "no error");
    EXPECT_TRUE(forgotten.entries().empty());

    store->put(kAccountService, "Acct", "x");
    // Forget tries both strings even when one fails and reports afterwards: a single failure as
    // its bare status, two as one message listing them in search order. The notification depends
    // on an item having been removed, not on the whole call having succeeded.
    store->forcedStatus[{"remove", kOldAccountService}] = -61;
    EXPECT_EQ(errorText([&] { accounts.forget("Acct"); }), "unknown(status: -61)");
    EXPECT_EQ(forgotten.entries().size(), 1u);  // the current item did go

    store->forcedStatus[{"remove", kAccountService}] = -25291;
    EXPECT_EQ(errorText([&] { accounts.forget("Acct"); }),
              "general(message: \"Multiple errors occurred while atempting to forget this password: [-25291, -61]\")");

    store->forcedStatus.clear();
    store->put("custom.service", "Zed", "x");
    NotificationRecorder<ForgotAccountKeychainItem> again(*center);
    KeyringHelper(KeyringService::custom("custom.service"), store, center).forget("Zed");
    EXPECT_TRUE(again.entries().empty());  // never for a custom service
}

TEST(NeverRememberList, StoresCanonicalNamesOnce) {
    TemporaryDefaults defaults;
    auto list = NeverRememberList::characters(defaults.store());
    // Spaces and punctuation are dropped before a name is stored, while case is kept: "Sir Tom"
    // and "Sir, Tom." both become SirTom, "sir-tom!" becomes sirtom. The four calls therefore
    // leave two entries, and contains reduces its argument the same way.
    list.set(true, "Sir Tom");
    list.set(true, "Sir Tom");
    list.set(true, "sir-tom!");  // differs in case: another name
    list.set(true, "Sir, Tom.");
    EXPECT_EQ(defaults.store().stringArrayForKey("NeverRememberCharacters"),
              (std::vector<std::string>{"SirTom", "sirtom"}));
    EXPECT_TRUE(list.contains("S i r T o m"));
    EXPECT_FALSE(NeverRememberList::accounts(defaults.store()).contains("Sir Tom"));
    list.removeAll();
    EXPECT_FALSE(defaults.store().objectForKey("NeverRememberCharacters"));
}

TEST(FetchSavedPassword, NothingSavedIsQuietOtherFailuresReachTheSidebar) {
    auto store = std::make_shared<InMemorySecretStore>();
    auto center = std::make_shared<NotificationCenter>();
    KeyringHelper keychain(KeyringService::account(), store, center);
    NotificationRecorder<GlobalSidebarError> sidebar(*center);
    NotificationCenter other;
    NotificationRecorder<GlobalSidebarError> elsewhere(other);
    EXPECT_EQ(fetchSavedPassword("Acct", keychain), std::nullopt);
    EXPECT_TRUE(sidebar.entries().empty());

    store->forcedStatus[{"find", kAccountService}] = SecretStatus::userCanceled;
    EXPECT_EQ(fetchSavedPassword("Acct", keychain), std::nullopt);
    ASSERT_EQ(sidebar.entries().size(), 1u);
    EXPECT_EQ(sidebar.entries()[0].info["Message"], "Something went wrong fetching the password for Acct");
    EXPECT_TRUE(elsewhere.entries().empty());  // only on the keychain's own centre

    NotificationRecorder<ForgotAccountKeychainItem> forgotten(*center);
    store->put(kAccountService, "Acct", "x");
    keychain.forget("Acct");
    EXPECT_EQ(forgotten.entries().size(), 1u);
}

// ---- offering to save and forget ----

class PasswordOfferTest : public KeyringHelperTest {
protected:
    ScopedManualMainLoop mainLoop;
    TemporaryDefaults defaults;
    // Asks for an offer and waits for the answer. The outer optional tells whether the callback
    // has run, the pointer inside whether there is anything to offer, so null is a real answer:
    // the name is on the never list or the password is already saved. The callback writes to a
    // local variable, which is why the wait comes before the return.
    std::shared_ptr<SavePasswordOffer> offer(const std::string& password, const std::string& name,
                                             SavePasswordMode mode = SavePasswordMode::character) {
        std::optional<std::shared_ptr<SavePasswordOffer>> made;
        SavePasswordOffer::make(password, name, mode, mode == SavePasswordMode::character ? characters : accounts,
                                defaults.store(), [&](std::shared_ptr<SavePasswordOffer> o) { made = std::move(o); });
        EXPECT_TRUE(mainLoop.runUntil([&] { return made.has_value(); }));
        return made.value_or(nullptr);
    }
    // Waits until the keychain work asked for so far has answered on the main queue.
    void settle() {
        auto settled = keyringSettled(characters);
        ASSERT_TRUE(mainLoop.runUntil([&] { return settled->load(); }));
    }
    void TearDown() override {
        // The gate is opened first: while it is closed, keychain work still waiting there could
        // not finish and settle would wait in vain.
        store->openGate();
        settle();
    }
};

TEST_F(PasswordOfferTest, TheKeychainIsNeverUsedOnTheMainThreadWhichKeepsRunningWhileItWaits) {
    store->put(kCharacterService, "Ann", "old");
    store->closeGate();  // the keyring waits on an unlock prompt
    std::optional<std::shared_ptr<SavePasswordOffer>> made;
    SavePasswordOffer::make("new", "Ann", SavePasswordMode::character, characters, defaults.store(),
                            [&](std::shared_ptr<SavePasswordOffer> o) { made = std::move(o); });
    EXPECT_FALSE(made.has_value());
    // Other main-queue work (a frame's answer) runs while the keychain waits.
    bool otherWorkRan = false;
    DispatchQueue::main()->async([&] { otherWorkRan = true; });
    // Both conditions count: the block shows that the main queue still runs, callsStarted that a
    // keychain call is under way and held by the gate. Without the second, made could be empty
    // merely because the work had not begun.
    ASSERT_TRUE(mainLoop.runUntil([&] { return otherWorkRan && store->callsStarted() > 0; }));
    EXPECT_FALSE(made.has_value());
    store->openGate();
    ASSERT_TRUE(mainLoop.runUntil([&] { return made.has_value(); }));
    ASSERT_TRUE(*made);
    EXPECT_TRUE((*made)->updating());

    // Closed again before the click, so that the save is held up: the quick login list must stay
    // unset until the keychain has stored the password.
    store->closeGate();
    (*made)->clicked(SavePasswordOffer::save);
    bool afterClick = false;
    DispatchQueue::main()->async([&] { afterClick = true; });
    ASSERT_TRUE(mainLoop.runUntil([&] { return afterClick; }));
    EXPECT_FALSE(defaults.store().objectForKey("QuickPlayCharacters").has_value());
    store->openGate();
    settle();
    EXPECT_EQ(defaults.store().stringArrayForKey("QuickPlayCharacters"), (std::vector<std::string>{"Ann"}));
    // Has to come before the password() check below, which itself calls the store on this thread.
    EXPECT_FALSE(store->calledOn(std::this_thread::get_id())) << "a keychain call ran on the main thread";
    EXPECT_EQ(characters.password("Ann"), "new");
}

TEST_F(PasswordOfferTest, OffersOnlyWhatIsNotSavedAlready) {
    auto fresh = offer("pass-1", "Ann");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->message(), "Save this password for character 'Ann'?");
    EXPECT_EQ(fresh->choices(),
              (std::vector<PasswordToastChoice>{{"Never for Ann", 1}, {"Not Now", 2}, {"Save Password", 3}}));

    store->put(kCharacterService, "Ann", "pass-1");
    // The stored password decides: the same one gives no offer, a different one gives the update
    // wording. When the lookup fails further down, the stored pass-1 is not seen, so even pass-1
    // is offered as new.
    EXPECT_FALSE(offer("pass-1", "Ann"));
    auto update = offer("pass-2", "Ann");
    ASSERT_TRUE(update);
    EXPECT_EQ(update->message(), "Update saved password for character 'Ann'?");

    store->forcedStatus[{"find", kCharacterService}] = SecretStatus::userCanceled;  // locked: as if nothing saved
    EXPECT_EQ(offer("pass-1", "Ann")->message(), "Save this password for character 'Ann'?");
}

TEST_F(PasswordOfferTest, NeverForANameHoldsForItsModeOnly) {
    // The name goes on the never list as SirTom, which "Sir-Tom" also reduces to. Accounts have a
    // list of their own, so the same name is still offered there.
    offer("pw", "Sir Tom")->clicked(SavePasswordOffer::never);
    EXPECT_TRUE(store->items.empty());     // never does not touch the store
    EXPECT_FALSE(offer("pw", "Sir-Tom"));  // same canonical name
    auto account = offer("pw", "Sir Tom", SavePasswordMode::account);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->message(), "Save this password for account 'Sir Tom'?");
}

TEST_F(PasswordOfferTest, SavingACharacterAddsItOnceToTheQuickLoginList) {
    defaults.store().set("QuickPlayCharacters", std::vector<std::string>{"Bob"});
    offer("pw-1", "Ann")->clicked(SavePasswordOffer::save);
    // Settling between the saves lets the second offer find pw-1 stored and Ann already on the
    // list. She is not added twice, the account save adds nothing, and Bob keeps his place in
    // front.
    settle();
    offer("pw-2", "Ann")->clicked(SavePasswordOffer::save);  // an update
    offer("pw-3", "Acct", SavePasswordMode::account)->clicked(SavePasswordOffer::save);
    settle();
    EXPECT_EQ(defaults.store().stringArrayForKey("QuickPlayCharacters"), (std::vector<std::string>{"Bob", "Ann"}));
    EXPECT_EQ(characters.password("Ann"), "pw-2");
    EXPECT_EQ(accounts.password("Acct"), "pw-3");

    auto notNow = offer("pw-9", "Cy");
    notNow->clicked(SavePasswordOffer::notNow);
    notNow->clicked(SavePasswordOffer::save);  // the offer is spent after its one answer
    settle();
    EXPECT_EQ(store->count(kCharacterService, "Cy"), 0u);
}

TEST_F(PasswordOfferTest, FailuresGoToTheSidebarWithoutThePassword) {
    ScopedLogCapture logs;
    NotificationRecorder<GlobalSidebarError> sidebar(*center);
    // Ann has no item yet, so the save is an add, and its own status -25291 reaches the sidebar.
    // The quick login key stays unset, since a failed save does not add her.
    store->forcedStatus[{"add", kCharacterService}] = SecretStatus::notAvailable;
    offer("Secret-77", "Ann")->clicked(SavePasswordOffer::save);
    settle();
    ASSERT_EQ(sidebar.entries().size(), 1u);
    EXPECT_EQ(sidebar.entries()[0].info["Message"], "Something went wrong saving the password for Ann.");
    EXPECT_EQ(sidebar.entries()[0].info["Error"], "unknown(status: -25291)");
    EXPECT_EQ(defaults.store().objectForKey("QuickPlayCharacters"), std::nullopt);
    for (const auto& record : logs.records()) EXPECT_EQ(record.message.find("Secret-77"), std::string::npos);

    store->forcedStatus[{"remove", kCharacterService}] = -61;
    ForgetPasswordOffer forget("Incorrect password.", "Ann", characters);
    EXPECT_EQ(forget.choices(), (std::vector<PasswordToastChoice>{{"Forget Password for 'Ann'", 1}, {"Okay", 2}}));
    // Okay removes nothing, so the count stays at 1 although a removal is set to fail. Unlike a
    // save offer, this one still acts on a second click, and the failing removal then brings the
    // second entry.
    forget.clicked(ForgetPasswordOffer::okay);
    settle();
    EXPECT_EQ(sidebar.entries().size(), 1u);
    forget.clicked(ForgetPasswordOffer::forget);
    settle();
    ASSERT_EQ(sidebar.entries().size(), 2u);
    EXPECT_EQ(sidebar.entries()[1].info["Message"], "Something went wrong removing keyring item.");
}

// A password changed in the client replaces the one saved for the character. A keyring that cannot
// be read or written at it says so in the sidebar (never with the password); a name with nothing
// saved is quietly left with nothing saved.
TEST_F(PasswordOfferTest, AChangedPasswordTheKeyringCannotSaveIsSaidInTheSidebar) {
    ScopedLogCapture logs;
    NotificationRecorder<GlobalSidebarError> sidebar(*center);
    // Returns what the completion callback reported, which is true only when a saved password was
    // replaced. An empty optional means that the callback has not run yet.
    const auto replace = [&](const std::string& name, const std::string& password) {
        std::optional<bool> replaced;
        replaceSavedPasswordAfterChange(name, password, characters, [&](bool done) { replaced = done; });
        EXPECT_TRUE(mainLoop.runUntil([&] { return replaced.has_value(); }));
        return replaced.value_or(false);
    };
    EXPECT_FALSE(replace("Cy", "Fresh-11"));
    EXPECT_TRUE(sidebar.entries().empty());
    EXPECT_EQ(store->count(kCharacterService, "Cy"), 0u);

    store->put(kCharacterService, "Ann", "old-1");
    store->forcedStatus[{"update", kCharacterService}] = SecretStatus::notAvailable;
    EXPECT_FALSE(replace("Ann", "Secret-77"));
    ASSERT_EQ(sidebar.entries().size(), 1u);
    EXPECT_EQ(sidebar.entries()[0].info["Message"], "Something went wrong saving the password for Ann.");
    EXPECT_EQ(sidebar.entries()[0].info["Error"], "unknown(status: -25299)");

    store->forcedStatus.clear();
    store->forcedStatus[{"find", kCharacterService}] = SecretStatus::userCanceled;  // locked
    EXPECT_FALSE(replace("Ann", "Secret-78"));
    ASSERT_EQ(sidebar.entries().size(), 2u);
    EXPECT_EQ(sidebar.entries()[1].info["Message"], "Something went wrong saving the password for Ann.");
    store->forcedStatus.clear();
    EXPECT_EQ(characters.password("Ann"), "old-1");
    for (const auto& record : logs.records()) EXPECT_EQ(record.message.find("Secret-7"), std::string::npos);
    for (const auto& entry : sidebar.entries())
        for (const auto& [key, text] : entry.info) EXPECT_EQ(text.find("Secret-7"), std::string::npos) << key;

    EXPECT_TRUE(replace("Ann", "Secret-79"));
    EXPECT_EQ(sidebar.entries().size(), 2u);
    EXPECT_EQ(characters.password("Ann"), "Secret-79");
}

TEST_F(PasswordOfferTest, ForgetRemovesTheSavedPassword) {
    store->put(kCharacterService, "Ann", "pw");
    NotificationRecorder<ForgotAccountKeychainItem> forgotten(*center);
    // The offer is a temporary and is gone right after the click, so the removal must not depend
    // on it; settle waits for that work to finish.
    ForgetPasswordOffer("Incorrect password.", "Ann", characters).clicked(ForgetPasswordOffer::forget);
    settle();
    EXPECT_TRUE(store->items.empty());
    EXPECT_EQ(forgotten.entries().size(), 1u);
}

}  // namespace
