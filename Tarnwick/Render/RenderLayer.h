#pragma once
// The surface a renderer's picture is shown on: the host widget (the play field, or nothing for
// an off-screen preview) asks it for repaints and it asks its delegate to draw. Without Qt: the
// widget side installs a display-request handler and calls display() when it paints.
//
// Used on the main queue only.

#include "Tarnwick/Render/Software/Canvas.h"

#include <functional>
#include <memory>

class RenderLayer;

class RenderLayerDelegate {
public:
    virtual ~RenderLayerDelegate() = default;
    // Draws the layer's picture into `canvas` (sized as the layer's bounds).
    virtual void drawLayer(RenderLayer& layer, Canvas& canvas) = 0;
};

class RenderLayer {
public:
    void setDelegate(std::weak_ptr<RenderLayerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<RenderLayerDelegate> delegate() const { return delegate_.lock(); }

    void setBounds(CanvasRect bounds) { bounds_ = bounds; }
    CanvasRect bounds() const { return bounds_; }
    // Scaled with nearest-neighbour sampling both ways (no smoothing of the pixel art).
    void setNearestNeighbourFiltering(bool on) { nearestNeighbour_ = on; }
    bool nearestNeighbourFiltering() const { return nearestNeighbour_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    bool isOpaque() const { return opaque_; }

    // Marks the picture stale and tells the host, which repaints on its own schedule.
    void setNeedsDisplay() {
        needsDisplay_ = true;
        if (displayRequestHandler_) displayRequestHandler_();
    }
    bool needsDisplay() const { return needsDisplay_; }
    void setDisplayRequestHandler(std::function<void()> handler) { displayRequestHandler_ = std::move(handler); }

    // Has the delegate draw into `canvas` and clears the stale mark.
    void display(Canvas& canvas) {
        needsDisplay_ = false;
        if (auto d = delegate()) d->drawLayer(*this, canvas);
    }

private:
    std::weak_ptr<RenderLayerDelegate> delegate_;
    CanvasRect bounds_;
    bool nearestNeighbour_ = false;
    bool opaque_ = false;
    bool needsDisplay_ = false;
    std::function<void()> displayRequestHandler_;
};
