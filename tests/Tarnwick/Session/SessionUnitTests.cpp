// The session's rules that need no server: welcome names, think-to sounds, macro effects, the
// update check and the session manager.

#include "SessionTestSupport.h"

#include "Tarnwick/Accounts/CharacterName.h"
#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/Session/FramePipeline.h"
#include "Tarnwick/Session/GameSessionManager.h"
#include "Tarnwick/Session/LocalCommands/MoveCommandParameter.h"
#include "Tarnwick/Session/LocalCommands/SelectionAndMovementCommands.h"
#include "Tarnwick/Session/MacroEffectApplier.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "tests/Tarnwick/Session/FakeLabelConfiguration.h"

#include <atomic>
#include <functional>
#include <thread>

namespace sessiontest {
namespace {

using State = TWGameSession::State;

// The cases pin the rule down: the message is cut at double quotes, and the name is the second of
// exactly two non-empty pieces. One piece or three give no name, and a second piece made of dots
// and slashes alone gives none either.
TEST(GamePlayDelegateRules, NameFromWelcomeTakesOnlyASafeSecondPiece) {
    struct Case {
        std::string message;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases = {
        {"Welcome back, \"Kas", "Kas"},
        {"Welcome to Tarnwick.", std::nullopt},
        {"Welcome \"Kas\" to Tarnwick", std::nullopt},  // three pieces
        {"\"\"Kas", std::nullopt},                      // empty pieces are dropped: one piece
        {"Hello \"../..", std::nullopt},                // nothing to name a file by
        {"Hello \"../../etc/Kas", "../../etc/Kas"},     // shown as sent; files use its safe form
    };
    for (const auto& c : cases) EXPECT_EQ(GamePlayDelegate::nameFromWelcome(c.message), c.name) << c.message;
    // Slashes and dots are dropped and letters lowered before the extension is added, so
    // "../../etc/Kas" becomes "etckas" and then "etckas.json". The result has no path parts left,
    // so it cannot climb out of its folder.
    EXPECT_EQ(characterFileName("../../etc/Kas", ".json"), "etckas.json");
}

// A preload that waits on the test, counting the preloads that ran.
class GatedImageCache final : public TWImageCache {
public:
    // Atomic because the preload raises it off the test's thread while the test polls it. It is
    // raised before the wait on the gate, so a count of 1 means that the first preload has begun
    // and may still be held.
    std::atomic<int> preloads{0};
    DispatchSemaphore gate;

    // The pipeline test asks for nothing but preloads, so the single look-ups throw rather than
    // hand back invented data.
    CachedImagePtr staticImage(std::uint32_t) override { throw std::runtime_error("no pictures"); }
    CachedImagePtr mobileImage(const MobileCacheKey&) override { throw std::runtime_error("no pictures"); }
    void preloadStaticImages(const std::vector<std::uint32_t>&) override {
        ++preloads;
        gate.wait();
        // Hands the signal on: after one signal from the test, this preload and every later one
        // pass the gate. Without this line the second preload would wait for ever.
        gate.signal();
    }
    // Does nothing and counts nothing, so `preloads` rises by calls for static images alone.
    void preloadMobiles(const std::vector<std::pair<std::uint32_t, std::optional<std::vector<std::uint8_t>>>>&) override {
    }
    ItemDefinition itemDefinition(std::uint32_t) override { throw std::runtime_error("no items"); }
    TWLightingInfo lightingInfo(std::uint32_t) override { throw std::runtime_error("no lights"); }
};

// A flood of frames while a preload runs: one more preload, of the latest state, and no more.
TEST(FramePipelineTest, OnePreloadRunsAndTheLatestStateWaits) {
    auto cache = std::make_shared<GatedImageCache>();
    const FramePipeline pipeline(cache);
    // Polls every millisecond for up to 20 seconds, so a stuck pipeline fails the test instead of
    // hanging it. The condition is asked once more after the loop, so one that comes true right at
    // the deadline still passes.
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    pipeline.preloadImages(TWGameState(TWGameState::OpeningWorld{}));
    // The first preload must be inside the gate before the flood starts; otherwise some of the
    // 1000 requests could arrive before it runs, and the count would prove nothing about requests
    // made during a preload.
    ASSERT_TRUE(waitFor([&] { return cache->preloads == 1; }));
    for (int i = 0; i < 1000; ++i) pipeline.preloadImages(TWGameState(TWGameState::OpeningWorld{}));
    EXPECT_TRUE(pipeline.preloading());
    // One signal is enough for both the held preload and the one waiting behind it, since the fake
    // passes the signal on.
    cache->gate.signal();
    ASSERT_TRUE(waitFor([&] { return !pipeline.preloading(); }));
    // One preload for the first request and one for the 1000 that came while it ran: 2, not 1001.
    EXPECT_EQ(cache->preloads.load(), 2);
    // Once idle, the next frame preloads again.
    pipeline.preloadImages(TWGameState(TWGameState::OpeningWorld{}));
    // No new signal is needed here, because the second preload left the gate open behind it.
    ASSERT_TRUE(waitFor([&] { return !pipeline.preloading(); }));
    EXPECT_EQ(cache->preloads.load(), 3);
}

// A carriage return followed by a line feed counts as one break, while two line feeds in a row
// keep the empty line between them. A break at the end yields a last empty line, so "a\n\nb\n"
// gives four lines.
TEST(TypedLines, SplitAtEveryLineBreakCharacter) {
    using Lines = std::vector<std::string>;
    // Some literals are cut in two after a hex escape because the letter b is itself a hex digit
    // and would be read as part of the escape. The last case shares its first two bytes, E2 80,
    // with the line and paragraph separators, so a splitter must compare all three bytes.
    const std::vector<std::pair<std::string, Lines>> cases = {
        {"one", {"one"}},
        {"a\nb\rc\r\nd", {"a", "b", "c", "d"}},
        {"a\vb\fc", {"a", "b", "c"}},
        {"a\xC2\x85"
         "b",
         {"a", "b"}},  // next line
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c",
         {"a", "b", "c"}},  // line and paragraph separators
        {"a\n\nb\n", {"a", "", "b", ""}},
        {"caf\xC3\xA9 \xE2\x80\xA6", {"caf\xC3\xA9 \xE2\x80\xA6"}},  // other multi-byte characters stay
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(splitAtLineBreaks(text), lines) << text;
}

// A sound is due for a think bubble whose text is addressed with "to", whether to you, a group or
// a clan. A sender without a label, such as Zed, counts like one with a colour label.
TEST(GamePlayDelegateRules, ThinkToBubblesAddSound58UnlessTheSenderIsBlockedOrIgnored) {
    FakeLabelConfiguration labels({{"Kas", "red"}, {"Bad", "BLOCK"}, {"Meh", "IGNORE"}});
    auto bubble = [](BubbleType type, std::string text) {
        FrameSpeechBubble b;
        b.type = type;
        b.message = std::move(text);
        return b;
    };
    TextSegment segment;
    // Of these six, the first and the last earn the sound. Bad is blocked, Meh is ignored, "Kas:
    // hi" is addressed to nobody, and the fifth is speech, not a think.
    segment.bubbles = {
        bubble(BubbleType::think, "Kas to you: hi"),    bubble(BubbleType::think, "Bad to you: hi"),
        bubble(BubbleType::think, "Meh to a group: x"), bubble(BubbleType::think, "Kas: hi"),
        bubble(BubbleType::speech, "Kas to you: hi"),   bubble(BubbleType::think, "Zed to your clan: y")};
    segment.sounds = {SoundTrigger{7}};
    auto definitions = ImageCacheItemDefinitions(makeAssets()->imageCache());
    UdpFrame frame;
    frame.frameNumber = 1;
    auto fake = std::make_shared<FakeLabelConfiguration>(labels);
    TWGameState state(TWGameState(OnlineList{}), frame, {segment}, {}, fake, {}, definitions);
    // The frame's own sound 7 comes first, then one 58 for Kas and one for Zed.
    EXPECT_EQ(FramePipeline::frameSounds(state, labels, FramePipeline::ThinkSounds::eachThink),
              (std::vector<std::uint16_t>{7, 58, 58}));
    // Movie playback adds the directed-think sound once per frame.
    EXPECT_EQ(FramePipeline::frameSounds(state, labels, FramePipeline::ThinkSounds::oncePerFrame),
              (std::vector<std::uint16_t>{7, 58}));
    // The added sounds go into the returned list alone; the state keeps just the 7 it was built
    // with.
    EXPECT_EQ(state.sounds(), (std::vector<std::uint16_t>{7}));
}

TEST(GamePlayDelegateRules, MacroItemsAndParsingProblems) {
    TWGameState::Inventory::Item item;
    item.itemName = "Axe";
    // The stored sequence starts from 0 and the shown number from 1, so sequence 1 appears as
    // "<#2>".
    item.sequence = 1;
    // The name macros see is the one \SELECTITEM matches: numbered only for items addressed one by
    // one (flag 0x400), the custom name inside the number.
    struct Case {
        std::uint32_t flags;
        std::optional<std::string> customName;
        std::string displayName;
    };
    // Without the flag a custom name is left out altogether. With it, an empty custom name is
    // treated like a missing one, giving "Axe <#2>" with no colon.
    for (const Case& c : {Case{0, std::nullopt, "Axe"}, Case{0, "Old", "Axe"}, Case{0x400, std::nullopt, "Axe <#2>"},
                          Case{0x400, "", "Axe <#2>"}, Case{0x400, "Old", "Axe <#2: Old>"}}) {
        item.flags = c.flags;
        item.itemCustomName = c.customName;
        // Both functions are held to the same text: if they drifted apart, a macro could pass on a
        // name that the item commands no longer match.
        EXPECT_EQ(GamePlayDelegate::macroInventoryItem(item).displayName, c.displayName);
        EXPECT_EQ(itemDisplayName(item), c.displayName);
    }

    EXPECT_EQ(MacroEffectApplier::parsingProblemsMessage({{"M", {"Default", 12}}}),
              "\u26A0\uFE0F There may be bugs in your macros:\n\n[Default:12] M\n");
    // Problems are gathered under the name that comes with the number, not listed in the order
    // given: A and C share F and stand together, then a blank line, then B under G.
    EXPECT_EQ(MacroEffectApplier::parsingProblemsMessage({{"A", {"F", 1}}, {"B", {"G", 2}}, {"C", {"F", 3}}}),
              "\u26A0\uFE0F There may be bugs in your macros:\n\n[F:1] A\n[F:3] C\n\n[G:2] B\n");
}

// The base class supplies the main loop, the notification center, the text box and the recording
// windows. The tests call the session's parts directly and run the main loop by hand, so queued
// work happens at points they choose.
class SessionWithoutServer : public LiveSessionTest {
protected:
    std::shared_ptr<GamePlayDelegate> makeDelegate(const std::shared_ptr<TWGameSession>& session) {
        return GamePlayDelegate::create(session, assets, "Bob", "secret", textBox, nullptr);
    }
    // Needed to build the session environment. As a member of the fixture it outlives the
    // sessions, which are locals of the test bodies.
    Loopback::LoopbackServer server;
};

TEST_F(SessionWithoutServer, MacroEffectsEditTheTextBoxAndReportBadMoves) {
    auto session = makeSession(server);
    auto delegate = makeDelegate(session);
    struct Case {
        std::string text;
        TypedLineTextBox::Range caret;
        std::string expected;
    };
    // The range is a position and a length. Inserted text replaces the selection and gets a space
    // on a side where it would touch other text: at position 2 of "say" the result is "sa x y",
    // while after "say " no second space is added.
    for (const auto& c : std::vector<Case>{{"say", {3, 0}, "say x"},
                                           {"say", {0, 0}, "x say"},
                                           {"say", {2, 0}, "sa x y"},
                                           {"say ", {4, 0}, "say x"},
                                           {"a bc", {2, 2}, "a x"}}) {
        textBox->set(c.text, c.caret);
        delegate->applyMacroResult({false, {MacroEffect{MacroEffect::insertInput{"x"}}}});
        EXPECT_EQ(textBox->text(), c.expected) << c.text;
    }

    std::vector<std::string> moves;
    auto token = center->observe<MoveCommandRequested>(
        session, [&](const MoveCommandRequested& move) { moves.push_back(describe(move.parameters)); });
    // Three of these moves are refused, since words are matched with their case: "Walk" is no
    // known speed, and "up" and "N" are no known directions. A refused move does not stop the
    // effects after it.
    delegate->applyMacroResult(
        {true,
         {MacroEffect{MacroEffect::move{"Walk", "n"}}, MacroEffect{MacroEffect::move{"run", "up"}},
          MacroEffect{MacroEffect::move{"run", "N"}}, MacroEffect{MacroEffect::move{"run", "sw"}},
          MacroEffect{MacroEffect::moveStop{}}, MacroEffect{MacroEffect::reportParsingProblems{}},
          MacroEffect{MacroEffect::sendMessage{"\\move n walk", true}}}});
    // The walk north comes last because it stems from the sent message, which is carried out as a
    // typed \move command; the effect that said "Walk" produced no move.
    EXPECT_EQ(moves, (std::vector<std::string>{"move(run, southwest)", "stop", "move(walk, north)"}));
    EXPECT_EQ(textBox->text(), "\\move n walk");
    // The sent text stays in the box with all 12 characters selected, so the next typing replaces
    // it.
    EXPECT_EQ(textBox->selectedRange(), (TypedLineTextBox::Range{0, 12}));
    EXPECT_TRUE(windows->macrosRunning);
    // Log lines arrive through the main loop, so the test must run it. The three lines are one for
    // each refused move; the report of parsing problems adds none here, and the last line belongs
    // to "N".
    ASSERT_TRUE(mainLoop.runUntil([&] { return session->log()->lineCount() == 3; }));
    EXPECT_EQ(session->log()->lastLine()->text,
              "\u2022 MACRO Syntax Error\nmove run <direction>\n'N' is not a recognized direction");
}

TEST_F(SessionWithoutServer, AFailedUpdateCheckShowsErrorOnceThenWaitsInLoading) {
    // The failure is in place before the session exists, so the session meets it as soon as it
    // starts.
    UpdateManagerTesting::set(*updateManager, UpdateManager::State{UpdateManager::State::failed{"no server"}});
    std::vector<std::string> seen;
    auto token = center->observe<SessionStatusChanged>([&](const SessionStatusChanged& event) {
        seen.push_back(describe(event.state));
        EXPECT_EQ(describe(event.state), describe(event.session->state()));  // the state that was written
    });
    auto session = TWGameSession::create(1, environment(server));
    // Nothing has been announced yet at this point: the failure is handled when the main loop next
    // runs.
    EXPECT_TRUE(session->state().is<State::loading>());
    mainLoop.loop().runPending();
    // The observer hears of the error once, though the session is in loading both before and after
    // it.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"error(message: Error while checking for updates, serverMessage: no server)"}));
    EXPECT_TRUE(session->state().is<State::loading>());

    // A log-in before the data files are known is refused, not deferred.
    std::vector<LoginResponse> answers;
    // The answer comes inside the call, with no turn of the main loop, which is why the next line
    // can count it at once.
    session->logIn("Bob", "secret", textBox, [&](const LoginResponse& r) { answers.push_back(r); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(std::get<LoginResponse::failure>(answers[0].value).message,
              "Logic error: invalid state for login (loading).");
}

// The application hands every session its settings, its holder of the shared assets and its
// character database; a session made without one stops at once with what is missing, rather than
// reaching for one of its own.
TEST_F(SessionWithoutServer, ASessionLeftWithoutAnApplicationObjectStopsAtOnce) {
    // The check runs the death in a child process. This style starts the test program afresh for
    // it instead of going on from a bare fork, which matters in a program that has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* missing;
        void (*leaveOut)(GameSessionEnvironment&);
    } cases[] = {
        {"holder of the shared assets", [](GameSessionEnvironment& env) { env.appSession = nullptr; }},
        {"settings store", [](GameSessionEnvironment& env) { env.defaults = nullptr; }},
        {"character database", [](GameSessionEnvironment& env) { env.characterDb = nullptr; }},
    };
    for (const auto& c : cases) {
        // A fresh environment for each case, so that exactly one object is missing and the message
        // can be tied to it.
        GameSessionEnvironment env = environment(server);
        c.leaveOut(env);
        // The expected text is matched as a pattern against what the dying process writes to
        // standard error, so it needs to be just a part of the message.
        EXPECT_DEATH(TWGameSession::create(1, env), c.missing);
    }
}

TEST_F(SessionWithoutServer, ManagerGivesSmallestFreeIdsAndKeepsALoneWindowOpen) {
    std::vector<std::shared_ptr<RecordingWindows>> made;
    GameSessionEnvironment env = environment(server);
    // Windows are kept in the order of their making, so made[0] belongs to the first session and
    // made[1] to the second.
    env.makeMainWindow = [&made](TWGameSession&) {
        made.push_back(std::make_shared<RecordingWindows>());
        return made.back();
    };
    env.makeSideWindows = nullptr;
    auto manager = GameSessionManager::create(env);
    auto first = manager->newSession();
    // The figure a window is given follows the number of open sessions: 1 here and 3 after two
    // more are made. The first window must be told again when others join it.
    EXPECT_EQ(made[0]->closable, 1u);
    auto second = manager->newSession();
    auto third = manager->newSession();
    EXPECT_EQ(first->sessionId(), 1);
    EXPECT_EQ(second->sessionId(), 2);
    EXPECT_EQ(third->sessionId(), 3);
    EXPECT_EQ(made[0]->closable, 3u);
    EXPECT_EQ(manager->sessionAfter(first), second);
    // The order is a ring: after the last session comes the first.
    EXPECT_EQ(manager->sessionAfter(third), first);
    EXPECT_EQ(manager->sessionFor(made[1].get()), second);
    EXPECT_EQ(manager->sessionFor(nullptr), nullptr);

    second->windows().mainWindowWillClose();  // closing a main window frees its id
    EXPECT_EQ(manager->sessionList().size(), 2u);
    // Id 2 was freed above and is the smallest one free, so it is given out before 4. The returned
    // pointers are dropped here, so the manager itself must keep these sessions alive.
    EXPECT_EQ(manager->newSession()->sessionId(), 2);
    EXPECT_EQ(manager->newSession()->sessionId(), 4);

    // Every session is free (ready): opening movies reuses them without making more.
    EXPECT_TRUE(manager->sessionsForOpening(0).empty());
    EXPECT_EQ(manager->sessionForOpening(), first);
    // Four sessions are open by now, with ids 1, 3, 2 and 4. Asking for six reuses those and makes
    // two more, which leaves six in the list and not ten.
    EXPECT_EQ(manager->sessionsForOpening(6).size(), 6u);
    EXPECT_EQ(manager->sessionList().size(), 6u);
}

}  // namespace
// Keeps the commands from both forms of send and from request in one list, in the order of the
// calls, so a test can compare the whole traffic at once.
class RecordingConnection final : public TWConnectionProtocol {
public:
    TWVersion protocolVersion() const override { return TWVersion::unknown(); }
    void send(const std::string& command, bool) override { sent.push_back(command); }
    void send(const std::vector<std::string>& commands, bool) override {
        sent.insert(sent.end(), commands.begin(), commands.end());
    }
    CommandTicket request(const std::string& command) override {
        sent.push_back(command);
        return 0;
    }
    // Commands are recorded at once and never queued, so there is nothing to withdraw or to wait
    // for.
    bool withdraw(CommandTicket) override { return false; }
    bool isWaiting(CommandTicket) const override { return false; }
    void shutDown() override {}
    std::vector<std::uint8_t> reliableStreamData() override { return {}; }
    void setIncomingPacketLossPercentage(int) override {}
    void setOutgoingPacketLossPercentage(int) override {}
    std::vector<std::string> sent;
};

TEST_F(SessionWithoutServer, PlayerAndItemCommandsActOnTheSelection) {
    auto session = makeSession(server);
    auto connection = std::make_shared<RecordingConnection>();
    SessionCommands& commands = session->commands();
    // Must neither fail nor be kept for later: the expected list below has no entry for it.
    commands.infoCommand();  // no connection yet: nothing to send on
    commands.setActiveConnection(connection);
    session->selectPlayer(std::string("Kas Two"), false);
    TWGameState::Inventory::Item axe;
    axe.itemId = 12;
    axe.itemName = "Axe";
    axe.sequence = 1;
    // This flag marks an item addressed one by one, so the commands carry its number. Selecting
    // sends the stored sequence, "12 1", while equip and use send it counted from 1, "12 2" and
    // "Axe2".
    axe.flags = 0x400;
    session->selectItem(axe);
    // The selection reaches the commands through the main loop; without this turn they would still
    // act on the earlier one.
    mainLoop.loop().runPending();
    commands.infoCommand();
    commands.shareCommand();
    commands.equipCommand();
    commands.useCommand();
    // Now worn and no longer numbered: the same equip command turns into "/unequip 12", and the
    // number disappears from all three commands.
    axe.equipped = true;
    axe.flags = 0;
    session->selectItem(axe);
    mainLoop.loop().runPending();
    commands.equipCommand();
    commands.useCommand();
    // The carriage return would end the command line and let the rest be read as a second command.
    // The pull that follows sends nothing, so the expected list ends at "/useitem Axe".
    session->selectPlayer(std::string("Kas\r/karma Someone"), false);  // not a name the server gives
    mainLoop.loop().runPending();
    commands.pullCommand();
    EXPECT_EQ(connection->sent,
              (std::vector<std::string>{"\\BE-SELECT 12 1", "/info KasTwo", "/share KasTwo", "/equip 12 2",
                                        "/useitem Axe2", "\\BE-SELECT 12", "/unequip 12", "/useitem Axe"}));
}

// Counts cancel and join apart from each other, because a player has to be both told to stop and
// waited for.
class FakeMoviePlayer final : public MoviePlayerPort {
public:
    void cancel() override { ++cancelCalls; }
    void join() override { ++joinCalls; }
    int cancelCalls = 0;
    int joinCalls = 0;
    void faster() override { ++fasterCalls; }
    void slower() override { ++slowerCalls; }
    int fasterCalls = 0;
    int slowerCalls = 0;
};

// A result of false means that the router took the key, and true means that the key goes on to
// others.
TEST_F(SessionWithoutServer, KeyRoutingOrder) {
    auto session = makeSession(server);
    const auto key = [](TWMModifier modifiers, std::string characters) {
        SessionKeyEvent event{modifiers, characters, nullptr};
        // Filled in after the event is made, with copies of the modifiers and characters, because
        // the event outlives this call. Modifiers must be equal, and the arrow keys are named by
        // the words "right" and "left".
        event.matches = [modifiers, characters](const TWMKeystroke& k) {
            if (k.modifiers != modifiers) return false;
            if (k.key.kind == TWMKeystroke::Key::Kind::character) return k.key.text == characters;
            if (k.key.kind == TWMKeystroke::Key::Kind::right) return characters == "right";
            if (k.key.kind == TWMKeystroke::Key::Kind::left) return characters == "left";
            return false;
        };
        return event;
    };
    std::vector<std::int64_t> hotkeys;
    auto token = center->observe<InventoryHotkeyPressed>(
        session, [&](const InventoryHotkeyPressed& pressed) { hotkeys.push_back(pressed.index); });
    SessionKeyRouter& router = session->keyRouter();
    EXPECT_FALSE(router.handleKeyEvent(key(TWMModifier::command, "3")));  // an inventory hot key
    EXPECT_FALSE(router.handleKeyEvent(key(TWMModifier::command, "+12")));
    EXPECT_TRUE(router.handleKeyEvent(key(TWMModifier::command, "d")));  // a menu key goes on
    EXPECT_TRUE(router.handleKeyEvent(key(TWMModifier::none, "a")));
    // No turn of the main loop is needed: the hot key is announced during handleKeyEvent. A
    // leading plus is not part of the number, so "+12" gives 12.
    EXPECT_EQ(hotkeys, (std::vector<std::int64_t>{3, 12}));

    // While a movie plays, only its two speed keys are taken.
    auto player = std::make_shared<FakeMoviePlayer>();
    session->movies().setMoviePlayer(player);
    EXPECT_FALSE(router.handleKeyEvent(key(TWMModifier::command, "right")));
    EXPECT_FALSE(router.handleKeyEvent(key(TWMModifier::command, "left")));
    // The same key was taken before the movie. Now it goes on, and the count of hot keys below
    // stays at 2.
    EXPECT_TRUE(router.handleKeyEvent(key(TWMModifier::command, "3")));
    EXPECT_EQ(player->fasterCalls, 1);
    EXPECT_EQ(player->slowerCalls, 1);
    EXPECT_EQ(hotkeys.size(), 2u);
    session->movies().setMoviePlayer(nullptr);
}

TEST_F(SessionWithoutServer, EveryWayAMovieEndsLetsGoOfItsPlayerBeforeTheSessionIsReady) {
    // Whoever looks at the ready state (the window choosing its pane, the menus) must find a
    // session that plays nothing, and the player's thread over.
    GameSessionEnvironment env = environment(server);
    env.makeSideWindows = nullptr;
    auto manager = GameSessionManager::create(env);
    auto session = manager->newSession();
    struct Path {
        const char* name;
        std::function<void()> end;
    };
    // The last two ways also check that the manager picks this same session again after ending its
    // movie, rather than opening a new one.
    const std::vector<Path> paths = {
        {"stop", [&] { session->movies().stopMoviePlayback(); }},
        {"leave game", [&] { session->leaveGame(); }},
        {"another movie opened", [&] { EXPECT_EQ(manager->sessionForOpening(), session); }},
        {"several movies opened", [&] { EXPECT_EQ(manager->sessionsForOpening(1).front(), session); }},
    };
    for (const Path& path : paths) {
        // A new player for each way, so the counts start from zero and the pointer count at the
        // end concerns this round alone.
        auto player = std::make_shared<FakeMoviePlayer>();
        session->movies().setMoviePlayer(player);
        // The session is made active by hand with an empty game state and no live objects, so that
        // each way has something to end.
        session->replaceState(
            State{State::active{TWGameState(OnlineList{}), nullptr, nullptr, nullptr, nullptr}});
        std::vector<bool> playingWhenReady;
        auto token = center->observe<SessionStatusChanged>(session, [&](const SessionStatusChanged& event) {
            // Asked inside the notice itself, because that is when the windows and menus look. A
            // check after the loop would miss a player let go too late.
            if (event.state.is<State::ready>()) playingWhenReady.push_back(session->movies().isPlayingMovieNow());
        });
        path.end();
        ASSERT_TRUE(mainLoop.runUntil([&] { return !playingWhenReady.empty(); })) << path.name;
        // Comparing the whole list also shows that the ready state was announced just once.
        EXPECT_EQ(playingWhenReady, std::vector<bool>{false}) << path.name;
        EXPECT_EQ(player->cancelCalls, 1) << path.name;
        EXPECT_EQ(player->joinCalls, 1) << path.name;
        // The one owner left is the local pointer above.
        EXPECT_EQ(player.use_count(), 1) << path.name << ": the session still holds the player";
    }
}

}  // namespace sessiontest
