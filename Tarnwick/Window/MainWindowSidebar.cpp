#include "Tarnwick/Window/MainWindowSidebar.h"

#include "Tarnwick/Window/LogLineFormat.h"

#include <cstddef>

// The sink is handed every batch under the lock, so it gets them in the order they were kept:
// a refill taken at attach() never reaches it after a line appended later.
void MainWindowSidebar::append(const std::vector<TWSessionLog::Line>& lines) {
    // Only what a view shows of each line is copied, kept and handed on: a giant line is read
    // no further than its shown part.
    std::vector<TWSessionLog::Line> shown;
    shown.reserve(lines.size());
    for (const TWSessionLog::Line& line : lines) {
        shown.push_back({.timestamp = line.timestamp,
                         .color = line.color,
                         .bold = line.bold,
                         .italic = line.italic,
                         .underline = line.underline,
                         .text = line.text.substr(0, shownLogLineBytes),
                         .sidebar = line.sidebar});
    }
    std::lock_guard lock(mutex_);
    if (sink_) sink_(shown, false);
    TWSessionLog::keepNewest(lines_, keptBytes_, std::move(shown), TWSessionLog::sidebarMaximumLineCount,
                             maximumKeptBytes);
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
