// How fast the two views that show text lines take a batch once they hold all they keep: the
// sidebar (TWSidebarLogView, info lines of about 500 bytes) and the text log's view (a text view
// set up as the text-log window sets up its own, with its bounds, its time prefix and the same
// way in, PendingLogLines; speech lines of about 480 bytes). Both are shown, at a window's size,
// under Qt's offscreen platform.
//
// The goal comes from a flood the client must take: two speech lines of about 480 bytes a frame
// at 1,000 frames a second, 2,000 lines a second, with the main thread at most a tenth of a core
// for them. The session log folds what waits for the main thread into one batch, so the lines of
// a second may come as one batch: a batch of 2,000 such lines into a full view in at most 100 ms,
// that is at least 20,000 lines a second. A batch of two (one frame's, when the main thread
// keeps up) shows what a batch costs by itself. A shown view takes what waits at most once a
// refresh interval, so in a flood its batches grow to a refresh's worth of lines. A view that is
// not shown only keeps the newest lines that wait for it.

#include "Platform/Core/NeverDestroyed.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Session/TWSessionLog.h"
#include "Tarnwick/Window/LogLineFormat.h"
#include "Tarnwick/Window/PendingLogLines.h"
#include "Tarnwick/Window/LogTextView.h"
#include "Tarnwick/Window/TWSidebarLogView.h"
#include "bench/support/QtBenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// The text log's bounds, as its view controller sets them.
constexpr std::size_t kLogLines = 50000;
constexpr std::size_t kLogCharacters = 4'000'000;

UserDefaults& settings() {
    static NeverDestroyed<UserDefaults> defaults(std::filesystem::temp_directory_path() /
                                                 ("tw-logviews-bench-" + std::to_string(::getpid()) + ".json"));
    return *defaults;
}

// `count` lines of about `bytes` bytes each, numbered from `first`, with words as speech has.
std::vector<TWSessionLog::Line> lines(std::size_t first, std::size_t count, std::size_t bytes, bool sidebar) {
    static const std::string words =
        "the quick brown fox jumps over the lazy dog while the wind sweeps the moor and the bells of the "
        "town ring out across the water to the far shore where the fishers mend their nets ";
    std::vector<TWSessionLog::Line> result(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = "Someone" + std::to_string(first + i) + " says, \"";
        while (text.size() + 1 < bytes) text += words[text.size() % words.size()];
        text += '"';
        result[i].text = std::move(text);
        result[i].sidebar = sidebar;
    }
    return result;
}

// The text log's view as the text-log window makes it, fed as the window feeds it.
struct TextLogWindow {
    TextLogWindow() : pending(kLogLines, kLogCharacters) {
        text.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text.resize(700, 500);
        text.show();
        QFont prefixFont = text.font();
        prefixFont.setItalic(true);
        prefixFormat.setFont(prefixFont);
        text.setRefresh([this] { pending.moveInto(*text.document(), text.font(), text.palette(), prefixFormat); });
    }
    void append(const std::vector<TWSessionLog::Line>& batch) {
        pending.add(batch, QStringLiteral("3/7/24 9:05:01p "), false);
        if (text.isVisible()) text.refreshSoon();
    }
    // What a refresh costs: the lines that wait put into the view now.
    void flush() { text.refreshNow(); }
    QTextDocument* document() { return text.document(); }
    LogTextView text;
    PendingLogLines pending;
    QTextCharFormat prefixFormat;
};

struct Sidebar {
    Sidebar() : view(settings(), {}) {
        view.resize(220, 700);
        view.show();
    }
    void append(const std::vector<TWSessionLog::Line>& batch) { view.append(batch); }
    void flush() { view.refreshNow(); }
    QTextDocument* document() { return view.document(); }
    TWSidebarLogView view;
};

// Fills the view past all it keeps, then times batches of `state.range(0)` lines of `bytes`
// bytes, each put into the view at once (a refresh with that much waiting) with what it leaves
// for the event loop (repaints, layout steps). The lines are made
// before the clock runs; their words are the same each time, their numbers are not needed.
template <typename View>
void feedFullView(benchmark::State& state, View& view, std::size_t bytes, bool sidebar) {
    const auto batch = static_cast<std::size_t>(state.range(0));
    const auto filling = lines(0, 2000, bytes, sidebar);
    for (int round = 0; round < 6; ++round) {
        view.append(filling);
        view.flush();
    }
    QApplication::processEvents();
    const auto batchLines = lines(0, batch, bytes, sidebar);
    for (auto _ : state) {
        view.append(batchLines);
        view.flush();
        QApplication::processEvents();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
    state.counters["blocks"] = view.document()->blockCount();
    state.counters["characters"] = view.document()->characterCount();
    state.SetLabel(batch >= 1000
                       ? "goal: a batch of 2,000 lines of ~480 bytes into a full view in <= 100 ms (>= 20k lines/s)"
                       : "goal: one frame's batch; the flood needs >= 20k lines/s when batches grow");
}

// Argument: lines a batch.
void BM_FullSidebar(benchmark::State& state) {
    Sidebar view;
    feedFullView(state, view, 500, true);
}
BENCHMARK(BM_FullSidebar)->Arg(2)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_FullTextLog(benchmark::State& state) {
    TextLogWindow view;
    feedFullView(state, view, 480, false);
}
BENCHMARK(BM_FullTextLog)->Arg(2)->Arg(2000)->Unit(benchmark::kMillisecond);

// A closed text-log window: the lines only wait.
void BM_ClosedTextLog(benchmark::State& state) {
    TextLogWindow view;
    view.text.hide();
    const auto batch = lines(0, 2000, 480, false);
    for (auto _ : state) view.append(batch);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
    state.SetLabel("goal: a closed window's batch of 2,000 lines costs a small part of a shown one's");
}
BENCHMARK(BM_ClosedTextLog)->Unit(benchmark::kMillisecond);

// The main queue on Qt's event loop, as the program has it.
class QtLoopExecutor final : public MainExecutor {
public:
    QtLoopExecutor() : thread_(std::this_thread::get_id()) {}
    void post(DispatchWork work) override {
        QMetaObject::invokeMethod(&receiver_, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
    }
    bool isMainThread() const override { return std::this_thread::get_id() == thread_; }

private:
    QObject receiver_;
    std::thread::id thread_;
};

// The text log's view behind the session log.
class TextLogSink final : public TWSessionLog::TextLogView {
public:
    explicit TextLogSink(TextLogWindow& view) : view_(view) {}
    void append(const std::vector<TWSessionLog::Line>& lines) override { view_.append(lines); }
    void startLog(const std::string&) override {}

private:
    TextLogWindow& view_;
};

double residentMegabytes() {
    long pages = 0, resident = 0;
    if (FILE* file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(file);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The flood itself, through the session log into both views, shown and full: two lines a frame
// at 1,000 frames a second from another thread (as movie playback feeds the log; a live game's
// frames do it on the main thread), for TW_FLOOD_SECONDS (default 10; 1 under TW_BENCH_QUICK).
// Argument 0: speech lines of ~480 bytes (the text log only); 1: info lines of ~500 bytes (the
// sidebar too). Reported: the main thread's share of a core during the flood and over the 5 s
// that start 5 s after its end, and the longest time the main thread did not come round to a
// 10 ms timer; and how much the resident memory grew over the second of two floods, once both
// views hold all they keep.
void BM_FloodThroughTheSessionLog(benchmark::State& state) {
    const bool info = state.range(0) != 0;
    const char* quick = std::getenv("TW_BENCH_QUICK");
    const char* given = std::getenv("TW_FLOOD_SECONDS");
    const int seconds = given ? std::max(1, std::atoi(given)) : (quick && *quick ? 1 : 10);
    const auto executor = std::make_shared<QtLoopExecutor>();
    const auto previous = DispatchQueue::setMainExecutor(executor);
    {
        Sidebar sidebar;
        TextLogWindow textLog;
        auto textLogSink = std::make_shared<TextLogSink>(textLog);
        TWSessionLog log(sidebar.view.sink(), textLogSink);
        const auto filling = lines(0, 2000, 500, true);
        for (int round = 0; round < 10; ++round) {
            sidebar.append(filling);
            sidebar.flush();
            textLog.append(filling);
            textLog.flush();
        }
        QApplication::processEvents();
        const auto frame = info ? lines(0, 2, 500, true) : lines(0, 2, 480, false);

        using Clock = std::chrono::steady_clock;
        std::atomic<bool> flooding{true};
        Clock::duration longestGap{};
        auto lastTick = Clock::now();
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
        });
        const auto runFor = [](Clock::duration duration) {
            QEventLoop loop;
            QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(duration), &loop,
                               &QEventLoop::quit);
            loop.exec();
        };
        double residentBefore = residentMegabytes();
        for (auto _ : state) {
            flooding = true;
            longestGap = {};
            const double startCpu = threadSeconds();
            const auto start = Clock::now();
            ticker.start();
            lastTick = Clock::now();
            std::thread flood([&] {
                auto next = Clock::now();
                for (int i = 0; i < seconds * 1000; ++i) {
                    log.append(frame);
                    next += std::chrono::milliseconds(1);
                    std::this_thread::sleep_until(next);
                }
                flooding = false;
            });
            while (flooding) runFor(std::chrono::milliseconds(50));
            flood.join();
            const double floodCpu = threadSeconds() - startCpu;
            const double floodSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            runFor(std::chrono::seconds(5));
            const double afterStart = threadSeconds();
            runFor(std::chrono::seconds(5));
            const double afterCpu = threadSeconds() - afterStart;
            ticker.stop();
            state.SetIterationTime(floodSeconds);
            state.counters["main_core_during"] = floodCpu / floodSeconds;
            state.counters["main_core_after"] = afterCpu / 5.0;
            state.counters["longest_gap_ms"] =
                std::chrono::duration<double, std::milli>(longestGap).count();
            const double resident = residentMegabytes();
            state.counters["flood_rss_growth_mb"] = resident - residentBefore;
            residentBefore = resident;
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * seconds * 2000);
        state.SetLabel("goal: main thread <= 0.10 core from 5 s after the flood, no 5 s without coming round "
                       "(longest_gap_ms well under 2,000), a second flood adds <= 10 MB; " +
                       std::string(info ? "info lines of ~500 bytes" : "speech lines of ~480 bytes"));
    }
    QApplication::processEvents();
    DispatchQueue::setMainExecutor(previous);
}
BENCHMARK(BM_FloodThroughTheSessionLog)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInQtApplication(argc, argv); }
