#pragma once
// The logic behind the saved-account name and password fields: which saved names to suggest, the
// suggestion popup's state (rows, highlight, explicit dismissal), how the fields treat editing
// commands while a popup may be shown, and the widget's look. The widgets draw and route events;
// what happens is decided here, on the main thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SavedAccountGeometry {
inline constexpr double widgetWidth = 22;  // the widget at the field's right end; the editor loses as much
inline constexpr double rowHeight = 41;
inline constexpr double popupGap = 2;  // the popup hangs this far below the field
}  // namespace SavedAccountGeometry

// The saved names that contain the typed text, ignoring case (Unicode lower case), in the order
// given; every name for an empty text.
std::vector<std::string> savedAccountSuggestions(const std::vector<std::string>& savedNames, std::string_view typed);

struct SuggestionRowFrame {
    double x = 0, y = 0, width = 0, height = 0;  // flipped: y counts down from the popup's top
    bool operator==(const SuggestionRowFrame&) const = default;
};

// The suggestion popup of one field.
class SavedAccountSuggestionList {
public:
    // New suggestions while the field is edited. Without `force`, a popup the user closed stays
    // closed (typing does not bring it back); with it, the popup opens again. Returns whether the
    // popup is now shown (an empty list shows a popup of zero height). The highlight is cleared.
    bool update(std::vector<std::string> suggestions, bool force);
    // Hides the popup; `explicitly` (Escape, complete, a row click) keeps typing from reopening it.
    // The suggestions and the highlight stay.
    void cancel(bool explicitly);
    // The field took the keyboard focus: the next typing may open the popup again.
    void clearCancelledExplicitly() { cancelledExplicitly_ = false; }

    bool shown() const { return shown_; }
    const std::vector<std::string>& suggestions() const { return suggestions_; }
    std::optional<std::size_t> selectedIndex() const { return selectedIndex_; }
    // The highlighted name, if any: what the field's action picks.
    std::optional<std::string> selectedSuggestion() const;

    // Arrow keys. Down without a highlight picks the first row and stops at the last; up from the
    // first row clears the highlight. Each returns whether the highlight changed.
    bool moveSelectionUp();
    bool moveSelectionDown();
    // The pointer entered or left a row; leaving clears the highlight only from that very row.
    bool mouseEntered(std::size_t index);
    bool mouseExited(std::size_t index);

    SuggestionRowFrame rowFrame(std::size_t index, double width) const;
    double contentHeight() const { return SavedAccountGeometry::rowHeight * static_cast<double>(suggestions_.size()); }

private:
    std::vector<std::string> suggestions_;
    std::optional<std::size_t> selectedIndex_;
    bool cancelledExplicitly_ = false;
    bool shown_ = false;
};

// Editing commands as the fields see them.
enum class SavedAccountCommand { moveUp, moveDown, insertTab, insertBacktab, cancelOperation, complete, other };

// What the field does with a command.
enum class SavedAccountCommandAction {
    moveSelectionUp,    // handled
    moveSelectionDown,  // handled
    askDelegate,        // tab and back-tab: the form's delegate decides (not handled when it has none)
    cancelExplicitly,   // handled: close the popup for good
    forceSuggestions,   // handled: open the popup even after an explicit close
    passOn,             // not handled: the default behaviour
};

// Commands of the field editor (arrows never move the insertion point while such a field is edited).
SavedAccountCommandAction fieldEditorCommandAction(SavedAccountCommand command);
// Commands that reach the field itself: Escape closes a shown popup, complete toggles it.
SavedAccountCommandAction fieldCommandAction(SavedAccountCommand command, bool popupVisible);

// The widget's colour: nothing drawn unless the field is edited and something is saved; then by
// the number of set flags among active, pushed and hovered.
enum class SavedAccountWidgetColour { none, controlText, accent, darkenedAccent };
SavedAccountWidgetColour savedAccountWidgetColour(bool editing, bool hasSuggestions, bool active, bool pushed,
                                                  bool hovered);
