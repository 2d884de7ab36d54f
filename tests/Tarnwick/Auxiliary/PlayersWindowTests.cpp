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
    bool waitForRows(const std::vector<std::string>& expected) {
        return processEventsUntil([&] { return rows() == expected; });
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
