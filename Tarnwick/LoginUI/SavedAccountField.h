#pragma once
// The name and password fields of the log-in forms. The name field offers the saved names in a
// popup under it (arrows move the highlight, Return or a click picks, Escape closes it for good
// until the complete command, Ctrl+Space or the field's chevron, opens it again). The popup stays
// on the screen: rows the screen has no room for are scrolled to. It takes the mouse as a list
// does (the row under the pointer is highlighted, the wheel and the scroll bar scroll it), also
// inside a form that is a popup itself; a press of any button on the field goes on to the field
// and keeps it, a press anywhere else closes it alone and goes on to what lies under it in the
// field's window, and the keys go on reaching the field while it is shown.
// The password field is the same field in secure mode: it never asks for suggestions, so nothing
// built from a password being typed is ever looked up or shown.
#include "Tarnwick/Login/SavedAccountSuggestions.h"

#include <QLineEdit>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QListWidget;
class QMouseEvent;
class QPixmap;
class TWAssets;

class SavedAccountField : public QLineEdit {
    Q_OBJECT
public:
    enum class Kind { plain, secure };
    using SuggestionProvider = std::function<std::vector<std::string>(const std::string& typed)>;

    explicit SavedAccountField(Kind kind, QWidget* parent = nullptr);
    ~SavedAccountField() override;

    Kind kind() const { return kind_; }
    // The names to offer for a typed text (the form answers). Ignored by a secure field.
    void setSuggestionProvider(SuggestionProvider provider);

    // The highlighted name of the shown popup, if any.
    std::optional<std::string> selectedSuggestion() const;
    bool popupVisible() const;
    const SavedAccountSuggestionList& suggestionList() const { return list_; }
    // Nothing at all is saved (no widget, no popup).
    bool hasNoSuggestions() const;

    // Asks for suggestions of the current text; `force` reopens a popup the user closed.
    void updateSuggestions(bool force);
    void cancelSuggestions(bool explicitly);
    // The widget at the right end: opens or closes the popup.
    void complete();

    // Where the rows' picture comes from; none: no assets (the rows show the unlocked lock).
    void setAssets(std::function<std::shared_ptr<TWAssets>()> assets);
    // The picture every row shows: the first frame of picture 732 of the image file, at its own
    // size; an unlocked lock while there are no assets or the picture cannot be had.
    static QPixmap rowPicture(const std::shared_ptr<TWAssets>& assets);

signals:
    // Tab (backward false) or Shift-Tab (true); the form moves the focus.
    void tabCommand(bool backward);
    // Return, or a click on a row: the form reads selectedSuggestion().
    void fieldAction();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPopup();
    // Where the popup goes on the screen: under the field, as tall as its rows or as the rows the
    // screen has room for.
    QRect popupFrame() const;
    void syncHighlight();
    void rowClicked(int row);
    // The popup's mouse events that are not its own: see eventFilter.
    bool popupMouseEvent(QObject* watched, QMouseEvent* event);
    void updateWidget();

    Kind kind_;
    SuggestionProvider provider_;
    std::function<std::shared_ptr<TWAssets>()> assets_;
    SavedAccountSuggestionList list_;
    QPointer<QListWidget> popup_;
    QAction* widgetAction_ = nullptr;
    std::optional<std::string> pickedOnClick_;
    // The row under the pointer, while it is over the popup's rows.
    std::optional<std::size_t> hoveredRow_;
    // Where a press on the field made while the popup is shown goes, until its buttons are up.
    QPointer<QWidget> fieldMouseTarget_;
};
