// How long a live session takes from a frame's arrival to its client datagram: the loopback
// server sends a realistic frame (twenty mobiles, statics, a text segment with speech) and the
// time from the send (which on the loopback puts the frame in the client's socket) to the
// kernel's receive time of the answer (SO_TIMESTAMPNS) is measured, the main queue pumped on
// this thread: idle, or busy drawing frames (each a few milliseconds of filling a play-field
// canvas) the whole time. The answer is sent before macros, logs and audio run, so this is the
// latency the server sees.
//
// The main queue runs as the program's event loop does, first in, first out: a frame's delivery
// to the session waits behind the drawing task queued before it and runs before the next one.
// Each frame is handed to the session before the next is sent, as a GUI thread does at the
// server's pace (a frame every 200 ms, a drawing task every few milliseconds); frames sent back to
// back faster than the GUI thread takes them would measure the connection's bound on frames
// waiting for it (TWConnection::kMaxFrameBacklog), which silences a client whose GUI thread
// stands still, and not the answer's latency.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Accounts/LabelListLoader.h"
#include "Tarnwick/Accounts/LabelListStore.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Updates/UpdateManager.h"
#include "tests/support/DataFileFixtures/ResourceFileWriter.h"
#include "tests/support/LoopbackServer/LoopbackServer.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"
#include "tests/support/UpdateManagerTesting.h"
#include "bench/support/BenchRuns.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <filesystem>

#include <unistd.h>

namespace {

constexpr TWVersion kProtocol = ProtocolFixtures::kWideStaticsVersion;

std::shared_ptr<TWAssets> makeAssets() {
    auto file = [](std::uint32_t version) {
        datafixtures::Bytes bytes;
        datafixtures::appendU32(bytes, version);
        return std::make_shared<TWFileCore>(datafixtures::ResourceFileWriter().add("Vers", 0, bytes).build(),
                                            "TW_Bench.twdata");
    };
    return std::make_shared<TWAssets>(kProtocol, std::make_shared<TWImageFile>(file(0x0403)),
                                      std::make_shared<TWSoundFile>(file(0x0C00)));
}

ProtocolFixtures::UdpFrameBuilder realisticFrame(std::uint32_t number, bool definitions) {
    ProtocolFixtures::UdpFrameBuilder frame(kProtocol);
    frame.frameNumber(number).clientAck(0).lighting(0x40);
    for (std::uint8_t id = 1; id <= 20; ++id) {
        if (definitions) {
            frame.mobile(FrameMobileDefinition{id, MobileType::player, static_cast<std::uint16_t>(100 + id),
                                               "Player" + std::to_string(id), std::vector<std::uint8_t>(20, id)});
        }
        frame.position(
            id, FrameMobilePosition{0, static_cast<std::int16_t>(id * 10), static_cast<std::int16_t>(-id * 5), 0});
    }
    for (std::uint32_t i = 0; i < 30; ++i)
        frame.staticImage(StaticImage{1000 + i, static_cast<std::int32_t>(i * 7), 12});
    TextSegment segment;
    segment.messages = {"Player3 says, \"Good morning, everyone.\""};
    FrameSpeechBubble bubble;
    bubble.speaker = 3;
    bubble.message = "Good morning, everyone.";
    segment.bubbles = {bubble};
    frame.segment(segment);
    return frame;
}

// One frame's drawing on the GUI thread, as far as keeping it busy goes: filling a 2x play-field
// canvas a few times over.
void drawOneFrame() {
    static std::vector<std::uint32_t> canvas(1280 * 960);
    for (int pass = 0; pass < 6; ++pass) {
        std::fill(canvas.begin(), canvas.end(), 0xFF000000u | static_cast<std::uint32_t>(pass * 40));
        benchmark::DoNotOptimize(canvas.data());
    }
}

// Argument: 1 keeps the GUI thread (the main queue) busy drawing frames back to back.
void BM_FrameToClientDatagram(benchmark::State& state) {
    const bool busyDrawing = state.range(0) != 0;
    ScopedManualMainLoop mainLoop;
    // A folder of this run's own: the last run's character database may still have a write in
    // flight on the worker pool, and another copy of the benchmark may run beside this one.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("tw-session-bench-" + std::to_string(::getpid()) + "-" + std::to_string(state.range(0)));
    std::filesystem::create_directories(folder);
    Loopback::Options options;
    options.characters = {{"Bob", "secret"}};
    Loopback::LoopbackServer server(options);
    TWAppSession appSession;
    UserDefaults defaults(folder / "UserDefaults.json");
    auto assets = makeAssets();
    appSession.setAssets(assets);
    auto center = std::make_shared<NotificationCenter>();
    UpdateManager::Environment updateEnvironment;
    updateEnvironment.files = UpdateEnvironment::standard(defaults, center);
    updateEnvironment.appSession = &appSession;
    auto updates = UpdateManager::create(std::move(updateEnvironment));
    UpdateManagerTesting::set(*updates, UpdateManager::State{UpdateManager::State::ready{assets}});
    auto database = std::make_shared<CharacterDb>(folder / "CharacterDb.sqlite");

    GameSessionEnvironment environment;
    environment.updateManager = updates;
    environment.appSession = &appSession;
    environment.defaults = &defaults;
    environment.notificationCenter = center;
    environment.connectionOptions = [address = server.address()] {
        TWConnectionOptions connection;
        connection.serverAddress = address;
        connection.scheduleHelloCheck = [](DispatchDuration, DispatchWork) {};
        return connection;
    };
    environment.makeLabelListLoader = [folder](const std::string& name, LabelConfiguration::SaveFailureReporter) {
        return std::make_unique<LabelListLoader>(
            name, LabelConfiguration::Options{.store = std::make_shared<LabelListStore>(folder / "labels")});
    };
    environment.characterDb = [database] { return database; };
    auto session = TWGameSession::create(1, environment);
    bool answered = false;
    session->logIn("Bob", "secret", {}, [&](const LoginResponse&) { answered = true; });
    if (!mainLoop.runUntil([&] { return answered; }) || !session->state().is<TWGameSession::State::loginSucceeded>()) {
        state.SkipWithError("log-in failed");
        return;
    }

    // Drawing keeps itself queued on the main queue for as long as the benchmark runs.
    auto drawing = std::make_shared<std::atomic<bool>>(busyDrawing);
    std::function<void()> draw = [&draw, drawing] {
        if (!drawing->load()) return;
        drawOneFrame();
        DispatchQueue::main()->async(draw);
    };
    if (busyDrawing) DispatchQueue::main()->async(draw);

    std::uint32_t number = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        state.PauseTiming();
        ++number;
        const auto frame = realisticFrame(number, number == 1);
        const std::size_t before = server.datagrams().size();
        state.ResumeTiming();
        server.sendFrame(frame);
        if (!mainLoop.runUntil([&] { return server.datagrams().size() > before; }, std::chrono::seconds(5))) {
            state.SkipWithError("no answer");
            break;
        }
        const auto observed = server.observed();
        const auto& answer = observed.datagrams.back();
        // Now and then (every 30 to 90 s) the answer travels over TCP, which has no kernel receive
        // time here: that frame is no sample.
        if (!answer.viaTcp && answer.receivedAt.count() == 0) {
            state.SkipWithError("no kernel receive time");
            break;
        }
        if (!answer.viaTcp) {
            micros.push_back(
                std::chrono::duration<double, std::micro>(answer.receivedAt - observed.lastDatagramSentAt).count());
        }
        state.PauseTiming();
        // The frame reaches the session (between drawing tasks when busy) before the next one.
        const bool handed = mainLoop.runUntil(
            [&] {
                const auto current = session->state();
                const auto* active = current.as<TWGameSession::State::active>();
                return active && active->gameState.frameNumber() == number;
            },
            std::chrono::seconds(5));
        if (!busyDrawing) mainLoop.loop().runPending();  // the frame's later work
        state.ResumeTiming();
        if (!handed) {
            state.SkipWithError("the frame never reached the session");
            break;
        }
    }
    drawing->store(false);
    mainLoop.loop().runPending();
    if (!micros.empty()) {
        std::sort(micros.begin(), micros.end());
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
        state.SetLabel(
            std::string("goal: median <= 50 us, p99 <= 500 us (kernel receive of the frame to the answer's send)") +
            (busyDrawing ? "; GUI thread busy drawing" : "; GUI thread idle"));
    }
    session.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_FrameToClientDatagram)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(benchruns::fixedIterations(2000))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
