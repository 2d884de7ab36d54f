#include "tests/Tarnwick/Auxiliary/SideWindowTestSupport.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Auxiliary/TWInventoryWindowController.h"
#include "Tarnwick/Auxiliary/SideWindow.h"

#include <QAbstractItemModelTester>
#include <QTest>

namespace {

using Record = InventoryPacket::InventoryItem;

class InventoryWindowTest : public SideWindowTest {
protected:
    void SetUp() override {
        SideWindowTest::SetUp();
        definitions.definitions[40] = ItemDefinition{0x400, ItemSlot::torso, 4001, 4002, 4003, "cloak of mist"};
        window = std::make_unique<TWInventoryWindowController>(*session, sideEnvironment);
        controller = window->controller();
        tester = std::make_unique<QAbstractItemModelTester>(controller->model());
    }
    void TearDown() override {
        tester.reset();
        controller.reset();
        window.reset();
        SideWindowTest::TearDown();
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> result;
        for (const auto& row : controller->model()->rows()) result.push_back(row.label());
        return result;
    }
    void logInAndShow(const std::vector<Record>& items) {
        setState(TWGameSession::State{TWGameSession::State::loginSucceeded{"Bob", nullptr, connection}});
        setActive(withItems(items));
        ASSERT_TRUE(processEventsUntil([&] { return controller->model()->rows().size() > 0; }));
        drain();
    }
    QPoint rowCenter(int row) const {
        return controller->tableView()->visualRect(controller->model()->index(row)).center();
    }

    std::unique_ptr<TWInventoryWindowController> window;
    std::shared_ptr<TWInventoryViewController> controller;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

const std::vector<Record> kItems = {
    {7, std::nullopt, false}, {7, std::nullopt, false}, {20, std::nullopt, true}, {40, 0, false}, {40, 1, false}};

}  // namespace

TEST_F(InventoryWindowTest, RowsFooterAndStoredHotKeysFollowTheFrames) {
    store.set(HotKeyTarget::defaultsKey("Bob", 3), "40:1");
    logInAndShow(kItems);
    EXPECT_EQ(labels(),
              (std::vector<std::string>{"3: Cloak of Mist <#2>", "Cloak of Mist <#1>", "Pebble (2)", "Sword"}));
    EXPECT_EQ(controller->footer()->text().toStdString(), "5 items. 27 slots free");
    EXPECT_TRUE(controller->model()->rows()[3].labelIsUnderlined());

    // Ctrl and a digit in the main window: the session posts the hot key.
    center->postEvent(InventoryHotkeyPressed{3}, session);
    center->postEvent(InventoryHotkeyPressed{4}, session);  // nothing stored
    drain();
    EXPECT_EQ(connection->normal, std::vector<std::string>{"\\EQUIP 40 2"});

    // A new log-in empties the table.
    setState(TWGameSession::State{TWGameSession::State::loggingIn{"Bob", nullptr, connection}});
    drain();
    EXPECT_TRUE(controller->model()->rows().empty());
}

// Frames that bring the same items build no rows; a changed item or hot key still shows.
TEST_F(InventoryWindowTest, OnlyAChangedInventoryRebuildsTheRows) {
    logInAndShow(kItems);
    const std::uint64_t builds = controller->rowBuilds();
    for (int frame = 0; frame < 3; ++frame) setActive(withItems(kItems));
    drain();
    EXPECT_EQ(controller->rowBuilds(), builds);

    std::vector<Record> fewer = kItems;
    fewer.pop_back();
    setActive(withItems(fewer));
    ASSERT_TRUE(processEventsUntil([&] { return controller->model()->rows().size() == 3; }));
    EXPECT_EQ(controller->rowBuilds(), builds + 1);
    EXPECT_EQ(controller->footer()->text().toStdString(), "4 items. 28 slots free");

    // A log-in again builds afresh though the items are the same.
    setState(TWGameSession::State{TWGameSession::State::loggingIn{"Bob", nullptr, connection}});
    drain();
    setActive(withItems(fewer));
    ASSERT_TRUE(processEventsUntil([&] { return controller->model()->rows().size() == 3; }));
    EXPECT_EQ(controller->rowBuilds(), builds + 2);
}

// Frames come far faster than a build finishes. A burst of frames, each with one more pebble,
// reaches the window while its first build has not delivered (the delivery waits on the main
// queue behind the burst): the burst leaves one build waiting, which starts from the last frame
// once the running one has delivered. Two builds in all, and the table ends at the last frame.
TEST_F(InventoryWindowTest, ABurstOfChangedInventoriesMakesOneRunningAndOneWaitingBuild) {
    logInAndShow(kItems);
    const std::uint64_t builds = controller->rowBuilds();
    std::vector<Record> items = kItems;
    constexpr int burst = 40;
    for (int frame = 0; frame < burst; ++frame) {
        items.push_back({7, std::nullopt, false});
        setActive(withItems(items));
    }
    const std::vector<std::string> last = {"Cloak of Mist <#1>", "Cloak of Mist <#2>", "Pebble (42)", "Sword"};
    ASSERT_TRUE(processEventsUntil([&] { return labels() == last; }, std::chrono::seconds(60)));
    EXPECT_EQ(controller->footer()->text().toStdString(), "45 items. -13 slots free");
    EXPECT_EQ(controller->rowBuilds(), builds + 2);
}

TEST_F(InventoryWindowTest, ADigitRightAfterAClickBindsTheRowAndDoubleClicksSendCommands) {
    logInAndShow(kItems);
    auto* table = controller->tableView();
    window->window()->show();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowCenter(2));  // Pebble (2)
    QTest::keyClick(table, Qt::Key_5, Qt::NoModifier);
    EXPECT_EQ(labels()[2], "5: Pebble (2)");
    EXPECT_EQ(store.stringForKey("bob_5"), "7");
    drain();
    EXPECT_EQ(session->commands().selectedItem(), controller->model()->rows()[2].record);

    // The next build sorts the bound row first.
    setActive(withItems(kItems));
    ASSERT_TRUE(processEventsUntil([&] { return labels().front() == "5: Pebble (2)"; }));

    // Space right after a click unbinds; the stored text becomes empty.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowCenter(0));
    QTest::keyClick(table, Qt::Key_Space, Qt::NoModifier);
    EXPECT_EQ(labels()[0], "Pebble (2)");
    EXPECT_EQ(store.stringForKey("bob_5"), "");

    // Sword is equipped: a double click takes it off, with Shift it is used.
    const int sword = 3;
    ASSERT_EQ(controller->model()->rows()[sword].itemName, "Sword");
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rowCenter(sword));
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCenter(sword));
    EXPECT_EQ(connection->normal, (std::vector<std::string>{"\\UNEQUIP 20", "\\USEITEM right"}));
}

TEST_F(InventoryWindowTest, KeyPressesLongAfterTheClickGoToTheCommandLine) {
    QLineEdit commandLine;
    sideEnvironment.commandLine = [&] { return static_cast<QWidget*>(&commandLine); };
    auto clock = std::make_shared<InventoryTableView::Clock::time_point>(InventoryTableView::Clock::now());
    window.reset();
    tester.reset();
    window = std::make_unique<TWInventoryWindowController>(*session, sideEnvironment);
    controller = window->controller();
    controller->tableView()->setClock([clock] { return *clock; });
    logInAndShow(kItems);
    auto* table = controller->tableView();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowCenter(1));
    *clock += std::chrono::seconds(2);
    QTest::keyClick(table, Qt::Key_7, Qt::NoModifier);
    EXPECT_EQ(commandLine.text().toStdString(), "7");
    EXPECT_EQ(labels()[1], "Cloak of Mist <#2>");
    // With the row selected but no click just before, typing still goes to the command line.
    QTest::keyClick(table, Qt::Key_Down, Qt::NoModifier);
    EXPECT_EQ(controller->tableView()->selectedRow(), 1);
}

// A modifier pressed on its own types nothing: it stays in the inventory window, so Ctrl-3 right
// after a click binds the row, and a key combination (Ctrl-M) starts in the window it was pressed
// in instead of bringing the main window forward first.
TEST_F(InventoryWindowTest, AModifierPressedOnItsOwnStaysInTheInventoryWindow) {
    QWidget mainWindow;
    auto* commandLine = new QLineEdit(&mainWindow);
    int forwarded = 0;
    struct Count : QObject {
        int* n;
        explicit Count(int* count) : n(count) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyPress) ++*n;
            return false;
        }
    } count(&forwarded);
    commandLine->installEventFilter(&count);
    sideEnvironment.commandLine = [&] { return static_cast<QWidget*>(commandLine); };
    tester.reset();
    window = std::make_unique<TWInventoryWindowController>(*session, sideEnvironment);
    controller = window->controller();
    logInAndShow(kItems);
    mainWindow.show();
    window->window()->showAndActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->window()));
    auto* table = controller->tableView();

    // QTest presses Ctrl on its own before the 3, as a keyboard does.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowCenter(2));  // Pebble (2)
    QTest::keyClick(table, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(labels()[2], "3: Pebble (2)");
    for (const Qt::Key modifier : {Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt, Qt::Key_Meta})
        QTest::keyClick(table, modifier);
    EXPECT_EQ(forwarded, 0);
    drain();
    EXPECT_TRUE(window->window()->isActiveWindow());
    QTest::keyClick(table, Qt::Key_X);
    EXPECT_EQ(forwarded, 1) << "typing still goes on in the command line";
    EXPECT_EQ(commandLine->text().toStdString(), "x");
}

TEST_F(InventoryWindowTest, SessionSelectionSelectsTheRowAndTitleCarriesTheId) {
    logInAndShow(kItems);
    const auto pebble = controller->model()->rows()[2].record;
    controller->selectRow(pebble);
    EXPECT_EQ(controller->tableView()->selectedRow(), 2);
    controller->selectRow(std::nullopt);
    EXPECT_EQ(controller->tableView()->selectedRow(), -1);
    EXPECT_EQ(window->window()->windowTitle().toStdString(), "Inventory (#3)");
    EXPECT_EQ(window->window()->frameSaveName(), "TWInventoryWindow_3");
}
