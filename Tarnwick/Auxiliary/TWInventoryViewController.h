#pragma once
// The controller of the session's inventory window (TWInventoryWindowController.h): a table of
// the logged-in character's items with a footer that counts items and free slots. It follows the
// session's state notifications, builds its rows off the main thread when a frame changed the
// items (from a snapshot of the items and hot keys; at most one build running and one waiting,
// RowBuildGate.h, so the rows end at the latest frame; a build that a log-in overtook is dropped)
// and replaces the table only when a shown row changed. A double click equips, unequips or uses
// an item; a digit pressed right after clicking a row ties that hot key to it, space or Delete
// unties it; Command (Ctrl) and a digit in the main window equips the item of that hot key. The
// selection follows the session's selected item both ways.

#ifndef Q_MOC_RUN
#include "Platform/Logging/Logging.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Auxiliary/InventoryRows.h"
#include "Tarnwick/Auxiliary/InventoryTableModel.h"
#include "Tarnwick/Auxiliary/InventoryTableView.h"
#include "Tarnwick/Auxiliary/RowBuildGate.h"
#include "Tarnwick/Auxiliary/SideTableContent.h"
#include "Tarnwick/Auxiliary/SideWindowEnvironment.h"
#include "Tarnwick/Network/TWConnectionProtocol.h"
#endif

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TWImageCache;
class TWGameSession;
struct SessionStatusChanged;

// A footer strip: the window background with a one-point separator line along its top edge.
class RXFooterBarView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TWInventoryViewController final : public InventoryTableViewDelegate,
                                        public std::enable_shared_from_this<TWInventoryViewController> {
public:
    TWInventoryViewController(TWGameSession& session, SideWindowEnvironment environment);
    ~TWInventoryViewController() override;
    // Registers the observers (they hold the controller weakly).
    void start();

    QWidget* view() const { return content_.view(); }
    InventoryTableView* tableView() const { return content_.table(); }
    InventoryTableModel* model() const { return content_.model(); }
    QLabel* footer() const { return content_.footer(); }
    const InventoryHotKeys& hotKeys() const { return hotKeys_; }
    const std::optional<std::string>& characterName() const { return characterName_; }
    // How many row builds started (frames with the same items build none; a burst of frames
    // while one runs makes one more).
    std::uint64_t rowBuilds() const { return rowBuilds_; }

    // The session's selected item changed (main queue).
    void selectRow(const std::optional<TWGameState::Inventory::Item>& item);

    // ---- InventoryTableViewDelegate ----
    void assignHotKey(int rowIndex, std::int64_t keyNumber) override;
    void clearHotKey(int rowIndex) override;
    void forwardKeyDown(QKeyEvent* event) override;

    void doubleClicked(int row);

private:
    void stateChanged(const SessionStatusChanged& event);
    void hotKeyPressed(std::int64_t number);
    void didLogIn(std::shared_ptr<TWConnectionProtocol> connection, const std::string& characterName);
    void loadHotKeys(const std::string& characterName);
    // Asks for the rows of `gameState`'s items, unless they are the ones last asked for.
    void buildRows(const TWGameState& gameState);
    void startBuild();
    void applyRows(std::vector<InventoryItem> rows, std::size_t itemCount);
    void clearRows();
    void updateHotKey(int rowIndex, std::int64_t keyNumber, bool clear);
    void selectionChanged();
    std::optional<TWGameState::Inventory::Item> selectedItem() const;

    const Logger logger_{"ui.inventory"};
    TWGameSession& session_;
    const SideWindowEnvironment environment_;
    bool applyingInventoryChange_ = false;
    std::shared_ptr<TWConnectionProtocol> connection_;
    InventoryHotKeys hotKeys_;
    std::optional<std::string> characterName_;
    RowBuildGate builds_;
    std::uint64_t rowBuilds_ = 0;
    // What the latest build asked for is made from, running or waiting: what the rows end at. A
    // frame that brings the same needs no build.
    struct BuildInputs {
        std::vector<TWGameState::Inventory::Item> items;
        InventoryHotKeys hotKeys;
        std::shared_ptr<TWImageCache> cache;
        bool operator==(const BuildInputs&) const = default;
    };
    std::optional<BuildInputs> wanted_;
    std::vector<NotificationObserverToken> observers_;
    // Last, so that an unplaced view goes before the rest of the controller.
    SideTableContent<InventoryTableView, InventoryTableModel> content_;
};
