#pragma once
// TypedLineTextBox: the main window's typed-line text box as the session and its macros see it.
// Positions are UTF-8 byte offsets into `text()`. Main queue only.

#include <cstddef>
#include <string>

class TypedLineTextBox {
public:
    struct Range {
        std::size_t location = 0;
        std::size_t length = 0;
        bool operator==(const Range&) const = default;
    };
    virtual ~TypedLineTextBox() = default;
    virtual std::string text() const = 0;
    virtual Range selectedRange() const = 0;
    virtual void setText(const std::string& text) = 0;
    virtual void selectAll() = 0;
    // Replaces `range` (clamped to the text) with `replacement`.
    virtual void replaceRange(Range range, const std::string& replacement) = 0;
};
