#pragma once
// The inventory window's table (TWInventoryWindowController.h): the list view that turns a click
// and the key presses that follow it into hot-key assignments; its rows are an
// InventoryTableModel. Main thread only.

#include <QListView>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QKeyEvent;
class QMouseEvent;

// What the table asks of its owner.
class InventoryTableViewDelegate {
public:
    virtual ~InventoryTableViewDelegate() = default;
    virtual void assignHotKey(int rowIndex, std::int64_t keyNumber) = 0;
    virtual void clearHotKey(int rowIndex) = 0;
    // Any other key press: it belongs to the main window's command line.
    virtual void forwardKeyDown(QKeyEvent* event) = 0;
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
