#pragma once
// The software renderer's layer: the host hands it a canvas when it paints and the layer's
// delegate draws the picture into it. Without Qt: the widget side installs a display-request
// handler and calls display() when it paints.
//
// Used on the main queue only.

#include "Tarnwick/Render/RenderLayer.h"
#include "Tarnwick/Render/Software/Canvas.h"

#include <memory>

class RenderLayerDelegate {
public:
    virtual ~RenderLayerDelegate() = default;
    // Draws the layer's picture into `canvas` (sized as the host's output, which stands for the
    // layer's bounds).
    virtual void drawLayer(RenderLayer& layer, Canvas& canvas) = 0;
};

class RasterLayer final : public RenderLayer {
public:
    void setDelegate(std::weak_ptr<RenderLayerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<RenderLayerDelegate> delegate() const { return delegate_.lock(); }

    // Has the delegate draw into `canvas` and clears the stale mark.
    void display(Canvas& canvas) {
        clearNeedsDisplay();
        if (auto d = delegate()) d->drawLayer(*this, canvas);
    }

private:
    std::weak_ptr<RenderLayerDelegate> delegate_;
};
