// A live session with its side windows, flooded again and again from the game server's address
// with one frame that carries the mobiles' definitions, renumbered upwards, as a hostile sender on
// the path would flood it. Every such frame redefines the player mobiles, so each one the session
// handles sets the players window rebuilding from the character database and the mobile pictures
// on the worker pool, beside the frame's own preloading and database work. After every flood the
// session must answer again: a line typed after the flood reaches the server, the server's next
// frames reach the session's state, and the worker pool runs a block queued after the flood.
//
// A busy machine may take its time over the work a flood leaves in the pool, so no step has a
// fixed deadline: a step fails when the session stands still, that is when nothing the step still
// waits on has moved for TW_FLOOD_STALL_SECONDS (default 60): the frames the session handles, the
// datagrams it answers with, the pool's way through the queue the frames' work goes to. A step
// also fails when the whole test outlasts TW_FLOOD_BUDGET_SECONDS (default 240, within CTest's
// limit for the test), and a further flood starts only while the budget leaves room for a stall to
// be seen and for a flood as long as the longest so far. The failure names the step and its
// figures; a session frozen on the main thread, which keeps the test from checking, ends the
// program with the same figures, at the latest a little before CTest's limit would end it without
// a word. However the test ends, the session's connection and its thread end before it does.
//
// The flood's size is a parameter: TW_FLOOD_RUNS floods (default 6) of TW_FLOOD_FRAMES frames
// each (default 10000) at TW_FLOOD_RATE frames a second (default 50000). The figures of a run are
// printed and recorded as test properties.

// Project headers first: Qt's `emit` keyword macro must not precede the logging header.
#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Auxiliary/TWPlayersViewController.h"
#include "Tarnwick/Network/TWConnection.h"
#include "tests/Tarnwick/Auxiliary/LiveSideWindowsSetting.h"
#include "tests/support/DemoServer/DemoWorld.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Loopback::Bytes;
using State = TWGameSession::State;

std::size_t parameter(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    const long long value = std::atoll(text);
    return value > 0 ? static_cast<std::size_t>(value) : fallback;
}

long long secondsOf(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// The figures of a run, as the test thread sees them; the freeze watch reads them from its own
// thread.
struct Figures {
    std::atomic<std::size_t> framesSent{0};        // server datagrams the socket took, floods included
    std::atomic<std::uint32_t> newestSent{0};      // the newest server frame number sent
    std::atomic<std::size_t> framesHandled{0};     // frames the session played (its state went active with them)
    std::atomic<std::uint32_t> sessionFrame{0};    // the frame number of the session's state
    std::atomic<std::size_t> datagramsAnswered{0}; // client datagrams the server received
    std::atomic<std::uint32_t> newestAnswered{0};  // the newest server frame they acknowledged
    std::atomic<std::size_t> marksQueued{0};
    // Marks the pool ran of those queued (see PoolMarks).
    std::shared_ptr<std::atomic<std::size_t>> marksRun = std::make_shared<std::atomic<std::size_t>>(0);

    std::string describe() const {
        const DispatchPoolCounts pool = dispatchPoolCounts();
        std::ostringstream text;
        text << "frames sent " << framesSent << " (newest " << newestSent << "), handled " << framesHandled
             << " (the session at frame " << sessionFrame << "), answered by " << datagramsAnswered
             << " datagrams (newest acknowledged " << newestAnswered << "); pool: ran " << *marksRun << " of "
             << marksQueued << " marks queued behind the frames' work, " << pool.workers << " of "
             << pool.workerLimit << " workers, " << pool.waiting << " blocks waiting for one";
        return text.str();
    }
};

// CTest's limit for the test (the TIMEOUT its CMake function gives every test), less the time a
// freeze report takes to be written: past that the program is ended without a word.
constexpr auto kTestLimit = std::chrono::seconds(300);
constexpr auto kReportMargin = std::chrono::seconds(15);

// Ends the program when the test thread, which runs the main queue, stops coming back to the
// test for `limit`, or still has not come back at `lastEnd`: a session frozen on the main thread
// keeps the test from checking anything itself. It names the step the test was in and the
// figures.
class FreezeWatch {
public:
    FreezeWatch(Clock::duration limit, Clock::time_point lastEnd, const Figures& figures)
        : limit_(limit), lastEnd_(lastEnd), figures_(figures), thread_([this] { run(); }) {}
    ~FreezeWatch() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void beat(const std::string& step) {
        std::lock_guard lock(mutex_);
        if (step_ != step) step_ = step;
        lastBeat_ = Clock::now();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (changed_.wait_until(lock, deadline(), [this] { return stopping_; })) return;
            if (Clock::now() < deadline()) continue;
            std::fprintf(stderr, "FROZEN: %s: the main thread has not come back to the test for %lld s; %s\n",
                         step_.c_str(), secondsOf(Clock::now() - lastBeat_), figures_.describe().c_str());
            std::fflush(stderr);
            std::abort();
        }
    }

    Clock::time_point deadline() const { return std::min(lastBeat_ + limit_, lastEnd_); }

    const Clock::duration limit_;
    const Clock::time_point lastEnd_;
    const Figures& figures_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string step_ = "the set-up";
    Clock::time_point lastBeat_ = Clock::now();
    bool stopping_ = false;
    std::thread thread_;
};

// What a step waits on that has moved so far; the step stands still while it stays the same.
using Movement = std::vector<std::size_t>;

// Runs the steps of the test on the main queue: one turn of the queue at a time, with the
// server's side and the test's bookkeeping between turns, until the step is done, stands still
// for the stall limit, or the test's budget runs out.
class StepRunner {
public:
    StepRunner(Figures& figures, FreezeWatch& watch, std::function<void()> tend, Clock::duration stallLimit,
               Clock::time_point budgetEnd)
        : figures_(figures),
          watch_(watch),
          tend_(std::move(tend)),
          stallLimit_(stallLimit),
          budgetEnd_(budgetEnd) {}

    // `done` is the step's goal; `moving` what it waits on (an empty one never moves: the step
    // then has the stall limit as its deadline); `round` the server's side, before every turn;
    // `state` says in a failure what of the step is done.
    bool run(const std::string& step, const std::function<bool()>& done, const std::function<Movement()>& moving,
             const std::function<void()>& round = {}, const std::function<std::string()>& state = {}) {
        const auto started = Clock::now();
        auto lastMoved = started;
        Movement seen = moving();
        for (;;) {
            watch_.beat(step);
            tend_();
            if (done()) return true;
            if (round) round();
            turnMainQueue();
            tend_();
            if (done()) return true;
            const auto now = Clock::now();
            if (Movement current = moving(); current != seen) {
                seen = std::move(current);
                lastMoved = now;
            }
            const bool stalled = now - lastMoved >= stallLimit_;
            if (!stalled && now < budgetEnd_) continue;
            ADD_FAILURE() << step << " missed its deadline: "
                          << (stalled ? "nothing it waits on moved for " + std::to_string(secondsOf(now - lastMoved)) +
                                            " s"
                                      : "the test's time budget ran out while it still moved (last " +
                                            std::to_string(secondsOf(now - lastMoved)) + " s ago)")
                          << "; waited " << secondsOf(now - started) << " s"
                          << (state ? "; " + state() : std::string()) << "; " << figures_.describe();
            return false;
        }
    }

    Clock::duration stallLimit() const { return stallLimit_; }
    Clock::time_point budgetEnd() const { return budgetEnd_; }
    // The steps that end the test may use the time the budget left for them.
    void extendBudget(Clock::time_point end) { budgetEnd_ = std::max(budgetEnd_, end); }

private:
    // What the main queue has pending runs, then the thread waits a little for more: the test
    // does not spin beside the session on a busy machine.
    static void turnMainQueue() {
        QEventLoop loop;
        QTimer::singleShot(10ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    Figures& figures_;
    FreezeWatch& watch_;
    std::function<void()> tend_;
    const Clock::duration stallLimit_;
    Clock::time_point budgetEnd_;
};

// The pool's way through the queue that each frame's background work goes to: the test queues a
// mark there every 50 ms while it waits, during the floods too. The queue starts its blocks in the
// order they were queued, so the marks run one after another as the pool works through what the
// frames queued before each of them, however long the work ahead of the newest mark: a count of
// marks run that stands still is a pool that runs nothing of that queue.
class PoolMarks {
public:
    explicit PoolMarks(Figures& figures) : figures_(figures) {}
    void tend() {
        const auto now = Clock::now();
        if (stopped_ || now - lastMark_ < 50ms) return;
        lastMark_ = now;
        ++figures_.marksQueued;
        DispatchQueue::global(QualityOfService::userInitiated)->async([run = figures_.marksRun] { ++*run; });
    }

    // Once no frame queues work any more, the marks would only keep the pool from settling.
    void stop() { stopped_ = true; }

private:
    Figures& figures_;
    Clock::time_point lastMark_{};
    bool stopped_ = false;
};

// The datagram with another frame number and acknowledgement byte (the fixed part's offsets 4 and
// 5 to 8, after the length field).
Bytes renumbered(Bytes datagram, std::uint32_t frameNumber, std::uint8_t clientAck) {
    datagram.at(4) = clientAck;
    for (int i = 0; i < 4; ++i) datagram.at(5 + i) = static_cast<std::uint8_t>(frameNumber >> (8 * (3 - i)));
    return datagram;
}

class FrameFloodStressTest : public ::testing::Test, protected LiveSideWindowsSetting {
protected:
    FrameFloodStressTest() { serverOptions.characters = {{"Bob", "secret"}}; }

    GameSessionEnvironment environment(const Loopback::LoopbackServer& server) {
        return LiveSideWindowsSetting::environment(server, database);
    }

    // The demo village's busy scene at `tick`, with the mobiles' definitions or without.
    static Bytes scene(std::uint64_t tick, bool withDefinitions, const TextSegment* text = nullptr) {
        const UdpFrame frame = demo::sceneAt(tick, withDefinitions, true);
        const Bytes reliable = text ? ProtocolFixtures::encodeTextSegment(*text) : Bytes{};
        return ProtocolFixtures::encodeDatagram(frame, sessiontest::kProtocol, reliable);
    }

    // In memory: every flooded frame records its players' pictures, and what is tested is the
    // worker pool, not how fast a disk takes thousands of writes.
    TempFolder memoryFolder{"tw-test-", "/dev/shm"};
    std::shared_ptr<CharacterDb> database = std::make_shared<CharacterDb>(memoryFolder.path() / "CharacterDb.sqlite");
    Loopback::Options serverOptions;
};

TEST_F(FrameFloodStressTest, ASessionFloodedWithMobileDefinitionsKeepsAnswering) {
    const auto testStarted = Clock::now();
    const std::size_t runs = parameter("TW_FLOOD_RUNS", 6);
    const std::size_t rate = parameter("TW_FLOOD_RATE", 50'000);
    const std::size_t floodFrames = parameter("TW_FLOOD_FRAMES", 10'000);
    const auto stallLimit = std::chrono::seconds(parameter("TW_FLOOD_STALL_SECONDS", 60));
    const auto budget = std::chrono::seconds(parameter("TW_FLOOD_BUDGET_SECONDS", 240));

    // The demo's data files: its people and animals, whose pictures the players window and the
    // frames' preloading read through the mobile image cache.
    auto assets = std::make_shared<TWAssets>(
        sessiontest::kProtocol,
        std::make_shared<TWImageFile>(std::make_shared<TWFileCore>(demo::buildImageFile(), "TW_Images.twdata")),
        std::make_shared<TWSoundFile>(std::make_shared<TWFileCore>(demo::buildSoundFile(), "TW_Sounds.twdata")));
    appSession.setAssets(assets);
    UpdateManagerTesting::set(*updateManager, UpdateManager::State{UpdateManager::State::ready{assets}});

    Figures figures;
    const auto lastEnd = testStarted + kTestLimit - kReportMargin;
    FreezeWatch watch(stallLimit + 15s, lastEnd, figures);
    Loopback::LoopbackServer server(serverOptions);
    auto session = TWGameSession::create(1, environment(server));
    const auto played = center->observe<SessionStatusChanged>(session, [&](const SessionStatusChanged& event) {
        if (event.state.is<State::active>()) ++figures.framesHandled;
    });

    // The server's side: its frames acknowledge the newest command it heard, as the demo server's
    // do.
    std::uint32_t frameNumber = 0;
    std::uint64_t tick = 0;
    std::uint32_t newestCommandSequence = 0;
    std::vector<std::string> heardCommands;
    const auto lookAtAnswers = [&] {
        for (const auto& datagram : server.takeDatagrams()) {
            ++figures.datagramsAnswered;
            if (datagram.lastServerFrame > figures.newestAnswered) figures.newestAnswered = datagram.lastServerFrame;
            if (datagram.command.empty() || datagram.commandSequence == newestCommandSequence) continue;
            newestCommandSequence = datagram.commandSequence;
            heardCommands.push_back(datagram.command);
        }
    };
    const auto ack = [&] { return static_cast<std::uint8_t>(newestCommandSequence & 0xFFu); };
    const auto send = [&](const Bytes& datagram) {
        // A datagram the socket did not take is lost on the way, as the flood's are.
        if (server.sendDatagram(datagram)) ++figures.framesSent;
        figures.newestSent = frameNumber;
    };
    const auto sendServerFrame = [&] {
        ++frameNumber;
        ++tick;
        // The demo server sends the definitions in every 25th frame.
        send(renumbered(scene(tick, tick % 25 == 1), frameNumber, ack()));
    };
    const auto sessionFrame = [&]() -> std::uint32_t {
        if (!session) return 0;
        const auto state = session->state();
        const auto* active = state.as<State::active>();
        return active ? active->gameState.frameNumber() : 0;
    };

    PoolMarks marks(figures);
    int mostWorkers = 0;
    StepRunner steps(
        figures, watch,
        [&] {
            lookAtAnswers();
            figures.sessionFrame = sessionFrame();
            marks.tend();
            mostWorkers = std::max(mostWorkers, dispatchPoolCounts().workers);
        },
        stallLimit, testStarted + budget);
    const auto framesHandled = [&] { return Movement{figures.framesHandled}; };
    const auto poolMoves = [&] { return Movement{*figures.marksRun}; };
    const auto nothing = [] { return Movement{}; };

    // Filled by the log-in's callback, which the session holds until it ends: declared before the
    // session's end below, so that it outlives the session.
    std::vector<LoginResponse> responses;

    // However the test ends, the connection, and its I/O thread with it, ends before the test
    // does, and what the floods left queued in the pool runs out: a thread still answering a
    // frame, or a block still running, at the program's exit would read objects that static
    // destruction has torn down. Blocks still queued for the session's main queue hold the
    // connection until they have run.
    const auto endSession = [&] {
        if (!session) return;
        steps.extendBudget(lastEnd - 5s);
        const auto settling = Clock::now();
        session.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!steps.run("the connection's end once the session is gone",
                       [] { return TWConnection::waitForIoThreads(0ms); }, poolMoves))
            return;
        marks.stop();
        for (bool settled = false; !settled;) {
            auto ran = std::make_shared<std::atomic<bool>>(false);
            DispatchQueue::global(QualityOfService::userInitiated)->async([ran] { *ran = true; });
            if (!steps.run("the pool's settling at the end", [&] { return ran->load(); }, poolMoves)) return;
            settled = dispatchPoolCounts().waiting == 0;
        }
        std::cout << "[  figures ] the connection ended and the pool settled in "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - settling).count() << " ms, "
                  << secondsOf(Clock::now() - testStarted) << " s after the start" << std::endl;
    };
    struct AtEnd {
        const std::function<void()> run;
        ~AtEnd() { run(); }
    } const atEnd{endSession};

    auto textBox = std::make_shared<sessiontest::FakeTextBox>();
    session->logIn("Bob", "secret", textBox, [&](const LoginResponse& response) { responses.push_back(response); });
    ASSERT_TRUE(steps.run("the log-in", [&] { return !responses.empty(); }, nothing));
    ASSERT_TRUE(std::holds_alternative<LoginResponse::success>(responses.front().value));
    ASSERT_TRUE(steps.run("the client's UDP hello", [&] { return server.waitForUdpPeer(0ms); }, nothing));
    auto& sideWindows = static_cast<SessionSideWindows&>(session->windows().sideWindows());
    ASSERT_TRUE(steps.run("the side windows", [&] { return sideWindows.players() != nullptr; }, nothing));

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
    send(renumbered(scene(0, true, &arrival), frameNumber, 0));
    ASSERT_TRUE(steps.run("the first frame", [&] { return sessionFrame() >= 1; }, framesHandled));
    const auto& players = sideWindows.players()->controller();
    ASSERT_TRUE(steps.run("the players window's first rows", [&] { return players->model()->rows().size() > 1; },
                          poolMoves))
        << "the players window lists nobody";

    const int workerLimit = dispatchPoolCounts().workerLimit;
    std::size_t floodsRun = 0;
    double slowestRate = 0;
    Clock::duration longestFlood{};
    for (std::size_t run = 1; run <= runs; ++run) {
        // A flood that might not end within the budget is left out: the ones run had room to
        // show a stall, and the test ends within CTest's limit also on a slow machine.
        const auto floodStarted = Clock::now();
        if (run > 1 && steps.budgetEnd() - floodStarted < steps.stallLimit() + 2 * longestFlood) break;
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
        std::atomic<bool> flooded{false};
        std::atomic<std::size_t> floodSent{0};
        std::thread flooder([&] {
            const std::size_t batch = std::max<std::size_t>(1, rate / 1000);
            auto next = Clock::now();
            for (std::size_t sent = 0; sent < flood.size(); sent += batch) {
                std::this_thread::sleep_until(next);
                next += 1ms;
                const std::size_t count = std::min(batch, flood.size() - sent);
                figures.framesSent += server.sendDatagrams(std::span<const Bytes>(flood).subspan(sent, count));
                floodSent = sent + count;
            }
            flooded = true;
        });
        figures.newestSent = frameNumber;
        const bool floodEnded = steps.run(name + ": the flood", [&] { return flooded.load(); },
                                          [&] { return Movement{floodSent, figures.framesHandled}; });
        // The flood's thread ends by itself; a failed step waits for it before it reports.
        flooder.join();
        if (!floodEnded) return;
        const double seconds = std::chrono::duration<double>(Clock::now() - floodStarted).count();
        const double achieved = static_cast<double>(floodFrames) / std::max(seconds, 1e-6);
        slowestRate = run == 1 ? achieved : std::min(slowestRate, achieved);

        // After the flood the server goes on from the flood's numbers, so that what follows is in
        // sequence whatever the client made of the flood. A line typed now must reach the server,
        // the frames sent after it must reach the session, and the pool must run a block queued
        // now. The server sends its next frame once the last is answered, or after a tick of
        // 50 ms: a frame the session had no room for is never answered.
        const std::string line = "after flood " + std::to_string(run);
        session->submitTypedLine(line);
        auto poolRan = std::make_shared<std::atomic<bool>>(false);
        DispatchQueue::global(QualityOfService::userInitiated)->async([poolRan] { *poolRan = true; });
        std::optional<std::uint32_t> frameAfterLine;
        auto lastSent = Clock::time_point{};
        const auto heard = [&] {
            return std::find(heardCommands.begin(), heardCommands.end(), line) != heardCommands.end();
        };
        const auto reached = [&] { return frameAfterLine && figures.sessionFrame >= *frameAfterLine; };
        const bool answered = steps.run(
            name + ": the session's answer after the flood",
            [&] {
                if (heard() && !frameAfterLine) frameAfterLine = frameNumber + 1;
                return reached() && poolRan->load();
            },
            // Each goal not reached yet moves with what leads to it: the line with the client's
            // datagrams, the frames with the frames handled, the block with the pool's marks.
            [&] {
                Movement movement{heard(), reached(), poolRan->load()};
                if (!heard()) movement.push_back(figures.datagramsAnswered);
                if (!reached()) movement.push_back(figures.framesHandled);
                if (!poolRan->load()) movement.push_back(*figures.marksRun);
                return movement;
            },
            [&] {
                const auto now = Clock::now();
                if (figures.newestAnswered < frameNumber && now - lastSent < 50ms) return;
                lastSent = now;
                sendServerFrame();
            },
            [&] {
                return std::string("the typed line was ") + (heard() ? "" : "not ") + "heard, " +
                       (frameAfterLine ? "the frames after it did " + std::string(reached() ? "" : "not ") +
                                             "reach the session (waiting for frame " +
                                             std::to_string(*frameAfterLine) + ")"
                                       : std::string("no frame followed it")) +
                       ", the pool " + (poolRan->load() ? "ran" : "did not run") + " the block queued after the flood";
            });
        if (!answered) return;
        ++floodsRun;
        const auto floodTook = Clock::now() - floodStarted;
        longestFlood = std::max(longestFlood, floodTook);
        std::cout << "[  flood   ] " << name << ": sent in " << static_cast<long long>(seconds * 1000)
                  << " ms, answered after " << std::chrono::duration_cast<std::chrono::milliseconds>(floodTook).count()
                  << " ms; " << figures.describe() << std::endl;
    }

    std::cout << "[  figures ] " << floodsRun << " of " << runs << " floods of " << floodFrames << " frames at "
              << rate << " a second (slowest achieved " << static_cast<long long>(slowestRate) << "), longest with "
              << "its aftermath " << secondsOf(longestFlood) << " s, most pool workers " << mostWorkers << " of "
              << workerLimit << "; " << figures.describe() << std::endl;
    RecordProperty("floods", static_cast<int>(runs));
    RecordProperty("floodsRun", static_cast<int>(floodsRun));
    RecordProperty("framesPerFlood", static_cast<int>(floodFrames));
    RecordProperty("rate", static_cast<int>(rate));
    RecordProperty("longestFloodSeconds", static_cast<int>(secondsOf(longestFlood)));
    RecordProperty("mostPoolWorkers", mostWorkers);
    EXPECT_GE(floodsRun, 1u);
}

}  // namespace
