#pragma once
// The GPU renderer as tests and measurements drive it: its layer, a frame described on the spot,
// and EGL's off-screen contexts as the source its presentation draws on.

#include "Tarnwick/Render/GPU/GLLayer.h"
#include "Tarnwick/Render/GPU/GLRenderContext.h"
#include "Tarnwick/Render/GPU/OffscreenGLContext.h"

#include <memory>
#include <optional>
#include <string>

namespace gputest {

// The layer the renderer hands its frames to.
inline std::shared_ptr<GLLayer> glLayerOf(const GLRenderContext& gpu) {
    return std::static_pointer_cast<GLLayer>(gpu.layer());
}

// Hands `state` to `gpu` and has its operating queue run, through `runUntil` (a main loop's:
// runs the queue until the condition holds, false when it never did), until the layer holds the
// frame described from it. False when no frame came.
template <class RunUntil>
bool describeNow(GLRenderContext& gpu, const TWGameState& state, const std::optional<std::string>& selected,
                 std::shared_ptr<const LabelConfigurationProtocol> labels, RunUntil&& runUntil) {
    const std::shared_ptr<const FrameDescription> before = glLayerOf(gpu)->frame();
    gpu.render(state, selected, std::move(labels));
    return runUntil([&] { return glLayerOf(gpu)->frame() != before; });
}

// EGL's surfaceless contexts (Mesa; llvmpipe where there is no GPU), for a presentation.
inline GLContextSource eglContexts() {
    return [](std::string& why) -> std::unique_ptr<GLContext> { return OffscreenGLContext::create(&why); };
}

}  // namespace gputest
