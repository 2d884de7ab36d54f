/*
 * Turns the walking flags of the sessions into one override cursor for the application. The
 * multiplexer reduces its flags to a kind from 0 to 3 and stores it in the spinner, which starts
 * or stops its timer through the main queue when the kind leaves or reaches 0. Each timer tick
 * takes a phase from the wall clock, asks the design set chosen in the defaults for the matching
 * frame and installs it only if it differs from the one shown. Frames are drawn on first use and
 * then kept.
 */
#include "Tarnwick/App/Cursors.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Core/AppDefaults.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {
// Seconds since 2001-01-01 00:00 UTC: the phase clock of the turning cursor.
double referenceSeconds() {
    using namespace std::chrono;
    // The system clock counts from 1970, and 978307200 seconds lie between that epoch and 2001.
    return duration<double>(system_clock::now().time_since_epoch()).count() - 978307200.0;
}
// Four degrees a frame: the last frame, 88, stands at 352 degrees.
double angleOf(int frame) { return frame / 90.0 * 360.0; }
}  // namespace

// ---- TWCursor ----

TWCursor::TWCursor(Design design)
    : design_(design), s_(design == Design::classic ? 16 : 20), t_(design == Design::classic ? 5 : 12) {
    // One list per kind of `make`. A default QCursor is a valid arrow and can't mark an empty
    // slot, so `made_` records which frames exist.
    for (int k = 0; k < 3; ++k) {
        cache_[k].resize(frameCount);
        made_[k].assign(frameCount, false);
    }
}

const TWCursor& TWCursor::forDesign(Design design) {
    static const TWCursor standard(Design::standard);
    static const TWCursor classic(Design::classic);
    return design == Design::classic ? classic : standard;
}

const TWCursor& TWCursor::current(UserDefaults& defaults) {
    // Only the exact text "Classic" selects the classic set; a missing or different value gives
    // the standard one.
    auto name = defaults.stringForKey(DefaultsKey::cursorImage);
    return forDesign(name && *name == "Classic" ? Design::classic : Design::standard);
}

int TWCursor::frameIndex(double phase) {
    // Written as a negation so that NaN also ends at frame 0, since converting NaN to int is
    // undefined.
    if (!(phase >= 0.0)) return 0;
    int index = static_cast<int>(phase * frameCount);
    // A phase of 0.5 gives 44.5 and so frame 44; a phase of 1.0 would give 89, one past the end,
    // and is held at 88.
    return index >= frameCount ? frameCount - 1 : index;
}

void TWCursor::drawCrosshair(QPainter& p, Design design, double w, double h, double nominal) {
    p.setRenderHint(QPainter::Antialiasing);
    if (design == Design::classic) {
        QPainterPath lines;
        lines.moveTo(4, h / 2);
        lines.lineTo(w - 4, h / 2);
        lines.moveTo(w / 2, 4);
        lines.lineTo(w / 2, h - 4);
        QPainterPath heads;
        // Two curves run from the tip to the inner point, one bulging to each side, and enclose an
        // arrowhead. At w = 16 the right one reaches from x = 14 back to 11.5.
        auto head = [&](QPointF tip, QPointF inner, QPointF side) {
            heads.moveTo(tip);
            heads.cubicTo(inner + side, inner + side, inner);
            heads.moveTo(tip);
            heads.cubicTo(inner - side, inner - side, inner);
        };
        head({w - 2, h / 2}, {w - 4.5, h / 2}, {0, 2});
        head({2, h / 2}, {4.5, h / 2}, {0, 2});
        head({w / 2, h - 2}, {w / 2, h - 4.5}, {2, 0});
        head({w / 2, 2}, {w / 2, 4.5}, {2, 0});
        // White goes down first and wider, so it remains as a rim around the black and the lines
        // show on dark and light backgrounds.
        p.strokePath(lines, QPen(Qt::white, 2.5, Qt::SolidLine, Qt::SquareCap));
        p.strokePath(heads, QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.strokePath(lines, QPen(Qt::black, 1));
        p.strokePath(heads, QPen(Qt::black, 1));
        p.fillPath(heads, Qt::black);
        return;
    }
    // `make` passes the width itself as `nominal`, so k is 1 there: a 20-point design gets a ring
    // from 4 to 16 and ticks between 2 and 4 points from each edge.
    double k = w / nominal;
    QPainterPath path;
    path.addEllipse(QRectF(4 * k, 4 * k, w - 8 * k, h - 8 * k));
    path.moveTo(2 * k, h / 2);
    path.lineTo(4 * k, h / 2);
    path.moveTo(w - 2 * k, h / 2);
    path.lineTo(w - 4 * k, h / 2);
    path.moveTo(w / 2, 2 * k);
    path.lineTo(w / 2, 4 * k);
    path.moveTo(w / 2, h - 2 * k);
    path.lineTo(w / 2, h - 4 * k);
    p.strokePath(path, QPen(Qt::white, 4 * k, Qt::SolidLine, Qt::SquareCap));
    p.strokePath(path, QPen(Qt::black, 2 * k, Qt::SolidLine, Qt::SquareCap));
}

// `kind` is 0 for the crosshair alone, 1 for the arrow with a small crosshair and 2 for both
// crosshairs, one less than the kinds CursorSpinner uses.
QCursor TWCursor::make(int kind, int frame) const {
    // Drawn at the screen's pixel density so the cursor stays sharp on high-density screens. The
    // window system takes the image and the hot spot in image pixels, so the hot spot is scaled
    // with the image: it must stay on the reticle's centre.
    const double scale = std::max(1.0, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
    auto inPixels = [scale](double points) { return int(std::lround(points * scale)); };
    auto turned = [&](QPainter& p, QRectF rect, double nominal, double angle) {
        p.save();
        // Moves the origin to the centre, turns, then steps back by half the size, so a crosshair
        // drawn from the origin turns about its own centre.
        p.translate(rect.center());
        p.rotate(angle);
        p.translate(-rect.width() / 2, -rect.height() / 2);
        drawCrosshair(p, design_, rect.width(), rect.height(), nominal);
        p.restore();
    };
    double a = angleOf(frame);
    if (kind == 0) {
        QPixmap pixmap(inPixels(s_), inPixels(s_));
        pixmap.fill(Qt::transparent);
        // Set before the painter starts, so that all drawing below is in points while the pixmap
        // is sized in pixels.
        pixmap.setDevicePixelRatio(scale);
        QPainter p(&pixmap);
        turned(p, QRectF(0, 0, s_, s_), s_, a);
        p.end();
        return QCursor(pixmap, inPixels(s_ / 2.0), inPixels(s_ / 2.0));
    }
    // The small crosshair sits in the bottom right corner and half of it extends past the large
    // one's square: in the standard design the side is 20 + 6 = 26 and the small one covers 14 to
    // 26.
    double side = s_ + t_ / 2.0;
    QPixmap pixmap(int(std::ceil(side * scale)), int(std::ceil(side * scale)));
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(scale);
    QPainter p(&pixmap);
    QPoint hot(inPixels(s_ / 2.0), inPixels(s_ / 2.0));
    if (kind == 1) {
        // An arrow drawn in code: the platform's arrow image is not available to programs here.
        QPolygonF arrow({{1, 1}, {1, 15}, {5, 11}, {8, 17}, {10, 16}, {7, 10}, {12, 10}});
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(Qt::black);
        p.drawPolygon(arrow);
        // The hot spot moves from the large crosshair's centre to the arrow's tip at (1, 1).
        hot = QPoint(inPixels(1), inPixels(1));
        turned(p, QRectF(side - t_, side - t_, t_, t_), t_, a);
    } else {
        turned(p, QRectF(0, 0, s_, s_), s_, a);
        // Drawn mirrored top to bottom, so it turns the other way from the large one.
        p.save();
        // Together with the flip this maps the small square onto itself: in the standard design y
        // becomes 40 - y, so 14 and 26 change places.
        p.translate(0, 2 * (side - t_) + t_);
        p.scale(1, -1);
        turned(p, QRectF(side - t_, side - t_, t_, t_), t_, a + 25);
        p.restore();
    }
    p.end();
    return QCursor(pixmap, hot.x(), hot.y());
}

QCursor TWCursor::rotatingFrame(double phase) const {
    int i = frameIndex(phase);
    // Copies of a kept frame share its pixmap and cache key, which `tick` compares. The cache has
    // no lock, so frames are to be asked for on the GUI thread only.
    if (!made_[0][i]) cache_[0][i] = make(0, i), made_[0][i] = true;
    return cache_[0][i];
}
QCursor TWCursor::arrowFrame(double phase) const {
    int i = frameIndex(phase);
    if (!made_[1][i]) cache_[1][i] = make(1, i), made_[1][i] = true;
    return cache_[1][i];
}
QCursor TWCursor::doubleFrame(double phase) const {
    int i = frameIndex(phase);
    if (!made_[2][i]) cache_[2][i] = make(2, i), made_[2][i] = true;
    return cache_[2][i];
}

// ---- CursorSpinner ----

CursorSpinner::CursorSpinner(UserDefaults& defaults) : defaults_(defaults) {
    const AppDefaults keys(defaults);
    stopObservation_ = std::make_unique<DefaultsObservation>(
        keys.stopMovingWithModifiers.observe([this](bool v) { stopMovingWithModifiers_ = v; }, true));
    animateObservation_ = std::make_unique<DefaultsObservation>(
        keys.animateCursor.observe([this](bool v) { animateCursor_ = v; }, true));
}

CursorSpinner::~CursorSpinner() {
    if (overridden_ && QGuiApplication::instance()) QGuiApplication::restoreOverrideCursor();
}

bool CursorSpinner::isRunning() const { return timer_ && timer_->isActive(); }

void CursorSpinner::setKind(std::uint8_t kind) {
    // The exchange stores the new kind and fetches the old one in one step, so a change can't be
    // missed between a read and a write.
    std::uint8_t old = state_.exchange(kind, std::memory_order_relaxed);
    if (old == kind) return;
    // Changes among 1, 2 and 3 need no block: the running timer reads the new kind at its next
    // tick.
    if (old == 0 || kind == 0) {
        // The block may run after the spinner is gone (the application quit meanwhile).
        DispatchQueue::main()->async([self = QPointer<CursorSpinner>(this), this] {
            if (!self) return;
            // Reads the kind as it is now, not as it was when queued: after a quick 0, 1, 0 both
            // blocks see 0 and the timer doesn't start.
            bool run = state_.load(std::memory_order_relaxed) != 0;
            if (run && !timer_) {
                timer_ = new QTimer(this);
                double hz = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->refreshRate() : 60.0;
                // Whole milliseconds, rounded down: 60 Hz gives 16. A rate of 1 or less counts as
                // unknown and is taken as 60.
                timer_->setInterval(static_cast<int>(1000.0 / (hz > 1.0 ? hz : 60.0)));
                timer_->setTimerType(Qt::PreciseTimer);
                connect(timer_, &QTimer::timeout, this, &CursorSpinner::tick);
            }
            if (!timer_) return;
            if (run)
                timer_->start();
            else {
                timer_->stop();
                tick();  // puts the arrow back
            }
        });
    }
}

void CursorSpinner::tick() {
    auto showArrow = [this] {
        // Qt keeps override cursors on a stack, so only an entry pushed here is popped, and a
        // repeated call does nothing.
        if (spinnerShowsCursor_ == 0) return;
        spinnerShowsCursor_ = 0;
        if (overridden_) QGuiApplication::restoreOverrideCursor();
        overridden_ = false;
    };
    Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    // Shift is not among these keys. The timer keeps running, so the crosshair returns once they
    // are released.
    if (stopMovingWithModifiers_ && (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        showArrow();
        return;
    }
    std::uint8_t kind = state_.load(std::memory_order_relaxed);
    if (kind < 1 || kind > 3) {
        showArrow();
        return;
    }
    double phase = 0.0;
    if (animateCursor_) {
        // An eighth of a turn per second: a full turn takes 8 seconds and each of the 89 frames
        // lasts about 90 ms, which spans several ticks at 60 Hz.
        double t = referenceSeconds() * 0.125;
        phase = t - std::floor(t);
    }
    spinnerShowsCursor_ = kind;
    const TWCursor& set = TWCursor::current(defaults_);
    QCursor cursor = kind == 1 ? set.rotatingFrame(phase) : kind == 2 ? set.arrowFrame(phase) : set.doubleFrame(phase);
    QCursor* now = QGuiApplication::overrideCursor();
    // The frame is already showing, so the window system is spared a cursor change.
    if (now && now->pixmap().cacheKey() == cursor.pixmap().cacheKey()) return;
    // Replacing the top entry instead of pushing another keeps at most one entry of the spinner's
    // on the stack, which a single restore removes.
    if (overridden_)
        QGuiApplication::changeOverrideCursor(cursor);
    else
        QGuiApplication::setOverrideCursor(cursor);
    overridden_ = true;
}

// ---- CursorSpinMultiplexer ----

CursorSpinMultiplexer::CursorSpinMultiplexer(CursorSpinner& spinner, UserDefaults& defaults)
    : spinner_(spinner), defaults_(defaults) {
    const AppDefaults keys(defaults);
    onlyMoveWhileKey_ = keys.onlyMoveWhileKey.get();
    observation_ = std::make_unique<DefaultsObservation>(keys.onlyMoveWhileKey.observe([this](bool) {
        // Hop to the main queue: the flags are main-thread state.
        DispatchQueue::main()->async([alive = std::weak_ptr<bool>(alive_), this] {
            if (!alive.lock()) return;
            // Read afresh, so several queued blocks all end on the present setting.
            onlyMoveWhileKey_ = AppDefaults(defaults_).onlyMoveWhileKey.get();
            update();
        });
    }));
}

CursorSpinMultiplexer::~CursorSpinMultiplexer() = default;

void CursorSpinMultiplexer::grow(int sessionIndex) {
    if (sessionIndex < 0) fatalError("CursorSpinMultiplexer: negative session id");
    // The list only grows, with new sessions standing still; a set flag stays until `setMoving`
    // clears it.
    if (movingFlags_.size() <= static_cast<std::size_t>(sessionIndex)) movingFlags_.resize(sessionIndex + 1, false);
}

void CursorSpinMultiplexer::activate(int sessionIndex) {
    grow(sessionIndex);
    activeSession_ = sessionIndex;
    update();
}

void CursorSpinMultiplexer::setMoving(bool moving, int sessionIndex) {
    grow(sessionIndex);
    movingFlags_[sessionIndex] = moving;
    update();
}

void CursorSpinMultiplexer::setOnlyMoveWhileKey(bool value) {
    onlyMoveWhileKey_ = value;
    update();
}

std::uint8_t CursorSpinMultiplexer::update() {
    // Before the first `activate` the index is -1, and a walking session then counts as another
    // one.
    bool valid = activeSession_ >= 0 && static_cast<std::size_t>(activeSession_) < movingFlags_.size();
    bool front = valid && movingFlags_[activeSession_];
    std::uint8_t kind;
    if (onlyMoveWhileKey_) {
        kind = front ? 1 : 0;
    } else {
        bool other = false;
        for (std::size_t i = 0; i < movingFlags_.size(); ++i)
            if (movingFlags_[i] && (!valid || i != static_cast<std::size_t>(activeSession_))) other = true;
        // With flags {true, false, true}, session 0 in front gives 3 and session 1 in front gives
        // 2. Under `onlyMoveWhileKey_` the same flags give 1 and 0.
        kind = front && other ? 3 : other ? 2 : front ? 1 : 0;
    }
    spinner_.setKind(kind);
    return kind;
}
