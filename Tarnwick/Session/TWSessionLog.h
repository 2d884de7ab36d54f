#pragma once
// The session's in-memory log of the current log-in, and the one way text lines reach the user:
// the server's text and the speech of each frame, the client's own notices, and ready-made lines.
// Every batch appended is stored at once and handed on the main queue first to the sidebar and
// then to the text-log view. Batches that wait for the main queue are folded: however many frames
// bring text before the main thread comes round, the views get one batch of all their lines, in
// one main-queue block (a block per frame kept the main thread busy long after a flood of text).

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/GameState/TWGameState.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The system colours the log falls back on.
enum class SystemColor { text, red, blue, teal, purple, quaternaryLabel };

// A line's colour: an application colour asset by name, resolved by the view that draws the line,
// with the system colour to use when the assets have no such name.
struct LogColor {
    std::optional<std::string> assetName;
    SystemColor fallback = SystemColor::text;

    static LogColor system(SystemColor color) { return {std::nullopt, color}; }
    static LogColor asset(std::string name, SystemColor fallback) { return {std::move(name), fallback}; }
    bool operator==(const LogColor&) const = default;
};
std::string describe(const LogColor& color);

// The bound on text that waits for the main thread, one for the whole program: every session's
// log takes from it, so that several game windows flooded while the main thread is held hold no
// more between them than about twice what one may. Each log drops only its own lines to keep to
// it, and a log keeps at least an equal share of the bound among those holding text, so that a
// flooded window never makes a quiet one drop its lines. Thread-safe.
class WaitingTextBudget {
public:
    explicit WaitingTextBudget(std::size_t bound) : bound_(bound) {}
    WaitingTextBudget(const WaitingTextBudget&) = delete;
    WaitingTextBudget& operator=(const WaitingTextBudget&) = delete;

    // The program's own, of TWSessionLog::defaultMaximumWaitingBytes. Never destroyed: a drain
    // still queued while the process exits gives back what its log held.
    static const std::shared_ptr<WaitingTextBudget>& program();

    std::size_t bound() const { return bound_; }
    // The most that a log now holding `own` bytes (as it last told) may hold: what the other
    // logs leave of the bound, and never less than an equal share of it.
    std::size_t allowance(std::size_t own) const;
    // A log's holding went from `before` bytes to `after`.
    void held(std::size_t before, std::size_t after);
    // What all logs hold now.
    std::size_t total() const;

private:
    const std::size_t bound_;
    mutable std::mutex mutex_;
    std::size_t total_ = 0;    // under mutex_: what all logs hold
    std::size_t holders_ = 0;  // under mutex_: the logs that hold something
};

class TWSessionLog {
public:
    using Clock = std::chrono::system_clock;

    struct Line {
        // When the line was made; all lines of one frame share it.
        Clock::time_point timestamp;
        LogColor color;
        bool bold = false;
        bool italic = false;
        bool underline = false;
        std::string text;  // without line end
        // Shown in the sidebar as well; the text log shows every line.
        bool sidebar = true;

        // The line of one server message.
        static Line fromSidebarMessage(Clock::time_point timestamp, const SidebarMessage& message);
        bool operator==(const Line&) const = default;
    };

    // The main window's sidebar. Called on the main queue.
    class SidebarView {
    public:
        virtual ~SidebarView() = default;
        // Adds the lines whose `sidebar` flag is set.
        virtual void append(const std::vector<Line>& lines) = 0;
        // Replaces the whole text with the empty text.
        virtual void clear() = 0;
    };

    // The text-log window. Called on the main queue.
    class TextLogView {
    public:
        virtual ~TextLogView() = default;
        virtual void append(const std::vector<Line>& lines) = 0;
        // Ends any text-log file, clears the window and starts a new file when one is wanted.
        virtual void startLog(const std::string& characterName) = 0;
    };

    // Nothing reads the stored lines but `lastLine` (the views get each batch as it comes), so
    // only the newest lines are kept: a long log-in cannot grow the session without bound.
    static constexpr std::size_t defaultMaximumLineCount = 10000;
    // The stored lines' text is bounded in bytes as well, the oldest going first (the newest line
    // always stays): a guard against giant lines from the server or a macro, where the count
    // alone would let 10,000 bubbles of 60 KB hold 600 MB.
    static constexpr std::size_t defaultMaximumTextBytes = 4 * 1024 * 1024;
    // The most lines the sidebar keeps, the oldest going first: a guard against text without end
    // (a looping macro's messages), the same bound the log keeps.
    static constexpr std::size_t sidebarMaximumLineCount = defaultMaximumLineCount;

    // A guard against text without end while the main thread is held: beyond this many bytes of
    // lines waiting for the views (all that a waiting line holds: its text, its colour's name, its
    // place in the batch), the oldest waiting lines are dropped, the newest always staying. The
    // views would keep only the newest anyway, but the text-log file misses them: the text log
    // gets one line in their place that says how many there were. The main thread takes what
    // waits every time it comes round, so only a main thread held for many seconds under a flood
    // ever meets it. The bound is the program's (WaitingTextBudget), shared by every session.
    static constexpr std::size_t defaultMaximumWaitingBytes = 64 * 1024 * 1024;

    TWSessionLog(
        std::weak_ptr<SidebarView> sidebar, std::weak_ptr<TextLogView> loggerView,
        std::size_t maximumLineCount = defaultMaximumLineCount,
        std::function<Clock::time_point()> now = [] { return Clock::now(); },
        std::size_t maximumTextBytes = defaultMaximumTextBytes,
        std::shared_ptr<WaitingTextBudget> waitingBudget = WaitingTextBudget::program());
    TWSessionLog(const TWSessionLog&) = delete;
    TWSessionLog& operator=(const TWSessionLog&) = delete;

    // The sidebar may be made after the log; links are weak and are read on the main queue.
    void setSidebar(std::weak_ptr<SidebarView> sidebar);

    // A client notice: announcement colour when it begins with "•" or "*", plain otherwise; shown
    // in the sidebar. Any thread; returns at once.
    void appendClientMessage(const std::string& text);
    // Several notices as one batch (the views take it in one go). Any thread; returns at once.
    void appendClientMessages(const std::vector<std::string>& texts);
    // Any thread; returns at once. Batches appended from one thread keep their order; those that
    // wait for the main queue together reach the views as one batch.
    void append(std::vector<Line> lines);
    // The lines of one received frame (its messages, then its speech); nothing for a frame without
    // text. Main queue or a movie's playback thread.
    void appendSpeechBubbles(const TWGameState& gameState, const LabelConfigurationProtocol& labels);
    // Starts the log of a new log-in; the stored lines are gone when it returns.
    void restart(const std::string& characterName);
    // Appends `batch` to `lines` and drops the oldest until at most `maximumCount` remain and
    // their text takes at most `maximumBytes` (the newest line always stays); `textBytes` is the
    // size of the kept lines' text. Of a batch longer than `maximumCount`, only its newest lines
    // are taken.
    static void keepNewest(std::deque<Line>& lines, std::size_t& textBytes, std::vector<Line> batch,
                           std::size_t maximumCount, std::size_t maximumBytes);
    // The newest line. Any thread; sees every earlier append.
    std::optional<Line> lastLine() const;
    // How many lines are stored. Any thread; sees every earlier append.
    std::size_t lineCount() const;

    // The lines of one frame, all with `timestamp`: the messages, then one line per speech bubble.
    static std::vector<Line> frameLines(const TWGameState& gameState, const LabelConfigurationProtocol& labels,
                                        Clock::time_point timestamp);
    // "M/d/yy h:mm:ssa " in local time, with "a" and "p" for AM and PM ("3/7/24 9:05:01p ").
    static std::string formatTimestamp(Clock::time_point timestamp);

private:
    struct Views {
        std::mutex mutex;
        std::weak_ptr<SidebarView> sidebar;
        std::weak_ptr<TextLogView> loggerView;

        struct Locked {
            std::shared_ptr<SidebarView> sidebar;
            std::shared_ptr<TextLogView> loggerView;
        };
        // Both views as they stand now, either null once gone.
        Locked lock() {
            std::lock_guard guard(mutex);
            return {sidebar.lock(), loggerView.lock()};
        }
    };

    // The stored lines, touched only under their mutex. An append stores its lines there itself,
    // so a burst of appends leaves no work queued behind it.
    struct Storage {
        std::mutex mutex;
        std::deque<Line> lines;  // oldest first
        std::size_t textBytes = 0;  // the sum of the stored lines' text sizes
    };

    // What waits for the main queue, in call order: lines, and the restarts between them. Lines
    // appended one after the other join one batch; one drain block is posted when the first thing
    // arrives and takes everything that has come by the time it runs.
    struct Waiting {
        struct Step {
            std::vector<Line> lines;
            std::optional<std::string> restartName;  // set: a restart, and no lines
            std::size_t droppedBefore = 0;           // lines the guard dropped from the batch's start
            Clock::time_point droppedAt;             // when the newest of them was made
        };
        std::mutex mutex;
        std::vector<Step> steps;
        // What the steps hold but the room of `steps` itself: each batch's room for lines and what
        // its lines and restart names keep outside themselves.
        std::size_t bytes = 0;
        std::size_t droppedLines = 0;  // by the guard, since the last drain
        bool drainPosted = false;
        std::shared_ptr<WaitingTextBudget> budget;
        std::size_t told = 0;  // what the budget was last told this log holds

        std::size_t heldBytes() const { return bytes + steps.capacity() * sizeof(Step); }
        // Tells the budget what is held now.
        void tell();
    };

    void post(Waiting::Step step);
    // The guard (defaultMaximumWaitingBytes): drops the oldest waiting lines until a thirty-second
    // of `allowance` is free, or only the newest line is left.
    void makeRoom(std::size_t allowance);
    // The most lines' room a waiting batch grows by at once, under `allowance`.
    static std::size_t growthLines(std::size_t allowance);
    static void drain(Waiting& waiting, Views& views);

    const std::shared_ptr<Storage> storage_;
    const std::shared_ptr<Waiting> waiting_;
    const std::shared_ptr<Views> views_;
    const std::size_t maximumLineCount_;
    const std::size_t maximumTextBytes_;
    const std::function<Clock::time_point()> now_;
};
