/*
 * Drives the log-in widgets without a real keychain, browser or remote server: the quick-login
 * list and bar, the password prompt, and the account window. The welcome tests take their names
 * from the fixture's password store and their order from its settings, and the account tests add a
 * loopback server that holds one account. Keyring and network answers come back through the event
 * loop, so a check on such a result first pumps events with processEventsUntil. Questions, alerts
 * and opened pages go through hooks in LoginUIEnvironment, which tests replace to record calls or
 * choose answers. The hooks must be set before the environment is passed to a widget.
 */
#include "LoginUITestSupport.h"

#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Login/LoginDefaults.h"
#include "Tarnwick/Login/PasswordOffers.h"
#include "Tarnwick/LoginUI/AccountManager.h"
#include "Tarnwick/LoginUI/Prompts.h"
#include "Tarnwick/LoginUI/QuickLoginBar.h"
#include "Tarnwick/LoginUI/WelcomeScreens.h"
#include "Tarnwick/Window/TopBarController.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "tests/support/DataFileFixtures/TestAssets.h"
#include "tests/support/LoopbackServer/LoopbackServer.h"
#include "tests/support/TempFolder.h"

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace std::chrono;

namespace {

// ---- quick-login list and bar ----

class WelcomeTest : public ::testing::Test, protected LoginUIFixture {};

// The saved names are read once and used for both calls, so the two results differ only through
// the stored order.
TEST_F(WelcomeTest, TheQuickLoginListFollowsTheStoredOrderOfSavedNames) {
    saveCharacter("Ann", "a");
    saveCharacter("Bob", "b");
    saveCharacter("Cy", "c");
    const auto saved = environment().characterKeyring().savedNames();
    // Nothing stored: the keychain's order, written back.
    EXPECT_EQ(computeQuickLoginList(saved, defaults.store()), (std::vector<std::string>{"Ann", "Bob", "Cy"}));
    // The first call has a side effect: it stores the order it computed, and later calls then
    // start from that.
    EXPECT_EQ(defaults.store().stringArrayForKey(DefaultsKey::quickPlayCharacters),
              (std::vector<std::string>{"Ann", "Bob", "Cy"}));
    // Stored: its order, without names whose password is gone (exact case).
    defaults.store().set(DefaultsKey::quickPlayCharacters, std::vector<std::string>{"Cy", "Gone", "ann", "Ann"});
    // "Gone" has no saved password and "ann" differs from "Ann" in case, so both drop out and
    // "Cy", "Ann" remain in stored order. Bob still has a password but is not in the stored list,
    // and he is not added back.
    EXPECT_EQ(computeQuickLoginList(saved, defaults.store()), (std::vector<std::string>{"Cy", "Ann"}));
}

// A closed gate holds back the keyring's answer, which lets the test look at the host while it
// still has no screen. Opening the gate must then bring in the screen without any further call to
// the host.
TEST_F(WelcomeTest, TheScreenFollowsTheSavedNamesOnceTheKeyringAnswers) {
    saveCharacter("Ann", "a");
    store->closeGate();  // the keyring waits on an unlock prompt
    // As over the play field: a child placed by hand, not by a layout.
    QWidget field;
    field.resize(600, 400);
    auto& topBar = *new TopBarController(&field);
    // The bar starts with no height, so the size check below depends on the bar resizing itself
    // when the screen arrives.
    topBar.setGeometry(0, 0, 500, 0);
    auto* waiting = new WelcomeScreenHost({}, environment());
    topBar.setContent(waiting);
    field.show();
    // The condition never holds, so this simply runs the event loop for 50 ms. A screen built too
    // early would have time to appear before the next check.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(waiting->screen(), nullptr);
    store->openGate();
    ASSERT_TRUE(processEventsUntil([&] { return waiting->screen() != nullptr; }));
    // The bar grows to show the screen that came in late.
    EXPECT_TRUE(processEventsUntil([&] {
        // The host has no screen at first, so its size hint can only be asked for after the wait
        // above has succeeded.
        return topBar.height() >= waiting->screen()->sizeHint().height() &&
               topBar.width() >= waiting->screen()->sizeHint().width();
    }));
    auto* returning = qobject_cast<ReturningWelcomeViewController*>(waiting->screen());
    ASSERT_TRUE(returning);
    EXPECT_EQ(returning->characterList(), (std::vector<std::string>{"Ann"}));
    // The store can block on its gate, so it must be read on another thread; a read on this one
    // would freeze the window during an unlock prompt.
    EXPECT_FALSE(store->calledOn(std::this_thread::get_id()));

    // Both sources of the list are emptied, the passwords and the stored order, so that the second
    // host starts as on a first run.
    store->items.clear();
    defaults.store().removeObject(DefaultsKey::quickPlayCharacters);
    WelcomeScreenHost empty({}, environment());
    ASSERT_TRUE(processEventsUntil([&] { return empty.screen() != nullptr; }));
    EXPECT_TRUE(qobject_cast<FirstRunWelcomeViewController*>(empty.screen()));
}

TEST_F(WelcomeTest, AnEmptyListGivesTheFirstRunScreenWhosePurchasePageComesFromTheSettings) {
    std::vector<QUrl> opened;
    auto env = environment();
    // Stands in for the browser: it records the address and reports success. It has to be set
    // before the screen is built with this environment.
    env.openUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    // The registered defaults supply the host used when the setting holds something unusable, so
    // they must be in place before the second call below.
    registerLoginDefaults(defaults.store());
    FirstRunWelcomeViewController screen({}, env);
    // The host is set after the screen was built, so the page address has to be worked out at the
    // moment of the call.
    defaults.store().set(LoginDefaultsKey::accountPurchaseHost, std::string("shop.example.org"));
    EXPECT_TRUE(screen.viewPaymentPortal());
    // A host setting that would make another kind of address falls back to the registered host.
    defaults.store().set(LoginDefaultsKey::accountPurchaseHost, std::string("evil/../x?y"));
    // This value would bring a path and a query into the address. The call still returns true
    // because a page does open, only on the default host.
    EXPECT_TRUE(screen.viewPaymentPortal());
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].toString(), "https://shop.example.org/portal/buy-an-account");
    EXPECT_EQ(opened[1].host().toStdString(), kDefaultAccountPurchaseHost);
    // Only web pages are ever handed to the browser.
    EXPECT_FALSE(env.openWebPage(QUrl("file:///etc/passwd")));
    EXPECT_EQ(opened.size(), 2u);
}

// A drop index counts positions in the list before the dragged name is taken out, so with three
// tiles it runs from 0 to 3. Moving a name to the right therefore lands one place lower once its
// old entry is gone.
TEST_F(WelcomeTest, DraggingATileReordersTheBarAndSavesTheOrder) {
    // The names are handed in directly, so the test needs neither saved passwords nor a wait for
    // the keyring.
    ReturningWelcomeViewController screen({}, environment(), {"Ann", "Bob", "Cy"});
    screen.resize(600, 80);
    screen.show();
    QApplication::processEvents();
    // Table of moves: (name, drop index in the list that still holds it) -> order.
    struct Case {
        std::string name;
        int index;
        std::vector<std::string> expected;
    };
    // The moves run on one screen, each starting from the order the last one left. Ann to 3 gives
    // Bob, Cy, Ann; Ann to 0 restores the start; Cy to 1 gives Ann, Cy, Bob; Bob to 1 restores it
    // again. An unknown name changes nothing.
    for (const auto& c : std::vector<Case>{{"Ann", 3, {"Bob", "Cy", "Ann"}},
                                           {"Ann", 0, {"Ann", "Bob", "Cy"}},
                                           {"Cy", 1, {"Ann", "Cy", "Bob"}},
                                           {"Bob", 1, {"Ann", "Bob", "Cy"}},
                                           {"Nobody", 0, {"Ann", "Bob", "Cy"}}}) {
        screen.moveCharacter(c.name, c.index);
        EXPECT_EQ(screen.characterList(), c.expected) << c.name << " to " << c.index;
    }
    EXPECT_EQ(defaults.store().stringArrayForKey(DefaultsKey::quickPlayCharacters),
              (std::vector<std::string>{"Ann", "Bob", "Cy"}));

    // A drop of the tile type onto the right half of the last tile lands at the end.
    auto* bar = screen.bar();
    bar->doItemsLayout();
    // An item has no usable rectangle until the view has laid it out, and the drop point is
    // computed from that rectangle.
    ASSERT_TRUE(processEventsUntil([&] { return bar->visualItemRect(bar->item(2)).width() > 0; }));
    const QRect last = bar->visualItemRect(bar->item(2));
    QMimeData data;
    data.setData(kQuickLoginMimeType, QByteArray("Ann"));
    // One pixel inside the right edge is past the middle of the third tile, so the drop index is 3
    // and not 2. Ann leaves the front and ends up last.
    EXPECT_TRUE(bar->acceptDrop(&data, QPoint(last.right() - 1, last.center().y())));
    EXPECT_EQ(screen.characterList(), (std::vector<std::string>{"Bob", "Cy", "Ann"}));
    EXPECT_EQ(defaults.store().stringArrayForKey(DefaultsKey::quickPlayCharacters),
              (std::vector<std::string>{"Bob", "Cy", "Ann"}));
    // A drop of another type changes nothing.
    QMimeData text;
    // The text is a name that is in the bar, so the refusal can only come from the data's type.
    text.setText("Bob");
    EXPECT_FALSE(bar->acceptDrop(&text, QPoint(1, 1)));
    EXPECT_EQ(screen.characterList(), (std::vector<std::string>{"Bob", "Cy", "Ann"}));
}

TEST_F(WelcomeTest, EachQuickLoginItemShowsItsCharacterTileAndTheBarStillTakesTheClick) {
    ReturningWelcomeViewController screen({}, environment(), {"Ann", "Bob"});
    screen.resize(600, 120);
    screen.show();
    auto* bar = screen.bar();
    QStringList clicked;
    QObject::connect(bar, &QuickLoginBar::tileClicked, bar, [&](const QString& name) { clicked << name; });
    // Each row is checked for a tile widget that carries the item's own name. These tiles have no
    // drop menu, in contrast to those of the account window, and the bar must be at least as high
    // as each of them.
    for (int row = 0; row < bar->count(); ++row) {
        auto* tile = qobject_cast<TWCharacterView*>(bar->itemWidget(bar->item(row)));
        ASSERT_NE(tile, nullptr) << row;
        EXPECT_EQ(QString::fromStdString(tile->name()), bar->item(row)->text());
        EXPECT_EQ(tile->size(), TWCharacterView::tileSize(tile->name(), false, environment().tileSources()));
        EXPECT_EQ(tile->dropMenu(), nullptr);
        EXPECT_GE(bar->height(), tile->height());
    }
    bar->doItemsLayout();
    ASSERT_TRUE(processEventsUntil([&] { return bar->visualItemRect(bar->item(1)).width() > 0; }));
    // The click goes to the viewport, where an item view receives its mouse events, at the centre
    // of the second item. The signal must carry that item's name.
    QTest::mouseClick(bar->viewport(), Qt::LeftButton, {}, bar->visualItemRect(bar->item(1)).center());
    EXPECT_EQ(clicked, QStringList{"Bob"});
}

TEST_F(WelcomeTest, ForgettingAPasswordRemovesItsTileAndAReloadTakesTheStoredOrder) {
    saveCharacter("Ann", "a");
    saveCharacter("Bob", "b");
    ReturningWelcomeViewController screen({}, environment(), {"Ann", "Bob"});
    screen.forgetCharacterPassword("Bob");
    // Forgetting goes through the keyring, so the tile disappears only after the event loop has
    // run.
    ASSERT_TRUE(processEventsUntil([&] { return screen.characterList().size() == 1; }));
    EXPECT_EQ(screen.characterList(), (std::vector<std::string>{"Ann"}));
    // Only the setting is changed here; the screen has to notice and reload by itself. Zed has no
    // saved password and still appears, so a reload takes the stored list as it is, without the
    // filter of computeQuickLoginList.
    defaults.store().set(DefaultsKey::quickPlayCharacters, std::vector<std::string>{"Zed", "Ann"});
    EXPECT_TRUE(processEventsUntil([&] { return screen.characterList().size() == 2; }));
    EXPECT_EQ(screen.characterList(), (std::vector<std::string>{"Zed", "Ann"}));
    defaults.store().set(DefaultsKey::neverRememberCharacters, std::vector<std::string>{"Ann"});
    screen.resetNeverRememberList();
    // The reset removes the key itself; an empty list left behind would still count as a value.
    EXPECT_FALSE(defaults.store().objectForKey(DefaultsKey::neverRememberCharacters).has_value());
}

// ---- prompts ----

TEST(CharacterNameCheck, GivesTheFirstBrokenRule) {
    struct Case {
        std::string name;
        std::optional<std::string> error;
    };
    // An empty error means the name is allowed. "Al" has two characters and the long name sixteen,
    // one past each limit. The last two rows hold UTF-8 outside ASCII: é exists in Mac OS Roman
    // and passes, while the snowman does not and is refused.
    for (const auto& c : std::vector<Case>{
             {"Al", "Character names must contain at least three characters"},
             {"Ann", std::nullopt},
             {"Abcdefghijklmnop", "Character names cannot be longer than 15 characters"},
             {"Ann\xE2\x98\x83", "Character names can't contain special characters."},  // a snowman
             {"\xC3\xA9\xC3\xA9\xC3\xA9", std::nullopt},                                // é in Mac OS Roman
         }) {
        EXPECT_EQ(characterNameError(c.name), c.error) << c.name;
    }
}

// Records what the prompt hands over and never reports a result, so a confirmed prompt stays
// locked until the test acts. One flag, confirmTwice, switches the rule text, the second field and
// the password check together.
class RecordingPasswordDelegate final : public PasswordPromptDelegate {
public:
    bool confirmTwice = true;
    std::vector<std::string> confirmed;
    int closed = 0;
    std::string promptText(PasswordPromptViewController&) override { return "Choose"; }
    std::optional<std::string> ruleText(PasswordPromptViewController&) override {
        return confirmTwice ? std::optional<std::string>("Passwords must be 8-15 characters.") : std::nullopt;
    }
    bool needsConfirmation(PasswordPromptViewController&) override { return confirmTwice; }
    void promptDidClose(PasswordPromptViewController&) override { ++closed; }
    void confirm(PasswordPromptViewController&, const std::string& password) override { confirmed.push_back(password); }
    std::optional<std::string> validate(PasswordPromptViewController&, const std::string& password) override {
        // With a single field an existing password is being entered, so the length rule for new
        // ones does not apply; no value means accepted.
        if (!confirmTwice) return std::nullopt;
        return validateCharacterPassword(password);
    }
    std::string confirmButtonTitle(PasswordPromptViewController&) override { return "Change Password"; }
};

TEST(PasswordPrompt, JudgesTheFirstPasswordOnlyOnceTheSecondIsTypedAndLocksWhileWorking) {
    auto delegate = std::make_shared<RecordingPasswordDelegate>();
    PasswordPromptViewController prompt("Ann", delegate);
    prompt.show();
    // Five characters break the rule of at least eight, but the second field is still empty, so
    // the prompt stays in its start state and gives no verdict yet.
    prompt.entry()->setText("short");
    EXPECT_EQ(prompt.errorMessage()->text(), "Passwords must be 8-15 characters.");  // the rule text stays
    EXPECT_EQ(prompt.state(), PasswordPromptViewController::State::start);
    prompt.entry()->setText("longenough1");
    prompt.confirmation()->setText("longenough2");
    EXPECT_EQ(prompt.errorMessage()->text(), "Please enter the same password twice");
    EXPECT_FALSE(prompt.confirmButton()->isEnabled());
    // This bypasses the disabled button, so confirm() has to check the two fields itself and pass
    // nothing on.
    prompt.confirm();
    EXPECT_TRUE(delegate->confirmed.empty());
    prompt.confirmation()->setText("longenough1");
    ASSERT_TRUE(prompt.confirmButton()->isEnabled());
    // The fields now match and eleven characters lie within 8 to 15, so the delegate receives the
    // password once and the prompt locks while the work is pending.
    prompt.confirm();
    EXPECT_EQ(delegate->confirmed, (std::vector<std::string>{"longenough1"}));
    EXPECT_EQ(prompt.state(), PasswordPromptViewController::State::locked);
    EXPECT_FALSE(prompt.close());  // a locked prompt stays open
    EXPECT_EQ(delegate->closed, 0);
    // Reporting an error ends the locked state and clears the entry for a new attempt. Only after
    // that does close() succeed and the delegate hear of it, exactly once.
    prompt.showError(std::string("Refused"));
    EXPECT_EQ(prompt.errorMessage()->text(), "Refused");
    EXPECT_TRUE(prompt.entry()->text().isEmpty());
    EXPECT_TRUE(prompt.close());
    EXPECT_EQ(delegate->closed, 1);
}

TEST(PasswordPrompt, TakesTheKeyboardWhenShownAndReturnActsAsItsButton) {
    // With one field Return confirms at once. With two, the first Return only moves the focus to
    // the second field and the next one confirms. Both ways must end with exactly one password
    // handed over.
    for (const bool twice : {false, true}) {
        auto delegate = std::make_shared<RecordingPasswordDelegate>();
        delegate->confirmTwice = twice;
        PasswordPromptViewController prompt("Ann", delegate);
        prompt.show();
        // Key events and focus are tested as for a prompt in use, so it is made the active window
        // first.
        QApplication::setActiveWindow(&prompt);
        EXPECT_EQ(prompt.focusWidget(), prompt.entry()) << twice;
        QTest::keyClicks(prompt.entry(), "longenough1");
        QTest::keyClick(prompt.entry(), Qt::Key_Return);
        if (twice) {
            EXPECT_TRUE(delegate->confirmed.empty());  // on to the second field first
            EXPECT_EQ(prompt.focusWidget(), prompt.confirmation());
            QTest::keyClicks(prompt.confirmation(), "longenough1");
            QTest::keyClick(prompt.confirmation(), Qt::Key_Return);
        }
        EXPECT_EQ(delegate->confirmed, (std::vector<std::string>{"longenough1"})) << twice;
    }
}

// ---- account window ----

class AccountWindowTest : public ::testing::Test, protected LoginUIFixture {
protected:
    // The options must be complete before the server is constructed, so a lambda called on the
    // spot fills them in. The account has two slots, both taken, which is why one deletion leaves
    // exactly one free.
    Loopback::LoopbackServer server{[] {
        Loopback::Options options;
        options.characters = {{"Ann", "ann-pass1"}, {"Bob", "bob-pass1"}};
        options.accounts = {{"acct", "Acct-Pass9", 2031, 6, 15, 2, {"Ann", "Bob"}}};
        return options;
    }()};
    // Read when a question is asked, not when the environment is made, so a test may change it
    // while its window exists.
    bool confirmAnswer = false;
    std::vector<QString> questions;
    std::vector<QString> alerts;

    // Points the fixture's environment at the loopback server and replaces the boxes with
    // recorders. The hooks keep a pointer to this fixture, so a window using them must not outlive
    // it. The question is answered before confirm returns, so its effect shows right after the
    // call that asked.
    LoginUIEnvironment accountEnvironment() {
        auto env = environment();
        env.accountConnections.options = [address = server.address()] {
            TWConnectionOptions options;
            options.serverAddress = address;
            return options;
        };
        env.confirm = [this](QWidget*, const QString&, const QString& text, std::function<void(bool)> answer) {
            questions.push_back(text);
            answer(confirmAnswer);
        };
        env.alert = [this](QWidget*, const QString& title, const QString&) { alerts.push_back(title); };
        return env;
    }
};

TEST_F(AccountWindowTest, ShowsTheAccountAndItsFreeSlots) {
    // Free slots are the account's slots less its characters: 3 - 2 = 1 here, 2 - 2 = 0 in the
    // next summary, and 5 - 1 = 4 in the last.
    AccountManagerViewController window({}, accountEnvironment(), "acct", "pw",
                                        AccountSummary{3, {"Ann", "Bob"}, 2031y / June / 15});
    EXPECT_EQ(window.accountLabel()->text(), "Account 'acct'");
    EXPECT_TRUE(window.expirationLabel()->text().startsWith("Patron through "));
    EXPECT_FALSE(window.expirationLabel()->text().endsWith(" (expired)"));
    EXPECT_EQ(window.createLabel()->text(), "This account has one free character slot.");
    EXPECT_TRUE(window.createButton()->isEnabled());
    window.setAccount(AccountSummary{2, {"Ann", "Bob"}, 2001y / January / 1});
    // With no slot free only the button changes; the label keeps the text of the summary before.
    EXPECT_FALSE(window.createButton()->isEnabled());
    EXPECT_EQ(window.createLabel()->text(), "This account has one free character slot.");  // kept
    EXPECT_TRUE(window.expirationLabel()->text().endsWith(" (expired)"));
    window.setAccount(AccountSummary{5, {"Ann"}, 2031y / June / 15});
    EXPECT_EQ(window.createLabel()->text(), "This account has 4 free character slots.");
    // A new summary also replaces the tiles: Bob is missing from it, so his tile is gone.
    ASSERT_NE(window.tile("Ann"), nullptr);
    EXPECT_EQ(window.tile("Bob"), nullptr);

    // In a top bar as narrow as a small play field: every text is shown whole, on more lines.
    QWidget bar;
    window.setParent(&bar);
    // The height is derived from the fixed width, since wrapped text needs more lines in a
    // narrower bar. The loop below then checks that no label got less height than its text needs
    // at its actual width.
    window.setGeometry(0, 0, 460, window.heightForWidth(460));
    bar.show();
    QApplication::processEvents();
    for (QLabel* label : {window.accountLabel(), window.expirationLabel(), window.createLabel()}) {
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
    }
    // The bar was declared after the window and is destroyed first. As its parent it would delete
    // the window, which lives on the stack, so the two are separated here.
    window.setParent(nullptr);
}

TEST_F(AccountWindowTest, EachCharacterIsATileWhoseMenuPlaysChangesThePasswordOrDeletes) {
    AccountManagerViewController window({}, accountEnvironment(), "acct", "Acct-Pass9",
                                        AccountSummary{2, {"Ann", "Bob"}, 2031y / June / 15});
    window.show();
    auto* tile = qobject_cast<TWCharacterView*>(window.tile("Bob"));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->name(), "Bob");
    ASSERT_NE(tile->dropMenu(), nullptr);
    QStringList titles;
    for (auto* action : tile->dropMenu()->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Play", "Change Password", "Delete"}));
    EXPECT_EQ(tile->size(), TWCharacterView::tileSize("Bob", true, environment().tileSources()));

    // Play without a saved password: the tile runs while the password prompt is open.
    QTimer::singleShot(50, tile, [tile] {
        // The mouse press below blocks while the menu is open, so this has to be queued beforehand
        // and runs inside the menu's own loop. Triggering an action does not close the menu;
        // without the close() the press would not return.
        tile->dropMenu()->actions().at(0)->trigger();
        tile->dropMenu()->close();
    });
    QTest::mousePress(tile, Qt::LeftButton, {}, QPoint(5, 5));  // returns once the menu has closed
    EXPECT_TRUE(window.tileRunning("Bob"));
    EXPECT_FALSE(tile->isEnabled());
    ASSERT_TRUE(processEventsUntil([&] { return tile->animation() == TWCharacterView::Animation::running; }));
    PasswordPromptViewController* prompt = nullptr;  // a popup of the window, once the keychain has answered
    // The assignment is intended: the wait ends as soon as findChild gives a prompt, and the
    // pointer is then ready for use.
    ASSERT_TRUE(processEventsUntil([&] { return (prompt = window.findChild<PasswordPromptViewController*>()); }));
    // Closing the prompt abandons the log-in, which must free the tile again at once. The
    // animation may need a few more events to come back to its resting frame.
    EXPECT_TRUE(prompt->close());
    EXPECT_FALSE(window.tileRunning("Bob"));
    EXPECT_TRUE(tile->isEnabled());
    EXPECT_TRUE(processEventsUntil([&] { return tile->mobileFrame() == TWCharacterView::restingFrame; }));
}

// A password changed here replaces the one saved for the character (else the tile's next log-in
// would be refused); a character with nothing saved gets nothing saved.
TEST_F(AccountWindowTest, AChangedPasswordReplacesOnlyAPasswordThatWasSaved) {
    saveCharacter("Bob", "bob-pass1");
    AccountManagerViewController window({}, accountEnvironment(), "acct", "Acct-Pass9",
                                        AccountSummary{2, {"Ann", "Bob"}, 2031y / June / 15});
    window.show();
    const auto keychain = environment().characterKeyring();
    const auto savedNow = [&](const std::string& name) {
        // The outer optional tells whether the keyring has answered, the inner one whether a
        // password was saved. A plain optional could not tell "nothing saved" from "no answer
        // yet".
        std::optional<std::optional<std::string>> answer;
        fetchSavedPassword(name, keychain, [&](std::optional<std::string> saved) { answer = std::move(saved); });
        processEventsUntil([&] { return answer.has_value(); });
        return answer.value_or(std::nullopt);
    };
    for (const std::string name : {"Bob", "Ann"}) {
        window.changePassword(name);
        PasswordPromptViewController* prompt = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            // A prompt from the first round may still be a child of the window after it has
            // closed, so only a visible one counts.
            for (auto* shown : window.findChildren<PasswordPromptViewController*>())
                if (shown->isVisible()) prompt = shown;
            return prompt != nullptr;
        }));
        const std::string fresh = name == "Bob" ? "bob-pass22" : "ann-pass22";
        prompt->entry()->setText(QString::fromStdString(fresh));
        prompt->confirmation()->setText(QString::fromStdString(fresh));
        prompt->confirm();
        // The tile runs until the server's answer has been handled, so its stopping marks the end
        // of the change. The longer limit leaves room for a full exchange with the server.
        ASSERT_TRUE(processEventsUntil([&] { return !window.tileRunning(name); }, std::chrono::milliseconds(10000)));
        EXPECT_EQ(server.characterPassword(name), fresh);
    }
    // What the tile logs in with is what the server now takes.
    EXPECT_TRUE(processEventsUntil([&] { return savedNow("Bob") == std::optional<std::string>("bob-pass22"); }));
    EXPECT_EQ(savedNow("Ann"), std::nullopt);
    EXPECT_FALSE(store->calledOn(std::this_thread::get_id()));
}

TEST_F(AccountWindowTest, DeletingSendsNothingUntilTheUserConfirms) {
    AccountManagerViewController window({}, accountEnvironment(), "acct", "Acct-Pass9",
                                        AccountSummary{2, {"Ann", "Bob"}, 2031y / June / 15});
    confirmAnswer = false;
    window.deleteCharacter("Bob");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].contains("Bob"));
    EXPECT_EQ(window.activeDeletion(), nullptr);
    EXPECT_FALSE(window.tileRunning("Bob"));
    // Lets the event loop run for 200 ms, so that a connection started by mistake would have
    // reached the server before the check.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(server.identifications().empty());  // no connection was even opened

    // Confirmed: the request goes out and the server's real answer updates the window.
    confirmAnswer = true;
    window.deleteCharacter("Bob");
    // The question has already been answered inside the call, so the tile is running as soon as it
    // returns.
    EXPECT_TRUE(window.tileRunning("Bob"));
    ASSERT_TRUE(
        processEventsUntil([&] { return window.account().characters.size() == 1; }, std::chrono::milliseconds(10000)));
    EXPECT_EQ(window.account().characters, (std::vector<std::string>{"Ann"}));
    EXPECT_TRUE(window.createButton()->isEnabled());
    EXPECT_EQ(window.createLabel()->text(), "This account has one free character slot.");
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(window.tileRunning("Bob"));
}

// The real question and warning boxes do not wait in a loop of their own: the window they belong
// to may go while one is up (the top bar's content cleared), and the box goes with it, unanswered.
TEST_F(AccountWindowTest, TheBoxesGoWithTheirWindow) {
    auto env = accountEnvironment();
    // Without these hooks the window falls back to its real message boxes, which are what this
    // test is about.
    env.confirm = nullptr;
    env.alert = nullptr;
    // The first round deletes the window while the question is open. The second answers "Delete",
    // lets the server refuse the wrong password, and deletes the window while the warning is open.
    for (const bool confirmFirst : {false, true}) {
        SCOPED_TRACE(confirmFirst ? "the refusal's warning is up" : "the question is up");
        QWidget bar;
        // The guarded pointer becomes null when the window is deleted, which serves both as the
        // end of the wait and as the check at the top of the timer's handler.
        QPointer<AccountManagerViewController> window = new AccountManagerViewController(
            {}, env, "acct", "Wrong-Pass", AccountSummary{2, {"Ann", "Bob"}, 2031y / June / 15});
        window->setParent(&bar);
        bar.show();
        const char* closingBox = confirmFirst ? "alertBox" : "confirmationBox";
        bool confirmed = false;
        QTimer watch;
        // The boxes return at once instead of blocking, so a timer looks every 10 ms for whichever
        // box is due.
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!window) return;
            auto shown = [&](const char* name) {
                auto* box = window->findChild<QMessageBox*>(name);
                return box && box->isVisible() ? box : nullptr;
            };
            if (confirmFirst && !confirmed)
                if (auto* question = shown("confirmationBox")) {
                    for (QAbstractButton* button : question->buttons())
                        if (button->text() == "Delete") button->click();
                    // Marks the question as answered so that it is clicked only once; later ticks
                    // then wait for the warning.
                    confirmed = true;
                    return;
                }
            if (shown(closingBox)) delete window.data();
        });
        watch.start();
        window->deleteCharacter("Bob");
        ASSERT_TRUE(processEventsUntil([&] { return window.isNull(); }, std::chrono::milliseconds(10000)));
        watch.stop();
        // Gives late answers from the server or the keyring time to arrive after the window is
        // gone; they must not touch it or open another box.
        processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
        // Objects released with deleteLater are destroyed now, so that the search below finds only
        // real survivors.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The server counts connections over its whole life, so the round without a log-in has to
        // come first, while the count is still zero.
        EXPECT_EQ(server.observed().acceptedConnections > 0, confirmFirst);
        // A message box is a window of its own even when it has a parent, so one left over would
        // be listed here.
        for (QWidget* widget : QApplication::topLevelWidgets())
            EXPECT_EQ(qobject_cast<QMessageBox*>(widget), nullptr) << "a box outlived its window";
    }
}

// The window holds a password the server does not accept, so the deletion is confirmed and sent
// but refused. The failure must leave the character list as it was and stop the tile, so the user
// can try again.
TEST_F(AccountWindowTest, ARefusedDeletionIsReportedAsAFailure) {
    AccountManagerViewController window({}, accountEnvironment(), "acct", "Wrong-Pass",
                                        AccountSummary{2, {"Ann", "Bob"}, 2031y / June / 15});
    confirmAnswer = true;
    window.deleteCharacter("Bob");
    ASSERT_TRUE(processEventsUntil([&] { return !alerts.empty(); }, std::chrono::milliseconds(10000)));
    EXPECT_EQ(alerts[0], "Failed to Delete Character");
    EXPECT_EQ(window.account().characters, (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_FALSE(window.tileRunning("Bob"));
}

}  // namespace
