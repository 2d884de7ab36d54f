#include "Tarnwick/Window/MainWindowSidebar.h"

#include "Tarnwick/Window/LogLineFormat.h"

#include <cstddef>

// The sink is handed every batch under the lock, so it gets them in the order they were kept:
// a refill taken at attach() never reaches it after a line appended later.
void MainWindowSidebar::append(const std::vector<TWSessionLog::Line>& lines) {
    constexpr std::size_t maximum = TWSessionLog::sidebarMaximumLineCount;
    std::lock_guard lock(mutex_);
    // Of a batch longer than the store, only its newest lines are kept.
    const auto newest = lines.size() > maximum ? lines.end() - static_cast<std::ptrdiff_t>(maximum) : lines.begin();
    for (auto it = newest; it != lines.end(); ++it) {
        // Only what a view shows of each line.
        lines_.push_back(*it);
        std::string& text = lines_.back().text;
        if (text.size() > shownLogLineBytes) {
            text.resize(shownLogLineBytes);
            text.shrink_to_fit();
        }
        keptBytes_ += text.size();
    }
    while (lines_.size() > maximum || (keptBytes_ > maximumKeptBytes && lines_.size() > 1)) {
        keptBytes_ -= lines_.front().text.size();
        lines_.pop_front();
    }
    if (sink_) sink_(lines, false);
}

void MainWindowSidebar::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    keptBytes_ = 0;
    if (sink_) sink_({}, true);
}

void MainWindowSidebar::attach(Sink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
    if (sink_) sink_(std::vector<TWSessionLog::Line>(lines_.begin(), lines_.end()), true);
}

std::vector<TWSessionLog::Line> MainWindowSidebar::lines() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}
