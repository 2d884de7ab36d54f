/*
 * Narrows the saved names to those matching the typed text, and keeps what one suggestion popup
 * shows: its rows, its highlight and whether it is open. Names pass from the filter into update,
 * arrow keys and the pointer then move the highlight, and selectedSuggestion reads the result. The
 * free functions after the list hold no state: they map an editing command or a set of widget
 * flags to an answer for the caller to act on.
 */
#include "Tarnwick/Login/SavedAccountSuggestions.h"

#include "Platform/Unicode/UnicodeText.h"

using unicodetext::lowercased;

std::vector<std::string> savedAccountSuggestions(const std::vector<std::string>& savedNames, std::string_view typed) {
    if (typed.empty()) return savedNames;
    const std::string needle = lowercased(typed);
    std::vector<std::string> matches;
    for (const auto& name : savedNames) {
        if (lowercased(name).find(needle) != std::string::npos) matches.push_back(name);
    }
    return matches;
}

bool SavedAccountSuggestionList::update(std::vector<std::string> suggestions, bool force) {
    // A popup kept closed returns here with shown_ still false, before the new names are stored,
    // so its old rows and highlight stay.
    if (!force && cancelledExplicitly_) return shown_;
    cancelledExplicitly_ = false;
    suggestions_ = std::move(suggestions);
    // The index counted rows of the previous list and could point at another name in the new one.
    selectedIndex_.reset();
    shown_ = true;
    return shown_;
}

void SavedAccountSuggestionList::cancel(bool explicitly) {
    if (explicitly) cancelledExplicitly_ = true;
    shown_ = false;
}

std::optional<std::string> SavedAccountSuggestionList::selectedSuggestion() const {
    if (!selectedIndex_ || *selectedIndex_ >= suggestions_.size()) return std::nullopt;
    return suggestions_[*selectedIndex_];
}

bool SavedAccountSuggestionList::moveSelectionUp() {
    if (!selectedIndex_) return false;
    if (*selectedIndex_ == 0) {
        selectedIndex_.reset();
    } else {
        --*selectedIndex_;
    }
    return true;
}

bool SavedAccountSuggestionList::moveSelectionDown() {
    if (suggestions_.empty()) return false;
    if (!selectedIndex_) {
        selectedIndex_ = 0;
        return true;
    }
    // With three rows and index 2, 2 + 1 >= 3 holds, so the highlight stays on the last row.
    if (*selectedIndex_ + 1 >= suggestions_.size()) return false;
    ++*selectedIndex_;
    return true;
}

bool SavedAccountSuggestionList::mouseEntered(std::size_t index) {
    // An empty optional equals no index, so entering a row with nothing highlighted passes this
    // test.
    if (index >= suggestions_.size() || selectedIndex_ == index) return false;
    selectedIndex_ = index;
    return true;
}

bool SavedAccountSuggestionList::mouseExited(std::size_t index) {
    if (selectedIndex_ != index) return false;
    selectedIndex_.reset();
    return true;
}

SuggestionRowFrame SavedAccountSuggestionList::rowFrame(std::size_t index, double width) const {
    return {0, SavedAccountGeometry::rowHeight * static_cast<double>(index), width, SavedAccountGeometry::rowHeight};
}

SavedAccountCommandAction fieldEditorCommandAction(SavedAccountCommand command) {
    switch (command) {
    case SavedAccountCommand::moveUp: return SavedAccountCommandAction::moveSelectionUp;
    case SavedAccountCommand::moveDown: return SavedAccountCommandAction::moveSelectionDown;
    case SavedAccountCommand::insertTab:
    case SavedAccountCommand::insertBacktab: return SavedAccountCommandAction::askDelegate;
    default: return SavedAccountCommandAction::passOn;
    }
}

SavedAccountCommandAction fieldCommandAction(SavedAccountCommand command, bool popupVisible) {
    switch (command) {
    case SavedAccountCommand::cancelOperation:
        return popupVisible ? SavedAccountCommandAction::cancelExplicitly : SavedAccountCommandAction::passOn;
    case SavedAccountCommand::complete:
        return popupVisible ? SavedAccountCommandAction::cancelExplicitly : SavedAccountCommandAction::forceSuggestions;
    default: return SavedAccountCommandAction::passOn;
    }
}

SavedAccountWidgetColour savedAccountWidgetColour(bool editing, bool hasSuggestions, bool active, bool pushed,
                                                  bool hovered) {
    if (!editing || !hasSuggestions) return SavedAccountWidgetColour::none;
    // Only the count matters: active and hovered give 2, the darkened accent, while one flag or
    // all three fall to default, the plain accent.
    switch (int(active) + int(pushed) + int(hovered)) {
    case 0: return SavedAccountWidgetColour::controlText;
    case 2: return SavedAccountWidgetColour::darkenedAccent;
    default: return SavedAccountWidgetColour::accent;
    }
}
