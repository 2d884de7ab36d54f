#pragma once
// The renderer backends a play field can host: the registry of render contexts
// (Tarnwick/RenderBackends/RenderContextRegistry.h) makes each backend's renderer, and each
// backend here brings the widget that shows that renderer's picture. The play field finds the
// surface for whatever renderer it was given by asking each backend in turn. The application
// makes its registry where it is put together and hands it to the play fields; a test makes its own.
//
// Main thread only.

#include "Tarnwick/Render/TWRenderContext.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QWidget;
class PlayFieldSurface;
class RenderContextRegistry;

class RenderBackendRegistry {
public:
    // The surface that shows `renderer`'s picture, owned by `parent`; null when `renderer` is
    // not of the kind it shows.
    using SurfaceMaker = std::function<PlayFieldSurface*(const std::shared_ptr<TWRenderContext>& renderer, QWidget* parent)>;

    // The built-in backends, the software renderer and the GPU renderer (on Qt's OpenGL contexts
    // off screen), each with its surface.
    static std::shared_ptr<RenderBackendRegistry> makeBuiltIn();

    // Backends whose renderers `contexts` makes (required), with no surfaces yet.
    explicit RenderBackendRegistry(std::shared_ptr<RenderContextRegistry> contexts);

    // Where the play field's renderers, and every other render context, come from.
    std::shared_ptr<const RenderContextRegistry> contexts() const { return contexts_; }
    // Adds the surface of another kind of renderer, asked after those added before it.
    void addSurface(SurfaceMaker maker);
    // The surface of the first maker that knows `renderer`; null when none does.
    PlayFieldSurface* makeSurface(const std::shared_ptr<TWRenderContext>& renderer, QWidget* parent) const;

private:
    std::shared_ptr<RenderContextRegistry> contexts_;
    mutable std::mutex mutex_;
    std::vector<SurfaceMaker> surfaces_;
};
