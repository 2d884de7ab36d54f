/*
 * Keeps one canvas between calls and has the layer's delegate redraw it on demand; the picture
 * returned points straight into that canvas's memory.
 */
#include "Tarnwick/Render/Software/SoftwareFramePresenter.h"

#include "Tarnwick/Render/Software/Canvas.h"
#include "Tarnwick/Render/Software/RasterLayer.h"

SoftwareFramePresenter::SoftwareFramePresenter(std::shared_ptr<RasterLayer> layer) : layer_(std::move(layer)) {}

SoftwareFramePresenter::~SoftwareFramePresenter() = default;

SoftwareFramePresenter::Picture SoftwareFramePresenter::present(int outputWidth, int outputHeight) {
    if (!canvas_ || canvas_->width() != outputWidth || canvas_->height() != outputHeight) {
        canvas_ = Canvas::tryCreate(outputWidth, outputHeight, CanvasFormat::rgba);
        // A new canvas holds no picture yet, so the delegate must draw even if the layer requested
        // nothing.
        haveFrame_ = false;
    }
    if (canvas_ && layer_ && (layer_->needsDisplay() || !haveFrame_) && layer_->delegate()) {
        layer_->display(*canvas_);
        haveFrame_ = true;
    }
    if (!canvas_ || !haveFrame_) return {};
    return {canvas_->data(), canvas_->width(), canvas_->height(), canvas_->bytesPerRow()};
}
