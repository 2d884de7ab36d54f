#include "Tarnwick/Window/RasterPlayFieldSurface.h"

#include "Tarnwick/Render/Software/Canvas.h"
#include "Tarnwick/Render/Software/RasterLayer.h"

#include <QImage>
#include <QPainter>
#include <QThread>

RasterPlayFieldSurface::RasterPlayFieldSurface(std::shared_ptr<RasterLayer> layer, QSize renderSize, QWidget* parent)
    : PlayFieldSurface(parent), layer_(std::move(layer)), renderSize_(renderSize.expandedTo(QSize(1, 1))) {
    setOutputSize({});
    if (layer_) {
        layer_->setBounds(CanvasRect{0, 0, double(renderSize_.width()), double(renderSize_.height())});
        layer_->setDisplayRequestHandler([this, guard = guard_.weak()] {
            // On the GUI thread the request is only a repaint to schedule: no hop for it.
            if (QThread::currentThread() == thread())
                update();
            else
                runOnGuiThread(guard, [this] { update(); });
        });
    }
}

RasterPlayFieldSurface::~RasterPlayFieldSurface() {
    guard_.expire();
    if (layer_) layer_->setDisplayRequestHandler({});
}

void RasterPlayFieldSurface::setSmoothScaling(bool smooth) {
    smooth_ = smooth;
    update();
}

void RasterPlayFieldSurface::setOutputSize(QSize pixels) {
    const QSize wanted = pixels.isEmpty() ? renderSize_ : pixels;
    if (canvas_ && wanted == outputSize_) return;
    outputSize_ = wanted;
    canvas_ = Canvas::tryCreate(outputSize_.width(), outputSize_.height(), CanvasFormat::rgba);
    haveFrame_ = false;
    update();
}

QSize RasterPlayFieldSurface::outputSize() const { return outputSize_; }

void RasterPlayFieldSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The renderer covers the whole canvas each time it draws, and leaves it as it was when the
    // picture did not change: nothing is cleared first.
    if (canvas_ && layer_ && (layer_->needsDisplay() || !haveFrame_) && layer_->delegate()) {
        layer_->display(*canvas_);
        haveFrame_ = true;
    }
    if (!canvas_ || !haveFrame_) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // The canvas's finished pixels, wrapped without a copy for this paint only.
    const QImage frame(canvas_->data(), canvas_->width(), canvas_->height(), qsizetype(canvas_->bytesPerRow()),
                       QImage::Format_ARGB32_Premultiplied);
    const bool smooth = smooth_ && !layer_->nearestNeighbourFiltering();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    // An opaque picture replaces what lies under it: no black first, and no blending.
    if (layer_->isOpaque())
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    else
        painter.fillRect(rect(), Qt::black);
    painter.drawImage(QRectF(rect()), frame);
}
