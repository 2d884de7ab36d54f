#include "Tarnwick/Render/Software/PowerBars.h"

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

void drawPowerBar(Canvas& context, const PowerBar& bar, int x, CanvasColor color) {
    const PowerBarShares s = powerBarShares(bar);
    const double kept = 1 - s.lost;
    const double left = x;
    context.setAlpha(s.alpha);
    context.setBlendMode(BlendMode::normal);

    // One-pixel marks where the filled part and the kept part end. They are drawn in white for
    // every bar, so the first bar does not take whatever colour the scene left in the context.
    context.setFillColor(CanvasColor::white());
    if (s.filled != 1) {
        if (s.filled > 0) context.fillRect({left + std::trunc(s.filled * innerWidth), barBottom, 1, barHeight});
        if (s.lost != 0 && s.rest != 0) context.fillRect({left + std::trunc(kept * innerWidth), barBottom, 1, barHeight});
    }

    // The filled part starts after the frame's left column; an empty bar has none (its width
    // would be negative).
    const double filledWidth = std::trunc(s.filled * innerWidth) - 1;
    context.setFillColor(color);
    if (filledWidth > 0) context.fillRect({left + 1, barBottom, filledWidth, barHeight});

    if (s.lost != 0) {
        const double lostWidth = std::trunc(s.lost * innerWidth);
        context.setFillColor(CanvasColor::rgb(0.6, 0.6, 0));
        context.fillRect({left + innerWidth - lostWidth, barBottom, lostWidth, barHeight});
    }

    context.setFillColor(CanvasColor::white());
    context.fillRect({left, 20, 125, 1});
    context.fillRect({left, 31, 125, 1});
    context.fillRect({left, barBottom, 1, barHeight});
    context.fillRect({left + innerWidth, barBottom, 1, barHeight});
}

void drawPowerBars(Canvas& context, const PowerBar& health, const PowerBar& spirit, const PowerBar& balance) {
    if (isFull(health) && isFull(spirit) && isFull(balance)) return;
    constexpr double dim = 8.0 / 15.0;
    drawPowerBar(context, health, 28, CanvasColor::rgb(0, dim, 0));
    drawPowerBar(context, balance, 209, CanvasColor::rgb(0, 0, dim));
    drawPowerBar(context, spirit, 390, CanvasColor::rgb(dim, 0, 0));
}
