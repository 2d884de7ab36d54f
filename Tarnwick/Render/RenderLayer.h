#pragma once
// The surface a renderer's picture is shown on, as the play field sees it: bounds in game pixels,
// whether the picture is opaque, and the display requests that make the host repaint. Each
// renderer brings its own kind of layer (the software renderer a raster layer it draws into when
// asked, the GPU renderer one it draws itself); the play field's registry of renderer backends
// matches each kind to the widget that hosts it. This core names no kind.
//
// Used on the main queue only.

#include "Tarnwick/Render/RenderGeometry.h"

#include <functional>

class RenderLayer {
public:
    virtual ~RenderLayer() = default;

    void setBounds(CanvasRect bounds) { bounds_ = bounds; }
    CanvasRect bounds() const { return bounds_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    bool isOpaque() const { return opaque_; }

    // Marks the picture stale and tells the host, which repaints on its own schedule.
    void setNeedsDisplay() {
        needsDisplay_ = true;
        if (displayRequestHandler_) displayRequestHandler_();
    }
    bool needsDisplay() const { return needsDisplay_; }
    void setDisplayRequestHandler(std::function<void()> handler) { displayRequestHandler_ = std::move(handler); }

protected:
    void clearNeedsDisplay() { needsDisplay_ = false; }

private:
    CanvasRect bounds_;
    bool opaque_ = false;
    bool needsDisplay_ = false;
    std::function<void()> displayRequestHandler_;
};
