#include "Tarnwick/Render/PowerBars.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int innerWidth = 124;
constexpr double barBottom = 21;
constexpr double barHeight = 10;

bool isFull(const PowerBar& bar) { return bar.health == 255 && bar.capacity == 255; }

}  // namespace

PowerBarShares powerBarShares(const PowerBar& bar) {
    PowerBarShares shares;
    shares.lost = (255.0 - bar.capacity) / 255.0;
    if (bar.capacity == 0) {
        shares.filled = 0;
        shares.rest = 1 - shares.lost;
        shares.alpha = 1;
        return shares;
    }
    // Health above the capacity (a server's odd report) shows as a full bar.
    const double fraction = std::min(double(bar.health) / double(bar.capacity), 1.0);
    const double kept = 1 - shares.lost;
    shares.filled = fraction * kept;
    shares.rest = kept - shares.filled;
    shares.alpha = shares.filled >= 0.25 ? 0.5 : 1;
    return shares;
}

void describePowerBar(std::vector<DrawRecord>& overlay, const PowerBar& bar, int x, CanvasColor color) {
    const PowerBarShares s = powerBarShares(bar);
    const double kept = 1 - s.lost;
    const double left = x;
    const auto fill = [&](CanvasRect rect, CanvasColor fillColor) {
        DrawRecord record;
        record.role = DrawRole::powerBar;
        record.paint = DrawPaint::fill;
        record.rect = rect;
        record.color = fillColor;
        record.alpha = s.alpha;
        overlay.push_back(record);
    };

    // One-pixel marks where the filled part and the kept part end. They are drawn in white for
    // every bar, so the first bar does not take whatever colour the scene left in the context.
    if (s.filled != 1) {
        if (s.filled > 0)
            fill({left + std::trunc(s.filled * innerWidth), barBottom, 1, barHeight}, CanvasColor::white());
        if (s.lost != 0 && s.rest != 0)
            fill({left + std::trunc(kept * innerWidth), barBottom, 1, barHeight}, CanvasColor::white());
    }

    // The filled part starts after the frame's left column; an empty bar has none (its width
    // would be negative).
    const double filledWidth = std::trunc(s.filled * innerWidth) - 1;
    if (filledWidth > 0) fill({left + 1, barBottom, filledWidth, barHeight}, color);

    if (s.lost != 0) {
        const double lostWidth = std::trunc(s.lost * innerWidth);
        fill({left + innerWidth - lostWidth, barBottom, lostWidth, barHeight}, CanvasColor::rgb(0.6, 0.6, 0));
    }

    fill({left, 20, 125, 1}, CanvasColor::white());
    fill({left, 31, 125, 1}, CanvasColor::white());
    fill({left, barBottom, 1, barHeight}, CanvasColor::white());
    fill({left + innerWidth, barBottom, 1, barHeight}, CanvasColor::white());
}

void describePowerBars(std::vector<DrawRecord>& overlay, const PowerBar& health, const PowerBar& spirit,
                       const PowerBar& balance) {
    if (isFull(health) && isFull(spirit) && isFull(balance)) return;
    constexpr double dim = 8.0 / 15.0;
    describePowerBar(overlay, health, 28, CanvasColor::rgb(0, dim, 0));
    describePowerBar(overlay, balance, 209, CanvasColor::rgb(0, 0, dim));
    describePowerBar(overlay, spirit, 390, CanvasColor::rgb(dim, 0, 0));
}
