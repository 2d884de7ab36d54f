#pragma once
// The GPU renderer's layer: the newest frame description its render context made, which the
// renderer's presentation (GLFramePresenter) plays on the host's surface.
//
// Used on the main queue only.

#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/RenderLayer.h"

#include <memory>

class GLLayer final : public RenderLayer {
public:
    void setFrame(std::shared_ptr<const FrameDescription> frame) { frame_ = std::move(frame); }
    const std::shared_ptr<const FrameDescription>& frame() const { return frame_; }

private:
    std::shared_ptr<const FrameDescription> frame_;
};
