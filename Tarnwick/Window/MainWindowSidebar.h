#pragma once
// MainWindowSidebar: the session log's sidebar side of one main window.

#include "Tarnwick/Session/TWSessionLog.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// The session log's sidebar side. It exists from the window's construction (the session log
// writes into it from the start) and keeps the newest lines (at most
// TWSessionLog::sidebarMaximumLineCount, and of each only what a view shows) for the playing
// pane's sidebar view to take over.
class MainWindowSidebar final : public TWSessionLog::SidebarView {
public:
    // The most bytes of text kept, the newest line always: what the sidebar view shows at most
    // (a character of it is at most three bytes), however long the lines that arrive.
    static constexpr std::size_t maximumKeptBytes = 3'000'000;

    using Sink = std::function<void(const std::vector<TWSessionLog::Line>&, bool clearFirst)>;
    void append(const std::vector<TWSessionLog::Line>& lines) override;
    void clear() override;
    // Main thread: from now on lines go to `sink`; the kept lines are handed over at once. The
    // sink is called on the main thread (the session log calls the sidebar there) with the
    // sidebar's lock held: it only passes the lines on to the view.
    void attach(Sink sink);
    std::vector<TWSessionLog::Line> lines() const;

private:
    mutable std::mutex mutex_;
    // Once full, every batch drops as many lines from the front as it adds at the back.
    std::deque<TWSessionLog::Line> lines_;
    std::size_t keptBytes_ = 0;  // of the kept lines' texts
    Sink sink_;
};
