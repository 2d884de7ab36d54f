// What the players window costs the main thread with a crowd online.
//
// First one frame in which nothing changed: a crowd of 3,000 players online, every one known
// already (a full record came for each), the list the same as in the frame before. The window runs
// for every frame, about five a second, and a crowd that logs on and stays must cost it no more
// than a few players do: the goal is a frame with 3,000 online names at no more than the cost of
// a frame with 30, measured beside it in the same run (the "limit" column; the ratio should be
// about 1 or more). A frame here is what the session does with each received frame: the new state
// is published and the window's update runs from the main queue, which the benchmark pumps. The
// window is made as the session makes it, not shown; its rows are built once, before the clock
// runs.
//
// Then the steps from the rows shown to a new build's rows, which the main thread works out for
// every build delivered: with the crowd unchanged, as cheap a row as with 30 players.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Auxiliary/PlayerArrangement.h"
#include "Tarnwick/Auxiliary/TWPlayersWindowController.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Movies/MovieStandIns.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Updates/UpdateManager.h"
#include "bench/support/BenchLimit.h"
#include "bench/support/QtBenchMain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

class NoItems final : public ItemDefinitionSource {
public:
    ItemDefinition itemDefinition(std::uint32_t) override { return {}; }
};

// A session with its players window and `count` players online, each known: the first frame
// brings the list and a full record of everyone; the frame timed is the next, with nothing new.
class Crowd {
public:
    Crowd(std::size_t count, ManualRunLoop& mainLoop)
        : mainLoop_(mainLoop),
          folder_(std::filesystem::temp_directory_path() /
                  ("tw-players-bench-" + std::to_string(::getpid()) + "-" + std::to_string(count))) {
        std::filesystem::create_directories(folder_);
        defaults_.emplace(folder_ / "UserDefaults.json");
        UpdateManager::Environment updates;
        updates.files = UpdateEnvironment::standard(*defaults_, center_);
        updates.appSession = &appSession_;
        updates_ = UpdateManager::create(std::move(updates));
        database_ = std::make_shared<CharacterDb>(folder_ / "CharacterDb.sqlite");

        GameSessionEnvironment environment;
        environment.updateManager = updates_;
        environment.appSession = &appSession_;
        environment.defaults = &*defaults_;
        environment.notificationCenter = center_;
        environment.characterDb = [database = database_] { return database; };
        session_ = TWGameSession::create(1, environment);
        window_.emplace(*session_, SideWindowEnvironment{.store = &*defaults_});

        NameSet online;
        TextSegment records;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "Player" + std::to_string(10'000 + i);
            online.insert(name);
            records.messages.push_back("\u00ACbe\u00ACin\u00ACpn" + name +
                                       "\u00ACpn\tHuman\tfemale\tFighter\t(1) Rose\t3\tx\tRose\ty");
        }
        NoItems items;
        UdpFrame udp;
        udp.frameNumber = 1;
        const TWGameState first(TWGameState(OnlineList{OnlineList::Loaded{std::move(online)}}), udp, {records}, {},
                                nullptr, {}, items);
        udp.frameNumber = 2;
        unchanged_.emplace(first, udp, std::vector<TextSegment>{}, std::vector<std::string>{}, nullptr,
                           TWGameState::HoverState{}, items);
        publish(first);
        // The rows of the first frame are built off the main thread and shown from it.
        const auto& model = *window_->controller()->model();
        mainLoop_.runUntil([&] { return model.rows().size() == count; }, std::chrono::seconds(120));
        ready_ = model.rows().size() == count && window_->controller()->charactersSeenThisSession().size() == count;
    }
    ~Crowd() {
        window_.reset();
        session_.reset();
        mainLoop_.runPending();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    bool ready() const { return ready_; }
    // One frame in which nothing changed.
    void frame() { publish(*unchanged_); }

private:
    void publish(const TWGameState& state) {
        session_->replaceState(
            TWGameSession::State{TWGameSession::State::active{state, nullptr, nullptr, connection_, nullptr}});
        session_->postStatusChanged();
        mainLoop_.runPending();
    }

    ManualRunLoop& mainLoop_;
    std::filesystem::path folder_;
    std::optional<UserDefaults> defaults_;
    std::shared_ptr<NotificationCenter> center_ = std::make_shared<NotificationCenter>();
    TWAppSession appSession_;
    std::shared_ptr<UpdateManager> updates_;
    std::shared_ptr<CharacterDb> database_;
    std::shared_ptr<TWGameSession> session_;
    std::optional<TWPlayersWindowController> window_;
    // Its requests go nowhere: in the frames timed nothing is asked.
    std::shared_ptr<MovieConnection> connection_ = std::make_shared<MovieConnection>();
    std::optional<TWGameState> unchanged_;
    bool ready_ = false;
};

void BM_PlayersWindowFrameWithACrowdOnline(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    ScopedManualMainLoop mainLoop;
    Crowd few(30, mainLoop.loop());
    Crowd crowd(count, mainLoop.loop());
    if (!few.ready() || !crowd.ready()) {
        state.SkipWithError("the players window did not take the first frame");
        return;
    }
    // What the set-up left on the main queue runs before the clock does.
    for (int i = 0; i < 16; ++i) crowd.frame();
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) crowd.frame();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double frames = double(state.iterations()) / seconds;
    state.counters["us_per_frame"] = 1e6 / frames;
    benchlimit::report(state, frames, benchlimit::itemsPerSecond([&] { few.frame(); }),
                       "a frame with " + std::to_string(count) +
                           " players online, all known and unchanged, costs no more than one with 30 (ratio about 1 "
                           "or more)",
                       "frames a second with 30 online, measured beside it");
}
BENCHMARK(BM_PlayersWindowFrameWithACrowdOnline)->Arg(3'000)->Unit(benchmark::kMicrosecond);

// The rows of `count` players online, grouped by name.
std::vector<PlayersRow> rowsOf(std::size_t count) {
    PlayersArrangementInput input;
    for (std::size_t i = 0; i < count; ++i) input.online.insert("Player" + std::to_string(10'000 + i));
    return arrangeRows(Arrangement{}, input, nullptr, {});
}

// The steps from the rows shown to the rows of a new build, on the main thread, whenever a build
// is delivered (a record came, a mobile was defined again): with the crowd unchanged there are
// none, and finding that out must cost no more a row than with 30 players.
void BM_RowStepsOfAnUnchangedCrowd(benchmark::State& state) {
    const auto crowd = rowsOf(static_cast<std::size_t>(state.range(0)));
    const auto few = rowsOf(30);
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(ArrangementAction::diff(crowd, crowd));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double rows = double(state.iterations()) * double(crowd.size()) / seconds;
    benchlimit::report(state, rows,
                       benchlimit::itemsPerSecond([&] { benchmark::DoNotOptimize(ArrangementAction::diff(few, few)); },
                                                  double(few.size())),
                       "rows a second through the steps of " + std::to_string(state.range(0)) +
                           " unchanged players, no fewer than with 30 (ratio about 1 or more)",
                       "rows a second with 30 players, measured beside it");
}
BENCHMARK(BM_RowStepsOfAnUnchangedCrowd)->Arg(3'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInQtApplication(argc, argv); }
