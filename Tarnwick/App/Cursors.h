#pragma once
// The walking cursor: while the character in front walks the pointer becomes a slowly turning
// crosshair; while another session's character walks, the arrow with a small turning crosshair;
// when both walk, a large crosshair with a small one turning the other way. The frames are drawn
// in code; a GUI-thread timer at the screen's refresh rate shows the right one.

#include "Tarnwick/Window/WalkingCursorListener.h"

#include <QCursor>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class QTimer;
class QPainter;
class DefaultsObservation;
class UserDefaults;

class TWCursor {
public:
    static constexpr int frameCount = 89;
    enum class Design { standard, classic };
    // The set chosen by "CursorImage" in `defaults` (read every time).
    static const TWCursor& current(UserDefaults& defaults);
    static const TWCursor& forDesign(Design design);

    // Frame ⌊phase × 89⌋ of each list, phase in [0, 1).
    static int frameIndex(double phase);
    QCursor rotatingFrame(double phase) const;
    QCursor arrowFrame(double phase) const;
    QCursor doubleFrame(double phase) const;
    Design design() const { return design_; }

    // Draws the crosshair design into a w×h rectangle at the origin.
    static void drawCrosshair(QPainter& painter, Design design, double w, double h, double nominal);

private:
    explicit TWCursor(Design design);
    QCursor make(int kind, int frame) const;
    Design design_;
    int s_;
    int t_;
    mutable std::vector<QCursor> cache_[3];
    mutable std::vector<bool> made_[3];
};

// Turns a kind (0 nobody walks, 1 the one in front, 2 another one, 3 both) into the cursor, with
// the set and the animation `defaults` choose. `defaults` outlives the spinner.
class CursorSpinner : public QObject {
    Q_OBJECT
public:
    explicit CursorSpinner(UserDefaults& defaults);
    ~CursorSpinner() override;
    void setKind(std::uint8_t kind);
    std::uint8_t kind() const { return state_.load(std::memory_order_relaxed); }
    bool isRunning() const;
    // One refresh: shows the frame for the current time (also called by the timer).
    void tick();
    std::uint8_t shownKind() const { return spinnerShowsCursor_; }

private:
    UserDefaults& defaults_;
    std::atomic<std::uint8_t> state_{0};
    std::uint8_t spinnerShowsCursor_ = 0;
    QTimer* timer_ = nullptr;
    std::unique_ptr<DefaultsObservation> stopObservation_;
    std::unique_ptr<DefaultsObservation> animateObservation_;
    std::atomic<bool> stopMovingWithModifiers_{true};
    std::atomic<bool> animateCursor_{true};
    bool overridden_ = false;
};

// The moving flags of every session, turned into one cursor kind for `spinner`. Main thread. The
// application makes one and has it follow its play fields' reports (followPlayFields). Follows
// "OnlyMoveWhileKey" in `defaults`; `spinner` and `defaults` outlive it.
class CursorSpinMultiplexer final : public WalkingCursorListener {
public:
    CursorSpinMultiplexer(CursorSpinner& spinner, UserDefaults& defaults);
    ~CursorSpinMultiplexer() override;
    void activate(int sessionIndex) override;
    void setMoving(bool moving, int sessionIndex) override;
    void setOnlyMoveWhileKey(bool value);
    std::uint8_t update();
    const std::vector<bool>& movingFlags() const { return movingFlags_; }

private:
    void grow(int sessionIndex);
    CursorSpinner& spinner_;
    UserDefaults& defaults_;
    // Blocks queued on the main queue check it: they may run after the multiplexer is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<bool> movingFlags_;
    int activeSession_ = -1;
    bool onlyMoveWhileKey_ = false;
    std::unique_ptr<DefaultsObservation> observation_;
};
