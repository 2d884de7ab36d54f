// A live session with its side windows, flooded again and again from the game server's address
// with one frame that carries the mobiles' definitions, renumbered upwards, as a hostile sender on
// the path would flood it. Every such frame redefines the player mobiles, so each one the session
// handles sets the players window rebuilding from the character database and the mobile pictures
// on the worker pool, beside the frame's own preloading and database work. After every flood the
// session must answer within a deadline of its own: the server's next frames are acknowledged, a
// line typed after the flood reaches the server, the frames reach the session's state, and the
// worker pool runs a block.
//
// The flood's size is a parameter: TW_FLOOD_RUNS floods (default 6) of TW_FLOOD_FRAMES frames
// each (default 10000) at TW_FLOOD_RATE frames a second (default 50000). The figures of a run are
// printed and recorded as test properties.

// Project headers first: Qt's `emit` keyword macro must not precede the logging header.
#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Auxiliary/SessionSideWindows.h"
#include "Tarnwick/Auxiliary/TWPlayersViewController.h"
#include "tests/Tarnwick/Session/SessionTestSupport.h"
#include "tests/support/DemoServer/DemoWorld.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Loopback::Bytes;
using State = TWGameSession::State;

std::size_t parameter(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    const long long value = std::atoll(text);
    return value > 0 ? static_cast<std::size_t>(value) : fallback;
}

// A sound session answers within seconds of a flood's end, also on a busy machine where the
// flood's work in the pool takes its time; a frozen one never does. The test thread checks this
// deadline itself; the watch below ends the program a little later, when a session frozen on the
// main thread keeps the test thread from checking.
constexpr auto kAnswerDeadline = 60s;
constexpr auto kWatchGrace = 15s;

// Ends the program, naming the freeze, when a step it watches does not end by its deadline.
class FreezeWatch {
public:
    FreezeWatch()
        : thread_([this] { run(); }) {}
    ~FreezeWatch() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void arm(std::string what, std::chrono::steady_clock::duration within) {
        {
            std::lock_guard lock(mutex_);
            what_ = std::move(what);
            deadline_ = std::chrono::steady_clock::now() + within;
        }
        changed_.notify_all();
    }
    void disarm() {
        {
            std::lock_guard lock(mutex_);
            deadline_.reset();
        }
        changed_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (!deadline_) {
                changed_.wait(lock);
                continue;
            }
            if (changed_.wait_until(lock, *deadline_) == std::cv_status::no_timeout) continue;
            if (!deadline_ || std::chrono::steady_clock::now() < *deadline_) continue;
            const DispatchPoolCounts pool = dispatchPoolCounts();
            std::fprintf(stderr,
                         "FROZEN: %s (the main thread never came back to the test; worker pool: %d of %d "
                         "threads)\n",
                         what_.c_str(), pool.workers, pool.workerLimit);
            std::fflush(stderr);
            std::abort();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string what_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool stopping_ = false;
    std::thread thread_;
};

// The datagram with another frame number and acknowledgement byte (the fixed part's offsets 4 and
// 5 to 8, after the length field).
Bytes renumbered(Bytes datagram, std::uint32_t frameNumber, std::uint8_t clientAck) {
    datagram.at(4) = clientAck;
    for (int i = 0; i < 4; ++i) datagram.at(5 + i) = static_cast<std::uint8_t>(frameNumber >> (8 * (3 - i)));
    return datagram;
}

class FrameFloodStressTest : public ::testing::Test {
protected:
    FrameFloodStressTest() {
        AppDefaults(store).registerAppDefaults();
        serverOptions.characters = {{"Bob", "secret"}};
    }

    GameSessionEnvironment environment(const Loopback::LoopbackServer& server) {
        GameSessionEnvironment env;
        env.updateManager = updateManager;
        env.appSession = &appSession;
        env.defaults = &store;
        env.notificationCenter = center;
        env.connectionOptions = [address = server.address()] {
            return sessiontest::loopbackConnectionOptions(address);
        };
        env.makeSideWindows = SessionSideWindows::factory(SideWindowEnvironment{.store = &store});
        env.makeLabelListLoader = sessiontest::labelListLoadersIn(folder.path() / "labels");
        env.characterDb = [db = database] { return db; };
        return env;
    }

    // The demo village's busy scene at `tick`, with the mobiles' definitions or without.
    static Bytes scene(std::uint64_t tick, bool withDefinitions, const TextSegment* text = nullptr) {
        const UdpFrame frame = demo::sceneAt(tick, withDefinitions, true);
        const Bytes reliable = text ? ProtocolFixtures::encodeTextSegment(*text) : Bytes{};
        return ProtocolFixtures::encodeDatagram(frame, sessiontest::kProtocol, reliable);
    }

    TempFolder folder;
    UserDefaults store{folder.path() / "UserDefaults.json"};
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    TWAppSession appSession;
    std::shared_ptr<UpdateManager> updateManager = apptest::applicationUpdateManager(center, store, appSession);
    // In memory: every flooded frame records its players' pictures, and what is tested is the
    // worker pool, not how fast a disk takes thousands of writes.
    TempFolder memoryFolder{"tw-test-", "/dev/shm"};
    std::shared_ptr<CharacterDb> database = std::make_shared<CharacterDb>(memoryFolder.path() / "CharacterDb.sqlite");
    Loopback::Options serverOptions;
};

TEST_F(FrameFloodStressTest, ASessionFloodedWithMobileDefinitionsKeepsAnswering) {
    const std::size_t runs = parameter("TW_FLOOD_RUNS", 6);
    const std::size_t rate = parameter("TW_FLOOD_RATE", 50'000);
    const std::size_t floodFrames = parameter("TW_FLOOD_FRAMES", 10'000);

    // The demo's data files: its people and animals, whose pictures the players window and the
    // frames' preloading read through the mobile image cache.
    auto assets = std::make_shared<TWAssets>(
        sessiontest::kProtocol,
        std::make_shared<TWImageFile>(std::make_shared<TWFileCore>(demo::buildImageFile(), "TW_Images.twdata")),
        std::make_shared<TWSoundFile>(std::make_shared<TWFileCore>(demo::buildSoundFile(), "TW_Sounds.twdata")));
    appSession.setAssets(assets);
    UpdateManagerTesting::set(*updateManager, UpdateManager::State{UpdateManager::State::ready{assets}});

    FreezeWatch watch;
    Loopback::LoopbackServer server(serverOptions);
    auto session = TWGameSession::create(1, environment(server));
    auto textBox = std::make_shared<sessiontest::FakeTextBox>();
    std::vector<LoginResponse> responses;
    watch.arm("the log-in", kAnswerDeadline + kWatchGrace);
    session->logIn("Bob", "secret", textBox, [&](const LoginResponse& response) { responses.push_back(response); });
    ASSERT_TRUE(processEventsUntil([&] { return !responses.empty(); }, kAnswerDeadline));
    ASSERT_TRUE(std::holds_alternative<LoginResponse::success>(responses.front().value));
    ASSERT_TRUE(server.waitForUdpPeer());
    auto& sideWindows = static_cast<SessionSideWindows&>(session->windows().sideWindows());
    ASSERT_TRUE(processEventsUntil([&] { return sideWindows.players() != nullptr; }, kAnswerDeadline));

    // The server's side: its frames acknowledge the newest command it heard, as the demo server's
    // do, and the newest client datagram it has looked at is remembered.
    std::uint32_t frameNumber = 0;
    std::uint64_t tick = 0;
    std::size_t datagramsLookedAt = 0;
    std::uint32_t newestCommandSequence = 0;
    std::uint32_t newestAnswered = 0;
    std::vector<std::string> heardCommands;
    const auto lookAtAnswers = [&] {
        server.waitUntil(
            [&](const Loopback::Observed& seen) {
                for (; datagramsLookedAt < seen.datagrams.size(); ++datagramsLookedAt) {
                    const auto& datagram = seen.datagrams[datagramsLookedAt];
                    newestAnswered = std::max(newestAnswered, datagram.lastServerFrame);
                    if (datagram.command.empty() || datagram.commandSequence == newestCommandSequence) continue;
                    newestCommandSequence = datagram.commandSequence;
                    heardCommands.push_back(datagram.command);
                }
                return true;
            },
            0ms);
    };
    const auto ack = [&] { return static_cast<std::uint8_t>(newestCommandSequence & 0xFFu); };
    const auto sendServerFrame = [&] {
        lookAtAnswers();
        ++frameNumber;
        ++tick;
        // The demo server sends the definitions in every 25th frame.
        ASSERT_TRUE(server.sendDatagram(renumbered(scene(tick, tick % 25 == 1), frameNumber, ack())));
    };
    const auto reachedFrame = [&](std::uint32_t number) {
        const auto state = session->state();
        const auto* active = state.as<State::active>();
        return active && active->gameState.frameNumber() >= number;
    };

    // The first frame: the people in the scene are online and have records in the character
    // database, with the pictures they stand in; the players window lists them with their pictures.
    TextSegment arrival = demo::arrivalSegment(true);
    const UdpFrame people = demo::sceneAt(0, true, true);
    for (const auto& definition : people.mobileDefinitions) {
        if (definition.charType != MobileType::player) continue;
        arrival.messages.push_back("\u00ACdd\u00AClg\u00ACpn" + definition.name + "\u00ACpn");
        arrival.messages.push_back("\u00ACbe\u00ACin\u00ACpn" + definition.name +
                                   "\u00ACpn\tHuman\tfemale\tFighter\t(0)\t3\tx\tRose\ty");
    }
    tick = 0;
    frameNumber = 1;
    ASSERT_TRUE(server.sendDatagram(renumbered(scene(0, true, &arrival), frameNumber, 0)));
    ASSERT_TRUE(processEventsUntil([&] { return reachedFrame(1); }, kAnswerDeadline)) << "the first frame";
    const auto& players = sideWindows.players()->controller();
    ASSERT_TRUE(processEventsUntil([&] { return players->model()->rows().size() > 1; }, kAnswerDeadline))
        << "the players window lists nobody";

    const int workerLimit = dispatchPoolCounts().workerLimit;
    int mostWorkers = 0;
    std::size_t freezes = 0;
    double slowestRate = 0;
    for (std::size_t run = 1; run <= runs; ++run) {
        const std::string name = "flood " + std::to_string(run) + " of " + std::to_string(runs);
        SCOPED_TRACE(name);
        // The server's newest frame with the definitions, as a forger would have captured it.
        lookAtAnswers();
        const Bytes captured = scene(tick, true);
        std::vector<Bytes> flood;
        flood.reserve(floodFrames);
        for (std::size_t i = 1; i <= floodFrames; ++i)
            flood.push_back(renumbered(captured, frameNumber + static_cast<std::uint32_t>(i), ack()));
        frameNumber += static_cast<std::uint32_t>(floodFrames);

        // The flood comes from another thread, paced to the rate in batches of a millisecond's
        // worth, while this thread runs the main queue as the program's main thread does.
        watch.arm(name + ": the session stopped handling frames during the flood",
                  std::chrono::seconds(floodFrames / rate + 1) * 4 + kAnswerDeadline + kWatchGrace);
        std::atomic<bool> flooded{false};
        std::atomic<int> floodWorkers{0};
        const auto started = std::chrono::steady_clock::now();
        std::thread flooder([&] {
            const std::size_t batch = std::max<std::size_t>(1, rate / 1000);
            auto next = std::chrono::steady_clock::now();
            for (std::size_t sent = 0; sent < flood.size(); sent += batch) {
                std::this_thread::sleep_until(next);
                next += 1ms;
                const std::size_t count = std::min(batch, flood.size() - sent);
                server.sendDatagrams(std::span<const Bytes>(flood).subspan(sent, count));
                floodWorkers = std::max(floodWorkers.load(), dispatchPoolCounts().workers);
            }
            flooded = true;
        });
        processEventsUntil([&] { return flooded.load(); }, std::chrono::hours(1));
        flooder.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double achieved = static_cast<double>(floodFrames) / std::max(seconds, 1e-6);
        slowestRate = run == 1 ? achieved : std::min(slowestRate, achieved);
        mostWorkers = std::max(mostWorkers, floodWorkers.load());

        // After the flood the server goes on from the flood's numbers, so that what follows is in
        // sequence whatever the client made of the flood. A line typed now must reach the server,
        // the server's frames must be answered and reach the session, and the pool must run a
        // block queued now.
        watch.arm(name + ": the session stopped answering after the flood", kAnswerDeadline + kWatchGrace);
        const std::string line = "after flood " + std::to_string(run);
        session->submitTypedLine(line);
        auto poolRan = std::make_shared<std::atomic<bool>>(false);
        DispatchQueue::global(QualityOfService::userInitiated)->async([poolRan] { *poolRan = true; });
        std::optional<std::uint32_t> frameAfterLine;
        const auto deadline = std::chrono::steady_clock::now() + kAnswerDeadline;
        bool answered = false;
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            sendServerFrame();
            const std::uint32_t sent = frameNumber;
            // A frame the session had no room for is never answered: the next one goes after a
            // server's tick.
            processEventsUntil(
                [&] {
                    lookAtAnswers();
                    return newestAnswered >= sent;
                },
                50ms);
            mostWorkers = std::max(mostWorkers, dispatchPoolCounts().workers);
            const bool heard = std::find(heardCommands.begin(), heardCommands.end(), line) != heardCommands.end();
            if (heard && !frameAfterLine) frameAfterLine = sent + 1;
            answered = frameAfterLine && reachedFrame(*frameAfterLine) && poolRan->load();
        }
        if (!answered) {
            ++freezes;
            lookAtAnswers();
            const bool heard = std::find(heardCommands.begin(), heardCommands.end(), line) != heardCommands.end();
            const DispatchPoolCounts pool = dispatchPoolCounts();
            // Whether the pool is stuck or only far behind: a pool that still moves runs the block
            // in the end.
            watch.arm(name + ": the session stopped answering after the flood", kAnswerDeadline + kWatchGrace);
            const auto since = std::chrono::steady_clock::now();
            const bool ranLate = processEventsUntil([&] { return poolRan->load(); }, kAnswerDeadline);
            const auto late = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since);
            ADD_FAILURE() << "the session froze after " << name << ": within " << kAnswerDeadline.count()
                          << " s the server's frames were " << (newestAnswered >= frameNumber ? "" : "not ")
                          << "answered, the typed line was " << (heard ? "" : "not ") << "heard, the frames "
                          << (reachedFrame(frameNumber) ? "did" : "did not") << " reach the session, and the pool "
                          << (poolRan->load() ? "ran" : "did not run") << " a new block (workers " << pool.workers
                          << " of " << workerLimit << ", " << pool.waiting << " blocks waiting for one); "
                          << (ranLate ? "the pool ran it " + std::to_string(late.count()) + " s later"
                                      : "the pool was still stuck " + std::to_string(late.count()) + " s later");
            watch.disarm();
            break;
        }
        watch.disarm();
    }

    std::cout << "[  figures ] " << runs << " floods of " << floodFrames << " frames at " << rate
              << " a second (slowest achieved " << static_cast<long long>(slowestRate) << "), freezes " << freezes
              << ", most pool workers " << mostWorkers << " of " << workerLimit << std::endl;
    RecordProperty("floods", static_cast<int>(runs));
    RecordProperty("framesPerFlood", static_cast<int>(floodFrames));
    RecordProperty("rate", static_cast<int>(rate));
    RecordProperty("freezes", static_cast<int>(freezes));
    RecordProperty("mostPoolWorkers", mostWorkers);

    // What the floods left queued in the pool runs out before the test ends: a block still running
    // at the program's exit would read objects that static destruction has torn down.
    session.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (bool settled = freezes > 0; !settled;) {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        DispatchQueue::global(QualityOfService::userInitiated)->async([ran] { *ran = true; });
        ASSERT_TRUE(processEventsUntil([&] { return ran->load(); }, kAnswerDeadline)) << "the pool never settled";
        settled = dispatchPoolCounts().waiting == 0;
    }
}

}  // namespace
