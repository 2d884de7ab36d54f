// The character log-in form over a real main window and game session, against the loopback game
// server: what the player sees once the server has answered.

#include "LoginUITestSupport.h"
#include "tests/Tarnwick/App/AppTestSupport.h"

#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Accounts/LabelListLoader.h"
#include "Tarnwick/Accounts/LabelListStore.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/LoginUI/AccountManager.h"
#include "Tarnwick/LoginUI/AuthForm.h"
#include "Tarnwick/LoginUI/DemoStart.h"
#include "Tarnwick/LoginUI/FormDelegates.h"
#include "Tarnwick/LoginUI/LoginUIEnvironment.h"
#include "Tarnwick/LoginUI/SavedAccountField.h"
#include "Tarnwick/LoginUI/WelcomeScreens.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Updates/UpdateManager.h"
#include "Tarnwick/Window/TWMainWindowController.h"
#include "Tarnwick/Window/AlertToastViewController.h"
#include "Tarnwick/Window/TopBarController.h"
#include "tests/support/DataFileFixtures/TestAssets.h"
#include "tests/support/LoopbackServer/LoopbackServer.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"
#include "tests/support/UpdateManagerTesting.h"

#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace {

using State = TWGameSession::State;

class LiveLoginTest : public ::testing::Test, protected LoginUIFixture {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("tw-live-login-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        auto assets = datafixtures::makeTestAssets(ProtocolFixtures::kWideStaticsVersion);
        appSession_.setAssets(assets);
        UpdateManagerTesting::set(*updateManager_, UpdateManager::State{UpdateManager::State::ready{assets}});

        MainWindowEnvironment windows;
        windows.appSession = &appSession_;
        windows.makeWelcome = [](TWMainWindowController&) { return nullptr; };
        GameSessionEnvironment env;
        env.updateManager = updateManager_;
        env.appSession = &appSession_;
        env.defaults = &defaults.store();
        env.notificationCenter = center_;
        env.connectionOptions = [address = server_.address()] {
            TWConnectionOptions options;
            options.serverAddress = address;
            options.random = [](int lowest, int) { return lowest; };
            options.scheduleHelloCheck = [](DispatchDuration, DispatchWork) {};
            return options;
        };
        env.makeMainWindow = TWMainWindowController::windowsFactory(windows);
        env.makeLabelListLoader = [labels = folder_ / "labels"](const std::string& name,
                                                                LabelConfiguration::SaveFailureReporter) {
            return std::make_unique<LabelListLoader>(
                name, LabelConfiguration::Options{.store = std::make_shared<LabelListStore>(labels)});
        };
        env.characterDb = [db = std::make_shared<CharacterDb>(folder_ / "CharacterDb.sqlite")] { return db; };
        session_ = TWGameSession::create(1, env);
        ASSERT_TRUE(processEventsUntil([&] { return session_->state().is<State::ready>(); }));
    }
    void TearDown() override {
        if (session_ && session_->activeConnection()) session_->activeConnection()->shutDown();
        processEventsUntil([&] { return session_->state().is<State::ready>(); });
        session_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    TWMainWindowController& controller() {
        return static_cast<TWMainWindowController&>(session_->windows().mainWindow());
    }
    // Bob's name and password submitted through the character form over the shown window.
    QPointer<AuthFormViewController> submitCharacterForm() {
        controller().window()->show();
        auto delegate = std::make_shared<LoginFormDelegate>(
            std::static_pointer_cast<TWMainWindowController>(controller().shared_from_this()), environment());
        QPointer<AuthFormViewController> form = presentAuthFormPopover(controller().window(), delegate);
        if (!form) return form;
        form->nameField()->setText("Bob");
        form->passwordField()->setText("secret");
        form->submit();
        return form;
    }

    Loopback::LoopbackServer server_{[] {
        Loopback::Options options;
        options.characters = {{"Bob", "secret"}, {"Pip", ""}};  // Pip: a demo character, no password
        options.welcomeMessage = "Welcome to Tarnwick, \"Bob";
        return options;
    }()};
    std::filesystem::path folder_;
    std::shared_ptr<NotificationCenter> center_ = std::make_shared<NotificationCenter>();
    TWAppSession appSession_;
    std::shared_ptr<UpdateManager> updateManager_ = apptest::applicationUpdateManager(center_, defaults.store(), appSession_);
    std::shared_ptr<TWGameSession> session_;
};

TEST_F(LiveLoginTest, TheCharacterFormClosesOnceTheLogInSucceeds) {
    QPointer<AuthFormViewController> form = submitCharacterForm();
    ASSERT_TRUE(form);
    ASSERT_TRUE(processEventsUntil([&] { return session_->state().is<State::loginSucceeded>(); },
                                   std::chrono::milliseconds(10000)));
    EXPECT_TRUE(processEventsUntil([&] { return !form || !form->isVisible(); }))
        << "a form left open keeps the keyboard and pointer from the game";
}

TEST_F(LiveLoginTest, AKeyringWaitingOnThePersonNeverHoldsUpPlay) {
    store->closeGate();  // every keychain call waits, as on an unlock prompt
    QPointer<AuthFormViewController> form = submitCharacterForm();
    ASSERT_TRUE(form);
    ASSERT_TRUE(processEventsUntil([&] { return session_->state().is<State::loginSucceeded>(); },
                                   std::chrono::milliseconds(10000)));
    EXPECT_TRUE(processEventsUntil([&] { return !form; }));
    // The save-password check is waiting on the keyring; frames are still taken and play starts.
    ASSERT_TRUE(processEventsUntil([&] { return store->callsStarted() > 0; }));
    ASSERT_TRUE(
        server_.sendFrame(ProtocolFixtures::UdpFrameBuilder(ProtocolFixtures::kWideStaticsVersion).frameNumber(1)));
    ASSERT_TRUE(processEventsUntil([&] { return session_->state().is<State::active>(); }));
    EXPECT_TRUE(controller().topBar()->toasts().empty());
    // The keyring answers: the offer to save follows.
    store->openGate();
    ASSERT_TRUE(processEventsUntil([&] { return !controller().topBar()->toasts().empty(); }));
    EXPECT_EQ(controller().topBar()->toasts().back()->messageText(), "Save this password for character 'Bob'?");
    EXPECT_FALSE(store->calledOn(std::this_thread::get_id())) << "a keychain call ran on the GUI thread";
}

TEST_F(LiveLoginTest, TheServerEndingPlayIsShownInTheSidebarAndTheTopBar) {
    session_->logIn("Bob", "secret", {}, [](const LoginResponse&) {});
    ASSERT_TRUE(processEventsUntil([&] { return session_->state().is<State::loginSucceeded>(); },
                                   std::chrono::milliseconds(10000)));
    ASSERT_TRUE(
        server_.sendFrame(ProtocolFixtures::UdpFrameBuilder(ProtocolFixtures::kWideStaticsVersion).frameNumber(1)));
    ASSERT_TRUE(processEventsUntil([&] { return session_->state().is<State::active>(); }));
    ASSERT_TRUE(server_.closeConnection());
    ASSERT_TRUE(processEventsUntil([&] { return session_->state().is<State::ready>(); }));
    ASSERT_TRUE(processEventsUntil([&] { return !controller().topBar()->toasts().empty(); }));
    EXPECT_TRUE(controller().topBar()->toasts().back()->messageText().startsWith("Disconnected from the server: "));
    session_->log()->lineCount();  // waits for the appended line
    ASSERT_TRUE(session_->log()->lastLine());
    EXPECT_EQ(session_->log()->lastLine()->text.rfind("* ", 0), 0u);
}

// The demo's steps show in the sidebar, the last one too: the log-in's success starts the
// character's log anew (clearing the sidebar), and "Enjoy the demo!" is the first line after it.
TEST_F(LiveLoginTest, TheDemoWelcomeIsTheFirstLineOfTheNewLogInTheSidebar) {
    auto sidebar = std::static_pointer_cast<MainWindowSidebar>(controller().sidebar().lock());
    ASSERT_TRUE(sidebar);
    startDemoWithCharacters(std::static_pointer_cast<TWMainWindowController>(controller().shared_from_this()), {"Pip"},
                            environment());
    ASSERT_TRUE(processEventsUntil([&] { return session_->state().is<State::loginSucceeded>(); },
                                   std::chrono::milliseconds(10000)));
    const auto texts = [&] {
        std::vector<std::string> result;
        for (const auto& line : sidebar->lines()) result.push_back(line.text);
        return result;
    };
    const auto shown = [&](const std::string& text) {
        const auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    };
    ASSERT_TRUE(processEventsUntil([&] { return shown("Enjoy the demo!"); })) << ::testing::PrintToString(texts());
    EXPECT_EQ(texts().front(), "Enjoy the demo!");
    session_->log()->lineCount();  // waits for the appended lines
    ASSERT_TRUE(session_->log()->lastLine());
    EXPECT_EQ(session_->log()->lastLine()->text, "Enjoy the demo!");
}

// Leaving the game and logging in again under the same name while the offer to save the password
// is still unanswered asks once: the new offer takes the old one's place, and the old one's buttons
// go with it without storing anything. Another name, another spelling of a name (the saved
// passwords are keyed by the name exactly as given) and the other kind of name keep their own.
TEST_F(LiveLoginTest, ALogInAgainReplacesTheUnansweredOfferForTheSameName) {
    TopBarController& topBar = *controller().topBar();
    const auto offers = [&] {
        std::vector<std::string> texts;
        for (auto* toast : topBar.toasts())
            if (toast->messageText().contains(" password for ")) texts.push_back(toast->messageText().toStdString());
        return texts;
    };
    const auto button = [](AlertToastViewController* toast, const QString& text) -> QPointer<QPushButton> {
        for (auto* candidate : toast ? toast->buttons() : std::vector<QPushButton*>{})
            if (candidate->text() == text) return candidate;
        return nullptr;
    };
    const auto toastSaying = [&](const std::string& text) -> AlertToastViewController* {
        for (auto* toast : topBar.toasts())
            if (toast->messageText().toStdString() == text) return toast;
        return nullptr;
    };
    const std::string bob = "Save this password for character 'Bob'?";

    ASSERT_TRUE(submitCharacterForm());
    ASSERT_TRUE(processEventsUntil([&] { return offers().size() == 1; }, std::chrono::milliseconds(10000)));
    QPointer<AlertToastViewController> first = toastSaying(bob);
    QPointer<QPushButton> firstSave = button(first, "Save Password");
    QPointer<QPushButton> firstNever = button(first, "Never for Bob");
    ASSERT_TRUE(firstSave && firstNever);
    session_->leaveGame();
    ASSERT_TRUE(processEventsUntil([&] { return session_->state().is<State::ready>(); }));
    ASSERT_TRUE(submitCharacterForm());
    ASSERT_TRUE(processEventsUntil([&] { return !first || first->isHidden() || offers().size() == 2; },
                                   std::chrono::milliseconds(10000)));
    EXPECT_EQ(offers(), std::vector<std::string>{bob});
    EXPECT_NE(toastSaying(bob), first.data());
    // Whatever of the old toast is still to be deleted answers nothing.
    if (firstNever) firstNever->click();
    if (firstSave) firstSave->click();

    const auto keyring = environment().characterKeyring();
    const auto accounts = environment().accountKeyring();
    offerToSavePassword(controller(), "newer", "Bob", SavePasswordMode::character, keyring, defaults.store());
    offerToSavePassword(controller(), "secret", "bob", SavePasswordMode::character, keyring, defaults.store());
    offerToSavePassword(controller(), "secret", "Bob", SavePasswordMode::account, accounts, defaults.store());
    offerToSavePassword(controller(), "pass", "Ann", SavePasswordMode::character, keyring, defaults.store());
    // The offers come back in the order asked for: Ann's is the last.
    const std::string ann = "Save this password for character 'Ann'?";
    ASSERT_TRUE(processEventsUntil([&] { return !offers().empty() && offers().back() == ann; }));
    EXPECT_EQ(offers(), (std::vector<std::string>{bob, "Save this password for character 'bob'?",
                                                  "Save this password for account 'Bob'?", ann}));
    EXPECT_TRUE(store->items.empty()) << "a replaced offer stored a password";
    EXPECT_FALSE(NeverRememberList::characters(defaults.store()).contains("Bob"));

    // The offer left standing saves the password of the latest log-in.
    const QPointer<QPushButton> save = button(toastSaying(bob), "Save Password");
    ASSERT_TRUE(save);
    save->click();
    const auto quickPlay = [&] { return AppDefaults(defaults.store()).quickPlayCharacters(); };
    ASSERT_TRUE(processEventsUntil([&] { return std::ranges::count(quickPlay(), "Bob") == 1; }));
    EXPECT_EQ(environment().characterKeyring().password("Bob"), "newer");
    EXPECT_EQ(offers().size(), 3u);
}

// The welcome and account screens act on the top bar of the main window they were made for: a
// saved password the server refuses is offered for forgetting there, and going back from the
// account window takes it out of that bar.
TEST_F(LiveLoginTest, TheScreensInTheTopBarActOnTheirOwnWindowsBar) {
    const auto owner = std::static_pointer_cast<TWMainWindowController>(controller().shared_from_this());
    TopBarController& topBar = *controller().topBar();
    controller().window()->show();
    // The window shows its top bar's pane (as for a welcome screen of its own) before the screen
    // comes in.
    ASSERT_TRUE(processEventsUntil([&] { return controller().pane() == TWMainWindowController::Pane::topBar; }));
    saveCharacter("Bob", "not-his");
    QPointer<ReturningWelcomeViewController> welcome =
        new ReturningWelcomeViewController(owner, environment(), {"Bob"});
    topBar.setContent(welcome);
    welcome->playSaved("Bob");
    ASSERT_TRUE(processEventsUntil([&] { return !topBar.toasts().empty(); }, std::chrono::milliseconds(10000)));
    QStringList titles;
    for (auto* button : topBar.toasts().back()->buttons()) titles << button->text();
    EXPECT_EQ(titles, (QStringList{"Forget Password for 'Bob'", "Okay"}));

    auto* account = new AccountManagerViewController(owner, environment(), "acct", "Acct-Pass9",
                                                     AccountSummary{2, {"Bob"}, std::chrono::year_month_day{}});
    topBar.setContent(account);
    ASSERT_EQ(topBar.shownContent(), account);
    account->goBack();
    EXPECT_EQ(topBar.shownContent(), welcome);
}

}  // namespace
