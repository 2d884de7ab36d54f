#pragma once
// The widget inside the play field that shows a renderer's picture. Each renderer backend brings
// its own (RenderBackendRegistry.h): the software renderer's raster layer is blitted by
// RasterPlayFieldSurface (RasterPlayFieldSurface.h), a GPU renderer draws into a surface of its
// own. The surface covers the whole play field and lets every mouse event through to it.

#include "Tarnwick/Core/DisplayModes.h"
#include "Tarnwick/Window/LifeGuard.h"

#include <QSize>
#include <QWidget>

#include <cstddef>

// The size in pixels a play field of `fieldSize` points has its picture drawn at, whatever the
// renderer: "Retina" draws at the screen's pixel density (`devicePixelRatio` pixels a point),
// "Smooth" and "Jagged" at one pixel a point, the screen then enlarging the picture. How the game
// pixels are enlarged up to that size ("Jagged": nearest neighbour) is the renderer's part.
QSize playFieldOutputPixels(QSize fieldSize, ScalingMode mode, double devicePixelRatio);

class PlayFieldSurface : public QWidget {
public:
    explicit PlayFieldSurface(QWidget* parent = nullptr);

    // Whether the game pixels may be smoothed where the renderer enlarges them to the output size
    // ("Jagged" turns it off): the GPU surface plays its frames so, while the software renderer
    // takes the setting with each frame itself. Either widget enlarges its picture to the
    // screen's pixels without smoothing.
    virtual void setSmoothScaling(bool smooth) = 0;
    // The size in pixels the renderer's picture is drawn at before it is shown; empty (the
    // default) means the renderer's own size. The software renderer scales its frame into it.
    virtual void setOutputSize(QSize pixels) = 0;
    virtual QSize outputSize() const = 0;

protected:
    // Paints a presentation's picture (premultiplied 0xAARRGGBB words, rows from the top,
    // `bytesPerRow` bytes apart) over the whole widget, enlarged to the screen's pixels without
    // smoothing; black when there are no pixels. An opaque picture replaces what lies under it;
    // any other is laid over black.
    void paintPicture(const void* pixels, int width, int height, std::size_t bytesPerRow, bool opaque);
};
