#include "Tarnwick/Window/PlayFieldSurface.h"

#include <QImage>
#include <QPainter>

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

void PlayFieldSurface::paintPicture(const void* pixels, int width, int height, std::size_t bytesPerRow, bool opaque) {
    QPainter painter(this);
    if (!pixels) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // The presentation's pixels, wrapped without a copy for this paint only. They are drawn at the
    // output size already (the renderer enlarged the game pixels as the scaling mode asks); the
    // screen's pixels take them without smoothing.
    const QImage picture(static_cast<const uchar*>(pixels), width, height, qsizetype(bytesPerRow),
                         QImage::Format_ARGB32_Premultiplied);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // An opaque picture replaces what lies under it: no black first, and no blending.
    if (opaque)
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    else
        painter.fillRect(rect(), Qt::black);
    painter.drawImage(QRectF(rect()), picture);
}
