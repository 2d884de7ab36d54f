#pragma once
// A game session without windows, in a temporary folder, whose state the side-window tests set
// by hand; a connection that records what is queued on it; game states built by the real step.

#include "Platform/NotificationCenter/NotificationCenter.h"
#include "tests/Tarnwick/App/AppTestSupport.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Network/ClientCommandQueue.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Updates/UpdateManager.h"
#include "tests/Tarnwick/Accounts/TempFolder.h"
#include "tests/Tarnwick/GameState/GameStateTestSupport.h"
// Qt last: its `emit` keyword must not precede the logging header.
#include "Tarnwick/Auxiliary/TWLoggerWindowController.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

// Besides the record of every command queued, the commands wait in the connection's real queue,
// which no frame drains unless the test steps it, or, when `delivers`, go out at once.
class RecordingConnection final : public TWConnectionProtocol {
public:
    TWVersion protocolVersion() const override { return TWVersion::specific(1223, 0); }
    void send(const std::string& command, bool opportunistic) override {
        (opportunistic ? opportunistic_ : normal).push_back(command);
        if (!delivers) queue.append(command, opportunistic);
    }
    void send(const std::vector<std::string>& commands, bool opportunistic) override {
        for (const auto& command : commands) send(command, opportunistic);
    }
    CommandTicket request(const std::string& command) override {
        opportunistic_.push_back(command);
        return delivers ? 0 : queue.append(command, true);
    }
    bool withdraw(CommandTicket ticket) override { return queue.withdraw(ticket); }
    bool isWaiting(CommandTicket ticket) const override { return queue.isWaiting(ticket); }
    void shutDown() override {}
    std::vector<std::uint8_t> reliableStreamData() override { return {}; }
    void setIncomingPacketLossPercentage(int) override {}
    void setOutgoingPacketLossPercentage(int) override {}

    std::vector<std::string> normal;
    std::vector<std::string> opportunistic_;
    ClientCommandQueue queue;
    bool delivers = false;
};

class SideWindowTest : public ::testing::Test {
protected:
    // Tests of the whole side-window set give the session its factory.
    virtual void configure(GameSessionEnvironment&) {}

    void SetUp() override {
        GameSessionEnvironment environment;
        environment.updateManager = updateManager;
        environment.appSession = &appSession;
        environment.defaults = &store;
        environment.notificationCenter = center;
        environment.characterDb = [db = database] { return db; };
        sideEnvironment.store = &store;
        sideEnvironment.now = [] { return fixedTime(); };
        configure(environment);
        session = TWGameSession::create(3, environment);
        drain();
    }
    void TearDown() override {
        session.reset();
        drain();
    }

    static std::chrono::system_clock::time_point fixedTime() {
        std::tm t{};
        t.tm_year = 124;
        t.tm_mon = 2;
        t.tm_mday = 7;
        t.tm_hour = 21;
        t.tm_min = 5;
        t.tm_sec = 1;
        t.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&t));
    }

    // Runs the main queue and the background builds for a while.
    static void drain(int rounds = 10) {
        for (int i = 0; i < rounds; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void setState(TWGameSession::State state) {
        session->replaceState(std::move(state));
        session->postStatusChanged();
    }
    void setActive(const TWGameState& gameState, std::shared_ptr<LabelConfigurationProtocol> labels = nullptr) {
        setState(TWGameSession::State{
            TWGameSession::State::active{gameState, nullptr, nullptr, connection, std::move(labels)}});
    }

    // A game state after one frame that brings an inventory refresh.
    TWGameState withItems(const std::vector<InventoryPacket::InventoryItem>& items) {
        UdpFrame frame;
        frame.frameNumber = 1;
        TextSegment segment;
        segment.inventory.push_back(InventoryPacket::refresh{items});
        return TWGameState(TWGameState(OnlineList{}), frame, {segment}, {}, FakeLabels::with({}), {}, definitions);
    }

    TempFolder folder;
    UserDefaults store{folder.path() / "defaults.json"};
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    TWAppSession appSession;
    std::shared_ptr<UpdateManager> updateManager = apptest::applicationUpdateManager(center, store, appSession);
    std::shared_ptr<CharacterDb> database = std::make_shared<CharacterDb>(folder.path() / "CharacterDb.sqlite");
    std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
    FakeItemDefinitions definitions = FakeItemDefinitions::standard();
    std::shared_ptr<TWGameSession> session;
    SideWindowEnvironment sideEnvironment;
};
