/*
 * Joins a raster layer to a widget: a display request from the layer, on whichever thread, ends in
 * update(), and the paint event that follows has the presenter make a picture at the output size
 * and hands it to paintPicture. The render size stays as constructed and fixes the layer's bounds,
 * while the output size may change between paints.
 */
#include "Tarnwick/Window/RasterPlayFieldSurface.h"

#include "Tarnwick/Render/Software/RasterLayer.h"
#include "Tarnwick/Render/Software/SoftwareFramePresenter.h"

#include <QThread>

RasterPlayFieldSurface::RasterPlayFieldSurface(std::shared_ptr<RasterLayer> layer, QSize renderSize, QWidget* parent)
    : PlayFieldSurface(parent),
      layer_(std::move(layer)),
      renderSize_(renderSize.expandedTo(QSize(1, 1))),
      outputSize_(renderSize_),
      presenter_(std::make_unique<SoftwareFramePresenter>(layer_)) {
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
    // The layer is shared and may outlive this widget, so the handler, which captures this, must
    // not stay behind in it.
    if (layer_) layer_->setDisplayRequestHandler({});
}

void RasterPlayFieldSurface::setSmoothScaling(bool) {}

void RasterPlayFieldSurface::setOutputSize(QSize pixels) {
    // An empty size, such as 0 × 0, falls back to the render size, which the constructor holds to
    // at least 1 × 1.
    const QSize wanted = pixels.isEmpty() ? renderSize_ : pixels;
    if (wanted == outputSize_) return;
    outputSize_ = wanted;
    update();
}

QSize RasterPlayFieldSurface::outputSize() const { return outputSize_; }

void RasterPlayFieldSurface::paintEvent(QPaintEvent*) {
    const SoftwareFramePresenter::Picture picture = presenter_->present(outputSize_.width(), outputSize_.height());
    paintPicture(picture.pixels, picture.width, picture.height, picture.bytesPerRow, layer_ && layer_->isOpaque());
}
