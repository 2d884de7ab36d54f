/*
 * Turns the session's notifications into inventory rows and the user's clicks and keys into
 * commands or hot key changes. An active state goes through stateChanged to buildRows, which
 * records what the rows should be made from; startBuild makes them on a global queue from copies,
 * and applyRows puts them in the table on the main queue. Commands go out through connection_,
 * which the log-in and active states set and later states may drop. The controller must be owned
 * by a shared_ptr before start is called.
 */
#include "Tarnwick/Auxiliary/TWInventoryViewController.h"

#include "Platform/Core/WholeNumber.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Auxiliary/SessionStatesOnMainQueue.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Window/PixelImageQt.h"
#include "Tarnwick/Window/WindowFront.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

// ---- footer ----

void RXFooterBarView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect() & rect(), palette().color(QPalette::Window));
    painter.fillRect(QRect(0, 0, width(), 1), palette().color(QPalette::Mid));
}

// ---- view controller ----

TWInventoryViewController::TWInventoryViewController(TWGameSession& session, SideWindowEnvironment environment)
    : session_(session),
      environment_(std::move(environment)),
      content_([](QWidget* view) { return new InventoryTableView(view); }, QStringLiteral("inventoryTable"),
               new RXFooterBarView, QStringLiteral("0 items. 32 slots free"), QStringLiteral("inventoryFooter"),
               [this] { selectionChanged(); }) {
    InventoryTableView* table = content_.table();
    table->setInventoryDelegate(this);
    QObject::connect(table, &InventoryTableView::rowDoubleClicked, table, [this](int row) { doubleClicked(row); });
}

TWInventoryViewController::~TWInventoryViewController() { observers_.clear(); }

void TWInventoryViewController::start() {
    // This is empty until a shared_ptr owns the controller, so registration can't happen in the
    // constructor: the handlers would never get a live controller.
    std::weak_ptr<TWInventoryViewController> weak = weak_from_this();
    auto& center = session_.notificationCenter();
    observers_.push_back(
        center.observe<SessionStatusChanged>(session_.shared_from_this(), [weak](const SessionStatusChanged& event) {
            if (auto self = weak.lock()) self->stateChanged(event);
        }));
    observers_.push_back(center.observe<InventoryHotkeyPressed>(session_.shared_from_this(),
                                                                [weak](const InventoryHotkeyPressed& event) {
                                                                    // The event is copied into the task, and the
                                                                    // controller is looked up only when the task runs on
                                                                    // the main queue, where hotKeys_ and connection_ are
                                                                    // used. A press that outlives the controller does
                                                                    // nothing.
                                                                    DispatchQueue::main()->async([weak, event] {
                                                                        if (auto self = weak.lock())
                                                                            self->hotKeyPressed(event.index);
                                                                    });
                                                                }));
}

void TWInventoryViewController::stateChanged(const SessionStatusChanged& event) {
    actOnMainQueue(weak_from_this(), event, [](const auto& self, const TWGameSession::State& state) {
        if (const auto* active = state.as<TWGameSession::State::active>()) {
            // Runs for each active frame and before buildRows, so that a new character's hot keys
            // are already loaded when the build inputs are compared.
            self->didLogIn(active->connection, active->gameState.playerMobileName());
            self->buildRows(active->gameState);
        } else if (const auto* succeeded = state.as<TWGameSession::State::loginSucceeded>()) {
            self->didLogIn(succeeded->connection, succeeded->characterName);
        } else if (state.is<TWGameSession::State::loggingIn>()) {
            self->clearRows();
        } else {
            // Without a connection, hot keys and double clicks send nothing, but the rows stay on
            // show.
            self->connection_.reset();
        }
    });
}

void TWInventoryViewController::didLogIn(std::shared_ptr<TWConnectionProtocol> connection,
                                         const std::string& characterName) {
    connection_ = std::move(connection);
    // A frame that does not know the player's own mobile yet names nobody: keep the log-in's name.
    if (characterName.empty() || characterName_ == characterName) return;
    // Reached only when the name changes, so the stored keys are read once for a character and not
    // with each frame.
    characterName_ = characterName;
    loadHotKeys(characterName);
}

void TWInventoryViewController::loadHotKeys(const std::string& characterName) {
    UserDefaults& store = environment_.resolvedStore();
    // Slots 0 to 9 are all filled again below, so no key of the previous character survives.
    hotKeys_.clear();
    for (std::int64_t slot = 0; slot <= 9; ++slot)
        hotKeys_[slot] = HotKeyTarget::fromString(store.stringForKey(HotKeyTarget::defaultsKey(characterName, slot)));
}

void TWInventoryViewController::buildRows(const TWGameState& gameState) {
    auto assets = session_.environment().resolvedAppSession().assets();
    std::shared_ptr<TWImageCache> cache = assets ? assets->imageCache() : nullptr;
    // Most frames carry the inventory unchanged: the rows stand as they are.
    BuildInputs inputs{gameState.inventory().items(), hotKeys_, std::move(cache)};
    // Hot keys and cache count as well as items: a frame with the same items still gets a build
    // after a key was reassigned, or when the image cache becomes available.
    if (wanted_ == inputs) return;
    // Stored before asking, because startBuild reads wanted_, and so does a waiting build when its
    // turn comes. If frames B and C arrive while A is being built, C overwrites B and only C is
    // built next.
    wanted_ = std::move(inputs);
    if (builds_.ask()) startBuild();
}

void TWInventoryViewController::startBuild() {
    ++rowBuilds_;
    // Travels with the build, so that delivered can tell a result from before a reset in
    // clearRows.
    const std::uint64_t generation = builds_.generation();
    // The build works from copies: the items of the latest frame and the hot keys as they are now.
    wanted_->hotKeys = hotKeys_;
    std::weak_ptr<TWInventoryViewController> weak = weak_from_this();
    DispatchQueue::global(QualityOfService::userInitiated)
        ->async([weak, generation, items = wanted_->items, hotKeys = wanted_->hotKeys, cache = wanted_->cache] {
            InventoryIconSource icons;
            if (cache)
                icons = [cache](std::uint32_t id) -> PixelImage {
                    // An image that throws or has no frames gives an empty picture, so one bad
                    // item doesn't cost the whole table its rows.
                    try {
                        auto image = cache->staticImage(id);
                        if (image && !image->frames.empty()) return image->frames.front();
                    } catch (const std::exception&) {}
                    return {};
                };
            auto rows = buildInventoryRows(items, hotKeys, icons);
            const std::size_t itemCount = items.size();
            DispatchQueue::main()->async([weak, generation, rows = std::move(rows), itemCount]() mutable {
                // The controller is locked only here, so the worker thread can never hold the last
                // reference and destroy widgets. The callback given to delivered starts the
                // waiting build.
                auto self = weak.lock();
                if (self && self->builds_.delivered(generation, [&] { self->startBuild(); }))
                    self->applyRows(std::move(rows), itemCount);
            });
        });
}

void TWInventoryViewController::applyRows(std::vector<InventoryItem> rows, std::size_t itemCount) {
    if (!model()) return;
    // Set before the early return below, so the footer follows the item count even when the rows
    // stay as they are.
    footer()->setText(QString::fromStdString(inventoryFooterText(itemCount)));
    if (!inventoryRowsDiffer(model()->rows(), rows)) return;
    // Replacing rows and selection makes the table report changes in between; selectionChanged
    // ignores them while this is set, and the session hears only the final selection at the end.
    applyingInventoryChange_ = true;
    std::optional<std::size_t> selection;
    const int selected = tableView()->selectedRow();
    // The old row has to be matched before setRows, which replaces the model's rows and takes the
    // new ones. With nothing selected the row is negative and the selection ends up cleared.
    if (selected >= 0 && std::size_t(selected) < model()->rows().size())
        selection = inventorySelectionAfterRebuild(model()->rows()[std::size_t(selected)], rows);
    model()->setRows(std::move(rows));
    if (selection)
        tableView()->selectionModel()->select(model()->index(int(*selection)), QItemSelectionModel::ClearAndSelect);
    else
        tableView()->selectionModel()->clearSelection();
    applyingInventoryChange_ = false;
    session_.selectItem(selectedItem());
}

void TWInventoryViewController::clearRows() {
    builds_.reset();
    // Forgetting the inputs makes the next frame build its rows even if it brings the same items
    // as before.
    wanted_.reset();
    if (model()) model()->setRows({});
    session_.selectItem(std::nullopt);
}

std::optional<TWGameState::Inventory::Item> TWInventoryViewController::selectedItem() const {
    const int row = tableView() ? tableView()->selectedRow() : -1;
    if (row < 0 || std::size_t(row) >= model()->rows().size()) return std::nullopt;
    return model()->rows()[std::size_t(row)].record;
}

void TWInventoryViewController::selectionChanged() {
    if (applyingInventoryChange_) return;
    session_.selectItem(selectedItem());
}

void TWInventoryViewController::selectRow(const std::optional<TWGameState::Inventory::Item>& item) {
    if (!model()) return;
    // Ends the round trip: a selection made in the table reaches the session, and when the session
    // reports it back there is nothing left to do.
    if (selectedItem() == item) return;
    const auto row = item ? inventoryRowMatching(model()->rows(), *item) : std::nullopt;
    if (row)
        tableView()->selectionModel()->select(model()->index(int(*row)), QItemSelectionModel::ClearAndSelect);
    else
        tableView()->selectionModel()->clearSelection();
}

void TWInventoryViewController::assignHotKey(int rowIndex, std::int64_t keyNumber) {
    updateHotKey(rowIndex, keyNumber, false);
}
void TWInventoryViewController::clearHotKey(int rowIndex) { updateHotKey(rowIndex, 0, true); }

void TWInventoryViewController::updateHotKey(int rowIndex, std::int64_t keyNumber, bool clear) {
    // The name is part of the storage key, so nothing can be assigned before a log-in. A negative
    // row would become a huge index in the conversion to size_t.
    if (!characterName_ || rowIndex < 0 || !model()) return;
    const auto writes =
        updateInventoryHotKey(model()->mutableRows(), hotKeys_, std::size_t(rowIndex), keyNumber, clear);
    UserDefaults& store = environment_.resolvedStore();
    for (const auto& [slot, text] : writes) store.set(HotKeyTarget::defaultsKey(*characterName_, slot), text);
    // The rows were edited in place through mutableRows, not through setRows, so the model has to
    // be told.
    model()->rowsChanged();
}

void TWInventoryViewController::hotKeyPressed(std::int64_t number) {
    const auto target = hotKeys_.find(number);
    if (target == hotKeys_.end() || !connection_) return;
    if (auto command = inventoryHotKeyCommand(target->second)) connection_->send(*command, false);
}

void TWInventoryViewController::doubleClicked(int row) {
    if (!connection_ || row < 0 || !model() || std::size_t(row) >= model()->rows().size()) return;
    // The signal carries only the row, so the modifiers come from the click the table remembered.
    const bool shift = tableView()->lastClickModifiers().testFlag(Qt::ShiftModifier);
    for (const auto& command : inventoryDoubleClickCommands(model()->rows()[std::size_t(row)], shift))
        connection_->send(command, false);
}

void TWInventoryViewController::forwardKeyDown(QKeyEvent* event) {
    QWidget* line = environment_.commandLine ? environment_.commandLine() : nullptr;
    if (!line) {
        logger_.error("Failed to forwardKeyDown in TWInventoryViewController");
        return;
    }
    // Window and focus move first, so that the keys typed after this one go straight to the
    // command line.
    makeKeyAndOrderFront(*line->window());
    line->setFocus(Qt::OtherFocusReason);
    // sendEvent doesn't take ownership, so a copy on the stack is enough, and the original event's
    // accepted flag is left alone.
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(),
                   ushort(event->count()));
    QApplication::sendEvent(line, &copy);
}
