/*
 * Surrounds a real game session with in-memory windows, text box and macros, so a test can drive
 * it and read back what it did. The fixture puts these into the session's environment, publishes
 * the assets in SetUp, and records login responses and status changes. A test makes a server, then
 * a session, logs in, and only then exchanges frames. The helpers wait by running the main queue
 * themselves, since work posted there does not run until the test thread runs it.
 */
#pragma once
// A live game session against the loopback game server: the main queue runs on the test thread,
// the shared assets are synthetic, labels and the character database live in a temporary folder.

#include "Platform/Dispatch/Dispatch.h"
#include "tests/Tarnwick/App/AppTestSupport.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Accounts/LabelListLoader.h"
#include "Tarnwick/Accounts/LabelListStore.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Session/GamePlayDelegate.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Updates/UpdateManager.h"
#include "tests/support/DataFileFixtures/ResourceFileWriter.h"
#include "tests/support/LoopbackServer/LoopbackServer.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/UpdateManagerTesting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace sessiontest {

// Used both for the client's assets and for the frames that exchange() builds, so the two sides
// agree on the layout.
inline constexpr TWVersion kProtocol = ProtocolFixtures::kWideStaticsVersion;

inline std::shared_ptr<TWAssets> makeAssets() {
    // Builds a resource file in memory with a single "Vers" entry holding a four-byte number.
    // There are no pictures or sounds in it.
    auto file = [](std::uint32_t version) {
        datafixtures::Bytes bytes;
        datafixtures::appendU32(bytes, version);
        return std::make_shared<TWFileCore>(datafixtures::ResourceFileWriter().add("Vers", 0, bytes).build(),
                                            "TW_Test.twdata");
    };
    return std::make_shared<TWAssets>(kProtocol, std::make_shared<TWImageFile>(file(0x0403)),
                                      std::make_shared<TWSoundFile>(file(0x0C00)));
}

// How a test's session connects to the loopback server at `address`: the lowest of every random
// choice, and no check of the hello, which the server answers at once.
inline TWConnectionOptions loopbackConnectionOptions(const std::string& address) {
    TWConnectionOptions options;
    options.serverAddress = address;
    // Ignores the upper limit and does not vary, so each run of a test makes the same choices.
    options.random = [](int lowest, int) { return lowest; };
    // The work is dropped without being run, so no timed check can fire in the middle of a test.
    options.scheduleHelloCheck = [](DispatchDuration, DispatchWork) {};
    return options;
}

// A session's label lists, kept as JSON files in `folder` as the application keeps them.
inline auto labelListLoadersIn(std::filesystem::path folder) {
    // The folder is captured by value because the returned function outlives this call. Each name
    // gets a loader and a store of its own over the same folder, and the reporter for failed saves
    // is not used.
    return [folder = std::move(folder)](const std::string& name, LabelConfiguration::SaveFailureReporter) {
        return std::make_unique<LabelListLoader>(
            name, LabelConfiguration::Options{.store = std::make_shared<LabelListStore>(folder)});
    };
}

// A text box that keeps its text and selection in memory.
class FakeTextBox final : public TypedLineTextBox {
public:
    std::string text() const override { return text_; }
    Range selectedRange() const override { return range_; }
    void setText(const std::string& text) override {
        text_ = text;
        // Leaves an empty selection behind the last character. Positions count bytes of the
        // string, not characters.
        range_ = {text_.size(), 0};
    }
    void selectAll() override { range_ = {0, text_.size()}; }
    // Replacing {1, 3} in "hello" with "i" gives "hio" and puts the caret at 2, right after the
    // new text. The location must not lie beyond the end, or std::string throws; a length that
    // reaches too far is cut off.
    void replaceRange(Range range, const std::string& replacement) override {
        text_.replace(range.location, range.length, replacement);
        range_ = {range.location + replacement.size(), 0};
    }
    // For tests: sets text and selection together, without checking that the range lies inside the
    // text.
    void set(std::string text, Range range) {
        text_ = std::move(text);
        range_ = range;
    }

private:
    std::string text_;
    Range range_;
};

// Tests set `hover` and `movement` directly, and the session reads them through the port.
class FakeGameView final : public GameViewPort {
public:
    std::timed_mutex& hoverLock() override { return lock; }
    // Takes no lock itself; the lock is handed out separately through hoverLock().
    TWGameState::HoverState hoverState() const override { return hover; }
    // Each pointer sample starts here: counts them.
    std::optional<PointerMovement> movementForFrame() override {
        ++pointerSamples;
        return movement;
    }
    std::optional<PointerMovement> mouseMovementOffset() override { return std::nullopt; }

    std::timed_mutex lock;
    TWGameState::HoverState hover;
    std::optional<PointerMovement> movement;
    std::size_t pointerSamples = 0;  // main queue
};

// One object serves as both the main window and the side windows, so `shown` keeps a single order
// across all of them.
class RecordingWindows final : public HeadlessMainWindow, public NoSideWindows {
public:
    void setWindowClosable(std::size_t count) override { closable = count; }
    void setMacrosRunning(bool running) override { macrosRunning = running; }
    // Hands out the same view whatever the argument, so a test can set it up before the session
    // asks for it.
    std::shared_ptr<GameViewPort> gameView(bool) override { return view; }
    void showInventoryWindow() override { shown.push_back("inventory"); }
    void showLoggerWindow(bool behind) override { shown.push_back(behind ? "logger behind" : "logger"); }
    void showPlayersWindow() override { shown.push_back("players"); }
    bool showMainWindow() override {
        shown.push_back("main");
        return false;
    }
    void bringMainWindowToFront() override { shown.push_back("main in front"); }
    // Compares addresses only. It expects the address of the whole object; a pointer to one of its
    // base classes, turned into a void pointer, may differ.
    bool ownsWindow(const void* window) const override { return window == this; }

    std::size_t closable = 0;
    bool macrosRunning = false;
    std::vector<std::string> shown;
    std::shared_ptr<FakeGameView> view = std::make_shared<FakeGameView>();
};

// A macro context whose tick runs a test's hook.
class HookMacroContext final : public MacroContextProtocol {
public:
    TryMacroInvocationResult invokeKeystrokeMacro(const KeystrokeMatcher&, const MacroInputText&) override {
        return {};
    }
    TryMacroInvocationResult invokeClickMacro(const ClickMatcher&, const std::optional<std::string>&,
                                              const MacroInputText&) override {
        return {};
    }
    ReplacementMacroInvocationResult invokeReplacementMacro(const std::string&, std::size_t) override { return {}; }
    TryMacroInvocationResult invokeTriggeredMacro(const MacroInputText& input) override {
        triggeredInputs.push_back(input);
        return {};
    }
    MacroInvocationResult interruptMacros(MacroCancellationReason) override { return {}; }
    MacroInvocationResult tick(const MacroTickData& data) override {
        // Calling an empty std::function throws, so a test that has set no hook gets a default
        // result.
        return onTick ? onTick(data) : MacroInvocationResult{};
    }
    std::function<MacroInvocationResult(const MacroTickData&)> onTick;
    std::vector<MacroInputText> triggeredInputs;
};

// Loading does nothing and the context stays the same object, so a hook set by a test survives
// each load.
class HookMacroLoader final : public MacroContentLoader {
public:
    std::shared_ptr<MacroContextProtocol> macroContext() override { return context; }
    void load(const std::filesystem::path&) override {}
    void loadFallback() override {}
    std::shared_ptr<HookMacroContext> context = std::make_shared<HookMacroContext>();
};

class LiveSessionTest : public ::testing::Test {
protected:
    LiveSessionTest() {
        // The one account the server knows. It must match the name and default password used in
        // logIn().
        serverOptions.characters = {{"Bob", "secret"}};
        serverOptions.welcomeMessage = "Welcome to Tarnwick, \"Bobby";
    }

    // The same assets object goes to both the application session and the update manager, which is
    // put straight into its ready state. This happens before a test body can create a session.
    void SetUp() override {
        appSession.setAssets(assets);
        UpdateManagerTesting::set(*updateManager, UpdateManager::State{UpdateManager::State::ready{assets}});
    }

    GameSessionEnvironment environment(Loopback::LoopbackServer& server) {
        GameSessionEnvironment env;
        env.updateManager = updateManager;
        // The application session and the defaults are passed as plain pointers, so a session must
        // not outlive the fixture. The functions below hold shared pointers by value instead.
        env.appSession = &appSession;
        env.defaults = &defaults;
        env.notificationCenter = center;
        // Copies the address now but builds fresh options on each call.
        env.connectionOptions = [address = server.address()] { return loopbackConnectionOptions(address); };
        env.makeMainWindow = [windows = windows](TWGameSession&) { return windows; };
        env.makeSideWindows = [windows = windows](TWGameSession&) { return windows; };
        env.makeMacroLoader = [loader = macroLoader](const auto&, const auto&, const auto&) { return loader; };
        env.makeLabelListLoader = labelListLoadersIn(folder.path() / "labels");
        env.characterDb = [db = database] { return db; };
        return env;
    }

    std::shared_ptr<TWGameSession> makeSession(Loopback::LoopbackServer& server, int id = 1) {
        auto session = TWGameSession::create(id, environment(server));
        // Observing starts after the session has been created, so `statuses` holds only later
        // changes. There is one token, and a second call replaces it.
        statusToken = center->observe<SessionStatusChanged>(session, [this](const SessionStatusChanged& event) {
            statuses.push_back(describe(event.session->state()));
        });
        return session;
    }

    // Logs Bob in and waits for loginSucceeded.
    void logIn(const std::shared_ptr<TWGameSession>& session, const std::string& password = "secret") {
        session->logIn("Bob", password, textBox,
                       [this](const LoginResponse& response) { responses.push_back(response); });
        // The first response of any kind ends the wait, a refusal included, so a test looks in
        // `responses` to see which it was. The list is not emptied here; a test that logs in again
        // has to clear it first.
        ASSERT_TRUE(mainLoop.runUntil([&] { return !responses.empty(); }));
    }

    // Sends a frame and runs the main queue until its answer has arrived.
    void exchange(Loopback::LoopbackServer& server, std::uint32_t frameNumber, std::uint8_t clientAck) {
        // Counted before sending: an answer that came in before the count was taken would
        // otherwise be missed and the wait would run out.
        const std::size_t before = server.datagrams().size();
        ASSERT_TRUE(server.sendFrame(
            ProtocolFixtures::UdpFrameBuilder(kProtocol).frameNumber(frameNumber).clientAck(clientAck)));
        ASSERT_TRUE(mainLoop.runUntil([&] { return server.datagrams().size() > before; }))
            << "no answer to frame " << frameNumber;
    }

    // Runs the main queue until the session has taken frame `frameNumber`. Once frames are answered
    // on receive, a frame's answer leaves the reading thread before the frame is handed to the main
    // queue: its answer alone does not say the session has seen it.
    void waitForFrame(const std::shared_ptr<TWGameSession>& session, std::uint32_t frameNumber) {
        ASSERT_TRUE(mainLoop.runUntil([&] {
            // A copy held in a local, as the pointer taken from it on the next line points into
            // it.
            const auto state = session->state();
            const auto* active = state.as<TWGameSession::State::active>();
            // Not active yet means keep waiting. A later frame also counts, since the session may
            // already have moved past the one asked for.
            return active && active->gameState.frameNumber() >= frameNumber;
        })) << "frame " << frameNumber << " never reached the session";
    }

    // The order of these members matters. The main loop comes first and so goes last, and the
    // folder outlives the defaults and the database kept in it. The update manager is built from
    // the members above it.
    ScopedManualMainLoop mainLoop;
    TempFolder folder;
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    TWAppSession appSession;
    UserDefaults defaults{folder.path() / "UserDefaults.json"};
    std::shared_ptr<TWAssets> assets = makeAssets();
    std::shared_ptr<UpdateManager> updateManager = apptest::applicationUpdateManager(center, defaults, appSession);
    std::shared_ptr<CharacterDb> database = std::make_shared<CharacterDb>(folder.path() / "CharacterDb.sqlite");
    std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
    std::shared_ptr<HookMacroLoader> macroLoader = std::make_shared<HookMacroLoader>();
    std::shared_ptr<FakeTextBox> textBox = std::make_shared<FakeTextBox>();
    Loopback::Options serverOptions;
    std::vector<LoginResponse> responses;
    std::vector<std::string> statuses;
    // Declared last so that it goes first, before the list its callback writes to.
    NotificationObserverToken statusToken;
};

}  // namespace sessiontest
