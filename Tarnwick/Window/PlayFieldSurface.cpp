#include "Tarnwick/Window/PlayFieldSurface.h"

#include <algorithm>
#include <cmath>

QSize playFieldOutputPixels(QSize fieldSize, ScalingMode mode, double devicePixelRatio) {
    const double scale =
        mode == ScalingMode::retina && std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const auto pixels = [scale](int points) { return std::max(1, int(std::lround(std::max(points, 1) * scale))); };
    return {pixels(fieldSize.width()), pixels(fieldSize.height())};
}

PlayFieldSurface::PlayFieldSurface(QWidget* parent) : QWidget(parent) {
    // The play field handles the mouse; the picture only shows.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
}
