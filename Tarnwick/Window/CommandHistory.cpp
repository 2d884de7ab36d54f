/*
 * Keeps submitted lines and steps a cursor through them, wrapping at both ends; recording leaves
 * the cursor where it is.
 */
#include "Tarnwick/Window/CommandHistory.h"

void CommandHistory::record(const std::string& line) {
    if (!entries_.empty() && entries_.back() == line) return;
    entries_.push_back(line);
    if (entries_.size() > capacity) entries_.erase(entries_.begin(), entries_.end() - capacity);
}

void CommandHistory::back() {
    if (!cursor_ || *cursor_ == 0 || *cursor_ > entries_.size()) {
        // The history must not be empty here, or size() - 1 would wrap around; stepBack checks
        // that first.
        cursor_ = entries_.size() - 1;
    } else {
        --*cursor_;
    }
}

void CommandHistory::forward() {
    if (!cursor_) {
        cursor_ = 0;
    } else {
        ++*cursor_;
        if (*cursor_ >= entries_.size()) cursor_ = 0;
    }
}

std::optional<std::string> CommandHistory::stepBack(const std::string& current) {
    if (entries_.empty()) return std::nullopt;
    back();
    // With a, b, c, no cursor and current c, the first back() lands on c and this one on b.
    if (entries_[*cursor_] == current) back();
    return entries_[*cursor_];
}

std::optional<std::string> CommandHistory::stepForward(const std::string& current) {
    if (entries_.empty()) return std::nullopt;
    forward();
    if (entries_[*cursor_] == current) forward();
    return entries_[*cursor_];
}
