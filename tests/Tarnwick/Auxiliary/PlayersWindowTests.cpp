#include "Tarnwick/Accounts/CharacterData.h"
#include "Tarnwick/Accounts/CharacterName.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "tests/Tarnwick/Auxiliary/SideWindowTestSupport.h"
#include "tests/Tarnwick/Session/FakeLabelConfiguration.h"
#include "Tarnwick/Auxiliary/ArrangementMenuViewController.h"
#include "Tarnwick/Auxiliary/TWPlayersWindowController.h"
#include "Tarnwick/Auxiliary/SideWindow.h"

#include "MacroLib/MacroContext.h"
#include "MacroLib/OriginalEngine.h"
#include "MacroLib/TWMTokenStream.h"
#include "Tarnwick/Session/SessionInterfaces/GameplayDelegateProtocol.h"

#include <QAbstractItemModelTester>
#include <QTest>
#include <QAction>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace {

class PlayersWindowTest : public SideWindowTest {
protected:
    void SetUp() override {
        SideWindowTest::SetUp();
        open();
    }
    void TearDown() override {
        tester.reset();
        controller.reset();
        window.reset();
        SideWindowTest::TearDown();
    }
    void open() {
        tester.reset();
        controller.reset();
        window = std::make_unique<TWPlayersWindowController>(*session, sideEnvironment);
        controller = window->controller();
        tester = std::make_unique<QAbstractItemModelTester>(controller->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> result;
        for (const auto& row : controller->model()->rows())
            result.push_back(row.group() ? "[" + row.group()->label + " " + std::to_string(row.group()->count) + "]"
                                         : row.player()->name);
        return result;
    }
    void online(NameSet names, std::shared_ptr<LabelConfigurationProtocol> labels = nullptr) {
        setActive(TWGameState(OnlineList{OnlineList::Loaded{std::move(names)}}), std::move(labels));
    }
    bool waitForRows(const std::vector<std::string>& expected,
                     std::chrono::milliseconds patience = std::chrono::milliseconds(3000)) {
        return processEventsUntil([&] { return rows() == expected; }, patience);
    }
    // Runs the main queue until all that was queued on it so far has run: the window's update of
    // the states posted so far among it.
    static bool settle() {
        auto ran = std::make_shared<bool>(false);
        DispatchQueue::main()->async([ran] { *ran = true; });
        return processEventsUntil([&] { return *ran; }, std::chrono::seconds(120));
    }
    void choose(const std::string& rawValue) {
        for (QAction* item : window->arrangementMenu()->arrangementItems())
            if (item->objectName().toStdString() == rawValue) item->trigger();
    }

    std::unique_ptr<TWPlayersWindowController> window;
    std::shared_ptr<TWPlayersViewController> controller;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

}  // namespace

TEST_F(PlayersWindowTest, FollowsTheOnlineListByRowStepsAndAsksForRecordsOnce) {
    EXPECT_EQ(window->window()->windowTitle().toStdString(), "Players (#3)");
    EXPECT_EQ(controller->arrangement(), (Arrangement{Arrangement::Case::name, true}));
    online({"cy", "Bob", "ann"});
    ASSERT_TRUE(waitForRows({"ann", "Bob", "cy"}));
    EXPECT_EQ(controller->footer()->text().toStdString(), "Players: 3 Shares: 0/0");
    online({"Bob", "dan"});
    ASSERT_TRUE(waitForRows({"Bob", "dan"}));
    online({"ann", "Bob", "dan"});  // ann logs on again: not asked for twice
    ASSERT_TRUE(waitForRows({"ann", "Bob", "dan"}));
    EXPECT_EQ(connection->opportunistic_,
              (std::vector<std::string>{"/be-info Bob", "/be-info ann", "/be-info cy", "/be-info dan"}));

    // A refresh page names its anchor once.
    OnlineList refreshing{OnlineList::MidRefresh{{"ann"}, {}, std::string("Bob Two")}};
    setActive(TWGameState(refreshing));
    setActive(TWGameState(refreshing));
    drain();
    EXPECT_EQ(connection->opportunistic_.back(), "/be-who BobTwo");
    EXPECT_EQ(std::count(connection->opportunistic_.begin(), connection->opportunistic_.end(), "/be-who BobTwo"), 1);
}

TEST_F(PlayersWindowTest, MenuStoresTheArrangementAndRegroups) {
    online({"Bob", "dan"});
    ASSERT_TRUE(waitForRows({"Bob", "dan"}));
    choose("fallen");
    ASSERT_TRUE(waitForRows({"[Fallen 0]", "[Not Fallen 2]", "Bob", "dan"}));
    EXPECT_EQ(store.stringForKey(DefaultsKey::arrangementPrefix + std::string("3")), "fallen");
    EXPECT_FALSE(store.boolForKey(DefaultsKey::arrangementExpandedPrefix + std::string("3")));
    window->arrangementMenu()->detailMenuItem()->trigger();
    EXPECT_TRUE(store.boolForKey(DefaultsKey::arrangementExpandedPrefix + std::string("3")));
    EXPECT_EQ(controller->arrangement(), (Arrangement{Arrangement::Case::fallen, false}));
    EXPECT_EQ(controller->table()->sizeHintForRow(0), 33);

    // A log-in empties the table but keeps the fixed groups.
    setState(TWGameSession::State{TWGameSession::State::loggingIn{"Bob", nullptr, connection}});
    ASSERT_TRUE(waitForRows({"[Fallen 0]", "[Not Fallen 0]"}));

    EXPECT_EQ(TWPlayersWindowController::loadArrangement(store, 3), (Arrangement{Arrangement::Case::fallen, false}));
    store.set("Arrangement_4", "Race");
    EXPECT_EQ(TWPlayersWindowController::loadArrangement(store, 4), (Arrangement{Arrangement::Case::name, true}));
}

TEST_F(PlayersWindowTest, LabelsGroupAndSelectionAndDoubleClickReachTheSession) {
    auto labels = std::make_shared<FakeLabelConfiguration>(std::map<std::string, std::string>{{"Bob", "red"}});
    online({"Bob", "dan"}, labels);
    ASSERT_TRUE(waitForRows({"Bob", "dan"}));
    choose("label");
    ASSERT_TRUE(waitForRows({"[Not Labeled 1]", "dan", "[red 1]", "Bob"}));

    controller->table()->selectionModel()->select(controller->model()->index(3), QItemSelectionModel::ClearAndSelect);
    drain();
    EXPECT_EQ(session->commands().selectedCharacterName(), "Bob");
    controller->select(std::string("dan"));
    EXPECT_EQ(controller->table()->selectionModel()->selectedRows().front().row(), 1);

    std::vector<std::string> doubleClicked;
    auto token = center->observe<DoubleClickedCharacter>(
        session, [&](const DoubleClickedCharacter& event) { doubleClicked.push_back(event.name); });
    controller->doubleClickSelectedRow();
    EXPECT_EQ(doubleClicked, std::vector<std::string>{"dan"});

    controller->share("dan");
    EXPECT_EQ(session->log()->lastLine()->text, "* * UNIMPL: Share dan");
}

namespace {
class RecordingDelegate final : public GameplayDelegateProtocol {
public:
    bool takesTypedInput() const override { return true; }
    void applyMacroResult(const MacroInvocationResult& result) override {
        for (const auto& effect : result.effects) applied.push_back(describe(effect));
    }
    MacroInputText macroInputText() const override { return {"", ""}; }
    std::vector<std::string> applied;
};
}  // namespace

// A press on a player's row goes to the click macros first, with any button and any modifiers;
// what no macro takes falls through to the built-in rules and the table.
TEST_F(PlayersWindowTest, ClicksWithAnyButtonOrModifiersReachTheClickMacros) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto macros = std::make_shared<MacroContext<OriginalEngine>>(
        OriginalEngine{},
        TWMTokenStream("Test", "click2 {\n\"second \" @click.button \\r\n}\nshift-click {\n\"shifted\" \\r\n}\n")
            .parse(nullptr));
    macros->tick({});
    setState(TWGameSession::State{TWGameSession::State::active{
        TWGameState(OnlineList{OnlineList::Loaded{{"Bob"}}}), delegate, macros, connection, nullptr}});
    ASSERT_TRUE(waitForRows({"Bob"}));
    QWidget* rows = controller->table()->viewport();
    const QPoint bob = controller->table()->visualRect(controller->model()->index(0)).center();

    QTest::mousePress(rows, Qt::RightButton, {}, bob);
    EXPECT_EQ(delegate->applied, (std::vector<std::string>{".sendMessage(\"second 2\", false)"}));
    delegate->applied.clear();
    QTest::mousePress(rows, Qt::LeftButton, Qt::ShiftModifier, bob);
    EXPECT_EQ(delegate->applied, (std::vector<std::string>{".sendMessage(\"shifted\", false)"}));
    EXPECT_FALSE(session->commands().selectedCharacterName()) << "a click a macro took selects nobody";
    delegate->applied.clear();
    QTest::mousePress(rows, Qt::LeftButton, {}, bob);
    EXPECT_TRUE(delegate->applied.empty());
    drain();
    EXPECT_EQ(session->commands().selectedCharacterName(), "Bob") << "a plain click selects as before";
}

namespace {
// A label set whose colour look-ups hold the build that makes them while its gate is closed. A
// build looks up every listed player's colour once, so the look-ups of one name count the builds
// that started.
class GatedLabels final : public FakeLabelConfiguration {
public:
    explicit GatedLabels(std::string counted) : counted_(std::move(counted)) {}

    std::optional<LabelColor> color(const std::string& name) const override {
        std::unique_lock lock(mutex_);
        if (name == counted_) ++builds_;
        opened_.wait(lock, [this] { return open_; });
        return std::nullopt;
    }
    int builds() const {
        std::lock_guard lock(mutex_);
        return builds_;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    const std::string counted_;
    mutable std::mutex mutex_;
    mutable std::condition_variable opened_;
    mutable int builds_ = 0;
    bool open_ = false;
};

// Opens the gate however the test ends, so that no build stays held.
struct GateOpener {
    GatedLabels& labels;
    ~GateOpener() { labels.open(); }
};
}  // namespace

// Frames come far faster than a build finishes: while one build runs, any number of frames that
// redefine a player's mobile leave one build waiting, which starts from the latest state once the
// running one has delivered. Two builds in all, one held and the one that shows the last frame.
TEST_F(PlayersWindowTest, ABurstOfFramesMakesOneRunningAndOneWaitingBuild) {
    constexpr std::chrono::seconds patience(60);
    auto labels = std::make_shared<GatedLabels>("Ann");
    GateOpener opener{*labels};
    // The real step, on a frame that (re)defines Kas's mobile.
    auto frame = [&](NameSet online, std::uint32_t number) {
        UdpFrame udp;
        udp.frameNumber = number;
        udp.mobileDefinitions.push_back({1, MobileType::player, std::uint16_t(3000 + number), "Kas", {}});
        return TWGameState(TWGameState(OnlineList{OnlineList::Loaded{std::move(online)}}), udp, {}, {},
                           FakeLabels::with({}), {}, definitions);
    };
    ASSERT_FALSE(frame({"Ann", "Kas"}, 1).mobileDefinitionsUpdated().empty());

    setActive(frame({"Ann", "Kas"}, 1), labels);
    ASSERT_TRUE(processEventsUntil([&] { return labels->builds() == 1; }, patience));
    constexpr std::uint32_t burst = 40;
    for (std::uint32_t number = 2; number < burst; ++number) setActive(frame({"Ann", "Kas"}, number), labels);
    setActive(frame({"Ann", "Kas", "Zed"}, burst), labels);
    ASSERT_TRUE(processEventsUntil([&] { return controller->footer()->text() == "Players: 3 Shares: 0/0"; }, patience));
    EXPECT_EQ(labels->builds(), 1) << "the frames of the burst started builds beside the running one";

    labels->open();
    ASSERT_TRUE(waitForRows({"Ann", "Kas", "Zed"}, patience));
    EXPECT_EQ(labels->builds(), 2);
}

// A new arrangement chosen while a build runs is what the table ends with, and a window closed
// while its build runs takes the build's rows with it.
TEST_F(PlayersWindowTest, ArrangementOrClosingWhileABuildRuns) {
    constexpr std::chrono::seconds patience(60);
    auto labels = std::make_shared<GatedLabels>("Bob");
    GateOpener opener{*labels};
    online({"Bob", "dan"}, labels);
    ASSERT_TRUE(processEventsUntil([&] { return labels->builds() == 1; }, patience));
    choose("fallen");
    labels->open();
    ASSERT_TRUE(waitForRows({"[Fallen 0]", "[Not Fallen 2]", "Bob", "dan"}, patience));
    EXPECT_EQ(labels->builds(), 2);

    auto closing = std::make_shared<GatedLabels>("Bob");
    GateOpener closingOpener{*closing};
    online({"Bob", "dan", "eve"}, closing);
    ASSERT_TRUE(processEventsUntil([&] { return closing->builds() == 1; }, patience));
    online({"Bob", "eve"}, closing);  // waits behind the held build
    ASSERT_TRUE(processEventsUntil([&] { return controller->footer()->text() == "Players: 2 Shares: 0/0"; }, patience));
    std::weak_ptr<TWPlayersViewController> gone = controller;
    tester.reset();
    controller.reset();
    window.reset();
    ASSERT_TRUE(gone.expired());
    setState(TWGameSession::State{TWGameSession::State::loggingIn{"Bob", nullptr, connection}});
    closing->open();
    // The held build lets go of its label set when it has posted its rows; a block queued after
    // them on the main queue runs once they have met the closed window.
    ASSERT_TRUE(processEventsUntil([&] { return closing.use_count() == 1; }, patience));
    bool after = false;
    DispatchQueue::main()->async([&after] { after = true; });
    ASSERT_TRUE(processEventsUntil([&] { return after; }, patience));
    EXPECT_EQ(closing->builds(), 1);
}

namespace {
// A distinct character name of `bytes` bytes (at least 9).
std::string floodName(std::size_t number, std::size_t bytes = 9) {
    std::string text = "N" + std::to_string(100'000'000 + number).substr(1);
    text.resize(bytes, 'x');
    return text;
}
std::string fullRecord(const std::string& name, const std::string& clan = "Rose") {
    return "\u00ACbe\u00ACin\u00ACpn" + name + "\u00ACpn\tHuman\tfemale\tFighter\t(1) " + clan + "\t3\tx\tRose\ty";
}
std::string shortRecord(const std::string& name) { return "\u00ACin\u00ACpn" + name + "\u00ACpn is here."; }
}  // namespace

// Frame after frame of records of new names, as a server flooding the client would send them,
// pass through the window's request bookkeeping: it keeps within its bounds in names and in bytes
// by forgetting the names it met longest ago, takes and asks for no over-long name, and keeps the
// players online whole, each asked for once.
TEST_F(PlayersWindowTest, AFloodOfNewNamesKeepsTheRequestBookkeepingWithinItsBounds) {
    constexpr std::chrono::seconds patience(120);
    constexpr std::size_t longest = CharacterDataUpdate::kMaxTextBytes;
    NameSet scene;
    for (std::size_t i = 0; i < 300; ++i) scene.insert("Player" + std::to_string(i));
    std::uint32_t number = 0;
    const auto frame = [&](const std::vector<std::string>& lines) {
        UdpFrame udp;
        udp.frameNumber = ++number;
        setActive(TWGameState(TWGameState(OnlineList{OnlineList::Loaded{scene}}), udp, {textLines(lines)}, {},
                              FakeLabels::with({}), {}, definitions));
    };
    // `count` lines of new names from `first` on, a hundred a frame; waits until the window has
    // taken the last.
    const auto flood = [&](std::size_t first, std::size_t count, std::size_t bytes, auto line) {
        std::vector<std::string> lines;
        for (std::size_t i = first; i < first + count; ++i) {
            lines.push_back(line(floodName(i, bytes)));
            if (lines.size() == 100 || i + 1 == first + count) frame(std::exchange(lines, {}));
        }
        const std::string last = floodName(first + count - 1, bytes);
        return processEventsUntil(
            [&] {
                return controller->charactersSeenThisSession().contains(last) ||
                       controller->outstandingBackendInfoNames().contains(last);
            },
            patience);
    };
    const auto& seen = controller->charactersSeenThisSession();
    const auto& outstanding = controller->outstandingBackendInfoNames();
    // Every request goes out at once, as over a link that keeps up with them, so that the names
    // asked for stay outstanding up to their bound. The window hands the link a few a frame.
    connection->delivers = true;

    online(scene);
    for (int frames = 0; frames < 1'000 && connection->opportunistic_.size() < scene.size(); ++frames) {
        frame({});
        ASSERT_TRUE(settle());
    }
    ASSERT_EQ(connection->opportunistic_.size(), scene.size());

    // A few records longer than any real one: neither remembered nor asked for.
    const std::string tooLong = floodName(1, longest + 1);
    frame({fullRecord(tooLong), fullRecord(floodName(2), std::string(longest + 1, 'c')), shortRecord(tooLong),
           shortRecord(floodName(3, longest))});
    ASSERT_TRUE(processEventsUntil([&] { return outstanding.contains(floodName(3, longest)); }, patience));
    EXPECT_FALSE(seen.contains(tooLong));
    EXPECT_FALSE(outstanding.contains(tooLong));
    EXPECT_FALSE(seen.contains(floodName(2))) << "a record with an over-long clan";

    // Short names past the bound on names, long ones past the bound on bytes.
    ASSERT_TRUE(
        flood(1'000, TWPlayersViewController::kSeenNames + 1'000, 9, [](auto name) { return fullRecord(name); }));
    EXPECT_EQ(seen.size(), TWPlayersViewController::kSeenNames);
    EXPECT_FALSE(seen.contains(floodName(1'000))) << "the oldest names are forgotten";
    ASSERT_TRUE(flood(100'000, TWPlayersViewController::kSeenNameBytes / 400 + 100, 400,
                      [](auto name) { return fullRecord(name); }));
    EXPECT_LE(seen.bytes(), TWPlayersViewController::kSeenNameBytes);
    EXPECT_GT(seen.bytes() + 400, TWPlayersViewController::kSeenNameBytes);
    ASSERT_TRUE(flood(200'000, TWPlayersViewController::kOutstandingNames + 1'000, 9,
                      [](auto name) { return shortRecord(name); }));
    EXPECT_EQ(outstanding.size(), TWPlayersViewController::kOutstandingNames);
    ASSERT_TRUE(flood(300'000, TWPlayersViewController::kOutstandingNameBytes / 400 + 100, 400,
                      [](auto name) { return shortRecord(name); }));
    EXPECT_LE(outstanding.bytes(), TWPlayersViewController::kOutstandingNameBytes);
    EXPECT_GT(outstanding.bytes() + 400, TWPlayersViewController::kOutstandingNameBytes);
    EXPECT_LE(seen.size(), TWPlayersViewController::kSeenNames);
    EXPECT_LE(seen.bytes(), TWPlayersViewController::kSeenNameBytes);

    // The players online were asked for once, however many names passed by since.
    for (const auto& name : scene) {
        const auto& requests = connection->opportunistic_;
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "/be-info " + canonicalCharacterName(name)), 1) << name;
    }
    for (const auto& request : connection->opportunistic_)
        EXPECT_LE(request.size(), std::string("/be-info ").size() + longest) << request.substr(0, 40);

    // A forgotten name costs one more request when it is next online: it waits behind the names
    // the flood left to ask about.
    scene.insert(floodName(1'000));
    frame({});
    ASSERT_TRUE(processEventsUntil([&] { return seen.contains(floodName(1'000)); }, patience));
    ASSERT_GT(controller->infoRequestsToSend().size(), 0u);
    EXPECT_EQ(controller->infoRequestsToSend().names().back(), floodName(1'000));
}

namespace {
// Frames of short records of new names, as a server flooding the client sends them, with the
// same players online in every frame; the window's requests wait in the connection's real queue,
// which the test steps as the server's acknowledgements would.
class RequestFloodTest : public PlayersWindowTest {
protected:
    static constexpr std::chrono::seconds patience{120};

    // The players online from the next frame on.
    void setScene(NameSet names) {
        scene = std::move(names);
        last.reset();
    }
    // The next frame by the real step from the last, which it shares the unchanged lists with.
    void frame(const std::vector<std::string>& lines) {
        if (!last) last.emplace(OnlineList{OnlineList::Loaded{scene}});
        UdpFrame udp;
        udp.frameNumber = ++number;
        std::vector<TextSegment> text;
        if (!lines.empty()) text.push_back(textLines(lines));
        last = TWGameState(*last, udp, text, {}, FakeLabels::with({}), {}, definitions);
        setActive(*last);
    }
    // Short records of names `first` to `first + count - 1`, a hundred a frame; waits until the
    // window has taken the last.
    bool flood(std::size_t first, std::size_t count) {
        std::vector<std::string> lines;
        for (std::size_t i = first; i < first + count; ++i) {
            lines.push_back(shortRecord(floodName(i)));
            if (lines.size() == 100 || i + 1 == first + count) frame(std::exchange(lines, {}));
        }
        return processEventsUntil(
            [&] { return controller->outstandingBackendInfoNames().contains(floodName(first + count - 1)); },
            patience);
    }
    // The opportunistic commands that wait on the connection, oldest first.
    std::vector<std::string> waiting() const {
        std::vector<std::string> texts;
        for (const auto& command : connection->queue.opportunisticCommands()) texts.push_back(command.command);
        return texts;
    }
    static std::string request(const std::string& name) { return "/be-info " + canonicalCharacterName(name); }
    long waits(const std::string& name) const {
        const auto texts = waiting();
        return std::count(texts.begin(), texts.end(), request(name));
    }
    // The server takes every command that waits, as a link where each datagram is acknowledged;
    // what went out is added to `heard`.
    void sendAll() {
        ClientCommandQueue& queue = connection->queue;
        while (!queue.opportunisticCommands().empty() || !queue.commands().empty() || queue.outstandingCommand()) {
            const auto step = queue.next(static_cast<std::uint8_t>(queue.outstandingCommandSequence() & 0xFFu));
            if (step.command) heard.push_back(*step.command);
        }
    }
    // Frames, each followed by the server taking what waits, until three in a row bring nothing
    // more: the window has nothing left to ask.
    bool drain() {
        for (int quiet = 0, frames = 0; frames < 20'000; ++frames) {
            const std::size_t before = heard.size();
            frame({});
            if (!settle()) return false;
            sendAll();
            quiet = heard.size() == before ? quiet + 1 : 0;
            if (quiet == 3) return true;
        }
        return false;
    }
    // How often each text went out (after a drain), and how often each was handed to the
    // connection.
    static std::map<std::string, long> tally(const std::vector<std::string>& texts) {
        std::map<std::string, long> counts;
        for (const auto& text : texts) ++counts[text];
        return counts;
    }
    std::map<std::string, long> heardCounts() const { return tally(heard); }
    std::map<std::string, long> handedCounts() const { return tally(connection->opportunistic_); }

    NameSet scene{"Ann", "Bob", "Cy"};
    std::optional<TWGameState> last;
    std::uint32_t number = 0;
    std::vector<std::string> heard;
};
}  // namespace

// A flood of new names while nothing goes out: the window hands the connection only a few
// requests and keeps the rest itself, in the order they came; a full record takes a name's
// request back, whether it waits on the connection or in the window; the player's typed command
// still goes first; once the link takes commands again, every name is asked exactly once, none
// handed to the connection twice. A closed window takes its requests with it.
TEST_F(RequestFloodTest, AFloodOfNewNamesWaitsInTheWindowAndEveryNameGoesOutOnce) {
    constexpr std::size_t names = 3'000;
    constexpr std::size_t onConnection = TWPlayersViewController::kInfoRequestsOnConnection;
    frame({});
    ASSERT_TRUE(processEventsUntil([&] { return waiting().size() == scene.size(); }, patience));
    ASSERT_TRUE(flood(0, names));
    EXPECT_EQ(waiting(),
              (std::vector<std::string>{request("Ann"), request("Bob"), request("Cy"), request(floodName(0))}));
    EXPECT_EQ(controller->infoRequestsOnConnection(), onConnection);
    EXPECT_EQ(controller->infoRequestsToSend().size(), names + scene.size() - onConnection);
    EXPECT_EQ(controller->infoRequestsToSend().names().front(), floodName(1));

    frame({fullRecord("Bob"), fullRecord(floodName(names - 1))});
    ASSERT_TRUE(processEventsUntil([&] { return waits("Bob") == 0; }, patience));
    EXPECT_EQ(waits(floodName(1)), 1) << "the next name took the answered one's place";
    EXPECT_FALSE(controller->infoRequestsToSend().contains(floodName(names - 1)));

    connection->send("say hi", false);
    ClientCommandQueue& queue = connection->queue;
    const auto step = queue.next(static_cast<std::uint8_t>(queue.outstandingCommandSequence() & 0xFFu));
    EXPECT_EQ(step.command, "say hi");

    ASSERT_TRUE(drain());
    auto heardOf = heardCounts();
    auto handedOf = handedCounts();
    for (const std::string name : {"Ann", "Cy"}) {
        EXPECT_EQ(heardOf[request(name)], 1) << name;
        EXPECT_EQ(handedOf[request(name)], 1) << name;
    }
    EXPECT_EQ(heardOf[request("Bob")], 0) << "answered before it went out";
    EXPECT_EQ(heardOf[request(floodName(names - 1))], 0);
    for (std::size_t i = 0; i + 1 < names; ++i) {
        ASSERT_EQ(heardOf[request(floodName(i))], 1) << i;
        ASSERT_EQ(handedOf[request(floodName(i))], 1) << i;
    }

    ASSERT_TRUE(flood(names, 10));
    EXPECT_EQ(waiting().size(), onConnection);
    tester.reset();
    controller.reset();
    window.reset();
    EXPECT_TRUE(waiting().empty()) << "the closed window's requests still wait";
}

// A name the window forgets as outstanding, past its bound, takes its request with it, whether
// that waits on the connection or in the window, and it is not asked; requests that already went
// out stay asked.
TEST_F(RequestFloodTest, ARequestLeavesWhenItsNameIsForgottenAsOutstanding) {
    constexpr std::size_t outstanding = TWPlayersViewController::kOutstandingNames;
    setScene({});
    frame({shortRecord("Early0"), shortRecord("Early1")});
    ASSERT_TRUE(processEventsUntil([&] { return waiting().size() == 2; }, patience));
    sendAll();
    ASSERT_TRUE(flood(0, outstanding - 2));
    ASSERT_EQ(controller->outstandingBackendInfoNames().size(), outstanding);
    ASSERT_EQ(waits(floodName(0)), 1);

    // Fourteen new names push out the fourteen touched longest ago: the two asked, the four whose
    // requests wait on the connection, and eight that wait in the window.
    std::vector<std::string> late;
    for (int i = 0; i < 14; ++i) late.push_back(shortRecord("Late" + std::to_string(i)));
    frame(late);
    ASSERT_TRUE(processEventsUntil([&] { return waits(floodName(12)) == 1; }, patience));
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(waits(floodName(i)), 0) << i;
        EXPECT_FALSE(controller->outstandingBackendInfoNames().contains(floodName(i))) << i;
        EXPECT_FALSE(controller->infoRequestsToSend().contains(floodName(i))) << i;
    }
    EXPECT_FALSE(controller->outstandingBackendInfoNames().contains("Early0"));

    ASSERT_TRUE(drain());
    auto heardOf = heardCounts();
    EXPECT_EQ(heardOf[request("Early0")], 1);
    for (std::size_t i = 0; i < 12; ++i) ASSERT_EQ(heardOf[request(floodName(i))], 0) << i;
    for (std::size_t i = 12; i < outstanding - 2; ++i) ASSERT_EQ(heardOf[request(floodName(i))], 1) << i;
    for (int i = 0; i < 14; ++i) EXPECT_EQ(heardOf[request("Late" + std::to_string(i))], 1) << i;
}

// A page request of the online list between two floods of new names, with nothing going out
// meanwhile: the page request goes out, and so does every name's, once.
TEST_F(RequestFloodTest, APageRequestBetweenTwoFloodsGoesOutAndEveryNameIsAskedOnce) {
    constexpr std::size_t names = 600;
    frame({});
    ASSERT_TRUE(flood(0, names));
    setActive(TWGameState(OnlineList{OnlineList::MidRefresh{scene, {}, std::string("Page Anchor")}}));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(flood(names, names));

    ASSERT_TRUE(drain());
    auto heardOf = heardCounts();
    EXPECT_EQ(heardOf["/be-who PageAnchor"], 1);
    for (const auto& name : scene) EXPECT_EQ(heardOf[request(name)], 1) << name;
    for (std::size_t i = 0; i < 2 * names; ++i) ASSERT_EQ(heardOf[request(floodName(i))], 1) << i;
}

// A crowd of three thousand players online, the list unchanged from frame to frame: each is asked
// once as the link takes the requests, and handed to the connection once, never again.
TEST_F(RequestFloodTest, ACrowdOnlineIsAskedOnceEach) {
    NameSet crowd;
    for (std::size_t i = 0; i < 3'000; ++i) crowd.insert(floodName(i));
    setScene(crowd);
    ASSERT_TRUE(drain());
    auto heardOf = heardCounts();
    auto handedOf = handedCounts();
    for (const auto& name : scene) {
        ASSERT_EQ(heardOf[request(name)], 1) << name;
        ASSERT_EQ(handedOf[request(name)], 1) << name;
    }
    EXPECT_EQ(heard.size(), scene.size());
}

// The player's own "\info Bob" and the window's request for Bob have the same text: the window
// takes back its own when Bob's record comes, never the player's.
TEST_F(RequestFloodTest, TheWindowTakesBackItsOwnRequestNotThePlayersOfTheSameText) {
    setScene({});
    frame({});
    ASSERT_TRUE(settle());
    session->submitTypedLine("\\info Bob");
    session->submitTypedLine("\\info Ann");
    // The session queues the extra requests two turns of the main queue later.
    ASSERT_TRUE(settle());
    ASSERT_TRUE(settle());
    ASSERT_EQ(waiting(), (std::vector<std::string>{"/be-info Bob", "/be-info Ann"}));

    setScene({"Bob"});
    frame({});
    ASSERT_TRUE(processEventsUntil([&] { return waiting().size() == 3; }, patience));
    frame({fullRecord("Bob")});
    ASSERT_TRUE(settle());
    EXPECT_EQ(waiting(), (std::vector<std::string>{"/be-info Bob", "/be-info Ann"}))
        << "the player's requests, in the order typed";
}
