#include "Tarnwick/Window/RenderBackendRegistry.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Render/Software/CairoRenderContext.h"
#include "Tarnwick/Render/Software/RasterLayer.h"
#include "Tarnwick/Render/GPU/GLRenderContext.h"
#include "Tarnwick/Window/PlayFieldGLSurface.h"
#include "Tarnwick/Window/PlayFieldSurface.h"
#include "Tarnwick/Window/RasterPlayFieldSurface.h"

#include <algorithm>

namespace {
// The surface maker of a backend whose layers are `Layer`s, shown by a `Surface`: it matches a
// renderer's layer by its type, which is how the registry pairs a layer with its surface without
// the layers naming their kind (null: the layer is of another kind).
template <class Layer, class Surface>
std::function<PlayFieldSurface*(const std::shared_ptr<TWRenderContext>&, QWidget*)> surfaceForLayersOf() {
    return [](const std::shared_ptr<TWRenderContext>& renderer, QWidget* parent) -> PlayFieldSurface* {
        auto layer = std::dynamic_pointer_cast<Layer>(renderer->layer());
        if (!layer) return nullptr;
        return new Surface(std::move(layer), QSize(renderer->width(), renderer->height()), parent);
    };
}

// A renderer's options carrying the shared caches and bubble factory, the rest left as made.
template <class Options> Options optionsWith(const RenderBackendResources& resources) {
    Options options;
    options.imageCache = resources.imageCache;
    options.nametagCache = resources.nametagCache;
    options.bubbleFactory = resources.bubbleFactory;
    options.defaults = resources.defaults;
    return options;
}
}  // namespace

std::shared_ptr<RenderBackendRegistry> RenderBackendRegistry::makeBuiltIn() {
    auto made = std::make_shared<RenderBackendRegistry>();
    made->add(softwareBackend());
    made->add(gpuBackend());
    return made;
}

void RenderBackendRegistry::add(RenderBackend backend) {
    std::lock_guard lock(mutex_);
    const auto same = std::find_if(backends_.begin(), backends_.end(),
                                   [&](const RenderBackend& b) { return b.name == backend.name; });
    if (same != backends_.end())
        *same = std::move(backend);
    else
        backends_.push_back(std::move(backend));
}

std::optional<RenderBackend> RenderBackendRegistry::find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (const RenderBackend& backend : backends_)
        if (backend.name == name) return backend;
    return std::nullopt;
}

std::vector<std::string> RenderBackendRegistry::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const RenderBackend& backend : backends_) result.push_back(backend.name);
    return result;
}

PlayFieldSurface* RenderBackendRegistry::makeSurface(const std::shared_ptr<TWRenderContext>& renderer,
                                                     QWidget* parent) const {
    if (!renderer) return nullptr;
    std::vector<RenderBackend> backends;
    {
        std::lock_guard lock(mutex_);
        backends = backends_;
    }
    for (const RenderBackend& backend : backends)
        if (backend.makeSurface)
            if (PlayFieldSurface* surface = backend.makeSurface(renderer, parent)) return surface;
    return nullptr;
}

RenderBackend RenderBackendRegistry::softwareBackend() {
    RenderBackend backend;
    backend.name = std::string(softwareName);
    backend.makeRenderContext = [](int width, int height,
                                   const RenderBackendResources& resources) -> std::shared_ptr<TWRenderContext> {
        return CairoRenderContext::create(std::max(1, width), std::max(1, height), DispatchQueue::main(),
                                          optionsWith<RendererOptions>(resources));
    };
    // Any renderer with a raster layer: the software renderer, and test doubles that draw alike.
    backend.makeSurface = surfaceForLayersOf<RasterLayer, RasterPlayFieldSurface>();
    return backend;
}

RenderBackend RenderBackendRegistry::gpuBackend() {
    RenderBackend backend;
    backend.name = std::string(gpuName);
    backend.makeRenderContext = [](int width, int height,
                                   const RenderBackendResources& resources) -> std::shared_ptr<TWRenderContext> {
        if (const auto why = PlayFieldGLSurface::probe(QSize(width, height))) throw RenderBackendUnavailable(*why);
        return GLRenderContext::create(width, height, optionsWith<RendererOptions>(resources));
    };
    backend.makeSurface = surfaceForLayersOf<GLLayer, PlayFieldGLSurface>();
    return backend;
}

RendererChoice makePreferredRenderer(const RenderBackendRegistry& registry, int width, int height,
                                     const RenderBackendResources& resources, bool preferGPU) {
    RendererChoice choice;
    if (preferGPU) {
        if (const auto gpu = registry.find(RenderBackendRegistry::gpuName); gpu && gpu->makeRenderContext) {
            try {
                choice.renderer = gpu->makeRenderContext(width, height, resources);
                if (choice.renderer) return choice;
                choice.fallbackReason = "it made no renderer";
            } catch (const std::exception& error) {
                choice.fallbackReason = error.what();
            }
        } else {
            choice.fallbackReason = "it is not built in";
        }
    }
    choice.renderer = RenderBackendRegistry::softwareBackend().makeRenderContext(width, height, resources);
    return choice;
}
