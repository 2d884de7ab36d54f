#include "Tarnwick/Window/RenderBackendRegistry.h"

#include "Platform/Core/FatalError.h"
#include "Tarnwick/Render/GPU/GLLayer.h"
#include "Tarnwick/Render/Software/RasterLayer.h"
#include "Tarnwick/RenderBackends/RenderContextRegistry.h"
#include "Tarnwick/Window/PlayFieldGLSurface.h"
#include "Tarnwick/Window/PlayFieldSurface.h"
#include "Tarnwick/Window/RasterPlayFieldSurface.h"

namespace {
// The surface maker of a backend whose layers are `Layer`s, shown by a `Surface` made with
// `arguments` after the layer and the render size: it matches a renderer's layer by its type,
// which is how the registry pairs a layer with its surface without the layers naming their kind
// (null: the layer is of another kind).
template <class Layer, class Surface, class... Arguments>
RenderBackendRegistry::SurfaceMaker surfaceForLayersOf(Arguments... arguments) {
    return [arguments...](const std::shared_ptr<TWRenderContext>& renderer, QWidget* parent) -> PlayFieldSurface* {
        auto layer = std::dynamic_pointer_cast<Layer>(renderer->layer());
        if (!layer) return nullptr;
        return new Surface(std::move(layer), QSize(renderer->width(), renderer->height()), arguments..., parent);
    };
}
}  // namespace

std::shared_ptr<RenderBackendRegistry> RenderBackendRegistry::makeBuiltIn() {
    const GLContextSource glContexts = PlayFieldGLSurface::glContexts();
    auto made = std::make_shared<RenderBackendRegistry>(RenderContextRegistry::makeBuiltIn(glContexts));
    // Any renderer with a raster layer: the software renderer, and test doubles that draw alike.
    made->addSurface(surfaceForLayersOf<RasterLayer, RasterPlayFieldSurface>());
    made->addSurface(surfaceForLayersOf<GLLayer, PlayFieldGLSurface>(glContexts));
    return made;
}

RenderBackendRegistry::RenderBackendRegistry(std::shared_ptr<RenderContextRegistry> contexts)
    : contexts_(std::move(contexts)) {
    if (!contexts_) fatalError("The play field's backends need the registry of render contexts");
}

void RenderBackendRegistry::addSurface(SurfaceMaker maker) {
    std::lock_guard lock(mutex_);
    surfaces_.push_back(std::move(maker));
}

PlayFieldSurface* RenderBackendRegistry::makeSurface(const std::shared_ptr<TWRenderContext>& renderer,
                                                     QWidget* parent) const {
    if (!renderer) return nullptr;
    std::vector<SurfaceMaker> surfaces;
    {
        std::lock_guard lock(mutex_);
        surfaces = surfaces_;
    }
    for (const SurfaceMaker& maker : surfaces)
        if (maker)
            if (PlayFieldSurface* surface = maker(renderer, parent)) return surface;
    return nullptr;
}
