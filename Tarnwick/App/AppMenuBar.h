#pragma once
// The menu bar of one main window: every application command as a QAction. Each menu validates
// its items each time it opens (enabled, title, check mark, from the rules of MenuCommands.h),
// and validateAll() does the same for every item before a shortcut is matched, so a shortcut runs
// only what the menu would offer. A chosen item runs on the session of this bar's window, never
// on whichever window became key meanwhile: the bar hands its own window to the handler.

#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/App/MenuCommands.h"

#include <QMenuBar>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;

class AppMenuBar : public QMenuBar {
    Q_OBJECT
public:
    struct Handler {
        // The item's state for the session of `window` (none when it has none or it ended).
        std::function<MenuItemState(MenuCommand, QWidget* window, const std::optional<std::string>& identifier)>
            validate;
        std::function<void(MenuCommand, QWidget* window, const std::optional<std::string>& identifier)> run;
        // The label names the label menu offers besides "NONE", "BLOCK" and "IGNORE".
        std::function<std::vector<std::string>()> labelNames;
        // The settings that show or hide the items whose rows say when they are shown.
        std::function<MenuVisibility()> visibility;
        // Follows the settings behind that answer: `changed` runs, on any thread, after each
        // change; the bar then shows or hides the items on the main thread. The observations end
        // with the bar.
        std::function<std::vector<DefaultsObservation>(std::function<void()> changed)> observeVisibility;
        // The Quit item; none: the application exits at once.
        std::function<void()> quit;
    };

    AppMenuBar(QWidget* window, Handler handler);
    ~AppMenuBar() override;

    // The bar of a main window; none for a window without one.
    static AppMenuBar* of(QWidget* window);
    // The bar of some main window: every bar runs the same items for whichever window it is given.
    static AppMenuBar* any();

    QAction* action(MenuCommand command) const;
    // The label item with this identifier ("NONE", "BLOCK", "IGNORE" or a label name).
    QAction* labelAction(const std::string& identifier) const;

    // Validates every item of `menu` (its submenus included).
    void validateMenu(QMenu* menu);
    // Validates every item and applies the visibility of the optional items. Menus the
    // window added to the bar (its View menu) are validated too, as when they open.
    void validateAll();
    // Runs the item if it is still valid; true when it ran.
    bool choose(QAction* action);
    // A key pressed in a window without a menu bar of its own (a side window, the preferences):
    // runs the application item with these keys for that window, validated for it first. True
    // when an item has these keys, whether or not it could run; the key is then used up.
    bool runKeyEquivalent(const QKeySequence& keys, QWidget* window);

private:
    QAction* add(QMenu* menu, const MenuCommandRow& row);
    QAction* addLabel(const std::string& identifier, const QString& title);
    void refreshLabelItems();
    void validateAction(QAction* action);
    std::optional<MenuItemState> stateFor(QAction* action, QWidget* window) const;
    void updateVisibility();

    QPointer<QWidget> window_;
    Handler handler_;
    std::map<MenuCommand, QAction*> actions_;
    std::map<std::string, QAction*> labelActions_;
    std::map<QAction*, MenuCommand> commands_;
    std::vector<QMenu*> ownMenus_;
    QMenu* labelMenu_ = nullptr;
    QAction* labelSeparator_ = nullptr;
    QAction* quit_ = nullptr;
    std::vector<DefaultsObservation> visibilityObservations_;
};
