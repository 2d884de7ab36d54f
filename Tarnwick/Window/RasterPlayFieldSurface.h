#pragma once
// The software renderer's play-field surface: shows the picture its raster layer's delegate draws
// into a canvas of the output size. Main thread only.

#include "Tarnwick/Window/LifeGuard.h"
#include "Tarnwick/Window/PlayFieldSurface.h"

#include <QSize>

#include <memory>

class Canvas;
class RasterLayer;

// Blits the picture that a raster layer's delegate draws when asked.
class RasterPlayFieldSurface final : public PlayFieldSurface {
public:
    // `renderSize`: the renderer's width and height in game pixels.
    RasterPlayFieldSurface(std::shared_ptr<RasterLayer> layer, QSize renderSize, QWidget* parent = nullptr);
    ~RasterPlayFieldSurface() override;

    void setSmoothScaling(bool smooth) override;
    void setOutputSize(QSize pixels) override;
    QSize outputSize() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<RasterLayer> layer_;
    QSize renderSize_;
    QSize outputSize_;
    std::unique_ptr<Canvas> canvas_;
    bool haveFrame_ = false;
    bool smooth_ = true;
    LifeGuard guard_;
};
