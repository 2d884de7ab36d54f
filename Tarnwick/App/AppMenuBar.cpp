/*
 * Turns the table of menu commands into the menus of one window and keeps the items in step with
 * the program's state. The constructor gives an action to the table's plain rows and a submenu to
 * a label row, and commands_ records which command an action stands for. Opening a menu, choosing
 * an item and validateAll() ask the handler for the current state through stateFor(); choose()
 * then passes an enabled command on to the handler. Visibility takes a separate path: it depends
 * on settings, not on a window, and updateVisibility() applies it.
 */
#include "Tarnwick/App/AppMenuBar.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>

#include <algorithm>

AppMenuBar::AppMenuBar(QWidget* window, Handler handler)
    : QMenuBar(window), window_(window), handler_(std::move(handler)) {
    setObjectName("AppMenuBar");
    // Each command's title, key and place are its row's (MenuCommands.cpp); the keys are Ctrl
    // chords, as for Quit below.
    QMenu* menus[] = {addMenu(tr("&Game")), addMenu(tr("&Player")), addMenu(tr("&Item")), addMenu(tr("&Window"))};
    for (std::size_t i = 0; i < menuCommandCount; ++i) {
        const MenuCommandRow& row = menuCommandRow(static_cast<MenuCommand>(i));
        // row.menu is used as an index, so the array above has to list the menus in the order of
        // the MenuBarMenu values. Within a menu the items appear in the order of the MenuCommand
        // values.
        QMenu* menu = menus[static_cast<std::size_t>(row.menu)];
        if (row.separatorBefore) menu->addSeparator();
        if (!row.labelItems) {
            add(menu, row);
            continue;
        }
        labelMenu_ = menu->addMenu(QCoreApplication::translate("AppMenuBar", row.title));
        addLabel("NONE", tr("None"));
        labelSeparator_ = labelMenu_->addSeparator();
        labelMenu_->addSeparator();
        addLabel("BLOCK", tr("Block"));
        addLabel("IGNORE", tr("Ignore"));
    }
    QMenu* game = menus[static_cast<std::size_t>(MenuBarMenu::game)];
    game->addSeparator();
    quit_ = game->addAction(tr("Quit Tarnwick"));
    quit_->setObjectName("quit");
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // exit(), not quit(): quit() first asks every window to close, and a main window that still
    // plays refuses, which would silently cancel the quit the player asked for.
    connect(
        quit_, &QAction::triggered, this,
        [this] {
            if (handler_.quit)
                handler_.quit();
            else
                QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);

    // Taken before the window can add menus of its own, so the list holds just the menus made
    // here, the label submenu included; validateAll() tells the two kinds apart by it.
    for (QMenu* menu : findChildren<QMenu*>()) ownMenus_.push_back(menu);
    for (QMenu* menu : ownMenus_)
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            if (menu == labelMenu_) refreshLabelItems();
            validateMenu(menu);
        });
    updateVisibility();
    // The items follow their settings on every change, not only when a key or a menu looks.
    if (handler_.observeVisibility)
        visibilityObservations_ = handler_.observeVisibility([this] {
            // Ending the observations waits for a call in progress, so `this` still stands here;
            // a call queued for a bar destroyed meanwhile is dropped with it.
            QMetaObject::invokeMethod(this, [this] { updateVisibility(); }, Qt::QueuedConnection);
        });
}

AppMenuBar::~AppMenuBar() { visibilityObservations_.clear(); }

AppMenuBar* AppMenuBar::of(QWidget* window) {
    auto* main = qobject_cast<QMainWindow*>(window);
    if (!main) return nullptr;
    // menuWidget() is asked because QMainWindow::menuBar() would create an empty bar for a window
    // that has none.
    return qobject_cast<AppMenuBar*>(main->menuWidget());
}

AppMenuBar* AppMenuBar::any() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* bar = of(window)) return bar;
    return nullptr;
}

QAction* AppMenuBar::add(QMenu* menu, const MenuCommandRow& row) {
    QAction* action = menu->addAction(QCoreApplication::translate("AppMenuBar", row.title));
    if (row.key) action->setShortcut(QKeySequence(row.key));
    action->setCheckable(row.checkable);
    // Kept on the action because validateAction() replaces the whole text and has to put the '&'
    // back.
    if (row.mnemonic) action->setProperty("mnemonic", row.mnemonic);
    actions_[row.command] = action;
    commands_[action] = row.command;
    connect(action, &QAction::triggered, this, [this, action] { choose(action); });
    return action;
}

QAction* AppMenuBar::addLabel(const std::string& identifier, const QString& title) {
    QAction* action = new QAction(title, labelMenu_);
    action->setCheckable(true);
    action->setData(QString::fromStdString(identifier));
    if (identifier == "BLOCK" || identifier == "IGNORE" || identifier == "NONE" || !labelSeparator_)
        labelMenu_->addAction(action);
    else
        labelMenu_->insertAction(labelSeparator_, action);
    labelActions_[identifier] = action;
    // The label items share one command, so the identifier stored as the action's data is what
    // tells them apart.
    commands_[action] = MenuCommand::assignLabel;
    connect(action, &QAction::triggered, this, [this, action] { choose(action); });
    return action;
}

void AppMenuBar::refreshLabelItems() {
    if (!handler_.labelNames) return;
    for (const std::string& name : handler_.labelNames()) {
        // Skips labels that already have an item, so repeated openings add no duplicates. The
        // title alone is capitalized: "red" shows as "Red" while its identifier stays "red".
        if (labelActions_.count(name)) continue;
        QString title = QString::fromStdString(name);
        if (!title.isEmpty()) title[0] = title[0].toUpper();
        addLabel(name, title);
    }
}

QAction* AppMenuBar::action(MenuCommand command) const {
    auto found = actions_.find(command);
    return found == actions_.end() ? nullptr : found->second;
}

QAction* AppMenuBar::labelAction(const std::string& identifier) const {
    auto found = labelActions_.find(identifier);
    return found == labelActions_.end() ? nullptr : found->second;
}

std::optional<MenuItemState> AppMenuBar::stateFor(QAction* action, QWidget* window) const {
    auto found = commands_.find(action);
    // No state means that the caller leaves the item as it is; that covers the separators and
    // Quit, which have no entry in commands_.
    if (found == commands_.end() || !handler_.validate) return std::nullopt;
    std::optional<std::string> identifier;
    if (found->second == MenuCommand::assignLabel) identifier = action->data().toString().toStdString();
    return handler_.validate(found->second, window, identifier);
}

void AppMenuBar::validateAction(QAction* action) {
    const auto validated = stateFor(action, window_);
    if (!validated) return;
    const MenuItemState& state = *validated;
    action->setEnabled(state.enabled);
    if (state.title) {
        // Names in titles are shown as they are ('&' would mark a mnemonic); an item with a
        // mnemonic letter keeps it when its title has that letter.
        QString title = QString::fromStdString(*state.title).replace('&', "&&");
        // The '&' in a name is doubled before the mnemonic is added, or the marker would be
        // doubled too. With the mnemonic "k", "Kick Tom & Ann" becomes "Kick Tom && Ann" and then
        // "&Kick Tom && Ann".
        const QString mnemonic = action->property("mnemonic").toString();
        if (!mnemonic.isEmpty()) {
            const int at = title.indexOf(mnemonic, 0, Qt::CaseInsensitive);
            if (at >= 0) title.insert(at, '&');
        }
        action->setText(title);
    }
    if (state.checked && action->isCheckable()) action->setChecked(*state.checked);
}

void AppMenuBar::validateMenu(QMenu* menu) {
    for (QAction* action : menu->actions()) {
        if (QMenu* sub = action->menu()) {
            if (sub == labelMenu_) refreshLabelItems();
            validateMenu(sub);
        } else {
            validateAction(action);
        }
    }
}

void AppMenuBar::validateAll() {
    updateVisibility();
    refreshLabelItems();
    for (const auto& [action, command] : commands_) validateAction(action);
    // The window's own menus validate their items when they are about to open; a key equivalent
    // must find them as fresh as an opened menu would.
    for (QAction* item : actions())
        if (QMenu* menu = item->menu(); menu && std::find(ownMenus_.begin(), ownMenus_.end(), menu) == ownMenus_.end())
            emit menu->aboutToShow();
}

bool AppMenuBar::runKeyEquivalent(const QKeySequence& keys, QWidget* window) {
    // Label items are given no shortcut, which equals an empty sequence, so without this test an
    // empty key could match one of them.
    if (keys.isEmpty()) return false;
    updateVisibility();
    if (quit_->shortcut() == keys) {
        quit_->trigger();
        return true;
    }
    for (const auto& [action, command] : commands_) {
        if (action->shortcut() != keys || !action->isVisible()) continue;
        // Asks about the window the key was pressed in and leaves the items of this bar untouched,
        // since they show the state of window_.
        const auto state = stateFor(action, window);
        if (state && state->enabled && handler_.run) handler_.run(command, window, std::nullopt);
        return true;
    }
    return false;
}

bool AppMenuBar::choose(QAction* action) {
    auto found = commands_.find(action);
    if (found == commands_.end()) return false;
    // The state may have changed since the menu opened. Qt has also flipped the mark of a
    // checkable item before the signal arrives, and validating sets it back to the reported state,
    // if there is one.
    validateAction(action);
    if (!action->isEnabled() || !handler_.run) return false;
    std::optional<std::string> identifier;
    if (found->second == MenuCommand::assignLabel) identifier = action->data().toString().toStdString();
    handler_.run(found->second, window_, identifier);
    return true;
}

void AppMenuBar::updateVisibility() {
    const MenuVisibility visibility = handler_.visibility ? handler_.visibility() : MenuVisibility{};
    // Goes over actions_, so label items and Quit stay out of it and keep their visibility.
    for (const auto& [command, action] : actions_) action->setVisible(isShown(menuCommandRow(command).shown, visibility));
}
