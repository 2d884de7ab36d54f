#pragma once
// The session's inventory window: a table of the logged-in character's items with a footer that
// counts items and free slots. It follows the session's state notifications, builds its rows for
// every frame off the main thread (from a snapshot of the items and hot keys; a build that a newer
// one overtook is dropped) and replaces the table only when a shown row changed. A double click
// equips, unequips or uses an item; a digit pressed right after clicking a row ties that hot key
// to it, space or Delete unties it; Command (Ctrl) and a digit in the main window equips the
// item of that hot key. The selection follows the session's selected item both ways.

#ifndef Q_MOC_RUN
#include "Platform/Logging/Logging.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Auxiliary/InventoryRows.h"
#include "Tarnwick/Auxiliary/TWLoggerWindowController.h"
#include "Tarnwick/Network/TWConnectionProtocol.h"
#endif

#include <QAbstractListModel>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tarnwick/Auxiliary/SideWindow.h"
class TWImageCache;

class TWGameSession;
struct SessionStatusChanged;

// What the table asks of its owner.
class InventoryTableViewDelegate {
public:
    virtual ~InventoryTableViewDelegate() = default;
    virtual void assignHotKey(int rowIndex, std::int64_t keyNumber) = 0;
    virtual void clearHotKey(int rowIndex) = 0;
    // Any other key press: it belongs to the main window's command line.
    virtual void forwardKeyDown(QKeyEvent* event) = 0;
};

class InventoryTableModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<InventoryItem>& rows() const { return rows_; }
    // Replaces every row (a reset: the view reloads).
    void setRows(std::vector<InventoryItem> rows);
    // One row's shown fields changed in place (its hot key).
    void rowsChanged();
    std::vector<InventoryItem>& mutableRows() { return rows_; }

private:
    std::vector<InventoryItem> rows_;
};

// The table: remembers the modifiers of the last click and turns the key presses that follow a
// click into hot-key assignments. Arrow keys and type-select never move the selection.
class InventoryTableView final : public QListView {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    explicit InventoryTableView(QWidget* parent = nullptr);

    void setInventoryDelegate(InventoryTableViewDelegate* delegate) { inventoryDelegate_ = delegate; }
    Qt::KeyboardModifiers lastClickModifiers() const { return lastClickModifiers_; }
    int selectedRow() const;
    // Tests move the clock.
    void setClock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

    // How long after a click a key press still acts on the clicked row.
    static constexpr std::chrono::milliseconds hotKeyWindow{1500};

signals:
    void rowDoubleClicked(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void handleKey(QKeyEvent* event);
    void actOnRow(QKeyEvent* event, int row);
    Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }

    InventoryTableViewDelegate* inventoryDelegate_ = nullptr;
    std::optional<Clock::time_point> lastSelectedTime_;
    Qt::KeyboardModifiers lastClickModifiers_ = Qt::NoModifier;
    bool buttonHeld_ = false;
    std::function<Clock::time_point()> clock_;
};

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

    QWidget* view() const { return view_; }
    InventoryTableView* tableView() const { return table_; }
    InventoryTableModel* model() const { return model_; }
    QLabel* footer() const { return footer_; }
    const InventoryHotKeys& hotKeys() const { return hotKeys_; }
    const std::optional<std::string>& characterName() const { return characterName_; }
    // How many times the rows were built from a frame (frames with the same items build none).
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
    void buildRows(const TWGameState& gameState);
    void applyRows(std::vector<InventoryItem> rows, std::size_t itemCount);
    void clearRows();
    void updateHotKey(int rowIndex, std::int64_t keyNumber, bool clear);
    void selectionChanged();
    std::optional<TWGameState::Inventory::Item> selectedItem() const;

    const Logger logger_{"ui.inventory"};
    TWGameSession& session_;
    const SideWindowEnvironment environment_;
    QPointer<QWidget> view_;
    QPointer<InventoryTableView> table_;
    QPointer<InventoryTableModel> model_;
    QPointer<QLabel> footer_;
    bool applyingInventoryChange_ = false;
    std::shared_ptr<TWConnectionProtocol> connection_;
    InventoryHotKeys hotKeys_;
    std::optional<std::string> characterName_;
    // Counts the row builds asked for; a finished build applies only while it is the newest.
    std::uint64_t buildGeneration_ = 0;
    std::uint64_t rowBuilds_ = 0;
    // What the newest build was made from: a frame that brings the same needs no build.
    struct BuildInputs {
        std::vector<TWGameState::Inventory::Item> items;
        InventoryHotKeys hotKeys;
        const TWImageCache* cache = nullptr;
        bool operator==(const BuildInputs&) const = default;
    };
    std::optional<BuildInputs> built_;
    std::vector<NotificationObserverToken> observers_;
};

class TWInventoryWindowController {
public:
    TWInventoryWindowController(TWGameSession& session, SideWindowEnvironment environment);
    ~TWInventoryWindowController();
    const std::shared_ptr<TWInventoryViewController>& controller() const { return controller_; }
    SideWindow* window() const { return window_; }

private:
    std::shared_ptr<TWInventoryViewController> controller_;
    QPointer<SideWindow> window_;
};
