#pragma once
// The software renderer's play-field surface: hosts the renderer's presentation
// (SoftwareFramePresenter), which has the raster layer's delegate draw into a canvas of the output
// size, and blits the picture it gives onto the widget. Main thread only.

#include "Tarnwick/Window/LifeGuard.h"
#include "Tarnwick/Window/PlayFieldSurface.h"

#include <QSize>

#include <memory>

class RasterLayer;
class SoftwareFramePresenter;

// Repaints when the raster layer asks for display, and shows the presentation's picture.
class RasterPlayFieldSurface final : public PlayFieldSurface {
public:
    // `renderSize`: the renderer's width and height in game pixels.
    RasterPlayFieldSurface(std::shared_ptr<RasterLayer> layer, QSize renderSize, QWidget* parent = nullptr);
    ~RasterPlayFieldSurface() override;

    // Nothing to do here: the software renderer draws its picture at the output size in the
    // chosen scaling mode itself, and the blit enlarges it (to the screen's pixels) unsmoothed.
    void setSmoothScaling(bool smooth) override;
    void setOutputSize(QSize pixels) override;
    QSize outputSize() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<RasterLayer> layer_;
    QSize renderSize_;
    QSize outputSize_;
    std::unique_ptr<SoftwareFramePresenter> presenter_;
    LifeGuard guard_;
};
