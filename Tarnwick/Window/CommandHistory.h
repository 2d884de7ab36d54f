#pragma once
// The typed-line box's history of submitted lines (TWTypedLineTextBox.h). No Qt: a plain value
// the box owns and uses on the main thread.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Submitted lines, oldest first, at most 100, the newest never repeated; a cursor for stepping.
class CommandHistory {
public:
    static constexpr std::size_t capacity = 100;

    void record(const std::string& line);
    // The entry to show for an older (back) or newer (forward) step from the box's `current`
    // text; nothing while the history is empty. Skips an entry equal to `current` once.
    std::optional<std::string> stepBack(const std::string& current);
    std::optional<std::string> stepForward(const std::string& current);
    void resetCursor() { cursor_.reset(); }

    const std::vector<std::string>& entries() const { return entries_; }
    std::optional<std::size_t> cursor() const { return cursor_; }

private:
    void back();
    void forward();

    std::vector<std::string> entries_;
    std::optional<std::size_t> cursor_;
};
